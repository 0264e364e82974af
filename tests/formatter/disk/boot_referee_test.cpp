// The boot programs the writer lays down, judged by booting the dumped cards
// in QEMU (SeaBIOS) with the 32-head geometry the loader computes with: the
// chain master boot record, boot sector, loader reaches the system file, and
// each way a disk can fail shows its message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "boot_records.h"
#include "fat_fixture.h"
#include "fat_layout.h"
#include "fat_writer.h"
#include "qemu_boot.h"

namespace tolvane::testing {
namespace {

constexpr int kIoSysExit = 0x11;       // the stand-ins' debug-exit codes
constexpr int kWinbootSysExit = 0x22;  // (see boot/test_system_file.asm)
[[maybe_unused]] constexpr int kBrokenExit = 0x7F;  // a stand-in whose own check failed

// A volume written by the formatter onto an emulated card, as a disk image
// that files can be put on and that can be patched and booted.
class BootDisk {
public:
    BootDisk(int cardMB, DWORD dwTotal, BYTE nSpt) : m_card(cardMB), m_nSpt(nSpt) {
        EXPECT_TRUE(ComputeFatLayout(dwTotal, nSpt, &m_layout));
        EXPECT_TRUE(WriteFatVolume(dwTotal, m_card.Media(), nSpt));
        m_image = m_card.Dump();
        EXPECT_FALSE(m_image.empty());
        m_dir = m_card.Machine().Dir();
    }

    const std::string& Image() const { return m_image; }
    const FAT_LAYOUT& Layout() const { return m_layout; }

    // Copies a host file onto the volume's root directory as name.
    void Put(const std::string& source, const std::string& name) {
        ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + Volume() + " " + source +
                        " ::" + name + " >/dev/null"),
                  0)
            << name;
    }
    // A file of the given size and byte, for pushing later files further out.
    void PutFiller(const std::string& name, size_t size) {
        const std::string path = m_dir + "/filler.bin";
        Spit(path, std::string(size, 'f'));
        Put(path, name);
    }

    void Patch(DWORD dwSector, size_t offset, const std::string& bytes) {
        std::fstream f(m_image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(dwSector) * SECTOR_SIZE + std::streamoff(offset));
        f.write(bytes.data(), std::streamsize(bytes.size()));
        ASSERT_TRUE(f.good());
    }
    void Truncate(DWORD dwSectors) {
        ASSERT_EQ(truncate(m_image.c_str(), off_t(dwSectors) * SECTOR_SIZE), 0);
    }

    // Boots the image as the first hard disk with 32 heads and the volume's
    // sectors per track. Waits until QEMU ends, or until `until` is printed
    // (error paths wait for a key forever).
    BootResult Boot(const std::string& until = "") {
        return BootImage(m_image, m_dir, BS_LOADER_HEADS, m_nSpt, until);
    }

private:
    std::string Volume() const {
        return m_image + "@@" + std::to_string(DWORD(m_nSpt) * SECTOR_SIZE);
    }

    CardMachine m_card;
    BYTE m_nSpt;
    FAT_LAYOUT m_layout{};
    std::string m_image, m_dir;
};

class BootReferee : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("qemu-system-i386", "mcopy");
    }
};

const std::string kIoSys = TEST_IO_SYS;
const std::string kWinbootSys = TEST_WINBOOT_SYS;
const std::string kLoaderTail = "\nReplace the disk, and then press any key\n";
const std::string kAnyKey = "press any key";  // a loader failure, to stop waiting for success

struct Disk {
    int cardMB;
    DWORD total;
    BYTE spt;
};

class BootChain : public BootReferee, public ::testing::WithParamInterface<Disk> {};

// The whole chain on FAT12 and FAT16, 32 and 63 sectors per track, with the
// file in the second root directory sector and beyond the first 1008 sectors
// (where a read with the BIOS's default 16 heads would land elsewhere).
TEST_P(BootChain, ReachesTheSystemFile) {
    const Disk d = GetParam();
    BootDisk disk(d.cardMB, d.total, d.spt);
    for (int i = 0; i < 20; ++i) disk.PutFiller("FILL" + std::to_string(i) + ".TXT", 100);
    disk.PutFiller("SPACE.BIN", 2 * 1024 * 1024);
    disk.Put(kIoSys, "IO.SYS");
    const BootResult r = disk.Boot(kAnyKey);
    EXPECT_EQ(r.nExit, kIoSysExit) << r.text;
    EXPECT_EQ(r.text, "IO.SYS started\n");
}

