// The numbers of a fresh FAT12/FAT16 volume on a medium of a given size: the
// partition's geometry, the boot sector's fields and where each area lies.
#pragma once

#include <windows.h>

#include "commands.h"  // SECTOR_SIZE

// Partition types of the master boot record.
#define PARTITION_FAT12 0x01
#define PARTITION_FAT16_SMALL 0x04  // FAT16 below 32 MB
#define PARTITION_FAT16 0x06

// Cluster counts by which FAT readers tell FAT12 from FAT16. Counts
// of 4085 and 4086 are read as FAT12 by some readers and FAT16 by others, so
// no volume is given them.
#define FAT12_MAX_CLUSTERS 4084
#define FAT16_MIN_CLUSTERS 4087
#define FAT16_MAX_CLUSTERS 65524

// Largest medium we lay a FAT16 volume on, in MB of 2048 sectors.
#define FAT_MAX_MB 2047

struct FAT_LAYOUT {
    DWORD dwTotalSectors;   // of the medium
    DWORD dwMB;             // total sectors / 2048
    BYTE nSectorsPerTrack;  // 32 or 63; also the partition's first sector
    BYTE nPartitionType;    // PARTITION_*
    WORD wCylinderLimit;    // 1023, or 2047 for PARTITION_FAT16
    WORD wHeads;            // of the partition entry's geometry
    DWORD dwLastCylinder;   // last cylinder inside the partition
    DWORD dwVolumeSectors;  // partition size
    BYTE nFatType;          // 12 or 16
    WORD wRootEntries;      // 224 or 512
    BYTE nSectorsPerCluster;
    WORD wSectorsPerFat;
    WORD wRootSectors;  // root entries * 32 / 512
    DWORD dwClusters;   // data clusters as a reader counts them
};

// Fills pLayout for a medium of dwTotalSectors with nSectorsPerTrack (32 or
// 63). FALSE for media of 2048 MB and more and for media too small to hold a
// volume with one data cluster; pLayout is then undefined.
BOOL ComputeFatLayout(DWORD dwTotalSectors, BYTE nSectorsPerTrack, FAT_LAYOUT* pLayout);

// Sectors per cluster for a medium of dwMB before any overflow correction.
BYTE SectorsPerClusterForMB(DWORD dwMB);
