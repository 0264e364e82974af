// The flash device table, the control-page layouts, the identity block and the
// ascending test page; the facts the emulated device also holds must agree.
#include "flash_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emulator/device_facts.h"

namespace {

TEST(FlashTables, DeviceTableAndIdentityAgreeWithTheEmulatedDevice) {
    ASSERT_EQ(emulator::kFlashDeviceTable.size(), size_t(FLASH_DEVICE_COUNT));
    for (int i = 0; i < FLASH_DEVICE_COUNT; ++i) {
        SCOPED_TRACE(i);
        const FLASH_DEVICE_ROW& row = g_aFlashDeviceTable[i];
        const emulator::DeviceRow& facts = emulator::kFlashDeviceTable[i];
        EXPECT_EQ(row.nCode, facts.code);
        EXPECT_EQ(row.nZero, 0);
        EXPECT_EQ(row.nPageUnits * 256, facts.pageDataSize);
        EXPECT_EQ(row.nSpareBytes, facts.spareSize);
        EXPECT_EQ(row.nPagesPerBlock, facts.pagesPerBlock);
        EXPECT_EQ(row.nFlags, facts.flags);
        EXPECT_EQ(GetRowBlocks(&row), facts.blocks);
    }
    const BYTE* pEnd = reinterpret_cast<const BYTE*>(&g_aFlashDeviceTable[FLASH_DEVICE_COUNT]);
    for (size_t i = 0; i < sizeof(FLASH_DEVICE_ROW); ++i) EXPECT_EQ(pEnd[i], 0xFF) << i;

    EXPECT_EQ(0, memcmp(g_abDeviceMarker, emulator::kDeviceMarker.data(), DEVICE_MARKER_LENGTH));
    EXPECT_EQ(0, memcmp(g_abControlSignature, emulator::kControlSignature.data(),
                        CONTROL_SIGNATURE_LENGTH));
    ASSERT_EQ(emulator::kIdentitySize, size_t(IDENTITY_LENGTH));
    EXPECT_EQ(0, memcmp(g_abInquiryIdentity, emulator::kInquiryIdentity.data(), IDENTITY_LENGTH));
    EXPECT_EQ(emulator::kInquiryAnswerSize, size_t(INQUIRY_LENGTH));
    EXPECT_EQ(emulator::kInquiryStandardSize, size_t(INQUIRY_STANDARD_LENGTH));
    EXPECT_EQ(emulator::kRawPageSize, size_t(RAW_PAGE_SIZE));
    EXPECT_EQ(emulator::kCisZoneTableOffset, size_t(CIS_ZONE_TABLE));
    EXPECT_EQ(emulator::kCisCumulativeOffset, size_t(CIS_CUMULATIVE));
    EXPECT_EQ(emulator::kCisSettingsMarkerOffset, size_t(CIS_SETTINGS_MARKER));
    EXPECT_EQ(emulator::kVendorInquiryOffset, size_t(VENDOR_IDENTITY));
    EXPECT_EQ(emulator::kVendorMarkerOffset, size_t(VENDOR_DEVICE_MARKER));
    EXPECT_EQ(emulator::kMaxZoneEntry, MAX_ZONE_BLOCKS);
}

TEST(FlashTables, LookupFindsExactlyTheTableCodes) {
    const FLASH_DEVICE_ROW* pRow = FindDeviceRow(0x73);
    ASSERT_NE(pRow, nullptr);
    EXPECT_EQ(pRow->nPagesPerBlock, 32);
    EXPECT_EQ(pRow->nSpareBytes, 16);
    EXPECT_EQ(GetRowBlocks(pRow), 1024);
    EXPECT_EQ(FindDeviceRow(0xFF), nullptr);
    for (int code = 0; code < 256; ++code) {
        const FLASH_DEVICE_ROW* p = FindDeviceRow(BYTE(code));
        const emulator::DeviceRow* facts = emulator::FindDeviceRow(uint8_t(code));
        ASSERT_EQ(p != nullptr, facts != nullptr) << code;
        if (p) {
            EXPECT_EQ(GetRowBlocks(p), facts->blocks) << code;
        }
    }
}

TEST(FlashTables, SpareAreaConditions) {
    struct Case {
        const char* name;
        int index;  // byte changed from an unwritten spare area, or -1
        BYTE value;
        BOOL noBadMark, noAddress;
    };
    const Case cases[] = {
        {"unwritten", -1, 0, TRUE, TRUE},
        {"data status", 4, 0x00, FALSE, TRUE},
        {"block status", 5, 0xF0, FALSE, TRUE},
        {"reserved", 0, 0xFE, FALSE, TRUE},
        {"address", 6, 0x10, TRUE, FALSE},
        {"second-half ECC", 10, 0x00, TRUE, FALSE},
        {"second address copy", 11, 0x00, TRUE, TRUE},
        {"first-half ECC", 15, 0x00, TRUE, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE abSpare[RAW_SPARE_SIZE];
        memset(abSpare, 0xFF, sizeof abSpare);
        if (c.index >= 0) abSpare[c.index] = c.value;
        EXPECT_EQ(HasNoBadMark(abSpare), c.noBadMark);
        EXPECT_EQ(HasNoBlockAddress(abSpare), c.noAddress);
    }

    BYTE abCis[RAW_SPARE_SIZE];
    memset(abCis, 0xFF, sizeof abCis);
    abCis[6] = abCis[7] = abCis[11] = abCis[12] = 0x00;
    EXPECT_TRUE(IsSmartMediaCisSpare(abCis));
    for (int i : {5, 6, 7, 11, 12}) {
        BYTE abOther[RAW_SPARE_SIZE];
        memcpy(abOther, abCis, sizeof abOther);
        abOther[i] ^= 0x01;
        EXPECT_FALSE(IsSmartMediaCisSpare(abOther)) << i;
    }
}

TEST(FlashTables, ControlPageOffsets) {
    EXPECT_EQ(CisZoneOffset(1, 3), 39u);
    EXPECT_EQ(CisZoneOffset(7, 31) + 1, DWORD(CIS_CUMULATIVE));   // 256 zone bytes
    EXPECT_EQ(CisCumulativeOffset(7) + 4, DWORD(CIS_CARRIED_A));  // eight DWORDs
    EXPECT_EQ(CIS_ZERO_REST + 194, RAW_DATA_SIZE);
    // The identity the startup disk writes ends right at the family tag's place.
    EXPECT_EQ(VENDOR_IDENTITY + INQUIRY_STANDARD_LENGTH, VENDOR_FAMILY_TAG);
    EXPECT_EQ(VENDOR_MEDIUM_TYPE - VENDOR_IDENTITY, 1);
    EXPECT_EQ(g_abInquiryIdentity[VENDOR_MEDIUM_TYPE - VENDOR_IDENTITY], MEDIUM_REMOVABLE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_abInquiryIdentity) + 36, 5), "Z7DSK");
}

