// The status report of the inserted medium: which report runs for which
// media code, the flash disk's and the card slots' reports, the presence,
// capacity and write-protection tests, the two timers and the progress.
#include <cstring>

#include "acceptance.h"
#include "commands.h"
#include "flash_tables.h"
#include "formatter_dlg.h"

namespace {

// The flash disk's capacity range that counts as formatted: 250 blocks up to
// 1000 MB.
const DWORD kLeastLastBlock = 250;
const DWORD kMostLastBlock = 2048000;
const BYTE kControllerInfoId = 5;
const BYTE kSenseAttention = 4;
const BYTE kSenseWriteProtected = 5;
// The second flash-disk unit, whose capacity adds to the first's.
const BYTE MEDIA_DISK2 = MEDIA_DISK + 1;

struct CardSlot {
    BYTE nMedia;
    const char* pszNoCard;
    BOOL bProbeWriteProtect;
};

const CardSlot kCardSlots[] = {
    {MEDIA_CF, "No CF card detected.\nPlease insert a CF card.", FALSE},
    {MEDIA_SM, "No SmartMedia card detected.\nPlease insert a SmartMedia card.", TRUE},
    {MEDIA_MMC, "No MMC card detected.\nPlease insert a MMC card.", TRUE},
};

const CardSlot* FindSlot(BYTE nMedia) {
    for (const CardSlot& slot : kCardSlots)
        if (slot.nMedia == nMedia) return &slot;
    return NULL;
}

// A test write of a sector read back: 1 when refused as write-protected.
int ProbeBySectors(BYTE nMedia) {
    BYTE abSector[512];
    for (DWORD dwSector = 1; dwSector <= 9; ++dwSector) {
        if (!ReadSectors(nMedia, dwSector, 1, abSector)) {
            GetSenseStatus(nMedia);  // clears it
            continue;
        }
        if (WriteSectors(nMedia, dwSector, 1, abSector)) return 0;
        return GetSenseStatus(nMedia) == kSenseWriteProtected ? 1 : 0;
    }
    return 0;
}

// A flash disk never formatted has no sectors to try: a page of an erased
// block written back instead.
int ProbeByFlashPage(BYTE nMedia) {
    BYTE abCode[2] = {};
    if (!SelectBank(nMedia, 0) || !ReadFlashDeviceCode(nMedia, abCode)) return 0;
    const FLASH_DEVICE_ROW* pRow = FindDeviceRow(abCode[0]);
    if (pRow == NULL) return 0;
    BYTE abPage[RAW_DATA_SIZE + RAW_SPARE_SIZE];
    for (DWORD dwBlock = 1; dwBlock < GetRowBlocks(pRow); ++dwBlock) {
        const DWORD dwPage = dwBlock * pRow->nPagesPerBlock;
        if (!ReadFlashPage(nMedia, dwPage, pRow->nPagesPerBlock, abPage)) continue;
        if (!HasNoBadMark(abPage + RAW_SPARE_OFFSET)) continue;
        if (WriteFlashPage(nMedia, dwPage, pRow->nPagesPerBlock, abPage)) return 0;
        return GetSenseStatus(nMedia) == kSenseWriteProtected ? 1 : 0;
    }
    return 0;
}

}  // namespace

void CapacityParts(DWORD dwLastBlock, int* pnWhole, int* pnTenth) {
    const double dMegabytes = (double(dwLastBlock) + 1) * 512 / 1048576;
    const WORD wWhole = WORD(DWORD(dMegabytes));
    *pnWhole = wWhole;
    *pnTenth = BYTE(DWORD((dMegabytes - wWhole) * 10));
}

BOOL CFormatterDlg::IsMediaPresent(BYTE nMedia) {
    return TestUnitReady(nMedia) || GetSenseStatus(nMedia) == kSenseAttention;
}

BOOL CFormatterDlg::LastBlock(BYTE nMedia, DWORD* pdwLast) {
    BYTE abCapacity[8] = {};
    // A unit's first command after a power-up or a card change fails with a
    // unit attention; the sense read clears it and the second try counts.
    if (!ReadCapacity(nMedia, abCapacity)) {
        GetSenseStatus(nMedia);
        if (!ReadCapacity(nMedia, abCapacity)) return FALSE;
    }
    DWORD dwRaw;
    std::memcpy(&dwRaw, abCapacity, sizeof(dwRaw));
    *pdwLast = SwapBytes32(dwRaw);
    return TRUE;
}

