#include "low_level_format.h"

#include <cstring>

#include "commands.h"
#include "fat_writer.h"
#include "transport.h"

namespace {

const char kDamagedReason[] =
    "Your media is damaged and not recoverable!\nKeep using it may cause loss of data.\n";

#define PROGRESS_START 4
#define ZONE_RESERVE 3       // counted good blocks a zone keeps back
#define ZONE_LAST_BLOCK 255  // never counted: its zone is closed when it comes up
#define SM_CIS_SEARCH_BLOCKS 23

void PutLe32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}

// The surface tests before a block's erase, in their order, each when its key is on.
struct PATTERN_STEP {
    int Settings::*pnKey;
    int nPattern;
    LPCSTR pszFailure;
};
const PATTERN_STEP kPatternSteps[] = {
    {&Settings::m_nAscendPtnTest, PATTERN_ASCENDING, "ASCEND pattern fail at %d\n"},
    {&Settings::m_n55PtnTest, 0x55, "0x55 pattern fail at %d\n"},
    {&Settings::m_nAAPtnTest, 0xAA, "0xAA pattern fail at %d\n"},
};

// One format: the state it keeps from the preparation to the finishing step.
class CFormatRun {
public:
    CFormatRun(CFormatHost& host, BYTE nMedia, int nFormatType)
        : m_host(host),
          m_nMedia(nMedia),
          m_bDisk(nMedia != MEDIA_SM),
          m_bFull(nFormatType == FORMAT_FULL) {
        memset(m_abOldCis, 0xFF, sizeof m_abOldCis);
        memset(m_abOldVendor, 0xFF, sizeof m_abOldVendor);
        memset(m_abZones, 0, sizeof m_abZones);
        memset(m_adwCumulative, 0, sizeof m_adwCumulative);
    }

    int Run() {
        int nResult = Prepare();
        if (nResult != RUN_COMPLETE) return nResult;
        FindOldPages();
        for (BYTE b = 0; b < m_nBanks; ++b) {
            nResult = ScanBank(b);
            if (nResult != RUN_COMPLETE) return nResult;
        }
        return m_bDisk ? FinishDisk() : FinishSmartMedia();
    }

private:
    enum Outcome { BLOCK_GOOD, BLOCK_BAD, BLOCK_ABORT };

    const FLASH_DEVICE_ROW* BankRow(BYTE b) {
        BYTE abCode[2] = {0xFF, 0xFF};
        SelectBank(m_nMedia, b);
        if (!ReadFlashDeviceCode(m_nMedia, abCode)) return NULL;
        return FindDeviceRow(abCode[0]);
    }

    int InvalidDeviceCode(BYTE b) {
        if (IsDeviceGone()) return DeviceGone();
        m_host.m_strReason = "Invalid SmartMedia or flash device code!\n";
        m_host.AppendLog("Invalid device code at bank %d\n", b);
        return RUN_FAILED;
    }

    // A: the unit, the banks and their rows, the counters.
    int Prepare() {
        if (!TestUnitReady(m_nMedia) && GetSenseStatus(m_nMedia) != SENSE_STATUS_UNIT_ATTENTION) {
            m_host.m_strReason = m_host.LoadText(IDS_MEDIA_NOT_PRESENT);
            return RUN_FAILED;
        }
        m_nBanks = 1;
        if (m_bDisk) {
            BYTE abCount[2] = {0, 0};
            if (!GetBankCount(m_nMedia, abCount)) {
                if (IsDeviceGone()) return DeviceGone();
                m_host.m_strReason = "Fail to get bank number!\n";
                return RUN_FAILED;
            }
            if (abCount[0] == 0) {
                m_host.m_strReason = "Bank number = 0 !\n";
                return RUN_FAILED;
            }
            // The CIS page has room for 8 banks: refuse before anything is erased.
            if (abCount[0] > MAX_FLASH_BANKS) {
                m_host.m_strReason.Format("Bank number = %d, more than %d !\n", abCount[0],
                                          MAX_FLASH_BANKS);
                return RUN_FAILED;
            }
            m_nBanks = abCount[0];
        }
        m_host.ResetProgress();
        m_host.SetProgressPos(PROGRESS_START);
        m_host.m_nProgressTotal = 0;
        m_host.m_nProgressDone = 0;
        m_host.m_nBadBlocks = 0;
        m_host.m_nUnmarkedBlocks = 0;
        for (BYTE b = 0; b < m_nBanks; ++b) {
            const FLASH_DEVICE_ROW* pRow = BankRow(b);
            if (!pRow) return InvalidDeviceCode(b);
            if (b == 0) m_pRow0 = pRow;
            m_host.m_nProgressTotal += GetRowBlocks(pRow);
        }
        return RUN_COMPLETE;
    }

