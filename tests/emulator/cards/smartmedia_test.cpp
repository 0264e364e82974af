#include "emulator/smartmedia.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "support/emulator_device.h"
#include "emulator/spare.h"

namespace emulator {
namespace {

using testing::Host;
using testing::MakeDevice;
using testing::Options;
using testing::TempDir;
namespace cdb = testing::cdb;

// A reader with the flash disk at unit 0, SmartMedia at 1 and MMC at 2.
FactoryOptions Reader(uint8_t smCode) {
    FactoryOptions o = Options({0x73});
    o.layout.unitCount = 3;
    o.layout.unitKinds[1] = UnitKind::SmartMedia;
    o.layout.unitKinds[2] = UnitKind::Mmc;
    o.layout.smDeviceCode = smCode;
    o.layout.mmcSectors = 2048;
    return o;
}

TEST(SmartMedia, StandardCapacityOfEachCardSize) {
    struct Case {
        uint8_t code;
        uint32_t sectors;
    };
    // Every capacity is a multiple of 1000 sectors because the logical format keeps some physical
    // blocks back. LastLba is the last address, hence the + 1 below.
    const Case cases[] = {{0x6E, 2000},  {0xEA, 4000},  {0xE3, 8000},   {0xE6, 16000},
                          {0x73, 32000}, {0x75, 64000}, {0x76, 128000}, {0x79, 256000}};
    TempDir dir;
    for (const Case& c : cases) {
        auto controller = MakeDevice(dir.File(std::to_string(c.code) + ".img"), Reader(c.code));
        ASSERT_TRUE(controller);
        Host card{*controller, 1};
        card.Settle();
        EXPECT_EQ(card.LastLba() + 1, c.sectors) << int(c.code);
        // The card's CIS sits in its first block, with block address 0.
        EXPECT_EQ(card.CisPage(), 0u);
        std::vector<uint8_t> page = card.Page(0, uint8_t(FindDeviceRow(c.code)->pagesPerBlock));
        EXPECT_TRUE(
            std::equal(kSmartMediaCisStart.begin(), kSmartMediaCisStart.end(), page.begin()));
        // The spare follows the 512 data bytes. Its address fields start at bytes 6 and 11, and
        // byte 5 is the block status, FFh for a good block.
        EXPECT_EQ(page[512 + 6], 0);
        EXPECT_EQ(page[512 + 12], 0);
        EXPECT_EQ(page[512 + 5], 0xFF);
    }
}

class CardTest : public ::testing::TestWithParam<uint8_t> {};

// Sectors written through the SmartMedia unit come back, also after a power
// cycle, and land in pages whose spare names the zone-relative logical block.
TEST_P(CardTest, LogicalFormatRoundTrip) {
    TempDir dir;
    const std::string path = dir.File("sm.img");
    FactoryOptions o = Reader(GetParam());
    o.faults.push_back({0, 0, kFaultFactoryBad, true});  // the CIS moves to block 1
    auto controller = MakeDevice(path, o);
    ASSERT_TRUE(controller);
    Host card{*controller, 1};
    card.Settle();
    const DeviceRow& row = *FindDeviceRow(GetParam());
    const SmartMediaGeometry g = SmartMediaGeometryOf(row);
    EXPECT_EQ(card.CisPage(), row.pagesPerBlock);

    // The card code is the seed, so a failing run can be repeated with the same data.
    std::mt19937 random(GetParam());
    std::map<uint32_t, std::vector<uint8_t>> written;
    const uint32_t sectors = card.LastLba() + 1;
    // The last entry is the first sector after zone 0. A card with a single zone does not have it,
    // and the loop skips it.
    for (uint32_t lba : {0u, 1u, sectors / 2, sectors - 1, g.logicalPerZone * g.sectorsPerBlock}) {
        if (lba >= sectors) continue;
        std::vector<uint8_t> data(512);
        for (uint8_t& b : data) b = uint8_t(random());
        ASSERT_TRUE(card.Out(cdb::Write10(lba, 1), data).Good()) << lba;
        written[lba] = data;
    }
    auto check = [&] {
        for (const auto& [lba, data] : written) {
            std::vector<uint8_t> out;
            ASSERT_TRUE(card.In(cdb::Read10(lba, 1), out, 512).Good());
            EXPECT_EQ(out, data) << lba;
        }
    };
    check();
    controller->PowerCycle();
    // The power cycle leaves an attention pending, which would fail the first read in check.
    card.Settle();
    check();

    // Sector 0 is logical block 0 of zone 0: find its page by the spare address.
    bool found = false;
    // Block 0 is bad and block 1 holds the CIS, so the search for data starts at block 2.
    for (uint32_t block = 2; block < g.physicalPerZone && !found; ++block) {
        const std::vector<uint8_t> raw = card.Page(block * row.pagesPerBlock, row.pagesPerBlock);
        const uint8_t* spare = raw.data() + kPageDataSize;
        // The address field of logical block 0 is 1001h: the fixed bits 00010, ten zero bits for
        // the number, and a parity bit that makes the count of ones even. Bytes 11 and 12 repeat
        // it.
        if (spare[6] == 0x10 && spare[7] == 0x01) {
            found = true;
            EXPECT_EQ(spare[11], 0x10);
            EXPECT_EQ(spare[12], 0x01);
            EXPECT_EQ(spare[5], 0xFF);
        }
    }
    EXPECT_TRUE(found);
    // The CIS block was left alone.
    EXPECT_EQ(card.CisPage(), row.pagesPerBlock);
}

INSTANTIATE_TEST_SUITE_P(CardSizes, CardTest, ::testing::Values(0x6E, 0xE6, 0x75),
                         [](const auto& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Chip%02X", unsigned(info.param));
                             return std::string(name);
                         });

TEST(SmartMedia, CardUnitAddressesTheCardsFlash) {
    TempDir dir;
    auto controller = MakeDevice(dir.File("r.img"), Reader(0xE6));
    ASSERT_TRUE(controller);
    Host card{*controller, 1};
    card.Settle();
    std::vector<uint8_t> out;
    ASSERT_TRUE(card.In(cdb::Simple(0xF7), out, 1).Good());
    EXPECT_EQ(out[0], 0xE6);
    ASSERT_TRUE(card.In(cdb::Simple(0xC2), out, 1).Good());
    EXPECT_EQ(out[0], 1);
    ASSERT_TRUE(card.In(cdb::ReadSpare(0, 1), out, 16).Good());
    EXPECT_EQ(out[6], 0x00);  // the card's CIS, not the disk's

    // Switches of the card slots: write protect, eject.
    const Image& image = controller->GetImage();
    Host mmcUnit{*controller, 2};
    mmcUnit.Settle();
    ASSERT_TRUE(image.SetWriteProtect(UnitKind::SmartMedia, true));
    ASSERT_TRUE(image.SetWriteProtect(UnitKind::Mmc, true));
    // This reader has no CompactFlash unit, so there is nothing to protect and the switch reports
    // failure.
    EXPECT_FALSE(image.SetWriteProtect(UnitKind::CompactFlash, true));
    const std::vector<uint8_t> zeros(512, 0);
    EXPECT_EQ(card.Out(cdb::Write10(0, 1), zeros).SenseKey(), sense::kDataProtect);
    // Protection covers the raw flash commands as well as sector writes.
    EXPECT_EQ(card.Run(cdb::Erase(32)).SenseKey(), sense::kDataProtect);
    EXPECT_EQ(mmcUnit.Out(cdb::Write10(0, 1), zeros).SenseKey(), sense::kDataProtect);
    image.SetWriteProtect(UnitKind::Mmc, false);
    // The MMC card has 2048 sectors, so 2047 is the last valid address and 2048 the first refused
    // one.
    EXPECT_TRUE(mmcUnit.Out(cdb::Write10(2047, 1), zeros).Good());
    std::vector<uint8_t> one(512, 0);
    EXPECT_EQ(mmcUnit.Out(cdb::Write10(2048, 1), one).Asc(), sense::kLbaOutOfRange);

    ASSERT_TRUE(image.SetCardPresent(SlotId::SmartMedia, false));
    EXPECT_FALSE(image.SetCardPresent(SlotId::CompactFlash, true)) << "no CF slot fitted";
    EXPECT_EQ(card.Run(cdb::Simple(0x00)).Asc(), sense::kMediumNotPresent);
    // Raw commands on this unit address the card's own chip, so they fail too once the card is
    // out.
    EXPECT_EQ(card.In(cdb::ReadSpare(0, 1), out, 16).Asc(), sense::kMediumNotPresent);
}

}  // namespace
}  // namespace emulator
