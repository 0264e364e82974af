// Logical sectors onto the good blocks of NAND zones. Every data page carries
// its logical block address in the spare area, so the map is rebuilt from the
// flash alone; writes go copy-on-write into a free block of the zone.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/nand.h"

namespace emulator {

struct TranslationZone {
    NandChip* chip = nullptr;
    uint32_t firstBlock = 0;
    uint32_t blockCount = 0;      // physical blocks of the zone
    uint32_t logicalBlocks = 0;   // blocks the host sees through this zone
    uint32_t excludeBelow = 0;    // blocks below this one are never used
    int64_t excludeBlock = -1;    // a block never used (the disk's CIS block)
    uint32_t pagesPerSector = 1;  // 2 on SmartMedia cards of 256-byte pages
    uint64_t firstSector = 0;     // first logical sector served by the zone
};

class BlockTranslation {
public:
    enum class Status { Ok, OutOfRange, MediumError };

    // Scans the first page of every block of the zones; nothing is written.
    void Build(std::vector<TranslationZone> zones, uint64_t sectorCount);
    uint64_t SectorCount() const { return m_sectorCount; }

    // Sectors of no zone, and logical blocks never written, read as 0xFF.
    Status Read(uint64_t lba, uint32_t count, uint8_t* out) const;
    Status Write(uint64_t lba, uint32_t count, const uint8_t* in);

    // Blocks that hold data / are free, summed over the zones (for show and tests).
    uint32_t MappedBlocks() const;
    uint32_t FreeBlocks() const;

private:
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    struct Zone {
        TranslationZone shape;
        uint32_t sectorsPerBlock = 0;
        std::vector<uint32_t> map;   // logical block -> physical block
        std::vector<uint32_t> free;  // erased or stale blocks
        size_t cursor = 0;
    };

    const Zone* FindZone(uint64_t lba) const;
    bool SectorPagesBlank(const Zone& z, uint32_t block, uint32_t lb, uint32_t sector) const;
    bool SectorHasData(const Zone& z, uint32_t block, uint32_t sector) const;
    void ReadSector(const Zone& z, uint32_t block, uint32_t sector, uint8_t* out) const;
    bool ProgramSector(Zone& z, uint32_t block, uint32_t lb, uint32_t sector, const uint8_t* in);
    Status WriteInBlock(Zone& z, uint32_t lb, uint32_t first, uint32_t count, const uint8_t* in);
    uint32_t TakeFreeBlock(Zone& z);

    std::vector<Zone> m_zones;
    uint64_t m_sectorCount = 0;
};

}  // namespace emulator
