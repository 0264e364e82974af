#include "emulator/cis.h"

#include <algorithm>
#include <cstring>

#include "emulator/byte_order.h"
#include "emulator/spare.h"

namespace emulator {

namespace {

bool HasSignature(const RawPage& raw) {
    return std::equal(kControlSignature.begin(), kControlSignature.end(), raw.begin());
}

// Spare bytes 0-5 0xFF and 6-15 0x00: the spare area of a control page.
void SetControlSpare(RawPage& raw) {
    std::memset(raw.data() + kPageDataSize, 0xFF, kControlSpareUnwritten);
    std::memset(raw.data() + kPageDataSize + kControlSpareUnwritten, 0x00,
                kPageSpareSize - kControlSpareUnwritten);
}

// Accepts what SetControlSpare writes, but judges the leading bytes only through SpareShowsGood.
bool HasControlSpare(const RawPage& raw) {
    const uint8_t* spare = raw.data() + kPageDataSize;
    if (!SpareShowsGood(spare)) return false;
    for (size_t i = kControlSpareUnwritten; i < kPageSpareSize; ++i)
        if (spare[i] != 0x00) return false;
    return true;
}

}  // namespace

// The entry for bank b is the sector total of banks 0 to b, stored little-endian. The bank number
// is not checked here.
uint32_t CisPage::Cumulative(int bank) const {
    return Le32(raw.data() + kCisCumulativeOffset + 4 * bank);
}

CisPage LocateCis(const NandChip& bank0) {
    CisPage cis;
    cis.raw.fill(0xFF);
    // The firmware looks only in the first block whose first page carries
    // no bad mark, and only at that page: a CIS anywhere else is not found.
    const uint32_t ppb = bank0.PagesPerBlock();
    for (uint32_t block = 0; block < bank0.Blocks(); ++block) {
        const uint32_t page = block * ppb;
        // A block never written is erased, so good, and holds nothing.
        if (bank0.NextBlockWithData(block) != block || bank0.IsPageErased(page)) return cis;
        RawPage raw;
        bank0.ReadPage(page, raw.data());
        if (!SpareShowsGood(raw.data() + kPageDataSize)) continue;
        if (HasSignature(raw) && HasControlSpare(raw)) {
            cis.page = page;
            cis.raw = raw;
        }
        return cis;
    }
    return cis;
}

bool ReadVendorPage(const NandChip& bank0, const CisPage& cis, RawPage& vendor) {
    if (!cis.Found() || cis.page + 1 >= bank0.Pages()) return false;
    bank0.ReadPage(cis.page + 1, vendor.data());
    // The buffer has been overwritten even when this is false, so callers must go by the result.
    return HasSignature(vendor);
}

std::vector<TranslationZone> DiskZones(std::vector<NandChip>& banks, const CisPage& cis,
                                       uint64_t& sectorCount) {
    std::vector<TranslationZone> zones;
    sectorCount = 0;
    if (!cis.Found()) return zones;
    const int bankCount = int(std::min<size_t>(banks.size(), kMaxBanks));
    const uint32_t cisBlock = cis.page / banks[0].PagesPerBlock();
    for (int b = 0; b < bankCount; ++b) {
        NandChip& chip = banks[b];
        // Each bank starts at the total the CIS records for the banks before it, not at the sum of
        // the zone entries.
        uint64_t sector = b == 0 ? 0 : cis.Cumulative(b - 1);
        const int zoneCount =
            int(std::min<uint32_t>(chip.Blocks() / kBlocksPerZone, kMaxZonesPerBank));
        for (int z = 0; z < zoneCount; ++z) {
            TranslationZone zone;
            zone.chip = &chip;
            zone.firstBlock = uint32_t(z) * kBlocksPerZone;
            zone.blockCount = kBlocksPerZone;
            zone.logicalBlocks = cis.ZoneEntry(b, z);
            zone.excludeBlock = b == 0 ? int64_t(cisBlock) : -1;
            zone.firstSector = sector;
            // One page is one sector here: an entry of 240 blocks with 32 pages each moves the
            // next zone on by 7680 sectors.
            sector += uint64_t(zone.logicalBlocks) * chip.PagesPerBlock();
            zones.push_back(zone);
        }
    }
    sectorCount = cis.Cumulative(bankCount - 1);
    return zones;
}

ZoneCount CountZones(const std::vector<NandChip>& banks,
                     const std::function<bool(int, uint32_t)>& good) {
    ZoneCount count;
    uint32_t cumulative = 0;
    for (size_t b = 0; b < banks.size() && b < size_t(kMaxBanks); ++b) {
        const NandChip& chip = banks[b];
        const uint32_t ppb = chip.PagesPerBlock();
        uint32_t counted = 0;
        int zone = 0;
        auto closeZone = [&] {
            // Three of the counted blocks are held back from the logical size. A zone with 255
            // counted blocks gives 252 before the cap, and one with 3 or fewer gives 0.
            const uint8_t entry =
                counted > 3 ? uint8_t(std::min<uint32_t>(counted - 3, kMaxZoneEntry)) : 0;
            count.entries[b][zone] = entry;
            cumulative += uint32_t(entry) * ppb;
            counted = 0;
            ++zone;
        };
        for (uint32_t j = 0; j < chip.Blocks(); ++j) {
            // Block 255 of a zone is never counted: the zone closes when it comes up.
            if (j % kBlocksPerZone == kBlocksPerZone - 1) closeZone();
            if (!good(int(b), j)) continue;
            if (j % kBlocksPerZone != kBlocksPerZone - 1) ++counted;
            // The first good block of bank 0 becomes the CIS block and is taken out of the count
            // again. If it is the last block of its zone it was never counted, and counted has
            // just been reset to 0, so a decrement would wrap.
            if (b == 0 && count.cisPage == kNoPage) {
                count.cisPage = j * ppb;
                if (j % kBlocksPerZone != kBlocksPerZone - 1) --counted;
            }
        }
        count.cumulative[b] = cumulative;
    }
    return count;
}

RawPage BuildCisPage(const ZoneCount& count) {
    RawPage raw;
    raw.fill(0x00);
    std::copy(kControlSignature.begin(), kControlSignature.end(), raw.begin());
    for (int b = 0; b < kMaxBanks; ++b) {
        for (int z = 0; z < kMaxZonesPerBank; ++z)
            raw[kCisZoneTableOffset + kMaxZonesPerBank * b + z] = count.entries[b][z];
        PutLe32(raw.data() + kCisCumulativeOffset + 4 * b, count.cumulative[b]);
    }
    // The carried-over fields of a page never formatted before hold 0xFF.
    for (const PageField& f : kCisCarriedFields) std::memset(raw.data() + f.offset, 0xFF, f.size);
    // Must follow the fill, which also covers the spare area; LocateCis skips a page without this
    // pattern.
    SetControlSpare(raw);
    return raw;
}

RawPage BuildVendorPage(const std::array<uint8_t, 4>& marker) {
    RawPage raw;
    raw.fill(0xFF);
    std::copy(kControlSignature.begin(), kControlSignature.end(), raw.begin());
    std::copy(kInquiryIdentity.begin(), kInquiryIdentity.end(), raw.begin() + kVendorInquiryOffset);
    PutLe32(raw.data() + kVendorClearedOffset, 0);
    std::copy(marker.begin(), marker.end(), raw.begin() + kVendorMarkerOffset);
    SetControlSpare(raw);
    return raw;
}

}  // namespace emulator
