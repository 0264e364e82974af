#include "flash_tables.h"

#include <cstring>

// code, 0, page size / 256, spare bytes, pages per block, flags, blocks (little-endian)
const FLASH_DEVICE_ROW g_aFlashDeviceTable[FLASH_DEVICE_COUNT + 1] = {
    {0x6E, 0, 1, 8, 16, 0x08, {0x00, 0x01}},   //  256 blocks,   1 MiB
    {0xE8, 0, 1, 8, 16, 0x08, {0x00, 0x01}},   //  256 blocks,   1 MiB
    {0xEC, 0, 1, 8, 16, 0x08, {0x00, 0x01}},   //  256 blocks,   1 MiB
    {0x64, 0, 1, 8, 16, 0x08, {0x00, 0x02}},   //  512 blocks,   2 MiB
    {0xEA, 0, 1, 8, 16, 0x08, {0x00, 0x02}},   //  512 blocks,   2 MiB
    {0x6B, 0, 2, 16, 16, 0x00, {0x00, 0x02}},  //  512 blocks,   4 MiB
    {0xE3, 0, 2, 16, 16, 0x00, {0x00, 0x02}},  //  512 blocks,   4 MiB
    {0xE5, 0, 2, 16, 16, 0x00, {0x00, 0x02}},  //  512 blocks,   4 MiB
    {0xE6, 0, 2, 16, 16, 0x00, {0x00, 0x04}},  // 1024 blocks,   8 MiB
    {0x73, 0, 2, 16, 32, 0x00, {0x00, 0x04}},  // 1024 blocks,  16 MiB
    {0x75, 0, 2, 16, 32, 0x00, {0x00, 0x08}},  // 2048 blocks,  32 MiB
    {0x76, 0, 2, 16, 32, 0x20, {0x00, 0x10}},  // 4096 blocks,  64 MiB
    {0x79, 0, 2, 16, 32, 0x20, {0x00, 0x20}},  // 8192 blocks, 128 MiB
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, {0xFF, 0xFF}},
};

const FLASH_DEVICE_ROW* FindDeviceRow(BYTE nCode) {
    for (const FLASH_DEVICE_ROW* pRow = g_aFlashDeviceTable;; ++pRow) {
        if (pRow->nCode == nCode && nCode != FLASH_END_CODE) return pRow;
        if (pRow->nCode == FLASH_END_CODE) return NULL;
    }
}

BOOL HasNoBadMark(const BYTE* pSpare) {
    for (int i = 0; i <= SPARE_BLOCK_STATUS; ++i)
        if (pSpare[i] != 0xFF) return FALSE;
    return TRUE;
}

BOOL HasNoBlockAddress(const BYTE* pSpare) {
    for (int i = SPARE_ADDRESS_1; i < SPARE_ECC_2 + 3; ++i)
        if (pSpare[i] != 0xFF) return FALSE;
    return TRUE;
}

BOOL IsSmartMediaCisSpare(const BYTE* pSpare) {
    return pSpare[SPARE_BLOCK_STATUS] == 0xFF && pSpare[SPARE_ADDRESS_1] == 0 &&
           pSpare[SPARE_ADDRESS_1 + 1] == 0 && pSpare[SPARE_ADDRESS_2] == 0 &&
           pSpare[SPARE_ADDRESS_2 + 1] == 0;
}

const BYTE g_abControlSignature[CONTROL_SIGNATURE_LENGTH] = {'U', 'S', 'B', 'C'};

BOOL HasControlSignature(const BYTE* pPage) {
    return memcmp(pPage, g_abControlSignature, CONTROL_SIGNATURE_LENGTH) == 0;
}

static_assert(VENDOR_FAMILY_TAG == VENDOR_IDENTITY + INQUIRY_STANDARD_LENGTH);

namespace {

// clang-format off
constexpr BYTE kInquiryData[INQUIRY_STANDARD_LENGTH] = {
    0x00, 0x80, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00,     // direct access, removable, SCSI-2
    'G', 'E', 'N', 'E', 'R', 'I', 'C', ' ',             // vendor
    'U', 'S', 'B', ' ', 'M', 'a', 's', 's',
    ' ', 'S', 't', 'o', 'r', 'a', 'g', 'e',             // product
    '1', '.', '0', '0',                                 // revision
};
// clang-format on

struct Identity {
    BYTE ab[IDENTITY_LENGTH];
    constexpr Identity() : ab{} {
        for (int i = 0; i < INQUIRY_STANDARD_LENGTH; ++i) ab[i] = kInquiryData[i];
        for (int i = 0; i < FAMILY_TAG_LENGTH; ++i)
            ab[INQUIRY_STANDARD_LENGTH + i] = BYTE(FAMILY_TAG[i]);
    }
};

constexpr Identity kIdentity;

}  // namespace

const BYTE (&g_abInquiryIdentity)[IDENTITY_LENGTH] = kIdentity.ab;

// clang-format off
// Configuration: the marker of devices this formatter may work on.
const BYTE g_abDeviceMarker[DEVICE_MARKER_LENGTH] = {0x4A, 0x58, 0x21, 0x07};

// Both name checks off as shipped (value areas start with 0).
const BYTE g_abIdentityBlock[IDENTITY_BLOCK_LENGTH] = {
    'V', 'P', 'I', 'D', 0x7A, 0x0F, 0x20, 0x66,         // USB vendor 0F7A, product 6620
    'V', 'S', 'T', 'R', 0x00,
    'J', 'X', 'V', ' ', ' ', ' ', ' ', ' ', 0x00, 0x00, 0x00,
    'P', 'S', 'T', 'R', 0x00,
    'U', 'S', 'B', ' ', 'F', 'l', 'a', 's', 'h', ' ', 'D', 'i', 's', 'k', ' ', ' ',
    0x00, 0x00, 0x00,
};
// clang-format on

WORD GetIdentityVendorId(const BYTE* pBlock) {
    return GetLe16(pBlock + IDENTITY_VPID_VALUE);
}

WORD GetIdentityProductId(const BYTE* pBlock) {
    return GetLe16(pBlock + IDENTITY_VPID_VALUE + 2);
}

namespace {

struct AscendingPage {
    BYTE ab[RAW_PAGE_SIZE];
    constexpr AscendingPage() : ab{} {
        for (int i = 0; i < RAW_PAGE_SIZE / 2; ++i) {
            ab[2 * i] = BYTE(i);
            ab[2 * i + 1] = BYTE(i >> 8);
        }
    }
};

constexpr AscendingPage kAscendingPage;

}  // namespace

const BYTE (&g_abAscendingTestPage)[RAW_PAGE_SIZE] = kAscendingPage.ab;
