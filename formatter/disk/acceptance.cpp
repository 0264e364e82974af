#include "acceptance.h"

#include <cstring>

#include "commands.h"
#include "flash_tables.h"
#include "transport.h"

namespace {

const BYTE kInquiryRequestLength = 96;

// An enabled name check fails when INQUIRY failed.
BOOL NameMatches(const BYTE* pValue, BOOL bInquiry, const BYTE* pName, size_t nLength) {
    if (pValue[0] == 0) return TRUE;
    return bInquiry && memcmp(pValue, pName, nLength) == 0;
}

// Once the control pages were read, sector 0 is read (and dropped) before
// the answer, whichever it is.
BOOL TouchSectorZero(BYTE nMedia, BOOL bAnswer) {
    BYTE abSector[SECTOR_SIZE];
    ReadSectors(nMedia, 0, 1, abSector);
    return bAnswer;
}

}  // namespace

BOOL IsDeviceAccepted(BYTE nMedia) {
    return IsDeviceAcceptedFor(nMedia, g_abIdentityBlock);
}

BOOL IsDeviceAcceptedFor(BYTE nMedia, const BYTE* pIdentityBlock) {
    BYTE abInquiry[INQUIRY_LENGTH] = {};
    const BOOL bInquiry = Inquiry(nMedia, abInquiry, kInquiryRequestLength);
    if (!NameMatches(pIdentityBlock + IDENTITY_VSTR_VALUE, bInquiry, abInquiry + INQUIRY_VENDOR,
                     INQUIRY_VENDOR_LENGTH))
        return FALSE;
    if (!NameMatches(pIdentityBlock + IDENTITY_PSTR_VALUE, bInquiry, abInquiry + INQUIRY_PRODUCT,
                     INQUIRY_PRODUCT_LENGTH))
        return FALSE;

    if (!TestUnitReady(nMedia)) GetSenseStatus(nMedia);  // clears the condition; answer unused
    // A SmartMedia unit's flash commands reach the card, whose CIS page is
    // its own and never carries the control signature (nor is a card always
    // in the slot): the controller's own control pages cannot be checked
    // through it.
    if (nMedia == MEDIA_SM) return TRUE;

    BYTE abBanks[2] = {};
    if (!GetBankCount(nMedia, abBanks) || abBanks[0] == 0) return FALSE;

    BYTE abCode[2] = {};
    if (!SelectBank(nMedia, 0) || !ReadFlashDeviceCode(nMedia, abCode)) return FALSE;
    const FLASH_DEVICE_ROW* pRow = FindDeviceRow(abCode[0]);
    if (!pRow) return FALSE;

    DWORD dwCisPage = 0;
    if (!GetCisPageNumber(nMedia, &dwCisPage) || dwCisPage == 0xFFFFFFFFUL) return FALSE;

    BYTE abPage[RAW_PAGE_SIZE];
    if (!ReadFlashPage(nMedia, dwCisPage, pRow->nPagesPerBlock, abPage) ||
        !HasControlSignature(abPage + CIS_SIGNATURE))
        return FALSE;

    if (!ReadFlashPage(nMedia, dwCisPage + 1, pRow->nPagesPerBlock, abPage) ||
        !HasControlSignature(abPage + VENDOR_SIGNATURE))
        return TouchSectorZero(nMedia, FALSE);

    const BOOL bMarker =
        memcmp(abPage + VENDOR_DEVICE_MARKER, g_abDeviceMarker, DEVICE_MARKER_LENGTH) == 0;
    return TouchSectorZero(nMedia, bMarker);
}