    // B: the old CIS page (and on the flash disk the vendor page behind it).
    void FindOldPages() {
        if (!m_bDisk) {
            m_dwOldCis = FindOldSmartMediaCis(m_nMedia, m_pRow0);
            if (m_dwOldCis == NO_PAGE) {
                m_host.AppendLog("Old CIS not found\n");
                return;
            }
            // As on the flash disk: the card's CIS block stays as it is until
            // right before its CIS page is written again, or a run cut short
            // would leave a card without its own CIS data.
            m_adwKept[0] = m_dwOldCis / m_pRow0->nPagesPerBlock;
            ReadFlashPage(m_nMedia, m_dwOldCis, m_pRow0->nPagesPerBlock, m_abOldCis);
            m_host.AppendLog("Old CIS page no = %d\n", int(m_dwOldCis));
            return;
        }
        DWORD dwCis = NO_PAGE;
        if (!GetCisPageNumber(m_nMedia, &dwCis) || dwCis == NO_PAGE) {
            m_host.AppendLog("No old CIS/Vendor page\n");
            return;
        }
        m_dwOldCis = dwCis;
        // The block (or blocks) of the old control pages stays as it is until
        // the new CIS page has been written elsewhere: a run that ends on the
        // way (the device pulled out) leaves a disk the controller and this
        // program still know.
        m_adwKept[0] = dwCis / m_pRow0->nPagesPerBlock;
        m_adwKept[1] = (dwCis + 1) / m_pRow0->nPagesPerBlock;
        m_host.AppendLog("Old CIS page no = %d\n", int(dwCis));
        SelectBank(m_nMedia, 0);
        ReadFlashPage(m_nMedia, dwCis, m_pRow0->nPagesPerBlock, m_abOldCis);
        if (!m_host.m_settings.m_nRestoreVendorPage) {
            m_host.AppendLog("RestoreVendorPage = 0\n");
            return;
        }
        if (ReadFlashPage(m_nMedia, dwCis + 1, m_pRow0->nPagesPerBlock, m_abOldVendor) &&
            HasControlSignature(m_abOldVendor)) {
            m_dwOldVendor = dwCis + 1;
            m_host.AppendLog("Old vendor page no = %d\n", int(m_dwOldVendor));
        } else {
            m_host.AppendLog("No old vendor page\n");
        }
    }

    // D: each zone's entry from the good blocks counted in it, and the
    // banks' cumulative pages. Worked out once the finish has settled the
    // old control block and the CIS block, both of which change a count.
    void ComputeZones() {
        DWORD dwCumulative = 0;
        for (BYTE b = 0; b < m_nBanks; ++b) {
            const FLASH_DEVICE_ROW* pRow = m_apRows[b];
            DWORD dwZones = GetRowBlocks(pRow) / BLOCKS_PER_ZONE;
            if (dwZones > MAX_ZONES_PER_BANK) dwZones = MAX_ZONES_PER_BANK;
            for (DWORD z = 0; z < dwZones; ++z) {
                const BYTE nEntry = ZoneEntryOf(m_awCounted[b][z]);
                m_abZones[CisZoneOffset(b, z) - CIS_ZONE_TABLE] = nEntry;
                dwCumulative += DWORD(nEntry) * pRow->nPagesPerBlock;
            }
            m_adwCumulative[b] = dwCumulative;
        }
    }