TEST(FlashTables, IdentityBlockFieldsSitBehindTheirTags) {
    const BYTE* p = g_abIdentityBlock;
    auto Text = [&](int offset, int length) {
        return std::string(reinterpret_cast<const char*>(p) + offset, length);
    };
    EXPECT_EQ(Text(IDENTITY_VPID, 4), "VPID");
    EXPECT_EQ(Text(IDENTITY_VSTR, 4), "VSTR");
    EXPECT_EQ(Text(IDENTITY_PSTR, 4), "PSTR");
    EXPECT_EQ(GetIdentityVendorId(p), 0x0F7A);
    EXPECT_EQ(GetIdentityProductId(p), 0x6620);
    EXPECT_EQ(Text(IDENTITY_VSTR_VALUE, 12), std::string("\0JXV     \0\0\0", 12));
    EXPECT_EQ(Text(IDENTITY_PSTR_VALUE, 20), std::string("\0USB Flash Disk  \0\0\0", 20));
    EXPECT_EQ(IDENTITY_PSTR_VALUE + 20, IDENTITY_BLOCK_LENGTH);
}

TEST(FlashTables, AscendingTestPageCountsWordsUpToTheSpareArea) {
    const BYTE* p = g_abAscendingTestPage;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 6), std::string("\0\0\1\0\2\0", 6));
    EXPECT_EQ(p[RAW_PAGE_SIZE - 2], 0x07);
    EXPECT_EQ(p[RAW_PAGE_SIZE - 1], 0x01);
    for (int i = 0; i < RAW_PAGE_SIZE / 2; ++i) ASSERT_EQ(p[2 * i] | p[2 * i + 1] << 8, i) << i;
}

}  // namespace
