/*
 * Checks the NAND model directly, without an image file or a controller. Each chip test builds a
 * MemoryChip, which owns the cell and fault bytes that its NandChip works on, then drives the chip
 * and reads the raw page or spare bytes back. Reading back matters as much as the return value,
 * since some faults report success and show only in the stored data. The device table is tested
 * separately, for lookups and for sizes that the other code can divide evenly.
 */
#include "emulator/nand.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace emulator {
namespace {

// A chip in plain memory, stored inverted as the image stores it.
struct MemoryChip {
    // The code must be in the table, because the lookup result is dereferenced unchecked. Cells
    // start at 0, which, stored inverted, reads as erased 0xFF.
    explicit MemoryChip(uint8_t code)
        : row(*FindDeviceRow(code)),
          cells(NandChip::CellBytes(row), 0),
          faults(row.blocks, 0),
          chip(row, cells.data(), faults.data(), nullptr) {}
    const DeviceRow& row;
    std::vector<uint8_t> cells;
    std::vector<uint8_t> faults;
    // Must stay the last member: members are initialised in the order of declaration, and the chip
    // takes pointers into cells and faults. A copied MemoryChip would still point at the buffers
    // of its source.
    NandChip chip;
};

std::array<uint8_t, kRawPageSize> Page(uint8_t value) {
    std::array<uint8_t, kRawPageSize> p;
    p.fill(value);
    return p;
}

TEST(DeviceTable, LooksUpRowsByCode) {
    const DeviceRow* row = FindDeviceRow(0x73);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->pagesPerBlock, 32);
    EXPECT_EQ(row->spareSize, 16);
    EXPECT_EQ(row->blocks, 1024);
    EXPECT_EQ(FindDeviceRow(0xFF), nullptr);
    EXPECT_EQ(FindDeviceRow(0x00), nullptr);
    EXPECT_EQ(FindDeviceRow(0x6E)->spareSize, 8);
    // Capacities of the table: blocks x pages x page size.
    for (const DeviceRow& r : kFlashDeviceTable) {
        // Widened to 64 bits before multiplying, so that a large row cannot overflow. The checks
        // demand whole mebibytes and whole zones.
        const uint64_t bytes = uint64_t(r.blocks) * r.pagesPerBlock * r.pageDataSize;
        EXPECT_EQ(bytes % (1 << 20), 0u) << int(r.code);
        EXPECT_EQ(r.blocks % kBlocksPerZone, 0u);
    }
}

TEST(NandChip, FreshChipIsErased) {
    MemoryChip m(0x73);
    std::array<uint8_t, kRawPageSize> raw{};
    // The last page also shows that the cell buffer reaches to the end of the chip. raw starts as
    // zeros, so a read that did nothing would fail.
    m.chip.ReadPage(m.chip.Pages() - 1, raw.data());
    EXPECT_EQ(raw, Page(0xFF));
    EXPECT_TRUE(m.chip.IsPageErased(0));
}

TEST(NandChip, ProgrammingOnlyClearsBits) {
    MemoryChip m(0x73);
    struct Case {
        uint8_t first, second, expected;
    };
    // The result is the AND of both values: 0xF0 and 0x0F leave 0x00, while 0x5F over 0x55 leaves
    // 0x55, since a program cannot set a bit again.
    const Case cases[] = {
        {0xF0, 0x0F, 0x00}, {0xAA, 0xFF, 0xAA}, {0x55, 0x5F, 0x55}, {0xFF, 0x3C, 0x3C}};
    uint32_t page = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(m.chip.ProgramPage(page, Page(c.first).data()));
        ASSERT_TRUE(m.chip.ProgramPage(page, Page(c.second).data()));
        std::array<uint8_t, kRawPageSize> raw{};
        m.chip.ReadPage(page, raw.data());
        EXPECT_EQ(raw, Page(c.expected)) << int(c.first) << " then " << int(c.second);
        ++page;
    }
    // Erase brings back all ones, in data and spare, for every page of the block.
    ASSERT_TRUE(m.chip.EraseBlock(0));
    for (uint32_t p = 0; p < m.chip.PagesPerBlock(); ++p) EXPECT_TRUE(m.chip.IsPageErased(p));
}

TEST(NandChip, FillSetsDataAndSpare) {
    MemoryChip m(0x6B);
    ASSERT_TRUE(m.chip.FillPage(5, 0x55));
    std::array<uint8_t, kRawPageSize> raw{};
    m.chip.ReadPage(5, raw.data());
    EXPECT_EQ(raw, Page(0x55));
    std::array<uint8_t, 16> spare{};
    m.chip.ReadSpare(5, spare.data(), 16);
    EXPECT_EQ(spare[15], 0x55);
}

TEST(NandChip, MarkBadClearsBlockStatus) {
    MemoryChip m(0x75);
    ASSERT_TRUE(m.chip.MarkBad(7));
    std::array<uint8_t, 6> spare{};
    // Page 224 is the first of block 7. Bytes 4 and 5 are cleared, and byte 0 must keep its erased
    // value.
    m.chip.ReadSpare(7 * 32, spare.data(), 6);
    EXPECT_EQ(spare[5], 0x00);
    EXPECT_EQ(spare[4], 0x00);
    EXPECT_EQ(spare[0], 0xFF);
}

// Each fault kind shows exactly its own symptom and leaves the neighbour block alone.
TEST(NandChip, FaultKinds) {
    MemoryChip m(0x75);
    const uint32_t ppb = m.chip.PagesPerBlock();
    const std::array<uint8_t, kRawPageSize> zeros = Page(0x00);
    std::array<uint8_t, kRawPageSize> raw{};

    m.chip.SetFaults(1, kFaultEraseFails);
    // The erase fault does not hinder programming. The zeros written here make an erase that took
    // effect visible.
    ASSERT_TRUE(m.chip.ProgramPage(1 * ppb, zeros.data()));
    EXPECT_FALSE(m.chip.EraseBlock(1));
    m.chip.ReadPage(1 * ppb, raw.data());
    EXPECT_EQ(raw, zeros) << "a failed erase changes nothing";

    m.chip.SetFaults(2, kFaultProgramFails);
    EXPECT_FALSE(m.chip.ProgramPage(2 * ppb, zeros.data()));
    EXPECT_FALSE(m.chip.FillPage(2 * ppb + 1, 0x00));
    EXPECT_TRUE(m.chip.IsPageErased(2 * ppb));
    EXPECT_TRUE(m.chip.IsPageErased(2 * ppb + 1));

    m.chip.SetFaults(3, kFaultStuckBits);
    // The program reports success although one byte keeps the bits of kStuckMask, so only reading
    // back reveals the fault.
    EXPECT_TRUE(m.chip.ProgramPage(3 * ppb, zeros.data()));
    m.chip.ReadPage(3 * ppb, raw.data());
    EXPECT_EQ(raw[kStuckByte], kStuckMask);
    EXPECT_EQ(raw[kStuckByte + 1], 0x00);

    m.chip.SetFaults(4, kFaultMarkBadFails);
    // Here too the call reports success, yet the spare bytes stay erased.
    EXPECT_TRUE(m.chip.MarkBad(4));
    std::array<uint8_t, 6> spare{};
    m.chip.ReadSpare(4 * ppb, spare.data(), 6);
    EXPECT_EQ(spare, (std::array<uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // Block 5 has no fault: everything works there.
    EXPECT_TRUE(m.chip.ProgramPage(5 * ppb, zeros.data()));
    EXPECT_TRUE(m.chip.EraseBlock(5));
    EXPECT_TRUE(m.chip.IsPageErased(5 * ppb));
}

}  // namespace
}  // namespace emulator