    // A block of bank 0 counted good in the scan no longer counts: it went
    // bad in the finish, or it holds the CIS page.
    void Uncount(DWORD j) {
        if (!m_bDisk) return;  // a card keeps no zone table
        if (j % BLOCKS_PER_ZONE != ZONE_LAST_BLOCK) --m_awCounted[0][j / BLOCKS_PER_ZONE];
    }

    // C: every block of one bank.
    int ScanBank(BYTE b) {
        m_host.AppendLog("Bank No = %d\n", b);
        const FLASH_DEVICE_ROW* pRow = BankRow(b);
        if (!pRow) return InvalidDeviceCode(b);
        m_apRows[b] = pRow;
        const BYTE nPpb = pRow->nPagesPerBlock;
        DWORD dwPage = 0;
        DWORD dwZone = 0;
        const DWORD dwBlocks = GetRowBlocks(pRow);
        for (DWORD j = 0; j < dwBlocks; ++j, dwPage += nPpb) {
            ++m_host.m_nProgressDone;
            m_host.PumpOneMessage();
            if (!m_host.m_bRunning) return m_host.m_bDeviceLost ? DeviceGone() : Stop();
            // Block 255 closes its zone and is never counted.
            const BOOL bZoneEnd = j % BLOCKS_PER_ZONE == ZONE_LAST_BLOCK;
            if (m_bDisk && bZoneEnd) ++dwZone;

            const BOOL bKept = b == 0 && IsKeptBlock(j);
            const Outcome outcome = bKept ? CheckKeptBlock(j, pRow) : TakeUpBlock(b, j, pRow);
            if (IsDeviceGone()) return DeviceGone();
            if (outcome == BLOCK_ABORT) return Abort();
            if (outcome == BLOCK_BAD) {
                ++m_host.m_nBadBlocks;
                continue;
            }
            if (!bZoneEnd) ++m_awCounted[b][dwZone];
            if (b != 0) continue;
            if (m_dwNewCis == NO_PAGE) {
                // The CIS block holds the control pages, not data.
                m_dwNewCis = dwPage;
                if (!bZoneEnd) --m_awCounted[b][dwZone];
            } else if (!bKept && m_dwNextFree == NO_PAGE) {
                m_dwNextFree = j;
            }
        }
        return RUN_COMPLETE;
    }

    BOOL IsKeptBlock(DWORD j) const { return j == m_adwKept[0] || j == m_adwKept[1]; }

    // C3: the block check; FALSE when the block is skipped as bad.
    BOOL PassesCheck(DWORD j, const FLASH_DEVICE_ROW* pRow) {
        if (IsBlockGood(m_nMedia, j, pRow)) return TRUE;
        if (IsDeviceGone()) return FALSE;
        m_host.AppendLog("Bad blk: %d\n", int(j));
        return m_host.m_settings.m_nForceTestBad != 0;
    }

    // C3-C7 for block j of bank b: checked, tested, erased, verified, or marked bad.
    Outcome TakeUpBlock(BYTE b, DWORD j, const FLASH_DEVICE_ROW* pRow) {
        if (!PassesCheck(j, pRow)) return BLOCK_BAD;
        return TestAndErase(b, j, pRow);
    }

    // A block of the old control pages in the scan: checked and counted like
    // any block, and may be chosen as the CIS block, but tested and erased
    // only in the finish, right before the new pages are written, so that a
    // run cut short in the scan leaves the old pages where they were.
    Outcome CheckKeptBlock(DWORD j, const FLASH_DEVICE_ROW* pRow) {
        if (!PassesCheck(j, pRow)) return BLOCK_BAD;
        if (m_nDeferred < 2) m_adwDeferred[m_nDeferred++] = j;
        return BLOCK_GOOD;
    }

