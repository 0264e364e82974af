#include "fat_layout.h"

namespace {

// Partition entries can hold heads 1 to 16 in this geometry.
const WORD kMinHeads = 2;
const WORD kMaxHeads = 16;

// The head count for which the cylinders stay within the limit and the fewest
// tracks are left over; the smallest such count among equals. A count leaving
// fewer than two cylinders is passed over: the last cylinder stays outside the
// partition, so one cylinder would leave no partition at all.
WORD SearchHeads(DWORD dwTracks, WORD wLimit) {
    WORD wBest = 0;
    DWORD dwBestRest = 0;
    for (WORD h = kMinHeads; h <= kMaxHeads; ++h) {
        const DWORD dwCylinders = dwTracks / h;
        if (dwCylinders > wLimit || dwCylinders < 2) continue;
        if (wBest == 0 || dwTracks % h < dwBestRest) {
            wBest = h;
            dwBestRest = dwTracks % h;
        }
    }
    return wBest ? wBest : kMinHeads;
}

// The FAT size from the estimate that every sector of the volume were data.
WORD EstimateSectorsPerFat(DWORD dwVolumeSectors, BYTE nSectorsPerCluster, BYTE nFatType) {
    const DWORD n = dwVolumeSectors / nSectorsPerCluster;
    const DWORD dwBytes = ((n + 2) / 2) * (nFatType == 12 ? 3 : 4);
    return WORD((dwBytes + SECTOR_SIZE - 1) / SECTOR_SIZE);
}

// Data clusters after the boot sector, both FATs and the root directory; 0
// when those fill the volume.
DWORD CountClusters(const FAT_LAYOUT& l, WORD wSectorsPerFat) {
    const DWORD dwSystem = 1 + 2 * DWORD(wSectorsPerFat) + l.wRootSectors;
    if (dwSystem >= l.dwVolumeSectors) return 0;
    return (l.dwVolumeSectors - dwSystem) / l.nSectorsPerCluster;
}

}  // namespace

BYTE SectorsPerClusterForMB(DWORD dwMB) {
    if (dwMB <= 17) return 8;
    if (dwMB <= 33) return 4;  // 18 as its upper neighbours: far above 4085 clusters
    if (dwMB <= 257) return BYTE(4 * ((dwMB - 2) / 128 + 1));  // 34: 4 as on both sides
    if (dwMB <= 513) return 16;                                // 258: 8 would overflow FAT16
    if (dwMB <= 1025) return 32;                               // 514: 16 would overflow FAT16
    return 64;
}

BOOL ComputeFatLayout(DWORD dwTotalSectors, BYTE nSectorsPerTrack, FAT_LAYOUT* pLayout) {
    if (nSectorsPerTrack != 32 && nSectorsPerTrack != 63) return FALSE;
    FAT_LAYOUT l = {};
    l.dwTotalSectors = dwTotalSectors;
    l.nSectorsPerTrack = nSectorsPerTrack;
    l.dwMB = dwTotalSectors / 2048;
    if (l.dwMB > FAT_MAX_MB) return FALSE;

    l.nPartitionType = l.dwMB < 16   ? PARTITION_FAT12
                       : l.dwMB < 32 ? PARTITION_FAT16_SMALL
                                     : PARTITION_FAT16;
    l.wCylinderLimit = l.nPartitionType == PARTITION_FAT16 ? 2047 : 1023;

    const DWORD dwTracks = dwTotalSectors / nSectorsPerTrack;
    if (dwTracks < 2 * kMinHeads) return FALSE;
    l.wHeads = SearchHeads(dwTracks, l.wCylinderLimit);
    l.dwLastCylinder = dwTracks / l.wHeads - 2;
    // From head 1 of cylinder 0 to the end of the last cylinder.
    l.dwVolumeSectors = DWORD(nSectorsPerTrack) * (DWORD(l.wHeads) * (l.dwLastCylinder + 1) - 1);

    l.wRootEntries = l.dwMB <= 8 ? 224 : 512;
    l.wRootSectors = WORD(l.wRootEntries * 32 / SECTOR_SIZE);
    l.nSectorsPerCluster = SectorsPerClusterForMB(l.dwMB);

    // The FAT type is the one a reader derives from the cluster count.
    for (;;) {
        const WORD wFat12 = EstimateSectorsPerFat(l.dwVolumeSectors, l.nSectorsPerCluster, 12);
        const DWORD dwClusters12 = CountClusters(l, wFat12);
        if (dwClusters12 <= FAT12_MAX_CLUSTERS) {
            l.nFatType = 12;
            l.wSectorsPerFat = wFat12;
            l.dwClusters = dwClusters12;
            break;
        }
        const WORD wFat16 = EstimateSectorsPerFat(l.dwVolumeSectors, l.nSectorsPerCluster, 16);
        const DWORD dwClusters16 = CountClusters(l, wFat16);
        if (dwClusters16 > FAT16_MAX_CLUSTERS) {
            if (l.nSectorsPerCluster >= 128) return FALSE;
            l.nSectorsPerCluster *= 2;
            continue;
        }
        if (dwClusters16 >= FAT16_MIN_CLUSTERS) {
            l.nFatType = 16;
            l.wSectorsPerFat = wFat16;
            l.dwClusters = dwClusters16;
            break;
        }
        // Too many clusters for FAT12, too few for FAT16. Volumes of whole
        // cylinders of 32 or 63 sectors step over that gap; refuse the rest.
        return FALSE;
    }
    if (l.dwClusters == 0) return FALSE;
    // Below 32 MB the partition type names the FAT type actually written.
    if (l.nPartitionType != PARTITION_FAT16)
        l.nPartitionType = l.nFatType == 12 ? PARTITION_FAT12 : PARTITION_FAT16_SMALL;
    *pLayout = l;
    return TRUE;
}
