#include "emulator/image.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "support/emulator_device.h"

namespace emulator {
namespace {

using testing::Host;
using testing::Options;
using testing::TempDir;
namespace cdb = testing::cdb;

void WriteHeader(const std::string& path, const ImageHeader& h) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.write(reinterpret_cast<const char*>(&h), sizeof h);
}

// Each corruption of a good image is refused with a message naming the problem.
TEST(ImageHeader, CorruptImagesAreRefused) {
    TempDir dir;
    ImageLayout layout;
    layout.bankCount = 2;
    layout.deviceCodes[1] = 0x73;
    layout.smDeviceCode = 0x6B;
    layout.cfSectors = 100;
    const std::string good = dir.File("good.img");
    std::string error;
    {
        auto made = Image::Create(good, layout, false, error);
        ASSERT_TRUE(made && made->Publish(error)) << error;
    }
    ImageHeader original;
    {
        auto image = Image::Open(good, Image::Access::ReadOnly, error);
        ASSERT_TRUE(image) << error;
        original = image->Header();
    }

    struct Case {
        const char* name;
        std::function<void(ImageHeader&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"magic", [](ImageHeader& h) { h.magic[0] = 'X'; }, "magic"},
        {"version", [](ImageHeader& h) { h.version = 2; }, "version"},
        {"header size", [](ImageHeader& h) { h.headerSize = 512; }, "header size"},
        {"file size", [](ImageHeader& h) { h.fileSize += 4096; }, "truncated"},
        {"no banks", [](ImageHeader& h) { h.bankCount = 0; }, "bank count"},
        {"nine banks", [](ImageHeader& h) { h.bankCount = 9; }, "bank count"},
        {"device code", [](ImageHeader& h) { h.deviceCodes[1] = 0x42; }, "device code"},
        {"bank offset", [](ImageHeader& h) { h.bankOffset[1] = h.fileSize - 4096; }, "outside"},
        {"offset wraps", [](ImageHeader& h) { h.bankOffset[0] = ~uint64_t(0) - 10; }, "outside"},
        {"banks overlap", [](ImageHeader& h) { h.bankOffset[1] = h.bankOffset[0] + 4096; },
         "overlap"},
        {"fault table", [](ImageHeader& h) { h.faultSize = 5; }, "fault table"},
        {"units", [](ImageHeader& h) { h.unitCount = 0; }, "unit count"},
        {"unit kind", [](ImageHeader& h) { h.unitKinds[0] = 9; }, "unit kind"},
        {"two disks",
         [](ImageHeader& h) {
             h.unitCount = 2;
             h.unitKinds[1] = 0;
         },
         "disk"},
        {"timing", [](ImageHeader& h) { h.timing = 7; }, "timing"},
        {"card size", [](ImageHeader& h) { h.slots[0].sectors = 1u << 30; }, "slot"},
        {"card chip", [](ImageHeader& h) { h.slots[1].deviceCode = 0x1FF; }, "SmartMedia"},
        {"card region", [](ImageHeader& h) { h.slots[0].dataOffset = h.fileSize; }, "outside"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File("bad.img");
        auto made = Image::Create(path, layout, true, error);
        ASSERT_TRUE(made && made->Publish(error)) << error;
        made.reset();
        ImageHeader h = original;
        c.change(h);
        WriteHeader(path, h);
        error.clear();
        Image::Failure failure = Image::Failure::None;
        EXPECT_EQ(Image::Open(path, Image::Access::ReadOnly, error, &failure), nullptr) << c.name;
        EXPECT_EQ(failure, Image::Failure::Corrupt) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }

    // Truncated files: empty, half a header, and the header without the flash.
    for (off_t size : {off_t(0), off_t(100), off_t(kImageHeaderSize)}) {
        const std::string path = dir.File("short.img");
        auto made = Image::Create(path, layout, true, error);
        ASSERT_TRUE(made && made->Publish(error)) << error;
        made.reset();
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
        error.clear();
        EXPECT_EQ(Image::Open(path, Image::Access::ReadOnly, error), nullptr) << size;
        EXPECT_NE(error.find("truncated"), std::string::npos) << error;
    }
}

TEST(ImageHeader, ErasedFlashCostsNoDisk) {
    TempDir dir;
    ImageLayout layout;
    layout.bankCount = 8;
    for (uint8_t& code : layout.deviceCodes) code = 0x79;
    const std::string path = dir.File("big.img");
    std::string error;
    {
        auto image = Image::Create(path, layout, false, error);
        ASSERT_TRUE(image && image->Publish(error)) << error;
        // An erase of an erased block writes nothing.
        NandChip bank = image->Bank(7, nullptr);
        ASSERT_TRUE(bank.EraseBlock(100));
        EXPECT_EQ(bank.NextBlockWithData(0), bank.Blocks());
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_GT(uint64_t(st.st_size), uint64_t(1) << 30);
    // Only the header and the fault tables (one byte a block) take space.
    EXPECT_LE(uint64_t(st.st_blocks) * 512, kImageHeaderSize + 8 * 8192 + 4096);
    // Existing images are not replaced unless asked.
    EXPECT_EQ(Image::Create(path, layout, false, error), nullptr);
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    auto again = Image::Create(path, layout, true, error);
    EXPECT_TRUE(again && again->Publish(error)) << error;
}

uint64_t StoredBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

std::unique_ptr<Image> NewImage(const std::string& path, std::string& error) {
    ImageLayout layout;
    layout.deviceCodes[0] = 0x75;
    auto image = Image::Create(path, layout, false, error);
    if (!image || !image->Publish(error)) return nullptr;
    image.reset();
    return Image::Open(path, Image::Access::Device, error);
}

uint8_t FirstByte(const NandChip& chip, uint32_t block) {
    uint8_t raw[kRawPageSize];
    chip.ReadPage(block * chip.PagesPerBlock(), raw);
    return raw[0];
}

// Erased blocks give their room back to the file system: one this process
// wrote when the image is synced or closed, one written before it was opened
// at once.
TEST(ImageSpace, ErasedBlocksGiveTheirRoomBack) {
    TempDir dir;
    const std::string path = dir.File("room.img");
    std::string error;
    auto image = NewImage(path, error);
    ASSERT_TRUE(image) << error;
    const uint64_t empty = StoredBytes(path);
    NandChip chip = image->Bank(0, nullptr);
    const uint32_t ppb = chip.PagesPerBlock();
    for (uint32_t block : {10u, 11u, 12u, 40u}) ASSERT_TRUE(chip.FillPages(block * ppb, ppb, 0x5A));
    EXPECT_GE(StoredBytes(path), empty + 4 * ppb * kRawPageSize);
    for (uint32_t block : {10u, 11u, 12u}) {
        ASSERT_TRUE(chip.EraseBlock(block));
        EXPECT_EQ(FirstByte(chip, block), 0xFF);
        EXPECT_TRUE(chip.IsPageErased(block * ppb + ppb - 1));
    }
    image->Sync();
    EXPECT_LE(StoredBytes(path), empty + 2 * ppb * kRawPageSize) << "only block 40 holds data";
    EXPECT_EQ(FirstByte(chip, 40), 0x5A);
    EXPECT_EQ(FirstByte(chip, 11), 0xFF);

    image = Image::Open(path, Image::Access::Device, error);
    ASSERT_TRUE(image) << error;
    chip = image->Bank(0, nullptr);
    EXPECT_EQ(chip.NextBlockWithData(0), 40u);
    EXPECT_EQ(FirstByte(chip, 40), 0x5A);
    ASSERT_TRUE(chip.EraseBlock(40));
    EXPECT_LE(StoredBytes(path), empty) << "punched without a sync";
    EXPECT_EQ(FirstByte(chip, 40), 0xFF);
    EXPECT_EQ(chip.NextBlockWithData(0), chip.Blocks());
}

// An older build erased by storing zeros: such blocks read erased, a block
// with data reads it, and an erase gives the zeros' room back.
TEST(ImageSpace, AnImageWithErasedBytesStoredOpens) {
    TempDir dir;
    const std::string path = dir.File("older.img");
    std::string error;
    ASSERT_TRUE(NewImage(path, error)) << error;
    ImageHeader h{};
    {
        auto image = Image::Open(path, Image::Access::ReadOnly, error);
        ASSERT_TRUE(image) << error;
        h = image->Header();
    }
    const uint64_t blockBytes = 32 * kRawPageSize;
    {
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> zeros(64 * blockBytes, 0), data(blockBytes, uint8_t(~0x3C));
        ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), off_t(h.bankOffset[0])),
                  ssize_t(zeros.size()));
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), off_t(h.bankOffset[0] + 5 * blockBytes)),
                  ssize_t(data.size()));
        ::close(fd);
    }
    const uint64_t stored = StoredBytes(path);
    auto image = Image::Open(path, Image::Access::Device, error);
    ASSERT_TRUE(image) << error;
    NandChip chip = image->Bank(0, nullptr);
    EXPECT_EQ(FirstByte(chip, 5), 0x3C);
    EXPECT_EQ(FirstByte(chip, 6), 0xFF);
    EXPECT_TRUE(chip.IsPageErased(6 * 32));
    EXPECT_EQ(chip.NextBlockWithData(64), chip.Blocks());
    for (uint32_t block = 8; block < 16; ++block) ASSERT_TRUE(chip.EraseBlock(block));
    EXPECT_LE(StoredBytes(path), stored - 7 * blockBytes);
    EXPECT_EQ(FirstByte(chip, 9), 0xFF);
    EXPECT_EQ(FirstByte(chip, 5), 0x3C);
}