    // C4-C7 for a block taken as good.
    Outcome TestAndErase(BYTE b, DWORD j, const FLASH_DEVICE_ROW* pRow) {
        if (b == 0) NoteErased(j);
        const Settings& s = m_host.m_settings;
        LPCSTR pszFailure = NULL;
        for (const PATTERN_STEP& step : kPatternSteps)
            if (!pszFailure && m_bFull && s.*step.pnKey &&
                !TestBlockPattern(m_nMedia, j, pRow, step.nPattern, TRUE))
                pszFailure = step.pszFailure;
        if (!pszFailure && !EraseFlashBlock(m_nMedia, j, pRow->nPagesPerBlock))
            pszFailure = "Erase fail at %d\n";
        if (!pszFailure && m_bFull && s.m_nVerifyEraseFree &&
            !TestBlockPattern(m_nMedia, j, pRow, 0xFF, FALSE))
            pszFailure = "Erased but not free at %d\n";
        if (!pszFailure) return BLOCK_GOOD;
        if (IsDeviceGone()) return BLOCK_BAD;  // the block is not to blame
        m_host.AppendLog(pszFailure, int(j));
        return MarkBad(j, pRow) ? BLOCK_BAD : BLOCK_ABORT;
    }

    // Whether block j of bank 0 holds an old control page, which is lost
    // from the first test or erase on.
    void NoteErased(DWORD j) {
        const DWORD dwPpb = m_pRow0->nPagesPerBlock;
        if (m_dwOldCis != NO_PAGE && m_dwOldCis / dwPpb == j) m_bOldCisErased = TRUE;
        if (m_dwOldVendor != NO_PAGE && m_dwOldVendor / dwPpb == j) m_bOldVendorErased = TRUE;
    }

    BOOL ReadsUnmarked(DWORD j, const FLASH_DEVICE_ROW* pRow) {
        BYTE abSpare[RAW_SPARE_SIZE];
        memset(abSpare, 0xFF, sizeof abSpare);
        // A mark that cannot be read back is not known to have taken.
        if (!ReadFlashSpare(m_nMedia, j * pRow->nPagesPerBlock, 1, pRow->nSpareBytes, abSpare))
            return TRUE;
        return HasNoBadMark(abSpare);
    }

    // F: FALSE when the user chose Abort.
    BOOL MarkBad(DWORD j, const FLASH_DEVICE_ROW* pRow) {
        MarkFlashBlockBad(m_nMedia, j, pRow->nPagesPerBlock);
        if (!m_bFull || !m_host.m_settings.m_nVerifyMarkBad || !ReadsUnmarked(j, pRow)) return TRUE;
        MarkFlashBlockBad(m_nMedia, j, pRow->nPagesPerBlock);
        if (!ReadsUnmarked(j, pRow)) return TRUE;
        ++m_host.m_nUnmarkedBlocks;
        m_host.AppendLog("Mark bad fail at %d\n", int(j));
        if (!m_bNoAskAgain) {
            const int nAnswer = m_host.ShowMessageBox(m_host.LoadText(IDS_MARK_BAD_QUESTION),
                                                      m_host.m_strTitle, MB_ABORTRETRYIGNORE);
            if (nAnswer == IDABORT) return FALSE;
            if (nAnswer == IDIGNORE) m_bNoAskAgain = TRUE;
        }
        m_host.m_strReason = kDamagedReason;
        return TRUE;
    }

    // H: the saved control pages go back to their old page numbers, as
    // read, where their block was tested or erased. That block is taken up
    // only in the finish, so a stop in the scan writes nothing.
    void WriteBackOldPages() {
        m_host.AppendLog("Save old CIS/Vendor page if exist\n");
        const BOOL bCis = m_dwOldCis != NO_PAGE && m_bOldCisErased;
        const BOOL bVendor = m_dwOldVendor != NO_PAGE && m_bOldVendorErased;
        if (!bCis && !bVendor) return;
        SelectBank(m_nMedia, 0);
        if (bCis) WriteFlashPage(m_nMedia, m_dwOldCis, m_pRow0->nPagesPerBlock, m_abOldCis);
        if (bVendor)
            WriteFlashPage(m_nMedia, m_dwOldVendor, m_pRow0->nPagesPerBlock, m_abOldVendor);
    }

