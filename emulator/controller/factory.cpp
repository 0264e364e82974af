#include "emulator/factory.h"

#include <random>

#include "emulator/cis.h"
#include "emulator/smartmedia.h"
#include "emulator/spare.h"

namespace emulator {

bool ShipBad(NandChip& chip, uint32_t block) {
    const uint8_t saved = chip.Faults(block);
    chip.SetFaults(block, 0);
    const uint8_t mark[2] = {0x00, 0x00};  // data status and block status
    const bool ok = chip.ProgramSpare(block * chip.PagesPerBlock(), kSpareDataStatus, mark, 2);
    chip.SetFaults(block, saved | kFaultFactoryBad);
    return ok;
}

bool CreateDevice(const std::string& path, const FactoryOptions& options, std::string& error) {
    auto image = Image::Create(path, options.layout, options.overwrite, error);
    if (!image) return false;
    const ImageHeader& h = image->Header();

    std::vector<NandChip> banks;
    for (int b = 0; b < h.bankCount; ++b) banks.push_back(image->Bank(b, nullptr));
    NandChip card = image->SmartMediaCard(nullptr);

    std::mt19937 random(options.layout.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    if (options.badRate > 0.0) {
        for (NandChip& chip : banks)
            for (uint32_t j = 0; j < chip.Blocks(); ++j)
                if (unit(random) < options.badRate) {
                    chip.SetFaults(j, kFaultEraseFails);
                    ShipBad(chip, j);
                }
    }
    for (const FactoryOptions::Rate& rate : options.faultRates) {
        for (NandChip& chip : banks)
            for (uint32_t j = 0; j < chip.Blocks(); ++j)
                if (unit(random) < rate.share) {
                    chip.SetFaults(j, uint8_t(chip.Faults(j) | (rate.flags & ~kFaultFactoryBad)));
                    if (rate.flags & kFaultFactoryBad) ShipBad(chip, j);
                }
    }
    for (const BlockFault& f : options.faults) {
        NandChip* chip = f.onCard ? (card.Valid() ? &card : nullptr)
                                  : (f.bank < int(banks.size()) ? &banks[f.bank] : nullptr);
        if (!chip || f.block >= chip->Blocks()) {
            const std::string where =
                f.onCard ? "the SmartMedia card" : "bank " + std::to_string(f.bank);
            error = "no block " + std::to_string(f.block) + " in " + where +
                    (chip ? " (it has " + std::to_string(chip->Blocks()) + ")" : ": there is none");
            return false;
        }
        chip->SetFaults(f.block, uint8_t(chip->Faults(f.block) | (f.flags & ~kFaultFactoryBad)));
        if (f.flags & kFaultFactoryBad) ShipBad(*chip, f.block);
    }

    if (card.Valid() && !FormatSmartMedia(card)) {
        error = "the SmartMedia card has no good block for its CIS";
        return false;
    }
    if (options.unformatted) return image->Publish(error);

    // What a low-level format would keep: not shipped bad, and erasable.
    const ZoneCount count = CountZones(banks, [&](int b, uint32_t j) {
        return (banks[b].Faults(j) & (kFaultFactoryBad | kFaultEraseFails)) == 0;
    });
    if (count.cisPage == kNoPage) {
        error = "bank 0 has no good block for the CIS page";
        return false;
    }
    // The firmware finds the CIS only in the first block of bank 0 without a
    // bad mark: a block before it that a format would mark bad (its erase
    // fails) ships marked, as the factory's own format leaves it.
    for (uint32_t j = 0; j < count.cisPage / banks[0].PagesPerBlock(); ++j)
        if (!(banks[0].Faults(j) & kFaultFactoryBad) && !ShipBad(banks[0], j)) {
            error = "block " + std::to_string(j) + " of bank 0 cannot be marked bad";
            return false;
        }
    const RawPage cis = BuildCisPage(count);
    const RawPage vendor = BuildVendorPage(options.marker);
    if (!banks[0].ProgramPage(count.cisPage, cis.data()) ||
        !banks[0].ProgramPage(count.cisPage + 1, vendor.data())) {
        error = "the CIS block of bank 0 cannot be programmed";
        return false;
    }
    return image->Publish(error);
}

}  // namespace emulator
