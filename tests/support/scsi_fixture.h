// Command blocks the tests send, and a throw-away machine with emulated
// flash disks.
#pragma once

#include <array>
#include <cstdint>

#include "support/temp_machine.h"

namespace winport::testing {

using Cdb = std::array<uint8_t, 12>;

namespace cdb {
inline Cdb TestUnitReady() {
    return Cdb{0x00};
}
inline Cdb RequestSense(uint8_t length = 18) {
    return Cdb{0x03, 0, 0, 0, length};
}
inline Cdb Inquiry(uint8_t length = 0x38) {
    return Cdb{0x12, 0, 0, 0, length};
}
inline Cdb ReadCapacity() {
    return Cdb{0x25};
}
// The controller's raw page commands: page numbers little-endian, 32 pages a block.
inline Cdb ReadPage(uint32_t page) {
    return Cdb{0xE8, 32, uint8_t(page), uint8_t(page >> 8), uint8_t(page >> 16), 1};
}
inline Cdb WritePage(uint32_t page) {
    return Cdb{0xE9,
               32,
               0,
               0,
               0,
               1,
               0,
               uint8_t(page),
               uint8_t(page >> 8),
               uint8_t(page >> 16),
               uint8_t(page >> 24)};
}
inline Cdb EraseBlock(uint32_t page) {
    return Cdb{
        0xF2, 0, uint8_t(page), uint8_t(page >> 8), uint8_t(page >> 16), uint8_t(page >> 24)};
}
}  // namespace cdb

inline constexpr uint32_t kVendorPage = 1;  // behind the CIS page of a factory-fresh disk
inline constexpr uint32_t kRawPage = 528;
inline constexpr uint32_t kScratchPage = 40 * 32;  // a block nobody uses on a fresh disk

inline MachineOptions WithDisks(int disks, const char* os = "98se", bool aspi = false) {
    MachineOptions o;
    o.os = os;
    o.disks = disks;
    o.aspi = aspi;
    return o;
}

}  // namespace winport::testing
