// Volumes written onto emulated cards of many sizes, dumped with flashdev and
// judged by fsck.fat, mtools and sfdisk.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "fat_fixture.h"
#include "fat_layout.h"
#include "fat_writer.h"

namespace tolvane::testing {
namespace {

struct Size {
    DWORD total;
    BYTE spt;
};

class FatReferee : public ::testing::TestWithParam<Size> {};

TEST_P(FatReferee, VolumePassesFsckMtoolsAndSfdisk) {
    REQUIRE_TOOLS("fsck.fat", "minfo", "mdir", "sfdisk");
    const Size size = GetParam();
    FAT_LAYOUT l;
    ASSERT_TRUE(ComputeFatLayout(size.total, size.spt, &l));

    const int cardMB = int((size.total + 2047) / 2048);
    CardMachine card(cardMB);
    ASSERT_TRUE(WriteFatVolume(size.total, card.Media(), size.spt));
    const std::string image = card.Dump();
    ASSERT_FALSE(image.empty());
    const std::string part = card.Machine().Dir() + "/part.raw";
    int status;

    // The partition table.
    const std::string table = Capture("sfdisk --dump " + image, &status);
    ASSERT_EQ(status, 0) << table;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(table, m,
                                  std::regex("start= *([0-9]+), size= *([0-9]+), type=([0-9a-f]+)"
                                             "(, bootable)?")))
        << table;
    EXPECT_EQ(std::stoul(m[1]), size.spt);
    EXPECT_EQ(std::stoul(m[2]), l.dwVolumeSectors);
    EXPECT_EQ(std::stoul(m[3], nullptr, 16), l.nPartitionType);
    EXPECT_TRUE(m[4].matched) << table;

    // The file system, cut out of the disk; sparse, so large volumes cost little.
    ASSERT_EQ(Shell("dd if=" + image + " of=" + part + " bs=512 skip=" + std::to_string(size.spt) +
                    " count=" + std::to_string(l.dwVolumeSectors) + " conv=sparse"),
              0);
    const std::string fsck = Capture("fsck.fat -n -v " + part, &status);
    EXPECT_EQ(status, 0) << fsck;
    ASSERT_TRUE(std::regex_search(fsck, m, std::regex("0 files, 0/([0-9]+) clusters"))) << fsck;
    EXPECT_EQ(std::stoul(m[1]), l.dwClusters) << fsck;
    EXPECT_NE(fsck.find(std::to_string(l.nFatType) + " bit entries"), std::string::npos) << fsck;
    EXPECT_EQ(fsck.find("arning"), std::string::npos) << fsck;
    std::remove(part.c_str());

    // mtools on the whole disk at the partition's offset.
    const std::string at = " -i " + image + "@@" + std::to_string(size.spt * 512ul) + " ";
    const std::string info = Capture("MTOOLS_SKIP_CHECK=1 minfo" + at + "::", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("cluster size: " + std::to_string(l.nSectorsPerCluster) + " sectors"),
              std::string::npos)
        << info;
    const std::string dir = Capture("MTOOLS_SKIP_CHECK=1 mdir" + at + "::", &status);
    EXPECT_EQ(status, 0) << dir;
    EXPECT_NE(dir.find("No files"), std::string::npos) << dir;
    std::remove(image.c_str());
}

// Both sectors-per-track values; the 8 and 16 MB edges and sizes inside the
// 16 MB medium on both sides of 4085 clusters; the cluster size boundaries;
// the largest.
const Size kSizes[] = {
    {250, 32},     {256, 63},     {2000, 32},    {16383, 32},   {16384, 32},  {32000, 32},
    {32000, 63},   {32767, 32},   {32768, 32},   {33280, 32},   {33400, 32},  {33600, 63},
    {34815, 32},   {34816, 32},   {36864, 32},   {62720, 32},   {67583, 32},  {69632, 63},
    {125440, 32},  {262143, 32},  {266239, 32},  {266240, 32},  {528384, 32}, {1050623, 32},
    {1052672, 32}, {1052672, 63}, {2048000, 32}, {2048000, 63},
};

std::string SizeName(const ::testing::TestParamInfo<Size>& info) {
    return std::to_string(info.param.total) + "_" + std::to_string(info.param.spt);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FatReferee, ::testing::ValuesIn(kSizes), SizeName);

}  // namespace
}  // namespace tolvane::testing
