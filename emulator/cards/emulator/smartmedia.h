// The SmartMedia logical format of a card: 1000 logical blocks per 1024-block
// zone (fewer on the small cards), a CIS block in front of the data blocks,
// and the standard capacity of each card size.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/nand.h"
#include "emulator/translation.h"

namespace emulator {

struct SmartMediaGeometry {
    uint32_t zones;
    uint32_t physicalPerZone;
    uint32_t logicalPerZone;
    uint32_t pagesPerSector;  // 2 on cards of 256-byte pages
    uint32_t sectorsPerBlock;
    uint32_t Sectors() const { return zones * logicalPerZone * sectorsPerBlock; }
};

SmartMediaGeometry SmartMediaGeometryOf(const DeviceRow& row);

// The CIS page: first page with block address 0 in the first good block among
// blocks 0-23; kNoSmartMediaCis when the card has none.
inline constexpr uint32_t kNoSmartMediaCis = 0xFFFFFFFF;
uint32_t FindSmartMediaCis(const NandChip& card);

std::vector<TranslationZone> SmartMediaZones(NandChip& card);

// A factory-fresh card: the CIS page in the first good block, every other block erased.
bool FormatSmartMedia(NandChip& card);

}  // namespace emulator