    int Stop() {
        m_host.AppendLog("User stop\n");
        WriteBackOldPages();
        return RUN_CANCELED;
    }

    int Abort() {
        WriteBackOldPages();
        m_host.m_strReason = kDamagedReason;
        m_host.AppendLog("User abort\n");
        return RUN_CANCELED;
    }

    // The device went away during the run: nothing more can reach it, so the
    // run ends at once instead of failing every command left.
    int DeviceGone() {
        m_host.m_strReason = m_host.LoadText(IDS_MEDIA_NOT_PRESENT);
        return RUN_FAILED;
    }

    int NoCisPage() {
        const CString strDamaged = m_host.LoadText(IDS_MEDIA_DAMAGED);
        CString strText = strDamaged;
        strText += "(no CIS)";
        m_host.ShowMessageBox(strText, m_host.m_strTitle, MB_OK);
        m_host.m_strReason = strDamaged;
        m_host.AppendLog("No CIS page!\n");
        return RUN_FAILED;
    }

    // A step of the finish failed: the run ends with its reason and log line.
    int FinishFailed(LPCSTR pszReason, LPCSTR pszLog) {
        if (IsDeviceGone()) return DeviceGone();
        m_host.m_strReason = pszReason;
        m_host.AppendLog(pszLog);
        return RUN_FAILED;
    }

    int CisWriteFailed() {
        if (IsDeviceGone()) return DeviceGone();
        m_host.ShowMessageBox("Write CIS page fail!\n", m_host.m_strTitle, MB_OK);
        return FinishFailed("Write CIS page fail !\n", "Write CIS fail\n");
    }

    int WriteVolume(DWORD dwSectors) {
        if (WriteFatVolume(dwSectors, m_nMedia, REMOVABLE_SECTORS_PER_TRACK)) return RUN_COMPLETE;
        return FinishFailed("Write FAT volume fail !\n", "Write FAT volume fail\n");
    }

    void LogTotals() {
        m_host.AppendLog("Total bad blocks = %d\nTotal unable_to_mark_bad blocks = %d\n",
                         int(m_host.m_nBadBlocks), int(m_host.m_nUnmarkedBlocks));
    }

    BOOL OldCisValid() const { return m_dwOldCis != NO_PAGE && HasControlSignature(m_abOldCis); }

