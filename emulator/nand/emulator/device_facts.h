// Facts of the device that the host side also knows: the flash device table,
// the control-page signature, the INQUIRY identity and the device marker.
// The formatter keeps its own copy of these; a test there checks they agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace emulator {

// Every raw page moves as 512 data bytes and 16 spare bytes, whatever the chip.
inline constexpr size_t kPageDataSize = 512;
inline constexpr size_t kPageSpareSize = 16;
inline constexpr size_t kRawPageSize = kPageDataSize + kPageSpareSize;
inline constexpr size_t kSectorSize = 512;

struct DeviceRow {
    uint8_t code;           // device code the chip answers
    uint16_t pageDataSize;  // 256 or 512 bytes
    uint8_t spareSize;      // spare bytes per page in spare-area reads (8 or 16)
    uint8_t pagesPerBlock;  // 16 or 32
    uint8_t flags;          // table byte 5; the firmware does not use it
    uint16_t blocks;        // physical blocks of the chip
};

inline constexpr std::array<DeviceRow, 13> kFlashDeviceTable = {{
    {0x6E, 256, 8, 16, 0x08, 256},
    {0xE8, 256, 8, 16, 0x08, 256},
    {0xEC, 256, 8, 16, 0x08, 256},
    {0x64, 256, 8, 16, 0x08, 512},
    {0xEA, 256, 8, 16, 0x08, 512},
    {0x6B, 512, 16, 16, 0x00, 512},
    {0xE3, 512, 16, 16, 0x00, 512},
    {0xE5, 512, 16, 16, 0x00, 512},
    {0xE6, 512, 16, 16, 0x00, 1024},
    {0x73, 512, 16, 32, 0x00, 1024},
    {0x75, 512, 16, 32, 0x00, 2048},
    {0x76, 512, 16, 32, 0x20, 4096},
    {0x79, 512, 16, 32, 0x20, 8192},
}};

// nullptr for a code not in the table (0xFF included).
inline const DeviceRow* FindDeviceRow(uint8_t code) {
    for (const DeviceRow& row : kFlashDeviceTable)
        if (row.code == code) return &row;
    return nullptr;
}

// A zone is 256 physical blocks of a bank; the CIS page has room for 8 banks of 32 zones.
inline constexpr uint32_t kBlocksPerZone = 256;
inline constexpr int kMaxBanks = 8;
inline constexpr int kMaxZonesPerBank = 32;
inline constexpr uint8_t kMaxZoneEntry = 250;

// Both control pages begin with this.
inline constexpr std::array<uint8_t, 4> kControlSignature = {'U', 'S', 'B', 'C'};

// CIS page offsets (in the 528-byte raw page).
inline constexpr size_t kCisZoneTableOffset = 4;     // 4 + 32 * bank + zone
inline constexpr size_t kCisCumulativeOffset = 260;  // 8 x uint32 little-endian
inline constexpr size_t kCisSettingsMarkerOffset = 308;
// Fields a format copies from the previous CIS page; 0xFF on a page never formatted.
struct PageField {
    size_t offset;
    size_t size;
};
inline constexpr std::array<PageField, 4> kCisCarriedFields = {
    {{292, 8}, {304, 4}, {310, 2}, {317, 1}}};
// A control page's spare area: bytes 0-5 0xFF (good block, no address), the rest 0x00.
inline constexpr size_t kControlSpareUnwritten = 6;

// Vendor page offsets.
inline constexpr size_t kVendorInquiryOffset = 4;   // 36 bytes INQUIRY data + "Z7DSK"
inline constexpr size_t kVendorClearedOffset = 72;  // 32-bit field, 0 on a built page
inline constexpr size_t kVendorMarkerOffset = 104;  // 4-byte device marker

// The standard INQUIRY data of the flash disk and the five bytes that follow it.
inline constexpr size_t kInquiryStandardSize = 36;
inline constexpr size_t kIdentitySize = 41;
inline constexpr std::array<uint8_t, kIdentitySize> kInquiryIdentity = {
    0x00, 0x80, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 'G', 'E', 'N', 'E', 'R', 'I',
    'C',  ' ',  'U',  'S',  'B',  ' ',  'M',  'a',  's', 's', ' ', 'S', 't', 'o',
    'r',  'a',  'g',  'e',  '1',  '.',  '0',  '0',  'Z', '7', 'D', 'S', 'K'};
inline constexpr size_t kInquiryAnswerSize = 56;

// Accepted only when the vendor page holds it; nothing on the host writes it.
inline constexpr std::array<uint8_t, 4> kDeviceMarker = {0x4A, 0x58, 0x21, 0x07};

// The first bytes of a SmartMedia card's CIS.
inline constexpr std::array<uint8_t, 10> kSmartMediaCisStart = {0x01, 0x03, 0xD9, 0x01, 0xFF,
                                                                0x18, 0x02, 0xDF, 0x01, 0x20};

// ReadControllerInfo byte 0 of a controller of this family.
inline constexpr uint8_t kControllerInfoId = 5;

}  // namespace emulator
