/*
 * Drives the translation from logical sectors to flash blocks through SCSI commands sent to an
 * emulated controller, with faults placed on chosen blocks. The fixture builds an image in a
 * temporary directory and keeps a map from sector to seed, so contents can be regenerated and
 * compared after overwrites, a reopen or a power cycle. A test has to call Make before it writes
 * or verifies, and the host is dropped before the controller it was built on. Two tests stand
 * outside the fixture: one checks the address encoding, the other plays a low-level format with
 * raw page and erase commands.
 */
#include "emulator/translation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// The generator's sequence is fixed by the C++ standard, so equal seeds give equal bytes and the
// seed alone is enough to remember a sector's content.
std::vector<uint8_t> Sector(uint32_t seed) {
    std::vector<uint8_t> s(kSectorSize);
    std::mt19937 r(seed);
    for (uint8_t& b : s) b = uint8_t(r());
    return s;
}

TEST(BlockAddress, EncodingHasEvenParity) {
    struct Case {
        uint32_t lba;
        uint8_t high, low;
    };
    // The block number sits one bit up under a leading 0x1000, and bit 0 evens the count of ones.
    // For 999 that is 0x1000 | 0x7CE = 0x17CE with nine ones, so bit 0 is set and the word is
    // 0x17CF.
    for (const Case& c : {Case{0, 0x10, 0x01}, Case{1, 0x10, 0x02}, Case{999, 0x17, 0xCF}}) {
        const uint16_t word = EncodeBlockAddress(c.lba);
        EXPECT_EQ(word >> 8, c.high) << c.lba;
        EXPECT_EQ(word & 0xFF, c.low) << c.lba;
        EXPECT_EQ(DecodeAddressWord(c.high, c.low), c.lba);
    }
    // One flipped bit fails parity; the second copy then wins.
    uint8_t spare[16];
    FillDataSpare(spare, 77);
    spare[kSpareAddress1 + 1] ^= 0x04;
    EXPECT_EQ(DecodeBlockAddress(spare), 77u);
    // Erased and all-zero words have 16 and 0 ones, so both pass an even-parity check. They have
    // to be refused for their missing 0x1000 prefix instead.
    EXPECT_FALSE(DecodeAddressWord(0xFF, 0xFF));
    EXPECT_FALSE(DecodeAddressWord(0x00, 0x00));
}

class DiskTest : public ::testing::Test {
protected:
    void Make(const FactoryOptions& o) {
        host.reset();
        controller = MakeDevice(path, o);
        ASSERT_TRUE(controller);
        Reattach();
    }
    // Both objects are gone before the image is opened again, so what a later Verify reads comes
    // from the file and not from tables held in memory.
    void Reopen() {
        host.reset();
        controller.reset();
        std::string error;
        controller = Controller::Open(path, error);
        ASSERT_TRUE(controller) << error;
        Reattach();
    }
    void Reattach() {
        host = std::make_unique<Host>(Host{*controller, 0});
        host->Settle();
    }
    // Sector lba + i gets seed + i, so neighbours differ and a sector delivered from the wrong
    // place shows up. Write(100, 3, 7) records 100 -> 7, 101 -> 8 and 102 -> 9; a later write to
    // the same sector replaces its entry.
    void Write(uint32_t lba, uint32_t count, uint32_t seed) {
        std::vector<uint8_t> data;
        for (uint32_t i = 0; i < count; ++i) {
            const std::vector<uint8_t> s = Sector(seed + i);
            data.insert(data.end(), s.begin(), s.end());
            shadow[lba + i] = seed + i;
        }
        ASSERT_TRUE(host->Out(cdb::Write10(lba, uint16_t(count)), data).Good()) << lba;
    }
    // Reads one sector per command, however long the run was that wrote it.
    void Verify() {
        for (const auto& [lba, seed] : shadow) {
            std::vector<uint8_t> out;
            ASSERT_TRUE(host->In(cdb::Read10(lba, 1), out, 512).Good());
            ASSERT_EQ(out, Sector(seed)) << "sector " << lba;
        }
    }
    // Declaration order matters: path is built from dir, and destruction runs backwards, so the
    // host goes before the controller and the directory goes last.
    TempDir dir;
    std::string path = dir.File("disk.img");
    std::unique_ptr<Controller> controller;
    std::unique_ptr<Host> host;
    std::map<uint32_t, uint32_t> shadow;  // sector -> seed of its content
};