    // E, flash disk: vendor page, new CIS page, reload, FAT volume.
    int FinishDisk() {
        const int nKept = TakeUpKeptBlocks();
        if (nKept != RUN_COMPLETE) return nKept;
        if (m_dwNewCis == NO_PAGE) return NoCisPage();
        m_host.AppendLog("CIS page = %d\n", int(m_dwNewCis));
        ComputeZones();
        BYTE abCis[RAW_PAGE_SIZE];
        if (OldCisValid())
            memcpy(abCis, m_abOldCis, sizeof abCis);
        else
            memset(abCis, 0xFF, sizeof abCis);
        memcpy(abCis + CIS_SIGNATURE, g_abControlSignature, CONTROL_SIGNATURE_LENGTH);
        memcpy(abCis + CIS_ZONE_TABLE, m_abZones, sizeof m_abZones);
        for (int b = 0; b < MAX_FLASH_BANKS; ++b)
            PutLe32(abCis + CisCumulativeOffset(b), m_adwCumulative[b]);
        PutLe32(abCis + CIS_ZERO_A, 0);
        abCis[CIS_SETTINGS_MARKER] = CIS_SETTINGS_WRITTEN;
        abCis[CIS_ZERO_B] = 0;
        PutLe32(abCis + CIS_ZERO_C, 0);
        abCis[CIS_ZERO_D] = 0;
        memset(abCis + CIS_ZERO_REST, 0, RAW_DATA_SIZE - CIS_ZERO_REST);
        memset(abCis + RAW_SPARE_OFFSET, 0xFF, CIS_SPARE_FF_LENGTH);
        memset(abCis + RAW_SPARE_OFFSET + CIS_SPARE_FF_LENGTH, 0x00,
               RAW_SPARE_SIZE - CIS_SPARE_FF_LENGTH);

        const BYTE nPpb = m_pRow0->nPagesPerBlock;
        if (m_dwOldVendor != NO_PAGE) {
            PutLe32(m_abOldVendor + VENDOR_FORMAT_FIELD, 0);
            SelectBank(m_nMedia, 0);
            // Without it this program no longer takes the device for its own.
            if (!WriteFlashPage(m_nMedia, m_dwNewCis + 1, nPpb, m_abOldVendor))
                return FinishFailed("Write vendor page fail !\n", "Write vendor page fail\n");
        }
        SelectBank(m_nMedia, 0);
        if (!WriteFlashPage(m_nMedia, m_dwNewCis, nPpb, abCis)) return CisWriteFailed();
        if (!ReloadFlashTables(m_nMedia))
            return FinishFailed("Reload flash tables fail !\n", "Reload flash tables fail\n");
        const int nVolume = WriteVolume(m_adwCumulative[m_nBanks - 1]);
        if (nVolume != RUN_COMPLETE) return nVolume;
        LogTotals();
        if (OldCisValid() && m_abOldCis[CIS_SETTINGS_MARKER] == CIS_SETTINGS_REPLUG) {
            m_host.m_strReason = m_host.LoadText(IDS_REPLUG_DEVICE);
            return RUN_REPLUG;
        }
        return RUN_COMPLETE;
    }

    // The old control block (a card's CIS block), checked and counted in the
    // scan, tested and erased right before the new pages are written. When it
    // fails now and was to hold the CIS page, the CIS goes to the next good
    // block of bank 0.
    int TakeUpKeptBlocks() {
        if (m_nDeferred == 0) return RUN_COMPLETE;
        const DWORD dwPpb = m_pRow0->nPagesPerBlock;
        BOOL bCisLost = FALSE;
        DWORD dwPassed = NO_PAGE;  // a kept block that passed, not the CIS block
        SelectBank(m_nMedia, 0);
        for (int i = 0; i < m_nDeferred; ++i) {
            const DWORD j = m_adwDeferred[i];
            const BOOL bCisBlock = j * dwPpb == m_dwNewCis;
            const Outcome outcome = TestAndErase(0, j, m_pRow0);
            if (IsDeviceGone()) return DeviceGone();
            if (outcome == BLOCK_ABORT) return Abort();
            if (outcome == BLOCK_BAD) {
                ++m_host.m_nBadBlocks;
                if (bCisBlock)
                    bCisLost = TRUE;  // never counted
                else
                    Uncount(j);
            } else if (!bCisBlock && dwPassed == NO_PAGE) {
                dwPassed = j;
            }
        }
        if (!bCisLost) return RUN_COMPLETE;
        DWORD dwNext = m_dwNextFree;
        if (dwPassed != NO_PAGE && (dwNext == NO_PAGE || dwPassed < dwNext)) dwNext = dwPassed;
        m_dwNewCis = NO_PAGE;
        if (dwNext == NO_PAGE) return RUN_COMPLETE;  // no good block left for it
        m_dwNewCis = dwNext * dwPpb;
        Uncount(dwNext);
        return RUN_COMPLETE;
    }

