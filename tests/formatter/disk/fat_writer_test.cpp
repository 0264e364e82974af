// The writer on an emulated CompactFlash card: a 32000-sector volume
// sector by sector, the sectors it leaves alone, failures it reports and the
// media it refuses.
#include "fat_writer.h"

#include <cstring>

#include "boot_records.h"
#include "commands.h"
#include "fat_fixture.h"

namespace tolvane::testing {
namespace {

const uint8_t kWrite10 = 0x2A;
const DWORD kOld = 100;  // sectors given an old pattern before the format
const uint8_t kPattern = 0xA5;

const uint8_t* Sector(const std::vector<uint8_t>& image, DWORD n) {
    return image.data() + size_t(n) * 512;
}

bool Filled(const uint8_t* p, size_t from, uint8_t value) {
    for (size_t i = from; i < 512; ++i)
        if (p[i] != value) return false;
    return true;
}

std::vector<uint32_t> SerialsNear(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    std::vector<uint32_t> serials;
    for (const SYSTEMTIME* t : {&a, &b}) {
        BYTE s[4];
        VolumeSerialFromTime(t->wDay, t->wHour, t->wMinute, t->wSecond, s);
        serials.push_back(s[0] | s[1] << 8 | s[2] << 16 | uint32_t(s[3]) << 24);
    }
    return serials;
}

TEST(FatWriter, SixteenMegabyteCardSectorBySector) {
    CardMachine card(16);
    std::vector<BYTE> old(kOld * 512, kPattern);
    ASSERT_TRUE(WriteSectors(card.Media(), 0, WORD(kOld), old.data()));
    SentRequests().clear();

    SYSTEMTIME before, after;
    GetLocalTime(&before);
    EXPECT_TRUE(WriteFatVolume(32000, card.Media(), 32));
    GetLocalTime(&after);

    // One single-sector WRITE(10) each: sector 0, sector 32, sectors 33 to 89.
    std::vector<DWORD> written;
    for (const Sent& s : SentRequests()) {
        ASSERT_EQ(s.cdb[0], kWrite10);
        ASSERT_EQ(s.length, 512u);
        ASSERT_EQ(s.cdb[7] << 8 | s.cdb[8], 1);
        written.push_back(DWORD(s.cdb[2] << 24 | s.cdb[3] << 16 | s.cdb[4] << 8 | s.cdb[5]));
    }
    std::vector<DWORD> expected = {0, 32};
    for (DWORD n = 33; n <= 89; ++n) expected.push_back(n);
    EXPECT_EQ(written, expected);

    const std::string dump = card.Dump();
    ASSERT_FALSE(dump.empty());
    const std::vector<uint8_t> image = ReadFile(dump);
    ASSERT_EQ(image.size(), 16u * 1024 * 1024);

    // Partition entry: active, 1/1/0 to head 1, sector 32, cylinder 498, type 1,
    // from sector 32 for 31904 sectors.
    const uint8_t abEntry[16] = {0x80, 0x01, 0x01, 0x00, 0x01, 0x01, 0x60, 0xF2,
                                 0x20, 0x00, 0x00, 0x00, 0xA0, 0x7C, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(Sector(image, 0) + 446, abEntry, 16), 0);
    for (int i = 462; i < 510; ++i) ASSERT_EQ(Sector(image, 0)[i], 0) << i;
    EXPECT_EQ(Sector(image, 0)[510], 0x55);
    EXPECT_EQ(Sector(image, 0)[511], 0xAA);

    const uint8_t* boot = Sector(image, 32);
    const uint8_t abBpb[] = {0x00, 0x02, 0x08, 0x01, 0x00, 0x02, 0x00, 0x02,  // 11..18
                             0xA0, 0x7C, 0xF8, 0x0C, 0x00, 0x20, 0x00, 0x20,  // 19..26
                             0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 27..34
                             0x00, 0x80, 0x00, 0x29};                         // 35..38
    EXPECT_EQ(std::memcmp(boot + 11, abBpb, sizeof abBpb), 0);
    const uint32_t serial = boot[39] | boot[40] << 8 | boot[41] << 16 | uint32_t(boot[42]) << 24;
    const std::vector<uint32_t> serials = SerialsNear(before, after);
    EXPECT_TRUE(serial == serials[0] || serial == serials[1]) << std::hex << serial;
    EXPECT_EQ(std::memcmp(boot + 43, "NO NAME    FAT12   ", 19), 0);
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);

    // Both FATs (12 sectors each) start with the two reserved entries; every
    // other sector up to the first data sector is cleared.
    const uint8_t abFat[4] = {0xF8, 0xFF, 0xFF, 0x00};
    for (DWORD n = 33; n <= 89; ++n) {
        SCOPED_TRACE(n);
        const bool bFatStart = n == 33 || n == 45;
        if (bFatStart) {
            EXPECT_EQ(std::memcmp(Sector(image, n), abFat, 4), 0);
        }
        EXPECT_TRUE(Filled(Sector(image, n), bFatStart ? 4 : 0, 0));
    }
    // The rest of track 0 and the data area keep what they held.
    for (DWORD n : {1u, 2u, 31u, 90u, 99u}) EXPECT_TRUE(Filled(Sector(image, n), 0, kPattern)) << n;
}

TEST(FatWriter, FailedWritesAreReportedAndTheRestStillWritten) {
    CardMachine card(16);
    ASSERT_EQ(
        Shell(std::string(FLASHDEV_TOOL) + " card " + card.Machine().Image("reader") + " eject cf"),
        0);
    SentRequests().clear();
    EXPECT_FALSE(WriteFatVolume(32000, card.Media(), 32));
    EXPECT_EQ(CountSent(kWrite10), 2 + 57);
}

TEST(FatWriter, RefusedMediaGetNothingWritten) {
    CardMachine card(1);
    for (DWORD total : {DWORD(2048 * 2048), DWORD(0xFFFFFFFF), DWORD(100)}) {
        SentRequests().clear();
        EXPECT_FALSE(WriteFatVolume(total, card.Media(), 32)) << total;
        EXPECT_EQ(CountSent(kWrite10), 0) << total;
    }
    EXPECT_TRUE(WriteFatVolume(2048, card.Media(), 32));
}

}  // namespace
}  // namespace tolvane::testing