int CFormatterDlg::IsWriteProtected(BYTE nMedia) {
    if (!TestUnitReady(nMedia) && GetSenseStatus(nMedia) != kSenseAttention) return 0;
    DWORD dwCisPage = 0;
    int nProtected;
    if (nMedia == MEDIA_DISK && !GetCisPageNumber(nMedia, &dwCisPage))
        nProtected = ProbeByFlashPage(nMedia);
    else
        nProtected = ProbeBySectors(nMedia);
    if (nMedia == MEDIA_MMC) {
        BYTE abSector[512];
        ReadSectors(nMedia, 17, 1, abSector);
    }
    return nProtected;
}

void CFormatterDlg::ReportMedia() {
    static const int kActions[] = {IDC_START,   IDC_QUICK,  IDC_FULL,
                                   IDC_STARTUP_ONLY, IDC_USB_ZIP, IDC_MAKE_STARTUP};
    for (int nID : kActions) Enable(nID, FALSE);
    m_nFormatType = FORMAT_QUICK;
    ApplyFormatType(FORMAT_QUICK);
    m_nMedia = MEDIA_NONE;
    m_bRunning = 0;
    m_bPolling = 0;
    m_bUsbZip = m_nOsKind == OS_WINME ? 1 : 0;

    if (m_nDeviceCount != 0) {
        if (!IsDeviceAccepted(m_abMedia[0])) m_nDeviceCount = 0;
    }
    if (m_nDeviceCount != 0) {
        BYTE abInfo[16] = {};
        if (!ReadControllerInfo(m_abMedia[0], abInfo, sizeof(abInfo)) || abInfo[0] != kControllerInfoId)
            m_nDeviceCount = 0;
    }
    if (m_nDeviceCount == 0) {
        m_strStatus.LoadString(IDS_NO_DEVICE);
    } else {
        for (int i = 0; i < m_nDeviceCount; ++i) {
            if (m_abMedia[i] == MEDIA_DISK)
                ReportDisk();
            else if (i == 0 && FindSlot(m_abMedia[i]) != NULL)
                ReportCard(m_abMedia[i]);
        }
    }
    EnableCommand(IDC_REMOVE_STARTUP, m_nMedia == MEDIA_DISK);
    ShowStatus();
}

void CFormatterDlg::ReportDisk() {
    if (m_bRunning) return;
    ResetProgress();
    m_nMedia = MEDIA_DISK;
    GetSenseStatus(MEDIA_DISK);

    DWORD dwLast = 0;
    // A capacity that cannot be read is reported like a powered-off disk,
    // never as a figure.
    BOOL bKnown = IsMediaPresent(MEDIA_DISK) && LastBlock(MEDIA_DISK, &dwLast);
    if (bKnown && m_nDeviceCount == 2 && m_abMedia[1] == MEDIA_DISK2) {
        DWORD dwLast2 = 0;
        bKnown = LastBlock(MEDIA_DISK2, &dwLast2);
        dwLast = dwLast + dwLast2 + 1;
    }
    if (!bKnown) {
        m_strStatus.LoadString(IDS_POWERED_OFF);
        ShowStatus();
        Enable(IDC_START, FALSE);
        return;
    }
    if (dwLast < kLeastLastBlock || dwLast > kMostLastBlock) {
        m_strStatus.LoadString(IDS_NOT_FORMATTED);
    } else {
        int nWhole, nTenth;
        CapacityParts(dwLast, &nWhole, &nTenth);
        m_strStatus.Format("%d.%d MB  %d ", nWhole, nTenth, int(dwLast + 1));
        m_strStatus += LoadText(IDS_SECTORS);
    }
    if (IsWriteProtected(MEDIA_DISK)) {
        m_strStatus += "\n" + LoadText(IDS_WRITE_PROTECTED);
        Enable(IDC_START, FALSE);
        Enable(IDC_QUICK, FALSE);
        Enable(IDC_FULL, FALSE);
    } else {
        m_strStatus += "\n" + LoadText(IDS_CLICK_START);
        static const int kOffered[] = {IDC_START,        IDC_QUICK,  IDC_FULL,
                                       IDC_MAKE_STARTUP, IDC_STARTUP_ONLY, IDC_USB_ZIP};
        for (int nID : kOffered) Enable(nID, TRUE);
        Check(IDC_USB_ZIP, m_bUsbZip);
        SetMediaMode(MEDIA_DISK, MEDIA_MODE_READY);
    }
    ShowStatus();
    ApplyFormatType(m_nFormatType);
}

