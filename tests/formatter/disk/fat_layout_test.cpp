// The volume's numbers for media of chosen sizes: a 16 MB flash disk with
// every block good, the head search, the FAT type by the cluster count a reader
// derives, the cluster sizes at their size boundaries and the media that are
// refused.
#include "fat_layout.h"

#include <gtest/gtest.h>

namespace {

// Clusters as a FAT reader counts them from the boot sector's fields.
DWORD ReaderClusters(const FAT_LAYOUT& l) {
    const DWORD dwRootSectors = (l.wRootEntries * 32 + 511) / 512;
    const DWORD dwData = l.dwVolumeSectors - (1 + 2 * l.wSectorsPerFat + dwRootSectors);
    return dwData / l.nSectorsPerCluster;
}

TEST(FatLayout, SixteenMegabyteDiskAllBlocksGood) {
    FAT_LAYOUT l;
    ASSERT_TRUE(ComputeFatLayout(32000, 32, &l));
    EXPECT_EQ(l.dwMB, 15u);
    EXPECT_EQ(l.nPartitionType, 0x01);
    EXPECT_EQ(l.wHeads, 2);  // 1000 tracks: 2 before 4, 5, 8 and 10, all remainder 0
    EXPECT_EQ(l.dwLastCylinder, 498u);
    EXPECT_EQ(l.dwVolumeSectors, 31904u);
    EXPECT_EQ(l.nFatType, 12);
    EXPECT_EQ(l.wRootEntries, 512);
    EXPECT_EQ(l.nSectorsPerCluster, 8);
    EXPECT_EQ(l.wSectorsPerFat, 12);
    EXPECT_EQ(l.wRootSectors, 32);
}

struct LayoutCase {
    DWORD total;
    BYTE spt;
    BYTE type;
    WORD heads;
    DWORD lastCylinder;
    DWORD volume;
    BYTE fat;
    WORD root;
    BYTE spc;
};

TEST(FatLayout, SizesAndTrackLengthsGiveTheirGeometry) {
    const LayoutCase cases[] = {
        // 30 MB: FAT16 below 32 MB, 4 sectors per cluster
        {62720, 32, 0x04, 2, 978, 62624, 16, 512, 4},
        // 61 MB: cylinder limit 2047 lets 1960 tracks take 2 heads
        {125440, 32, 0x06, 2, 1958, 125344, 16, 512, 4},
        // 8 MB keeps 224 root entries; 9 MB has 512
        {16384, 32, 0x01, 2, 254, 16288, 12, 224, 8},
        {18432, 32, 0x01, 2, 286, 18336, 12, 512, 8},
        // 63 sectors per track: 507 tracks, 3 heads
        {32000, 63, 0x01, 3, 167, 31689, 12, 512, 8},
        // 250 sectors: 7 tracks; 7 heads would leave one cylinder and no partition
        {250, 32, 0x01, 2, 1, 96, 12, 224, 8},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " sectors, " << int(c.spt) << " per track");
        FAT_LAYOUT l;
        ASSERT_TRUE(ComputeFatLayout(c.total, c.spt, &l));
        EXPECT_EQ(l.nPartitionType, c.type);
        EXPECT_EQ(l.wHeads, c.heads);
        EXPECT_EQ(l.dwLastCylinder, c.lastCylinder);
        EXPECT_EQ(l.dwVolumeSectors, c.volume);
        EXPECT_EQ(l.nFatType, c.fat);
        EXPECT_EQ(l.wRootEntries, c.root);
        EXPECT_EQ(l.nSectorsPerCluster, c.spc);
    }
}

