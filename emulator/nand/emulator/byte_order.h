// Multi-byte fields of command blocks, answers and control pages: SCSI's
// standard fields are big-endian, the controller's own little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emulator {

inline uint32_t LoadLe(const uint8_t* p, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}
inline uint32_t LoadBe(const uint8_t* p, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}
inline void StoreLe(uint8_t* p, uint32_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void StoreBe(uint8_t* p, uint32_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

inline uint32_t Le24(const uint8_t* p) {
    return LoadLe(p, 3);
}
inline uint32_t Le32(const uint8_t* p) {
    return LoadLe(p, 4);
}
inline uint16_t Be16(const uint8_t* p) {
    return uint16_t(LoadBe(p, 2));
}
inline uint32_t Be32(const uint8_t* p) {
    return LoadBe(p, 4);
}
inline void PutLe24(uint8_t* p, uint32_t v) {
    StoreLe(p, v, 3);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    StoreLe(p, v, 4);
}
inline void PutBe16(uint8_t* p, uint16_t v) {
    StoreBe(p, v, 2);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
    StoreBe(p, v, 4);
}

}  // namespace emulator
