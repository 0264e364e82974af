// A flash disk after the low-level format, judged by fsck.fat on its dump.
#include <string>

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

}  // namespace
}  // namespace tolvane::testing
