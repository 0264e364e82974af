// A flash disk after the low-level format, judged by fsck.fat on its dump.
#include <set>
#include <string>
#include <vector>

#include "acceptance.h"
#include "commands.h"
#include "fat_fixture.h"
#include "low_level_fixture.h"

namespace tolvane::testing {
namespace {

TEST(LowLevelReferee, TwoBanksGiveA64000SectorVolumeThatFsckAccepts) {
    REQUIRE_TOOLS("fsck.fat");
    FormatMachine m(Path::PassThrough, "--chip 73 --banks 2");
    CStandInHost host;
    ASSERT_EQ(LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    const std::string image = m.Dump("ds");
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(ReadFile(image).size(), 64000u * 512);
    // The partition starts one track in, at sector 32.
    const std::string part = image + ".part";
    ASSERT_EQ(Shell("dd if=" + image + " of=" + part + " bs=512 skip=32 conv=sparse"), 0);
    int status = 0;
    const std::string fsck = Capture("fsck.fat -n -v " + part, &status);
    EXPECT_EQ(status, 0) << fsck;
    EXPECT_NE(fsck.find("0 files"), std::string::npos) << fsck;
    EXPECT_NE(fsck.find("16 bit entries"), std::string::npos) << fsck;
    EXPECT_EQ(fsck.find("arning"), std::string::npos) << fsck;
}

// fsck.fat -n on the disk unit's partition, which starts one track in; its
// exit status, and its output in pText.
int FsckDiskUnit(FormatMachine& m, std::string* pText) {
    const std::string image = m.Dump("ds");
    if (image.empty()) return -1;
    const std::string part = image + ".part";
    if (Shell("dd if=" + image + " of=" + part + " bs=512 skip=32 conv=sparse status=none") != 0)
        return -1;
    int status = 0;
    *pText = Capture("fsck.fat -n " + part, &status);
    m.Reopen();
    return status;
}

TEST(LowLevelReferee, AFormatCutShortByAnUnplugLeavesADiskTheNextFormatMakesWhole) {
    REQUIRE_TOOLS("fsck.fat");
    FormatMachine m(Path::PassThrough, "--chip 6E");
    // A whole run from the factory state, for where its phases begin: the
    // old control block (block 0) is erased last of all blocks, right before
    // the vendor page and the CIS page are written.
    CStandInHost whole;
    ASSERT_EQ(LowLevelFormat(whole, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE);
    const std::vector<Sent> sent = SentRequests();
    size_t nFirstErase = 0, nControlErase = 0, nCisWrite = 0;
    for (size_t i = 0, writes = 0; i < sent.size(); ++i) {
        if (sent[i].cdb[0] == 0xF2 && nFirstErase == 0) nFirstErase = i + 1;
        if (sent[i].cdb[0] == 0xF2 && writes == 0) nControlErase = i + 1;
        if (sent[i].cdb[0] == 0xE9 && ++writes == 2) nCisWrite = i + 1;
    }
    ASSERT_GT(nFirstErase, 0u);
    ASSERT_GT(nCisWrite, nControlErase);
    // The disk is without control pages only after that erase and until the
    // CIS page is written: the bank selection, the vendor page, the bank
    // selection and the CIS page.
    EXPECT_EQ(nCisWrite - nControlErase, 4u);
    const size_t nLast = sent.size();
    // The device goes away before command N: in the preparation, at the
    // first erase, in the scan, at each step of the finish, in the volume.
    std::set<size_t> points = {1, 2, 6, nFirstErase - 1, nFirstErase, nFirstErase + 1, nLast / 2,
                               nLast - 1, nLast};
    for (size_t n = nControlErase - 2; n <= nCisWrite + 4; ++n) points.insert(n);
    for (size_t n : points) {
        const bool inWindow = n > nControlErase && n <= nCisWrite;
        SCOPED_TRACE(std::to_string(n) + (inWindow ? " (between the erase and the CIS page)" : ""));
        m.Flashdev("create --chip 6E --force");
        ASSERT_EQ(Shell(std::string(FLASHDEV_TOOL) + " unplug " + m.Image() + " --before " +
                        std::to_string(n)),
                  0);
        CStandInHost cut;
        EXPECT_EQ(LowLevelFormat(cut, MEDIA_DISK, FORMAT_QUICK), RUN_FAILED);
        m.Flashdev("power on");
        if (inWindow) {
            // The controller finds no CIS page in block 0 and this program
            // no longer takes the device for its own.
            DWORD dwCis = 0;
            EXPECT_TRUE(GetCisPageNumber(MEDIA_DISK, &dwCis));
            EXPECT_EQ(dwCis, DWORD(NO_PAGE));
            EXPECT_FALSE(IsDeviceAccepted(MEDIA_DISK));
            continue;
        }
        ASSERT_TRUE(IsDeviceAccepted(MEDIA_DISK));
        CStandInHost again;
        ASSERT_EQ(LowLevelFormat(again, MEDIA_DISK, FORMAT_QUICK), RUN_COMPLETE) << again.m_log;
        EXPECT_NE(again.m_log.find("CIS page = 0\n"), std::string::npos) << again.m_log;
        std::string text;
        EXPECT_EQ(FsckDiskUnit(m, &text), 0) << text;
    }
}

}  // namespace
}  // namespace tolvane::testing