TEST_F(DiskTest, CapacityIsTheLastCumulativeValue) {
    Make(Options({0x73, 0x73}));
    // Two banks of 1024 blocks, all good: four zones of 250 each, 32000 and 64000 pages.
    const std::vector<uint8_t> cis = host->Page(0);
    // The count for a zone is at 4 + 32 * bank + zone. A bank of 1024 blocks has zones 0 to 3, so
    // index 4 of the second bank must be 0. With 32 pages a block, 4 * 250 * 32 gives 32000, and
    // the second total includes the first.
    EXPECT_EQ(cis[4], 250);
    EXPECT_EQ(cis[4 + 32 + 3], 250);
    EXPECT_EQ(cis[4 + 32 + 4], 0);
    EXPECT_EQ(Le32(cis.data() + kCisCumulativeOffset), 32000u);
    EXPECT_EQ(Le32(cis.data() + kCisCumulativeOffset + 4), 64000u);
    EXPECT_EQ(host->LastLba(), 63999u);

    // Bad blocks shrink their zone: 60 bad in zone 1 of a 512-block chip leaves 195 - 3.
    FactoryOptions o = Options({0x6B});
    for (uint32_t j = 300; j < 360; ++j) o.faults.push_back({0, j, kFaultFactoryBad});
    path = dir.File("small.img");
    Make(o);
    // Zone 1 is blocks 256 to 511 and its last block is not counted, hence 255 - 60 = 195. Zone 0
    // has more than enough good blocks and stops at the cap of 250.
    const std::vector<uint8_t> small = host->Page(0, 16);
    EXPECT_EQ(small[4], 250);
    EXPECT_EQ(small[5], 192);
    EXPECT_EQ(host->LastLba(), (250u + 192u) * 16 - 1);
}

TEST_F(DiskTest, RandomSectorsSurviveReopen) {
    Make(Options({0x6B, 0xE6}));
    const uint32_t sectors = host->LastLba() + 1;
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        const uint32_t count = 1 + random() % 40;
        // Runs of up to 40 sectors can cross several 16-page blocks and overlap earlier runs. The
        // modulus keeps lba + count below the sector count, so no run leaves the disk.
        const uint32_t lba = random() % (sectors - count);
        Write(lba, count, uint32_t(random()));
    }
    Verify();
    Reopen();
    Verify();
    // Unlike Reopen, this keeps the same Controller object and restarts it in place.
    controller->PowerCycle();
    host->Settle();
    Verify();
    // A sector never written reads as FFh.
    uint32_t unwritten = 0;
    while (shadow.count(unwritten)) ++unwritten;
    std::vector<uint8_t> out;
    ASSERT_TRUE(host->In(cdb::Read10(unwritten, 1), out, 512).Good());
    EXPECT_EQ(out, std::vector<uint8_t>(512, 0xFF));
}

TEST_F(DiskTest, FullDiskLeavesControlPagesAndBadBlocksAlone) {
    FactoryOptions o = Options({0x6B});
    o.faults.push_back({0, 40, kFaultFactoryBad});
    o.faults.push_back({0, 41, kFaultEraseFails});
    Make(o);
    // These copies are taken before the disk is filled, as the reference for the comparisons after
    // both rounds.
    const std::vector<uint8_t> cis = host->Page(0, 16);
    const std::vector<uint8_t> vendor = host->Page(1, 16);
    const std::vector<uint8_t> bad = host->Page(40 * 16, 16);
    const uint32_t sectors = host->LastLba() + 1;
    // Twice over, so every logical block is rewritten copy-on-write.
    for (int round = 0; round < 2; ++round)
        for (uint32_t lba = 0; lba < sectors; lba += 16) Write(lba, 16, lba * 3 + round);
    // Round 1 uses seeds one higher than round 0, so a sector still served from its old block
    // fails here: sector 17 goes from seed 49 to 50.
    Verify();
    EXPECT_EQ(host->Page(0, 16), cis);
    EXPECT_EQ(host->Page(1, 16), vendor);
    EXPECT_EQ(host->Page(40 * 16, 16), bad);

    // Every written page names its logical block in spare bytes 6-7 and 11-12.
    std::vector<uint8_t> spare;
    int named = 0;
    for (uint32_t block = 1; block < 256; ++block) {
        ASSERT_TRUE(host->In(cdb::ReadSpare(block * 16, 16), spare, 16 * 16).Good());
        for (uint32_t p = 0; p < 16; ++p) {
            const uint8_t* s = spare.data() + p * 16;
            if (block == 40 || block == 41 ||
                std::all_of(s, s + 16, [](uint8_t b) { return b == 0xFF; }))
                continue;
            // Bytes 6 to 10 are the same range that the block check in the low-level format below
            // looks at. Data with all of them at FFh would make that check count the block as bad.
            EXPECT_FALSE(std::all_of(s + 6, s + 11, [](uint8_t b) { return b == 0xFF; }));
            EXPECT_TRUE(DecodeBlockAddress(s).has_value()) << block;
            ++named;
        }
    }
    EXPECT_GE(named, cis[4] * 16);  // every logical block of zone 0 is mapped
    Reopen();
    Verify();
}