INSTANTIATE_TEST_SUITE_P(Volumes, BootChain,
                         ::testing::Values(Disk{16, 32000, 32},    // FAT12, 16 MB all blocks good
                                           Disk{64, 125440, 32},   // FAT16, partition type 06h
                                           Disk{64, 125440, 63},   // a startup disk, not ZIP
                                           Disk{31, 62720, 63}),   // FAT16, partition type 04h
                         [](const auto& info) {
                             return std::to_string(info.param.cardMB) + "MB_" +
                                    std::to_string(info.param.spt) + "SectorsPerTrack";
                         });

TEST_F(BootReferee, WinbootSysIsPreferredOverIoSys) {
    BootDisk disk(16, 32000, 32);
    disk.Put(kIoSys, "IO.SYS");  // first in the directory
    disk.Put(kWinbootSys, "WINBOOT.SYS");
    const BootResult r = disk.Boot(kAnyKey);
    EXPECT_EQ(r.nExit, kWinbootSysExit) << r.text;
    EXPECT_EQ(r.text, "WINBOOT.SYS started\n");
}

TEST_F(BootReferee, MasterBootProgramMessages) {
    struct Case {
        const char* what;
        DWORD sector;
        size_t offset;
        std::string bytes;
        DWORD truncateTo;  // sectors, 0 to keep the image whole
        const char* message;
    } cases[] = {
        {"second active entry", 0, MBR_PARTITION_1 + MBR_PARTITION_ENTRY_SIZE, "\x80", 0,
         "Invalid partition table"},
        {"entry 1 marked 81h", 0, MBR_PARTITION_1, "\x81", 0, "Invalid partition table"},
        {"boot sector missing", 0, 0, "", 32, "Error loading operating system"},
        {"no 55 AA", 32, BS_SIGNATURE, std::string("\0\0", 2), 0, "Missing operating system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootDisk disk(16, 32000, 32);
        disk.Put(kIoSys, "IO.SYS");
        if (!c.bytes.empty()) disk.Patch(c.sector, c.offset, c.bytes);
        if (c.truncateTo) disk.Truncate(c.truncateTo);
        const BootResult r = disk.Boot(c.message);
        EXPECT_EQ(r.nExit, -1);
        EXPECT_EQ(r.text, c.message);
    }
}

// With no active entry the BIOS's boot-failure service goes on to its next
// boot device.
TEST_F(BootReferee, NoActivePartitionHandsBackToTheBios) {
    BootDisk disk(16, 32000, 32);
    disk.Put(kIoSys, "IO.SYS");
    disk.Patch(0, MBR_PARTITION_1, std::string("\0", 1));
    const BootResult r = disk.Boot("No bootable device");
    EXPECT_EQ(r.nExit, -1);
    EXPECT_EQ(r.text.rfind("Booting from Floppy...", 0), 0u) << r.text;
    for (const char* own : {"partition", "operating system"})
        EXPECT_EQ(r.text.find(own), std::string::npos) << r.text;
}

TEST_F(BootReferee, LoaderMessages) {
    const std::string noBj = std::string(TEST_IO_SYS) + ".nobj";
    std::string bytes = Slurp(kIoSys);
    ASSERT_GT(bytes.size(), 514u);
    bytes[512] = 'X';
    Spit(noBj, bytes);
    struct Case {
        const char* what;
        std::string file;  // put on the volume as IO.SYS, "" for none
        DWORD truncateTo;  // sectors, 0 to keep the image whole
        const char* message;
    } cases[] = {
        {"no system file", "", 0, "Invalid system disk"},
        {"no BJ at byte 512", noBj, 0, "Invalid system disk"},
        {"root directory unreadable", kIoSys, 33, "Disk I/O error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootDisk disk(16, 32000, 32);
        if (!c.file.empty()) disk.Put(c.file, "IO.SYS");
        if (c.truncateTo) disk.Truncate(c.truncateTo);
        const std::string expected = c.message + kLoaderTail;
        const BootResult r = disk.Boot(expected);
        EXPECT_EQ(r.nExit, -1);
        EXPECT_EQ(r.text, expected);
    }
}

}  // namespace
}  // namespace tolvane::testing