    // E, SmartMedia: the card's CIS page moved into the first good block.
    int FinishSmartMedia() {
        const int nKept = TakeUpKeptBlocks();
        if (nKept != RUN_COMPLETE) return nKept;
        // Without a good block the card cannot keep a CIS page: no camera or
        // reader could use it, so fail as the flash disk does.
        if (m_dwNewCis == NO_PAGE) return NoCisPage();
        BYTE abBlank[RAW_PAGE_SIZE];
        memset(abBlank, 0xFF, sizeof abBlank);
        BYTE* pSpare = abBlank + RAW_SPARE_OFFSET;
        pSpare[SPARE_ADDRESS_1] = pSpare[SPARE_ADDRESS_1 + 1] = 0x00;
        pSpare[SPARE_ADDRESS_2] = pSpare[SPARE_ADDRESS_2 + 1] = 0x00;
        const BYTE* pCis = m_dwOldCis != NO_PAGE ? m_abOldCis : abBlank;
        SelectBank(m_nMedia, 0);
        // A card without its CIS page is no SmartMedia card to a camera or reader.
        if (!WriteFlashPage(m_nMedia, m_dwNewCis, m_pRow0->nPagesPerBlock, pCis))
            return CisWriteFailed();
        m_host.AppendLog("Restore CIS to page %d\n", int(m_dwNewCis));
        SetMediaMode(m_nMedia, MEDIA_MODE_READY);
        TestUnitReady(m_nMedia);
        BYTE abCapacity[8] = {};
        // Without the card's capacity there is no volume to lay.
        if (!ReadCapacity(m_nMedia, abCapacity))
            return FinishFailed("Read capacity fail !\n", "Read capacity fail\n");
        DWORD dwLast = 0;
        memcpy(&dwLast, abCapacity, sizeof dwLast);
        const int nVolume = WriteVolume(SwapBytes32(dwLast) + 1);
        if (nVolume != RUN_COMPLETE) return nVolume;
        LogTotals();
        return RUN_COMPLETE;
    }

    CFormatHost& m_host;
    const BYTE m_nMedia;
    const BOOL m_bDisk;
    const BOOL m_bFull;
    BYTE m_nBanks = 0;
    const FLASH_DEVICE_ROW* m_pRow0 = NULL;
    DWORD m_dwOldCis = NO_PAGE;
    DWORD m_dwOldVendor = NO_PAGE;
    DWORD m_dwNewCis = NO_PAGE;
    DWORD m_dwNextFree = NO_PAGE;  // the first good block of bank 0 after the CIS block, erased
    DWORD m_adwKept[2] = {NO_PAGE, NO_PAGE};  // bank 0 blocks of the old control pages
    DWORD m_adwDeferred[2] = {NO_PAGE, NO_PAGE};  // of those, the ones the scan found good
    int m_nDeferred = 0;
    BOOL m_bOldCisErased = FALSE;  // the block of the old CIS page was tested or erased
    BOOL m_bOldVendorErased = FALSE;
    BYTE m_abOldCis[RAW_PAGE_SIZE];
    BYTE m_abOldVendor[RAW_PAGE_SIZE];
    const FLASH_DEVICE_ROW* m_apRows[MAX_FLASH_BANKS] = {};
    WORD m_awCounted[MAX_FLASH_BANKS][MAX_ZONES_PER_BANK] = {};  // good blocks counted per zone
    BYTE m_abZones[MAX_FLASH_BANKS * MAX_ZONES_PER_BANK];
    DWORD m_adwCumulative[MAX_FLASH_BANKS];
    BOOL m_bNoAskAgain = FALSE;
};

}  // namespace

BYTE ZoneEntryOf(DWORD dwCounted) {
    if (dwCounted <= ZONE_RESERVE) return 0;
    const DWORD dwEntry = dwCounted - ZONE_RESERVE;
    return BYTE(dwEntry > MAX_ZONE_BLOCKS ? MAX_ZONE_BLOCKS : dwEntry);
}