// For every size from 14 to 20 MB and at the cluster size boundaries, the FAT
// type is the one the written cluster count names, outside the 4085/4086 gap,
// and the FAT holds an entry for every cluster.
TEST(FatLayout, FatTypeFollowsTheClusterCount) {
    int nFat12AtSixteen = 0, nFat16AtSixteen = 0;
    auto check = [&](DWORD total, BYTE spt) {
        FAT_LAYOUT l;
        ASSERT_TRUE(ComputeFatLayout(total, spt, &l)) << total;
        const DWORD c = ReaderClusters(l);
        ASSERT_EQ(c, l.dwClusters) << total;
        if (l.nFatType == 12) {
            ASSERT_LE(c, 4084u) << total;
            ASSERT_GE(l.wSectorsPerFat * 512u * 2 / 3, c + 2) << total;
        } else {
            ASSERT_GE(c, 4087u) << total;
            ASSERT_LE(c, 65524u) << total;
            ASSERT_GE(l.wSectorsPerFat * 256u, c + 2) << total;
        }
        // Below 32 MB the partition type agrees with the FAT type.
        if (l.dwMB < 32) {
            ASSERT_EQ(l.nPartitionType, l.nFatType == 12 ? 0x01 : 0x04) << total;
        }
        if (l.dwMB == 16) (l.nFatType == 12 ? nFat12AtSixteen : nFat16AtSixteen)++;
    };
    for (BYTE spt : {BYTE(32), BYTE(63)}) {
        for (DWORD total = 14 * 2048; total < 20 * 2048; ++total) check(total, spt);
        for (DWORD mb : {33u,  34u,  35u,  127u, 128u, 129u,  130u,  257u,  258u,  259u,
                         511u, 512u, 513u, 514u, 515u, 1023u, 1024u, 1025u, 1026u, 2047u})
            for (DWORD extra : {0u, 1023u, 2047u}) check(mb * 2048 + extra, spt);
    }
    EXPECT_GT(nFat12AtSixteen, 0);
    EXPECT_GT(nFat16AtSixteen, 0);
}

TEST(FatLayout, ClusterSizeAtSizeBoundaries) {
    const struct {
        DWORD mb;
        BYTE spc;
    } rows[] = {{17, 8},   {18, 4},   {19, 4},    {33, 4},   {34, 4},   {35, 4},
                {129, 4},  {130, 8},  {257, 8},   {258, 16}, {259, 16}, {513, 16},
                {514, 32}, {515, 32}, {1025, 32}, {1026, 64}};
    for (const auto& r : rows) EXPECT_EQ(SectorsPerClusterForMB(r.mb), r.spc) << r.mb;
    // Where that cluster size would take FAT16 past 65524 clusters, the next larger one.
    const struct {
        DWORD total;
        BYTE spc;
    } overflow[] = {{129 * 2048 + 2047, 8},
                    {513 * 2048 + 2047, 32},
                    {1025 * 2048 + 2047, 64},
                    {2047 * 2048 + 2047, 64}};
    for (const auto& o : overflow) {
        FAT_LAYOUT l;
        ASSERT_TRUE(ComputeFatLayout(o.total, 32, &l));
        EXPECT_EQ(l.nSectorsPerCluster, o.spc) << o.total;
    }
}

TEST(FatLayout, EndingCylinderBeyondTheLimitKeepsTwoHeads) {
    FAT_LAYOUT l;
    ASSERT_TRUE(ComputeFatLayout(2048000, 32, &l));  // 64000 tracks: 4000 cylinders at 16 heads
    EXPECT_EQ(l.wHeads, 2);
    EXPECT_EQ(l.dwLastCylinder, 31998u);
    EXPECT_EQ(l.dwVolumeSectors, 32u * (2 * 31999 - 1));
}

TEST(FatLayout, RefusesMediaItCannotHoldAVolumeOn) {
    FAT_LAYOUT l;
    EXPECT_FALSE(ComputeFatLayout(2048 * 2048, 32, &l));  // 2048 MB
    EXPECT_FALSE(ComputeFatLayout(0xFFFFFFFF, 32, &l));
    EXPECT_FALSE(ComputeFatLayout(127, 32, &l));  // 3 tracks
    EXPECT_FALSE(ComputeFatLayout(0, 32, &l));
    EXPECT_FALSE(ComputeFatLayout(32000, 0, &l));
    EXPECT_FALSE(ComputeFatLayout(32000, 31, &l));
    EXPECT_TRUE(ComputeFatLayout(2048 * 2048 - 1, 32, &l));
}

}  // namespace