void CFormatterDlg::ReportCard(BYTE nMedia) {
    const CardSlot* pSlot = FindSlot(nMedia);
    if (m_bRunning || pSlot == NULL) return;
    ResetProgress();
    m_nMedia = nMedia;

    DWORD dwLast = 0;
    // A card whose capacity cannot be read is waited for like a missing one.
    if (!IsMediaPresent(nMedia) || !LastBlock(nMedia, &dwLast)) {
        m_strStatus = pSlot->pszNoCard;
        ShowStatus();
        Enable(IDC_START, FALSE);
        if (!m_bPolling) {
            SetTimer(TIMER_MEDIA_POLL, TIMER_MEDIA_POLL_MS, NULL);
            m_bPolling = 1;
        }
        return;
    }
    if (m_bPolling) {
        KillTimer(TIMER_MEDIA_POLL);
        m_bPolling = 0;
    }
    int nWhole, nTenth;
    CapacityParts(dwLast, &nWhole, &nTenth);
    const BOOL bProtected = pSlot->bProbeWriteProtect && IsWriteProtected(nMedia);
    if (bProtected) {
        m_strStatus.Format("%d.%d MB   %d sectors.\nMedia is write-protected !", nWhole, nTenth,
                           int(dwLast + 1));
        Enable(IDC_START, FALSE);
    } else {
        m_strStatus.Format("%d.%d MB   %d sectors.\nClick \"Start\" to start formatting.", nWhole,
                           nTenth, int(dwLast + 1));
        Enable(IDC_START, TRUE);
    }
    ShowStatus();
    if (nMedia == MEDIA_SM) {
        Enable(IDC_QUICK, TRUE);
        Enable(IDC_FULL, TRUE);
        ApplyFormatType(m_nFormatType);
    } else {
        Enable(IDC_QUICK, FALSE);
        Enable(IDC_FULL, FALSE);
    }
    if (!bProtected) SetMediaMode(nMedia, MEDIA_MODE_READY);
}

void CFormatterDlg::ApplyFormatType(int nFormatType) {
    Check(IDC_QUICK, nFormatType == FORMAT_QUICK);
    Check(IDC_FULL, nFormatType == FORMAT_FULL);
    Check(IDC_STARTUP_ONLY, nFormatType != FORMAT_QUICK && nFormatType != FORMAT_FULL);
    if (nFormatType == FORMAT_QUICK || nFormatType == FORMAT_FULL)
        Enable(IDC_USB_ZIP, FALSE);
    else if (m_nOsKind == OS_WIN98)
        Enable(IDC_USB_ZIP, TRUE);
}

void CFormatterDlg::ResetProgress() {
    m_progress.SetPos(0);
    m_nProgressTotal = 0;
    m_nProgressDone = 0;
    m_strStatus.Empty();
    ShowPercent();
}

void CFormatterDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == TIMER_PROGRESS) {
        // The low-level format sets the total before it first pumps.
        const DWORD dwTotal = m_nProgressTotal != 0 ? m_nProgressTotal : 1;
        const WORD wPos = WORD(DWORD(m_nProgressDone) * 96 / dwTotal + 4);
        m_progress.SetPos(wPos);
        m_strStatus.Format("%d%%", int(wPos));
        ShowPercent();
    } else if (nIDEvent == TIMER_MEDIA_POLL) {
        if (FindSlot(m_nMedia) != NULL) ReportCard(m_nMedia);
    }
}