BOOL IsBlockGood(BYTE nMedia, DWORD dwBlock, const FLASH_DEVICE_ROW* pRow) {
    const DWORD dwPage = dwBlock * pRow->nPagesPerBlock;
    if (nMedia == MEDIA_SM) {
        BYTE abSpare[RAW_SPARE_SIZE];
        if (!ReadFlashSpare(nMedia, dwPage, 1, pRow->nSpareBytes, abSpare)) return FALSE;
        return HasNoBadMark(abSpare);
    }
    BYTE abPage[RAW_PAGE_SIZE];
    if (!ReadFlashPage(nMedia, dwPage, pRow->nPagesPerBlock, abPage)) return FALSE;
    const BYTE* pSpare = abPage + RAW_SPARE_OFFSET;
    if (!HasNoBadMark(pSpare)) return FALSE;
    // Data without a logical address: a write that never finished.
    return !HasNoBlockAddress(pSpare) || IsAllFF(abPage, RAW_DATA_SIZE);
}

BOOL TestBlockPattern(BYTE nMedia, DWORD dwBlock, const FLASH_DEVICE_ROW* pRow, int nPattern,
                      BOOL bErase) {
    const BYTE nPpb = pRow->nPagesPerBlock;
    const DWORD dwFirst = dwBlock * nPpb;
    if (nPpb > MAX_PAGES_PER_BLOCK) return FALSE;
    // A block's data, read back for each of its tests: on the stack, as the
    // test runs for every block of the disk.
    alignas(64) BYTE abBuffer[MAX_PAGES_PER_BLOCK * RAW_DATA_SIZE];
    BYTE* const pBuffer = abBuffer;
    BOOL bPassed = FALSE;
    if (nPattern == PATTERN_ASCENDING) {
        bPassed = EraseFlashBlock(nMedia, dwBlock, nPpb);
        for (DWORD p = 0; bPassed && p < nPpb; ++p) {
            bPassed = WriteFlashPage(nMedia, dwFirst + p, nPpb, g_abAscendingTestPage) &&
                      ReadFlashPage(nMedia, dwFirst + p, nPpb, pBuffer) &&
                      memcmp(pBuffer, g_abAscendingTestPage, RAW_PAGE_SIZE) == 0;
        }
    } else {
        const BYTE nValue = BYTE(nPattern);
        bPassed = !bErase || (EraseFlashBlock(nMedia, dwBlock, nPpb) &&
                              FillFlashPages(nMedia, dwFirst, nPpb, nValue));
        bPassed = bPassed && ReadFlashData(nMedia, dwFirst, nPpb, nPpb, RAW_DATA_SIZE, pBuffer) &&
                  AllBytesAre(pBuffer, DWORD(nPpb) * RAW_DATA_SIZE, nValue) &&
                  ReadFlashSpare(nMedia, dwFirst, nPpb, pRow->nSpareBytes, pBuffer) &&
                  AllBytesAre(pBuffer, DWORD(nPpb) * pRow->nSpareBytes, nValue);
    }
    return bPassed;
}

DWORD FindOldSmartMediaCis(BYTE nMedia, const FLASH_DEVICE_ROW* pRow) {
    const BYTE nPpb = pRow->nPagesPerBlock;
    BYTE abSpare[RAW_SPARE_SIZE];
    SelectBank(nMedia, 0);
    DWORD dwCandidate = NO_PAGE;
    for (DWORD j = 0; j < SM_CIS_SEARCH_BLOCKS && dwCandidate == NO_PAGE; ++j) {
        memset(abSpare, 0, sizeof abSpare);
        if (ReadFlashSpare(nMedia, j * nPpb, 1, pRow->nSpareBytes, abSpare) &&
            abSpare[SPARE_BLOCK_STATUS] == 0xFF)
            dwCandidate = j;
    }
    if (dwCandidate == NO_PAGE) return NO_PAGE;
    for (DWORD p = 0; p < nPpb; ++p) {
        memset(abSpare, 0, sizeof abSpare);
        const DWORD dwPage = dwCandidate * nPpb + p;
        if (ReadFlashSpare(nMedia, dwPage, 1, pRow->nSpareBytes, abSpare) &&
            IsSmartMediaCisSpare(abSpare))
            return dwPage;
    }
    return NO_PAGE;
}

int LowLevelFormat(CFormatHost& host, BYTE nMedia, int nFormatType) {
    CFormatRun run(host, nMedia, nFormatType);
    return run.Run();
}
