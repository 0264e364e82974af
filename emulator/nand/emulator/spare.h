// The spare-area conventions: bad-block status and the logical block address
// that every programmed data page carries (in the SmartMedia encoding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "emulator/device_facts.h"

namespace emulator {

inline constexpr size_t kSpareDataStatus = 4;
inline constexpr size_t kSpareBlockStatus = 5;
inline constexpr size_t kSpareAddress1 = 6;   // bytes 6-7
inline constexpr size_t kSpareAddress2 = 11;  // bytes 11-12

// 0x1000 | (lba << 1) | parity, so that the 16-bit word has even parity.
inline uint16_t EncodeBlockAddress(uint32_t lba) {
    uint16_t word = uint16_t(0x1000 | ((lba & 0x3FF) << 1));
    if (__builtin_popcount(word) & 1) word |= 1;
    return word;
}

inline std::optional<uint32_t> DecodeAddressWord(uint8_t high, uint8_t low) {
    const uint16_t word = uint16_t(high << 8 | low);
    if ((high & 0xF8) != 0x10 || (__builtin_popcount(word) & 1)) return std::nullopt;
    return (word & 0x07FF) >> 1;
}

// The logical block a spare area names; when the copies differ the one with good parity wins.
inline std::optional<uint32_t> DecodeBlockAddress(const uint8_t* spare) {
    if (auto a = DecodeAddressWord(spare[kSpareAddress1], spare[kSpareAddress1 + 1])) return a;
    return DecodeAddressWord(spare[kSpareAddress2], spare[kSpareAddress2 + 1]);
}

// Spare bytes 0-5 all 0xFF: the block carries no bad mark.
inline bool SpareShowsGood(const uint8_t* spare) {
    for (size_t i = 0; i < 6; ++i)
        if (spare[i] != 0xFF) return false;
    return true;
}

// The spare area of a data page of logical block lba.
inline void FillDataSpare(uint8_t* spare, uint32_t lba) {
    for (size_t i = 0; i < kPageSpareSize; ++i) spare[i] = 0xFF;
    const uint16_t word = EncodeBlockAddress(lba);
    spare[kSpareAddress1] = spare[kSpareAddress2] = uint8_t(word >> 8);
    spare[kSpareAddress1 + 1] = spare[kSpareAddress2 + 1] = uint8_t(word);
}

}  // namespace emulator