TEST_F(DiskTest, ProgramFailuresMoveOnOrReportAnError) {
    Make(Options({0x6B}));
    // Faults set through this chip object act on the controller's own image, so they apply to the
    // writes that follow.
    NandChip bank0 = controller->GetImage().Bank(0, nullptr);
    // One failing block in zone 0: the write lands elsewhere and the block is marked.
    for (uint32_t j = 1; j < 256; ++j) bank0.SetFaults(j, j == 1 ? kFaultProgramFails : 0);
    Write(0, 1, 99);
    Verify();
    std::vector<uint8_t> spare;
    // Page 16 is the first page of block 1. The mark can only appear there if the write tried that
    // block before moving on.
    ASSERT_TRUE(host->In(cdb::ReadSpare(16, 1), spare, 16).Good());
    EXPECT_NE(spare[5], 0xFF) << "the failing block is marked bad";
    // Zone 1 entirely failing: WRITE(10) reports a medium error, never success.
    for (uint32_t j = 256; j < 512; ++j) bank0.SetFaults(j, kFaultProgramFails);
    std::vector<uint8_t> data(512, 0);
    // Zone 0 holds 250 logical blocks, so sector 250 * 16 = 4000 is the first of zone 1. The
    // command goes out directly because Write expects success and would record the sector in
    // shadow.
    const CommandResult r = host->Out(cdb::Write10(250 * 16, 1), data);
    EXPECT_EQ(r.SenseKey(), sense::kMediumError);
    EXPECT_EQ(r.Asc(), sense::kWriteError);
}

TEST_F(DiskTest, RepeatedOverwritesRecycleBlocks) {
    Make(Options({0x6B}));
    // 600 rewrites are more than the 256 blocks of a zone, so the test passes only if replaced
    // blocks become usable again.
    for (uint32_t i = 0; i < 600; ++i) Write(5, 1, i);
    // Sectors 5 and 6 share logical block 0, so this write must carry the last content of sector 5
    // along.
    Write(6, 1, 1234);
    Verify();
    Reopen();
    Verify();
}

TEST_F(DiskTest, UnformattedDiskHasNoSectors) {
    FactoryOptions o = Options({0x73});
    o.unformatted = true;
    Make(o);
    EXPECT_EQ(host->CisPage(), 0xFFFFFFFFu);
    // A last sector of 0 would also fit a disk of one sector; the refused read of sector 0 tells
    // the two apart.
    EXPECT_EQ(host->LastLba(), 0u);
    std::vector<uint8_t> out;
    EXPECT_EQ(host->In(cdb::Read10(0, 1), out, 512).Asc(), sense::kLbaOutOfRange);
    // INQUIRY falls back to the built-in identity.
    ASSERT_TRUE(host->In(cdb::Inquiry(), out, 56).Good());
    EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 41), "Z7DSK");
}

}  // namespace
}  // namespace emulator

