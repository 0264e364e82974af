/*
 * Works out how a SmartMedia card divides into zones and sectors, finds its CIS page and writes
 * one to a card. The search and the formatting share one rule: the first block among the leading
 * 24 whose status byte is 0xFF must hold the CIS. The zone list builds on the geometry and on that
 * search, keeping the blocks up to the CIS out of the data area.
 */
#include "emulator/smartmedia.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "emulator/factory.h"
#include "emulator/spare.h"

namespace emulator {

namespace {

constexpr uint32_t kCisSearchBlocks = 24;

bool IsCisSpare(const uint8_t* spare) {
    return spare[kSpareBlockStatus] == 0xFF && spare[kSpareAddress1] == 0 &&
           spare[kSpareAddress1 + 1] == 0 && spare[kSpareAddress2] == 0 &&
           spare[kSpareAddress2 + 1] == 0;
}

}  // namespace

// A row of 2048 blocks with 32 pages of 512 bytes gives 2 zones of 1000 logical blocks and 32
// sectors a block, 64000 sectors in all. With 256-byte pages two pages make one sector.
SmartMediaGeometry SmartMediaGeometryOf(const DeviceRow& row) {
    SmartMediaGeometry g{};
    g.physicalPerZone = std::min<uint32_t>(row.blocks, 1024);
    g.zones = row.blocks / g.physicalPerZone;
    g.logicalPerZone = g.physicalPerZone * 1000 / 1024;  // 250, 500 or 1000
    g.pagesPerSector = row.pageDataSize == 256 ? 2 : 1;
    g.sectorsPerBlock = row.pagesPerBlock / g.pagesPerSector;
    return g;
}

uint32_t FindSmartMediaCis(const NandChip& card) {
    const uint32_t ppb = card.PagesPerBlock();
    std::array<uint8_t, kPageSpareSize> spare;
    for (uint32_t block = 0; block < kCisSearchBlocks && block < card.Blocks(); ++block) {
        card.ReadSpare(block * ppb, spare.data(), spare.size());
        if (spare[kSpareBlockStatus] != 0xFF) continue;
        // The first good block is the CIS block, or the card has no CIS.
        for (uint32_t p = 0; p < ppb; ++p) {
            card.ReadSpare(block * ppb + p, spare.data(), spare.size());
            if (IsCisSpare(spare.data())) return block * ppb + p;
        }
        return kNoSmartMediaCis;
    }
    return kNoSmartMediaCis;
}

// Each zone keeps a pointer to card, so the card must outlive the zones.
std::vector<TranslationZone> SmartMediaZones(NandChip& card) {
    const SmartMediaGeometry g = SmartMediaGeometryOf(card.Row());
    const uint32_t cisPage = FindSmartMediaCis(card);
    // Blocks up to and including the CIS block hold no data.
    const uint32_t firstData = cisPage == kNoSmartMediaCis ? 0 : cisPage / card.PagesPerBlock() + 1;
    std::vector<TranslationZone> zones;
    for (uint32_t z = 0; z < g.zones; ++z) {
        TranslationZone zone;
        zone.chip = &card;
        zone.firstBlock = z * g.physicalPerZone;
        zone.blockCount = g.physicalPerZone;
        zone.logicalBlocks = g.logicalPerZone;
        // The CIS lies within the first 24 blocks, so only zone 0 gives any up: a CIS in block 2
        // excludes blocks 0 to 2.
        zone.excludeBelow = z == 0 ? firstData : 0;
        zone.pagesPerSector = g.pagesPerSector;
        zone.firstSector = uint64_t(z) * g.logicalPerZone * g.sectorsPerBlock;
        zones.push_back(zone);
    }
    return zones;
}

bool FormatSmartMedia(NandChip& card) {
    const uint32_t ppb = card.PagesPerBlock();
    for (uint32_t block = 0; block < kCisSearchBlocks && block < card.Blocks(); ++block) {
        std::array<uint8_t, kPageSpareSize> spare;
        card.ReadSpare(block * ppb, spare.data(), spare.size());
        if (spare[kSpareBlockStatus] != 0xFF) continue;
        std::array<uint8_t, kRawPageSize> raw;
        // Bytes left at 0xFF stay as erased when the page is programmed, the block status
        // included, which IsCisSpare requires.
        raw.fill(0xFF);
        std::copy(kSmartMediaCisStart.begin(), kSmartMediaCisStart.end(), raw.begin());
        uint8_t* s = raw.data() + kPageDataSize;
        s[kSpareAddress1] = s[kSpareAddress1 + 1] = s[kSpareAddress2] = s[kSpareAddress2 + 1] = 0;
        if (card.EraseBlock(block) && card.ProgramPage(block * ppb, raw.data())) return true;
        // A block that does not take the CIS is marked bad, as a card maker
        // would, so that the first good block is the CIS block readers look in.
        ShipBad(card, block);
    }
    return false;
}

}  // namespace emulator
