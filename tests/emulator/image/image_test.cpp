#include "emulator/image.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "support/emulator_device.h"

namespace emulator {
namespace {

using testing::TempDir;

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

}  // namespace
}  // namespace emulator