namespace emulator {
namespace {

// The raw-command sequence of a low-level format, and what the disk shows after it:
// the old data gone, the new capacity, the carried-over identity, writes working.
TEST(LowLevelFormat, DiskShowsTheNewTablesAfterReload) {
    TempDir dir;
    FactoryOptions o = Options({0x6B, 0x6B});
    o.faults.push_back({1, 7, kFaultFactoryBad | kFaultEraseFails});
    auto controller = MakeDevice(dir.File("f.img"), o);
    ASSERT_TRUE(controller);
    // Block 0, which holds the old CIS page, has worn out since.
    controller->GetImage().Bank(0, nullptr).SetFaults(0, kFaultEraseFails);
    Host host{*controller, 0};
    host.Settle();
    const std::vector<uint8_t> data(512, 0x42);
    ASSERT_TRUE(host.Out(cdb::Write10(20, 1), data).Good());

    // Old control pages.
    const uint32_t oldCis = host.CisPage();
    ASSERT_EQ(oldCis, 0u);
    // Saved in host memory before the erase loop reaches its block, since it is written back
    // beside the new CIS.
    std::vector<uint8_t> vendor = host.Page(oldCis + 1, 16);

    uint8_t zones[2][2] = {};
    uint32_t cumulative[2] = {};
    uint32_t newCis = 0xFFFFFFFF;
    std::vector<uint8_t> out;
    for (uint8_t bank = 0; bank < 2; ++bank) {
        ASSERT_TRUE(host.Run(cdb::SelectBank(bank)).Good());
        uint32_t good = 0;
        int zone = 0;
        for (uint32_t j = 0; j < 512; ++j) {
            // The zone is closed before its last block is looked at. That block is still checked
            // and erased but never counted, and the guard on 3 keeps the unsigned subtraction from
            // wrapping.
            if (j % 256 == 255) {
                zones[bank][zone] = good > 3 ? uint8_t(std::min(good - 3, 250u)) : 0;
                cumulative[bank] += zones[bank][zone] * 16u;
                good = 0;
                ++zone;
            }
            // Block check: a bad mark, or data without a logical address, is bad.
            std::vector<uint8_t> first = host.Page(j * 16, 16);
            const bool marked = !std::all_of(first.begin() + 512, first.begin() + 518,
                                             [](uint8_t b) { return b == 0xFF; });
            const bool anonymous = std::all_of(first.begin() + 518, first.begin() + 523,
                                               [](uint8_t b) { return b == 0xFF; }) &&
                                   !std::all_of(first.begin(), first.begin() + 512,
                                                [](uint8_t b) { return b == 0xFF; });
            // Skipping before the erase keeps existing bad marks in place; block 7 of bank 1 is
            // passed over this way.
            if (marked || anonymous) continue;
            if (!host.Run(cdb::Erase(j * 16)).Good()) {
                ASSERT_TRUE(host.Run(cdb::MarkBad(j * 16, 16)).Good());
                continue;
            }
            if (j % 256 != 255) ++good;
            // The first block of bank 0 that erases becomes the CIS block. It was counted just
            // above, so it is taken out again: zone 0 has 255 - 1 failed - 1 CIS = 253, less 3
            // gives 250.
            if (bank == 0 && newCis == 0xFFFFFFFF) {
                newCis = j * 16;
                if (j % 256 != 255) --good;
            }
        }
        if (bank == 1) cumulative[1] += cumulative[0];
    }
    EXPECT_EQ(newCis, 16u) << "block 0 failed its erase: the CIS moves to block 1";
    std::vector<uint8_t> cis(528, 0);
    std::memcpy(cis.data(), "USBC", 4);
    for (int b = 0; b < 2; ++b) {
        for (int z = 0; z < 2; ++z) cis[4 + 32 * b + z] = zones[b][z];
        PutLe32(cis.data() + kCisCumulativeOffset + 4 * b, cumulative[b]);
    }
    // FFh in the first six spare bytes keeps the block from reading as marked bad. The zeros left
    // in the address bytes keep it from looking like data without an address, yet decode to no
    // block.
    std::fill(cis.begin() + 512, cis.begin() + 518, 0xFF);
    std::fill(vendor.begin() + 72, vendor.begin() + 76, 0);
    // The loop above ended on bank 1, while the control pages belong in bank 0.
    ASSERT_TRUE(host.Run(cdb::SelectBank(0)).Good());
    ASSERT_TRUE(host.Out(cdb::WritePage(newCis + 1, 16), vendor).Good());
    ASSERT_TRUE(host.Out(cdb::WritePage(newCis, 16), cis).Good());
    EXPECT_EQ(host.CisPage(), 0u) << "the old number stands until the reload";
    ASSERT_TRUE(host.Run(cdb::Simple(0xC4)).Good());

    EXPECT_EQ(host.CisPage(), newCis);
    EXPECT_EQ(host.LastLba(), cumulative[1] - 1);
    ASSERT_TRUE(host.In(cdb::Read10(20, 1), out, 512).Good());
    EXPECT_EQ(out, std::vector<uint8_t>(512, 0xFF));
    // The highest sector lies in the last zone of bank 1, so this write also depends on the new
    // cumulative totals.
    ASSERT_TRUE(host.Out(cdb::Write10(cumulative[1] - 1, 1), data).Good());
    ASSERT_TRUE(host.In(cdb::Read10(cumulative[1] - 1, 1), out, 512).Good());
    EXPECT_EQ(out, data);
    ASSERT_TRUE(host.In(cdb::Inquiry(), out, 56).Good());
    EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), "Z7DS");
    EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 16), "GENERIC ");
}

}  // namespace
}  // namespace emulator
