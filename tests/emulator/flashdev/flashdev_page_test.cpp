// flashdev's raw page editing, and where a SmartMedia card's factory CIS goes
// when its first blocks do not take it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "emulator/cis.h"
#include "emulator/image.h"
#include "emulator/smartmedia.h"
#include "emulator/spare.h"

namespace emulator {
namespace {

// Runs the flashdev program as a separate process on an image file, then opens that file itself to
// check the bytes, so results do not rest on the tool's own output.
class FlashdevPage : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/flashdev-page-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string ImagePath() const { return m_dir + "/dev.img"; }
    // flashdev's exit code.
    int Run(const std::string& args) const {
        const std::string command =
            std::string(FLASHDEV_PATH) + " " + args + " >" + m_dir + "/out.txt 2>&1";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as
        // 0x0200. Anything but a normal exit becomes -1, which matches no expected code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Opens the image afresh on each call, so it sees what the last flashdev run left. The bank is
    // ignored for the card, and a failed open gives an all-zero page, which cannot pass for an
    // erased one.
    RawPage Page(bool onCard, int bank, uint32_t page) const {
        std::string error;
        auto image = Image::Open(ImagePath(), Image::Access::ReadOnly, error);
        RawPage raw{};
        EXPECT_TRUE(image) << error;
        if (!image) return raw;
        const NandChip chip = onCard ? image->SmartMediaCard(nullptr) : image->Bank(bank, nullptr);
        chip.ReadPage(page, raw.data());
        return raw;
    }
    uint32_t CardCis() const {
        std::string error;
        auto image = Image::Open(ImagePath(), Image::Access::ReadOnly, error);
        EXPECT_TRUE(image) << error;
        return image ? FindSmartMediaCis(image->SmartMediaCard(nullptr)) : kNoSmartMediaCis;
    }
    std::string m_dir;
};

TEST_F(FlashdevPage, SetProgramsDataAndSpareAsTheFlashTakesThem) {
    ASSERT_EQ(Run("create " + ImagePath() + " --chip 73 --fault program@0:5"), 0);
    EXPECT_EQ(Run("page " + ImagePath() + " 1:64 set 0 5553 4243"), 1) << "bank 1 does not exist";
    // Programming only clears bits: 0x0F over 0xF0 gives 0x00.
    for (const char* edit : {"0 5553 4243", "0x134 54 F0", "309 0F", "518 1234"})
        ASSERT_EQ(Run("page " + ImagePath() + " 0:64 set " + edit), 0) << edit;
    // Offset 0x134 is 308, so the second edit puts 54 F0 at 308 and 309, and the third programs 0F
    // over the F0. Offset 518 is spare byte 6, after 512 data bytes.
    RawPage expected;
    expected.fill(0xFF);
    expected[0] = 'U', expected[1] = 'S', expected[2] = 'B', expected[3] = 'C';
    expected[308] = 0x54, expected[309] = 0x00;
    expected[518] = 0x12, expected[519] = 0x34;
    EXPECT_EQ(Page(false, 0, 64), expected);

    // Refused: past the raw page, odd digits, not hex, and a block that fails programming.
    struct Refused {
        const char* args;
        int exitCode;
    };
    // Malformed requests exit with 2, well-formed ones the device cannot carry out with 1. A raw
    // page ends at byte 527, so two bytes from there run over. The chip has 1024 * 32 pages,
    // making 32767 the last, and page 160 opens block 5, the one that fails programming.
    const Refused refused[] = {
        {"0:65 set 527 0000", 2}, {"0:65 set 528 00", 2}, {"0:65 set 0 123", 2},
        {"0:65 set 0 zz", 2},     {"0:65 get 0 00", 2},   {"0:32768 set 0 00", 1},
        {"0:160 set 0 00", 1},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(Run("page " + ImagePath() + " " + r.args), r.exitCode) << r.args;
    RawPage erased;
    erased.fill(0xFF);
    // A refused edit must leave nothing behind, not even the first byte of the one that starts at
    // 527.
    EXPECT_EQ(Page(false, 0, 65), erased);
    EXPECT_EQ(Page(false, 0, 160), erased);

    // The card's pages too.
    ASSERT_EQ(Run("create " + ImagePath() + " --force --units sm --sm 75"), 0);
    ASSERT_EQ(Run("page " + ImagePath() + " sm:100 set 512 00"), 0);
    EXPECT_EQ(Page(true, 0, 100)[512], 0x00);
}

TEST_F(FlashdevPage, SmartMediaFactoryCisGoesToTheFirstBlockThatTakesIt) {
    struct Case {
        const char* faults;
        uint32_t cisBlock;
    };
    // Each row makes the leading blocks unusable in a different way: failing erase, failing
    // program, or marked bad from the start.
    const Case cases[] = {
        {"", 0},
        {"--fault erase@sm:0", 1},
        {"--fault program@sm:0 --fault erase@sm:1", 2},
        {"--bad sm:0 --fault erase@sm:1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        // --force replaces the image of the previous case, so its faults and marks do not carry
        // over.
        ASSERT_EQ(Run("create " + ImagePath() + " --force --units sm --sm 73 " + c.faults), 0);
        const uint32_t ppb = 32;
        // The search returns a page number, not a block: CIS block 2 is expected as page 64.
        EXPECT_EQ(CardCis(), c.cisBlock * ppb);
        // Every block before it reads as bad, so a reader's search ends at the CIS block.
        for (uint32_t j = 0; j < c.cisBlock; ++j)
            EXPECT_NE(Page(true, 0, j * ppb)[kPageDataSize + kSpareBlockStatus], 0xFF) << j;
        const RawPage cis = Page(true, 0, c.cisBlock * ppb);
        EXPECT_TRUE(
            std::equal(kSmartMediaCisStart.begin(), kSmartMediaCisStart.end(), cis.begin()));
    }
}

}  // namespace
}  // namespace emulator