// Two openers of one device (two processes, or two in one) keep their own
// account of which blocks hold data: what one writes, erases and gives back,
// the other reads as it is.
TEST(ImageSpace, EachOpenerSeesWhatTheOtherWrites) {
    TempDir dir;
    const std::string path = dir.File("shared.img");
    std::string error;
    auto first = NewImage(path, error);
    ASSERT_TRUE(first) << error;
    auto second = Image::Open(path, Image::Access::Device, error);
    ASSERT_TRUE(second) << error;
    NandChip a = first->Bank(0, nullptr), b = second->Bank(0, nullptr);
    const uint32_t page = 30 * a.PagesPerBlock();
    EXPECT_EQ(FirstByte(b, 30), 0xFF);
    ASSERT_TRUE(a.FillPages(page, 1, 0x12));
    EXPECT_EQ(FirstByte(b, 30), 0x12);
    ASSERT_TRUE(a.EraseBlock(30));
    EXPECT_EQ(FirstByte(b, 30), 0xFF);
    first->Sync();  // block 30 is a hole again
    EXPECT_EQ(FirstByte(b, 30), 0xFF);
    ASSERT_TRUE(b.FillPages(page, 1, 0x34));
    EXPECT_EQ(FirstByte(a, 30), 0x34);
    ASSERT_TRUE(a.FillPages(page + 1, 1, 0x56));  // into a's view of a block b wrote
    uint8_t raw[kRawPageSize];
    b.ReadPage(page + 1, raw);
    EXPECT_EQ(raw[kRawPageSize - 1], 0x56);
}

