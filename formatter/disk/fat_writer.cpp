#include "fat_writer.h"

#include <cstring>

#include "boot_records.h"
#include "commands.h"
#include "fat_layout.h"
#include "transport.h"

BOOL WriteFatVolume(DWORD dwTotalSectors, BYTE nMedia, BYTE nSectorsPerTrack) {
    FAT_LAYOUT layout;
    if (!ComputeFatLayout(dwTotalSectors, nSectorsPerTrack, &layout)) return FALSE;

    BYTE abSector[SECTOR_SIZE];
    BOOL bAllWritten = TRUE;

    BuildMasterBootRecord(layout, abSector);
    if (!WriteSectors(nMedia, 0, 1, abSector)) bAllWritten = FALSE;

    SYSTEMTIME now;
    GetLocalTime(&now);
    BYTE abSerial[4];
    VolumeSerialFromTime(now.wDay, now.wHour, now.wMinute, now.wSecond, abSerial);
    BuildBootSector(layout, abSerial, abSector);
    const DWORD dwBootSector = layout.nSectorsPerTrack;
    if (!WriteSectors(nMedia, dwBootSector, 1, abSector)) bAllWritten = FALSE;

    // Both FATs, the root directory and the first data sector: each FAT starts
    // with the media descriptor entry and the end-of-chain entry 1.
    const BYTE abFatStart[4] = {FAT_MEDIA_DESCRIPTOR, 0xFF, 0xFF,
                                BYTE(layout.nFatType == 12 ? 0x00 : 0xFF)};
    const DWORD dwCleared = 2 * DWORD(layout.wSectorsPerFat) + layout.wRootSectors;
    for (DWORD i = 0; i <= dwCleared; ++i) {
        std::memset(abSector, 0, sizeof abSector);
        if (i == 0 || i == layout.wSectorsPerFat) std::memcpy(abSector, abFatStart, 4);
        if (!WriteSectors(nMedia, dwBootSector + 1 + i, 1, abSector)) {
            bAllWritten = FALSE;
            if (IsDeviceGone()) break;  // nothing more would reach it
        }
    }
    return bAllWritten;
}
