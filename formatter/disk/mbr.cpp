#include <cstring>

#include "boot_records.h"
#include "byte_order.h"

void BuildMasterBootRecord(const FAT_LAYOUT& l, BYTE* pSector) {
    std::memcpy(pSector, g_pbMbrTemplate, SECTOR_SIZE);
    BYTE* pEntry = pSector + MBR_PARTITION_1;
    pEntry[PE_TYPE] = l.nPartitionType;
    const DWORD c = l.dwLastCylinder;
    if (c <= l.wCylinderLimit) {
        // Cylinder bits 8-9 beside the sector; bits 10 and 11 in the head.
        pEntry[PE_END_HEAD] =
            BYTE((l.wHeads - 1) + ((c & 0x400) ? 0x10 : 0) + ((c & 0x800) ? 0x20 : 0));
        pEntry[PE_END_SECTOR] = BYTE(l.nSectorsPerTrack + ((c / 4) & 0xC0));
        pEntry[PE_END_CYLINDER] = BYTE(c);
    } else {
        // An end no CHS triple can name: the largest one, as disks read by
        // their LBA fields are written.
        pEntry[PE_END_HEAD] = 0xFE;
        pEntry[PE_END_SECTOR] = 0xFF;
        pEntry[PE_END_CYLINDER] = 0xFF;
    }
    PutLe32(pEntry + PE_FIRST_SECTOR, l.nSectorsPerTrack);
    PutLe32(pEntry + PE_SECTOR_COUNT, l.dwVolumeSectors);
}
