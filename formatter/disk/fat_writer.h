// Lays a fresh, empty FAT12 or FAT16 volume on a medium: the master boot
// record, the partition's boot sector, both FATs and the root directory.
#pragma once

#include <windows.h>

// Writes the volume for a medium of dwTotalSectors through WriteSectors of
// single sectors, nSectorsPerTrack 32 (or 63 for a startup disk that is not
// a USB ZIP). A failed write does not stop the rest. TRUE only when every
// sector was written; FALSE with nothing written for media of 2048 MB and
// more and for media too small for a volume.
BOOL WriteFatVolume(DWORD dwTotalSectors, BYTE nMedia, BYTE nSectorsPerTrack);
// Sectors per track of a removable (USB ZIP) or flash volume.
#define REMOVABLE_SECTORS_PER_TRACK 32
