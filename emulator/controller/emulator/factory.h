// A device as it leaves the factory: bad blocks marked, the CIS page with the
// zone table of the good blocks and the vendor page written, cards formatted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/image.h"

namespace emulator {

struct BlockFault {
    int bank = 0;  // 0-7; the SmartMedia card when onCard
    uint32_t block = 0;
    uint8_t flags = 0;  // FaultFlag bits
    bool onCard = false;
};

struct FactoryOptions {
    ImageLayout layout;
    std::vector<BlockFault> faults;
    double badRate = 0.0;  // share of blocks shipped bad (mark, and erase fails)
    struct Rate {
        uint8_t flags;
        double share;
    };
    std::vector<Rate> faultRates;  // share of blocks given each fault, from the seed
    bool unformatted = false;      // no CIS and no vendor page
    std::array<uint8_t, 4> marker = kDeviceMarker;
    bool overwrite = false;
};

// The image appears at path only when the device is complete; a failure
// leaves what was there before (with overwrite, the old image) untouched.
bool CreateDevice(const std::string& path, const FactoryOptions& options, std::string& error);

// Applies a factory bad mark now (for a device that already exists).
bool ShipBad(NandChip& chip, uint32_t block);

}  // namespace emulator
