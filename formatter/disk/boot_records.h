// The two sectors a fresh volume starts with: the master boot record of the
// medium and the boot sector of its one partition, as named offsets.
#pragma once

#include <windows.h>

#include "fat_layout.h"

// Master boot record.
#define MBR_BOOT_CODE 0      // boot program, up to offset 445
#define MBR_PARTITION_1 446  // first of four 16-byte entries
#define MBR_PARTITION_ENTRY_SIZE 16
#define MBR_SIGNATURE 510  // 0x55 0xAA
// Fields of a partition entry, from its start.
#define PE_BOOT_INDICATOR 0  // 0x80 active
#define PE_START_HEAD 1
#define PE_START_SECTOR 2  // sector in bits 0-5, cylinder bits 8-9 in 6-7
#define PE_START_CYLINDER 3
#define PE_TYPE 4
#define PE_END_HEAD 5
#define PE_END_SECTOR 6
#define PE_END_CYLINDER 7
#define PE_FIRST_SECTOR 8   // 4 bytes, little-endian
#define PE_SECTOR_COUNT 12  // 4 bytes, little-endian

// Boot sector.
#define BS_JUMP 0      // EB 3E 90
#define BS_OEM_NAME 3  // 8 bytes
#define BS_BYTES_PER_SECTOR 11
#define BS_SECTORS_PER_CLUSTER 13
#define BS_RESERVED_SECTORS 14
#define BS_FAT_COUNT 16
#define BS_ROOT_ENTRIES 17
#define BS_TOTAL_SECTORS_16 19
#define BS_MEDIA 21
#define BS_SECTORS_PER_FAT 22
#define BS_SECTORS_PER_TRACK 24
#define BS_HEADS 26
#define BS_HIDDEN_SECTORS 28
#define BS_TOTAL_SECTORS_32 32
#define BS_DRIVE_NUMBER 36
#define BS_RESERVED 37
#define BS_EXTENDED_SIGNATURE 38  // 0x29
#define BS_SERIAL 39              // 4 bytes
#define BS_LABEL 43               // 11 bytes
#define BS_FS_TYPE 54             // "FAT1x   "
#define BS_FS_TYPE_DIGITS 57      // "12" or "16"
#define BS_BOOT_CODE 62           // loader, up to offset 509
#define BS_SIGNATURE 510

#define FAT_MEDIA_DESCRIPTOR 0xF8
// The loader reads with 32 heads, whatever the partition entry's geometry.
#define BS_LOADER_HEADS 32
#define FAT_VOLUME_LABEL "NO NAME    "

// The templates the writer starts both sectors from, 512 bytes each,
// assembled from boot/mbr.asm and boot/fat_loader.asm.
extern const BYTE* const g_pbMbrTemplate;
extern const BYTE* const g_pbBootSectorTemplate;

// The master boot record for the layout: the template with partition entry 1.
void BuildMasterBootRecord(const FAT_LAYOUT& layout, BYTE* pSector);
// The partition's boot sector: the template with the layout's fields.
void BuildBootSector(const FAT_LAYOUT& layout, const BYTE abSerial[4], BYTE* pSector);

// The volume serial number drawn from a generator seeded with the sum of the
// local time's day of month, hour, minute and second.
void VolumeSerialFromTime(WORD wDay, WORD wHour, WORD wMinute, WORD wSecond, BYTE abSerial[4]);
