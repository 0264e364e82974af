// The controller's control pages on the flash disk: finding the CIS page in
// bank 0, reading its zone table, and the factory state that flashdev writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "emulator/nand.h"
#include "emulator/translation.h"

namespace emulator {

using RawPage = std::array<uint8_t, kRawPageSize>;
inline constexpr uint32_t kNoPage = 0xFFFFFFFF;

struct CisPage {
    uint32_t page = kNoPage;  // page number in bank 0, kNoPage when there is none
    RawPage raw{};

    bool Found() const { return page != kNoPage; }
    uint8_t ZoneEntry(int bank, int zone) const {
        return raw[kCisZoneTableOffset + kMaxZonesPerBank * bank + zone];
    }
    uint32_t Cumulative(int bank) const;
};

// The CIS page as the firmware finds it: the first page of the first good
// block of bank 0 (the first whose first page carries no bad mark), when that
// page holds one.
CisPage LocateCis(const NandChip& bank0);

// The vendor page behind the CIS page, when it carries the signature.
bool ReadVendorPage(const NandChip& bank0, const CisPage& cis, RawPage& vendor);

// Zones of the disk unit as the CIS page describes them.
std::vector<TranslationZone> DiskZones(std::vector<NandChip>& banks, const CisPage& cis,
                                       uint64_t& sectorCount);

// Factory state: the zone table of the good blocks counted the way a low-level
// format counts them, and the CIS page number (first good block of bank 0).
struct ZoneCount {
    uint8_t entries[kMaxBanks][kMaxZonesPerBank] = {};
    uint32_t cumulative[kMaxBanks] = {};
    uint32_t cisPage = kNoPage;
};
// good(bank, block) tells whether a block would survive a low-level format.
ZoneCount CountZones(const std::vector<NandChip>& banks,
                     const std::function<bool(int, uint32_t)>& good);

RawPage BuildCisPage(const ZoneCount& count);
RawPage BuildVendorPage(const std::array<uint8_t, 4>& marker);

}  // namespace emulator
