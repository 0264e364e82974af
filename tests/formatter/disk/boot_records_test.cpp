// The master boot record's partition entry and the boot sector's fields for
// chosen layouts, and the serial number's generator.
#include "boot_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "byte_order.h"

namespace {

FAT_LAYOUT Layout(DWORD total, BYTE spt) {
    FAT_LAYOUT l{};
    EXPECT_TRUE(ComputeFatLayout(total, spt, &l));
    return l;
}

TEST(MasterBootRecord, PartitionEntry) {
    const struct {
        DWORD total;
        BYTE type, endHead, endSector, endCylinder;
        DWORD volume;
    } cases[] = {
        // 2 heads, cylinder 498 = 0x1F2: bits 8-9 go to the sector byte
        {32000, 0x01, 0x01, 32 | 0x40, 0xF2, 31904},
        // cylinder 1958 = 0x7A6: bit 10 goes to the head byte
        {125440, 0x06, 0x01 + 0x10, 32 | 0xC0, 0xA6, 125344},
        // cylinder 31998 fits no field: the largest triple
        {2048000, 0x06, 0xFE, 0xFF, 0xFF, 32 * (2 * 31999 - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        BYTE s[512];
        BuildMasterBootRecord(Layout(c.total, 32), s);
        const BYTE* e = s + MBR_PARTITION_1;
        EXPECT_EQ(e[0], 0x80);
        EXPECT_EQ(e[1], 1);  // starts at head 1, sector 1, cylinder 0
        EXPECT_EQ(e[2], 1);
        EXPECT_EQ(e[3], 0);
        EXPECT_EQ(e[4], c.type);
        EXPECT_EQ(e[5], c.endHead);
        EXPECT_EQ(e[6], c.endSector);
        EXPECT_EQ(e[7], c.endCylinder);
        EXPECT_EQ(GetLe32(e + 8), 32u);
        EXPECT_EQ(GetLe32(e + 12), c.volume);
        for (int i = MBR_PARTITION_1 + 16; i < 510; ++i) ASSERT_EQ(s[i], 0) << i;
        EXPECT_EQ(s[510], 0x55);
        EXPECT_EQ(s[511], 0xAA);
    }
}

TEST(BootSector, Fields) {
    const BYTE abSerial[4] = {0x12, 0x34, 0x56, 0x78};
    BYTE s[512];
    BuildBootSector(Layout(32000, 32), abSerial, s);
    const BYTE abHead[] = {0xEB, 0x3E, 0x90, 0x29, 0x6F, 0x2D, 0x48, 0x5D, 0x49, 0x48, 0x43};
    EXPECT_EQ(std::memcmp(s, abHead, sizeof abHead), 0);
    EXPECT_EQ(GetLe16(s + 11), 512u);
    EXPECT_EQ(s[13], 8);
    EXPECT_EQ(GetLe16(s + 14), 1u);
    EXPECT_EQ(s[16], 2);
    EXPECT_EQ(GetLe16(s + 17), 512u);
    EXPECT_EQ(GetLe16(s + 19), 31904u);
    EXPECT_EQ(s[21], 0xF8);
    EXPECT_EQ(GetLe16(s + 22), 12u);
    EXPECT_EQ(GetLe16(s + 24), 32u);
    EXPECT_EQ(GetLe16(s + 26), 32u);  // 32 although the partition entry has 2 heads
    EXPECT_EQ(GetLe32(s + 28), 32u);
    EXPECT_EQ(GetLe32(s + 32), 0u);
    EXPECT_EQ(s[36], 0x80);
    EXPECT_EQ(s[37], 0);
    EXPECT_EQ(s[38], 0x29);
    EXPECT_EQ(GetLe32(s + 39), 0x78563412u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 43), 11), "NO NAME    ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 54), 8), "FAT12   ");
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);

    // Above 65535 sectors the size moves to the 32-bit field.
    BuildBootSector(Layout(125440, 32), abSerial, s);
    EXPECT_EQ(GetLe16(s + 19), 0u);
    EXPECT_EQ(GetLe32(s + 32), 125344u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 54), 8), "FAT16   ");
    EXPECT_EQ(GetLe16(s + 24), 32u);
    BuildBootSector(Layout(32000, 63), abSerial, s);
    EXPECT_EQ(GetLe16(s + 24), 63u);
    EXPECT_EQ(GetLe32(s + 28), 63u);
    EXPECT_EQ(s[26], 32);
}

// Each program's texts lie in its own part of the sector (QEMU runs them).
TEST(BootPrograms, CarryTheirNamesAndMessages) {
    const std::string mbr(reinterpret_cast<const char*>(g_pbMbrTemplate), MBR_PARTITION_1);
    for (const char* text :
         {"Invalid partition table", "Error loading operating system", "Missing operating system"})
        EXPECT_NE(mbr.find(text), std::string::npos) << text;
    const std::string loader(reinterpret_cast<const char*>(g_pbBootSectorTemplate) + BS_BOOT_CODE,
                             BS_SIGNATURE - BS_BOOT_CODE);
    for (const char* text : {"WINBOOT SYS", "IO      SYS", "MSDOS   SYS", "Invalid system disk",
                             "Disk I/O error", "Replace the disk, and then press any key"})
        EXPECT_NE(loader.find(text), std::string::npos) << text;
}

TEST(VolumeSerial, SeededBySumOfTheTime) {
    // Seed 1 gives the generator's well-known 41, 18467, 6334, 26500, 19169.
    BYTE a[4], b[4];
    VolumeSerialFromTime(1, 0, 0, 0, a);
    const BYTE abSeedOne[4] = {0x23, 0xBE, 0x84, 0xE1};
    EXPECT_EQ(std::memcmp(a, abSeedOne, 4), 0);

    VolumeSerialFromTime(18, 10, 4, 5, a);
    VolumeSerialFromTime(18, 10, 5, 4, b);
    EXPECT_EQ(std::memcmp(a, b, 4), 0);
    VolumeSerialFromTime(18, 10, 5, 5, b);
    EXPECT_NE(std::memcmp(a, b, 4), 0);
}

}  // namespace
