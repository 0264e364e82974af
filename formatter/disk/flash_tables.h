// What the formatter knows of the flash behind the controller: the device
// table, the raw page and its spare area, the layouts of the CIS page and the
// vendor page, the identity block and the surface test's ascending page.
#pragma once

#include <windows.h>

#include "byte_order.h"
#include "commands.h"

// One row of the flash device table, byte for byte as the table holds it.
struct FLASH_DEVICE_ROW {
    BYTE nCode;           // device code of the chip; 0xFF ends the table
    BYTE nZero;           // always 0
    BYTE nPageUnits;      // page data size in units of 256 bytes
    BYTE nSpareBytes;     // spare bytes per page in spare-area reads
    BYTE nPagesPerBlock;  // 16 or 32 (MAX_PAGES_PER_BLOCK)
    BYTE nFlags;          // not read by the formatter
    BYTE abBlocks[2];     // physical blocks of the chip, little-endian
};
static_assert(sizeof(FLASH_DEVICE_ROW) == 8);

#define FLASH_DEVICE_COUNT 13
#define MAX_PAGES_PER_BLOCK 32
#define FLASH_END_CODE 0xFF

// The 13 chips, followed by the end row of 0xFF bytes.
extern const FLASH_DEVICE_ROW g_aFlashDeviceTable[FLASH_DEVICE_COUNT + 1];

// The first row for the code, or NULL (0xFF included).
const FLASH_DEVICE_ROW* FindDeviceRow(BYTE nCode);

inline WORD GetRowBlocks(const FLASH_DEVICE_ROW* pRow) {
    return GetLe16(pRow->abBlocks);
}

// Geometry: a zone is 256 blocks of one bank; the CIS page has room for 8
// banks of up to 32 zones.
#define BLOCKS_PER_ZONE 256
#define MAX_FLASH_BANKS 8
#define MAX_ZONES_PER_BANK 32
#define MAX_ZONE_BLOCKS 250

// A raw page: 512 data bytes, then the 16-byte spare area.
#define RAW_DATA_SIZE 512
#define RAW_SPARE_OFFSET 512
#define RAW_SPARE_SIZE 16

// Spare area offsets (redundant-area layout of SmartMedia).
#define SPARE_DATA_STATUS 4
#define SPARE_BLOCK_STATUS 5
#define SPARE_ADDRESS_1 6   // 2 bytes
#define SPARE_ECC_2 8       // 3 bytes, second half of the data
#define SPARE_ADDRESS_2 11  // 2 bytes
#define SPARE_ECC_1 13      // 3 bytes, first half of the data

// Bytes 0-5 unwritten: the block carries no bad-block mark.
BOOL HasNoBadMark(const BYTE* pSpare);
// Bytes 6-10 unwritten: the page carries no logical block address.
BOOL HasNoBlockAddress(const BYTE* pSpare);
// Block status unwritten and block address 0 in both copies: a SmartMedia CIS block.
BOOL IsSmartMediaCisSpare(const BYTE* pSpare);

// Both control pages start with "USBC".
#define CONTROL_SIGNATURE_LENGTH 4
extern const BYTE g_abControlSignature[CONTROL_SIGNATURE_LENGTH];
BOOL HasControlSignature(const BYTE* pPage);

// CIS page of the flash disk (offsets in the raw page, values little-endian).
#define CIS_SIGNATURE 0
#define CIS_ZONE_TABLE 4    // one byte per zone: usable blocks, 8 banks x 32 zones
#define CIS_CUMULATIVE 260  // 8 x DWORD: usable pages of banks 0 to b
#define CIS_CARRIED_A 292   // 8 bytes carried over
#define CIS_ZERO_A 300      // DWORD 0
#define CIS_CARRIED_B 304   // 4 bytes carried over
#define CIS_SETTINGS_MARKER 308
#define CIS_ZERO_B 309
#define CIS_CARRIED_C 310  // 2 bytes carried over
#define CIS_ZERO_C 312     // DWORD 0
#define CIS_ZERO_D 316
#define CIS_CARRIED_D 317      // 1 byte carried over
#define CIS_ZERO_REST 318      // zeros up to the end of the data area
#define CIS_SPARE_FF_LENGTH 6  // spare bytes 0-5 0xFF, 6-15 0x00

#define CIS_SETTINGS_WRITTEN 0x00
#define CIS_SETTINGS_REPLUG 0x54  // the old page held this: the device must be re-plugged

inline DWORD CisZoneOffset(DWORD dwBank, DWORD dwZone) {
    return CIS_ZONE_TABLE + MAX_ZONES_PER_BANK * dwBank + dwZone;
}
inline DWORD CisCumulativeOffset(DWORD dwBank) {
    return CIS_CUMULATIVE + 4 * dwBank;
}

// Vendor page: the page after the CIS page, in bank 0.
#define VENDOR_SIGNATURE 0
#define VENDOR_IDENTITY 4       // INQUIRY data, then the family tag
#define VENDOR_MEDIUM_TYPE 5    // INQUIRY byte 1
#define VENDOR_FAMILY_TAG 40    // FAMILY_TAG, right after the INQUIRY data
#define VENDOR_FORMAT_FIELD 72  // DWORD the format clears when it carries the page over
#define VENDOR_DEVICE_MARKER 104
#define DEVICE_MARKER_LENGTH 4

#define MEDIUM_REMOVABLE 0x80
#define MEDIUM_FIXED 0x00

// The standard INQUIRY data the controller reports, followed by the family
// tag; the startup disk writes these 41 bytes at VENDOR_IDENTITY.
#define IDENTITY_LENGTH (INQUIRY_STANDARD_LENGTH + FAMILY_TAG_LENGTH)
extern const BYTE (&g_abInquiryIdentity)[IDENTITY_LENGTH];

// The marker a vendor page must hold for the formatter to work on the device.
// Nothing in the formatter writes it.
extern const BYTE g_abDeviceMarker[DEVICE_MARKER_LENGTH];

// Identity block: three tagged fields, each tag right before its value area.
#define IDENTITY_TAG_LENGTH 4
#define IDENTITY_VPID 0  // "VPID", then vendor and product id words
#define IDENTITY_VPID_VALUE 4
// A name value area starting with 0 turns its check off; otherwise its first
// 8 (vendor) or 16 (product) bytes must equal the INQUIRY name.
#define IDENTITY_VSTR 8  // "VSTR", then 12 bytes
#define IDENTITY_VSTR_VALUE 12
#define IDENTITY_PSTR 24  // "PSTR", then 20 bytes
#define IDENTITY_PSTR_VALUE 28
#define IDENTITY_BLOCK_LENGTH 48
extern const BYTE g_abIdentityBlock[IDENTITY_BLOCK_LENGTH];
WORD GetIdentityVendorId(const BYTE* pBlock);
WORD GetIdentityProductId(const BYTE* pBlock);

// 264 little-endian words 0, 1, ..., 263 over data and spare area alike.
extern const BYTE (&g_abAscendingTestPage)[RAW_PAGE_SIZE];