// Writes 32 sectors at a time from the start until one fails: 0 when that was
// a write error before the end of the unit, else what went wrong.
int FillUntilWriteError(Controller& controller, uint8_t lun) {
    Host h{controller, lun};
    h.Settle();
    const uint32_t sectors = h.LastLba() + 1;
    const std::vector<uint8_t> data(32 * 512, 0x3C);
    for (uint32_t lba = 0; lba + 32 <= sectors; lba += 32) {
        const CommandResult r = h.Out(cdb::Write10(lba, 32), data);
        if (r.Good()) continue;
        return r.SenseKey() == sense::kMediumError && r.Asc() == sense::kWriteError ? 0 : 3;
    }
    return 4;  // the file system never filled up
}

// With no room left on the file system under a sparse image, writes to the
// flash and to a card's store fail with a write error; no store into the
// mapping ends the process with SIGBUS.
TEST(ImageSpace, AFullFileSystemFailsWritesNotTheProcess) {
    TempDir dir;
    const std::string folder = dir.File("small");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A small file system of its own, in a mount namespace of its own.
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0)
            _exit(77);
        FactoryOptions o = Options({0x73});
        o.layout.unitCount = 2;
        o.layout.unitKinds[1] = UnitKind::CompactFlash;
        o.layout.cfSectors = 4096;
        std::string error;
        if (!CreateDevice(folder + "/dev.img", o, error)) _exit(1);
        auto controller = Controller::Open(folder + "/dev.img", error);
        if (!controller) _exit(1);
        // The flash disk fills the file system, then the card finds no room.
        if (const int disk = FillUntilWriteError(*controller, 0); disk != 0) _exit(10 + disk);
        if (const int card = FillUntilWriteError(*controller, 1); card != 0) _exit(20 + card);
        // What was never written still reads, erased or blank.
        std::vector<uint8_t> out;
        Host disk{*controller, 0}, cf{*controller, 1};
        if (!disk.In(cdb::ReadPage(900 * 32, 32), out, 528).Good() || out[0] != 0xFF) _exit(31);
        if (!disk.In(cdb::Read10(30000, 1), out, 512).Good() || out[0] != 0xFF) _exit(32);
        if (!cf.In(cdb::Read10(4000, 8), out, 4096).Good() || out[0] != 0x00) _exit(33);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small file system";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no device, 1x: the flash, 2x: the card, 3x: a read";
}

}  // namespace
}  // namespace emulator
