// The startup disk: finding the volume's drive letter, copying the system
// files, pointing the batch files at c:, the medium type marker of the vendor
// page, and taking the bootable function off again.
#include "startup_disk.h"

#include <afx.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "flash_tables.h"
#include "low_level_format.h"
#include "transport.h"

namespace {

const BYTE kSenseAttention = 4;
// Disabled with IDC_REMOVE_STARTUP once the function is gone; no control of
// the dialog carries it either.
const int kRemovedCommand = 1027;
const char kDynamicEnum[] = "Config Manager\\Enum";
const DWORD kKeyNameSize = 512;

BOOL DriveFromRegistry(char* pszDrive) {
    char szVid[9], szPid[9];
    BuildIdentityStrings(g_abIdentityBlock, szVid, szPid);
    HKEY hEnum = NULL;
    if (RegOpenKeyExA(HKEY_DYN_DATA, kDynamicEnum, 0, KEY_READ, &hEnum) != ERROR_SUCCESS)
        return FALSE;
    char szHardwareKey[kKeyNameSize];
    for (DWORD dwIndex = 0;; ++dwIndex) {
        char szName[kKeyNameSize];
        DWORD dwName = sizeof(szName);
        if (RegEnumKeyExA(hEnum, dwIndex, szName, &dwName, NULL, NULL, NULL, NULL) !=
            ERROR_SUCCESS) {
            RegCloseKey(hEnum);
            return FALSE;
        }
        HKEY hNode = NULL;
        if (RegOpenKeyExA(hEnum, szName, 0, KEY_READ, &hNode) != ERROR_SUCCESS) {
            RegCloseKey(hEnum);
            return FALSE;
        }
        DWORD dwType = 0;
        DWORD dwSize = sizeof(szHardwareKey) - 1;
        const LONG rc = RegQueryValueExA(hNode, "HardWareKey", NULL, &dwType,
                                         reinterpret_cast<BYTE*>(szHardwareKey), &dwSize);
        RegCloseKey(hNode);
        if (rc != ERROR_SUCCESS) continue;
        szHardwareKey[dwSize < sizeof(szHardwareKey) ? dwSize : sizeof(szHardwareKey) - 1] = '\0';
        if (strstr(szHardwareKey, "SCSI") && strstr(szHardwareKey, szVid) &&
            strstr(szHardwareKey, szPid))
            break;
    }
    RegCloseKey(hEnum);

    char szPath[kKeyNameSize + 8];
    snprintf(szPath, sizeof(szPath), "Enum\\%s", szHardwareKey);
    HKEY hDevice = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, szPath, 0, KEY_READ, &hDevice) != ERROR_SUCCESS)
        return FALSE;
    BYTE abLetter[3] = {};
    DWORD dwType = 0;
    DWORD dwSize = sizeof(abLetter);
    const LONG rc =
        RegQueryValueExA(hDevice, "CurrentDriveLetterAssignment", NULL, &dwType, abLetter, &dwSize);
    RegCloseKey(hDevice);
    if (rc != ERROR_SUCCESS || dwSize == 0) return FALSE;
    pszDrive[0] = char(abLetter[0]);
    pszDrive[1] = ':';
    pszDrive[2] = '\0';
    return TRUE;
}

// Copies an existing file to the disk and pushes it out of any cache.
BOOL CopyAndFlush(LPCSTR pszFrom, LPCSTR pszTo) {
    if (!CopyFileA(pszFrom, pszTo, FALSE)) return FALSE;
    HANDLE hFile = CreateFileA(pszTo, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               NULL);
    if (hFile != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(hFile);
        CloseHandle(hFile);
    }
    return TRUE;
}

void CreateEmptyHidden(LPCSTR pszPath) {
    HANDLE hFile = CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, NULL);
    if (hFile != INVALID_HANDLE_VALUE) CloseHandle(hFile);
}

// The device row of bank 0, after the checks every vendor-page edit makes;
// the CIS page number in *pdwCis.
const FLASH_DEVICE_ROW* FormattedDiskRow(BYTE nMedia, DWORD* pdwCis) {
    BYTE abBanks[2] = {};
    if (!GetBankCount(nMedia, abBanks) || abBanks[0] == 0) return NULL;
    BYTE abCode[2] = {};
    if (!SelectBank(nMedia, 0) || !ReadFlashDeviceCode(nMedia, abCode)) return NULL;
    const FLASH_DEVICE_ROW* pRow = FindDeviceRow(abCode[0]);
    if (pRow == NULL) return NULL;
    if (!GetCisPageNumber(nMedia, pdwCis) || *pdwCis == NO_PAGE) return NULL;
    return pRow;
}

void DiscardSectorZero(BYTE nMedia) {
    BYTE abSector[512];
    ReadSectors(nMedia, 0, 1, abSector);
}

}  // namespace

void BuildIdentityStrings(const BYTE* pIdentityBlock, char* pszVid, char* pszPid) {
    snprintf(pszVid, 9, "VID_%04X", unsigned(GetIdentityVendorId(pIdentityBlock)));
    snprintf(pszPid, 9, "PID_%04X", unsigned(GetIdentityProductId(pIdentityBlock)));
}

BOOL FindDriveLetter(BYTE nMedia, char* pszDrive) {
    if (!IsAspiPath() && GetDriveLetter(nMedia, pszDrive)) return TRUE;
    return DriveFromRegistry(pszDrive);
}

int CopyStartupFiles(CFormatHost& host, BYTE nMedia, BOOL bUsbZip) {
    char szWindows[255] = {};
    GetWindowsDirectoryA(szWindows, sizeof(szWindows));
    char szDrive[3] = {};
    if (!FindDriveLetter(nMedia, szDrive) || szDrive[0] == '\0') return 0;

    char szSource[MAX_PATH];
    // A folder whose path would not fit holds nothing to copy from.
    if (snprintf(szSource, sizeof(szSource), STARTUP_SOURCE_FORMAT, szWindows) >=
        int(sizeof(szSource)))
        return 0;
    char szPattern[MAX_PATH + 4];
    snprintf(szPattern, sizeof(szPattern), "%s\\*.*", szSource);
    WIN32_FIND_DATAA found;
    HANDLE hFind = FindFirstFileA(szPattern, &found);
    if (hFind == INVALID_HANDLE_VALUE) return 0;

    char szFrom[MAX_PATH * 2], szTo[MAX_PATH + 8];
    int nCopied = 0;
    int nTaken = 0;
    do {
        if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
        snprintf(szFrom, sizeof(szFrom), "%s\\%s", szSource, found.cFileName);
        snprintf(szTo, sizeof(szTo), "%s\\%s", szDrive, found.cFileName);
        CString text;
        text.Format("Copy  %s ...", found.cFileName);
        text.MakeLower();
        host.SetItemText(IDC_PERCENT_TEXT, text);
        ++nTaken;
        const int nPos = 100 * nTaken / STARTUP_SOURCE_ENTRIES;
        host.SetProgressPos(nPos < 100 ? nPos : 100);
        if (CopyAndFlush(szFrom, szTo)) ++nCopied;
    } while (FindNextFileA(hFind, &found));
    FindClose(hFind);

    if (nCopied == 0) {
        snprintf(szTo, sizeof(szTo), "%s\\%s", szDrive, "IO.SYS");
        if (CopyFileA("C:\\IO.SYS", szTo, FALSE)) nCopied = 1;
        snprintf(szTo, sizeof(szTo), "%s\\%s", szDrive, "COMMAND.COM");
        if (CopyFileA("C:\\COMMAND.COM", szTo, FALSE)) ++nCopied;
    }

    snprintf(szTo, sizeof(szTo), "%s\\%s", szDrive, "MSDOS.SYS");
    CreateEmptyHidden(szTo);
    snprintf(szTo, sizeof(szTo), "%s\\%s", szDrive, "EBD.SYS");
    CreateEmptyHidden(szTo);
    snprintf(szTo, sizeof(szTo), "%s\\%s", szDrive, "WINBOOT.SYS");
    SetFileAttributesA(szTo, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(szTo);

    if (!bUsbZip) {
        snprintf(szTo, sizeof(szTo), "%s\\%s", szDrive, "SETRAMD.BAT");
        PatchDriveLetter(host, szTo);
        snprintf(szTo, sizeof(szTo), "%s\\%s", szDrive, "AUTOEXEC.BAT");
        PatchDriveLetter(host, szTo);
    }
    return nCopied;
}

BOOL PatchDriveLetter(CFormatHost& host, LPCSTR pszPath) {
    CString text;
    CFile file;
    if (!file.Open(pszPath, CFile::modeReadWrite)) {
        text.Format("Fail to open %s", pszPath);
        host.ShowMessageBox(text, host.m_strTitle, MB_OK);
        return FALSE;
    }
    const ULONGLONG nLength = file.GetLength();
    if (nLength == 0) {
        text.Format("Fail to open %s(length=0)", pszPath);
        host.ShowMessageBox(text, host.m_strTitle, MB_OK);
        file.Close();
        return FALSE;
    }
    std::vector<char> data(static_cast<size_t>(nLength));
    UINT nRead = 0;
    // The class library throws on a failed transfer; a failed read counts
    // as nothing read, a failed write as a file not patched.
    try {
        nRead = file.Read(data.data(), UINT(nLength));
    } catch (CFileException* pError) {
        pError->Delete();
        nRead = 0;
    }
    if (nRead == 0) {
        text.Format("Fail to read %s", pszPath);
        host.ShowMessageBox(text, host.m_strTitle, MB_OK);
        file.Close();
        return FALSE;
    }
    BOOL bPatched = TRUE;
    for (UINT i = 0; i + 1 < nRead; ++i) {
        if ((data[i] == 'a' || data[i] == 'A') && data[i + 1] == ':') {
            data[i] = 'c';
            try {
                file.SeekToBegin();
                file.Write(data.data(), nRead);
            } catch (CFileException* pError) {
                pError->Delete();
                bPatched = FALSE;
            }
            break;
        }
    }
    file.Close();
    return bPatched;
}

BOOL SetMediumType(BYTE nMedia, BOOL bUsbZip) {
    if (!TestUnitReady(nMedia)) {
        GetSenseStatus(nMedia);
        if (!TestUnitReady(nMedia)) return FALSE;
    }
    DWORD dwCis = 0;
    const FLASH_DEVICE_ROW* pRow = FormattedDiskRow(nMedia, &dwCis);
    if (pRow == NULL) return FALSE;
    const BYTE nPpb = pRow->nPagesPerBlock;

    BYTE abCis[RAW_PAGE_SIZE], abVendor[RAW_PAGE_SIZE], abThird[RAW_PAGE_SIZE];
    if (!ReadFlashPage(nMedia, dwCis, nPpb, abCis) || !HasControlSignature(abCis)) return FALSE;
    // The block is erased below: a page that was not read would be lost.
    if (!ReadFlashPage(nMedia, dwCis + 1, nPpb, abVendor)) return FALSE;
    if (!HasControlSignature(abVendor)) {
        if (bUsbZip) {
            // No vendor page reports the INQUIRY template, which is removable.
            DiscardSectorZero(nMedia);
            return TRUE;
        }
        memset(abVendor, 0xFF, sizeof(abVendor));
        memcpy(abVendor + VENDOR_SIGNATURE, g_abControlSignature, CONTROL_SIGNATURE_LENGTH);
        memcpy(abVendor + VENDOR_IDENTITY, g_abInquiryIdentity, IDENTITY_LENGTH);
        // The formatter had accepted this device before it made the page:
        // without the marker the page it writes would refuse the device at
        // the next report.
        memcpy(abVendor + VENDOR_DEVICE_MARKER, g_abDeviceMarker, DEVICE_MARKER_LENGTH);
    }
    if (!ReadFlashPage(nMedia, dwCis + 2, nPpb, abThird)) return FALSE;
    abVendor[VENDOR_MEDIUM_TYPE] = bUsbZip ? MEDIUM_REMOVABLE : MEDIUM_FIXED;

    BOOL bWritten = EraseFlashBlock(nMedia, dwCis / nPpb, nPpb);
    // After an erase every page is written back, whatever one of them answers.
    if (bWritten) {
        bWritten = WriteFlashPage(nMedia, dwCis, nPpb, abCis);
        bWritten = WriteFlashPage(nMedia, dwCis + 1, nPpb, abVendor) && bWritten;
        bWritten = WriteFlashPage(nMedia, dwCis + 2, nPpb, abThird) && bWritten;
    }
    DiscardSectorZero(nMedia);
    return bWritten;
}

BOOL MakeStartupDisk(CFormatHost& host, BYTE nMedia, BOOL bUsbZip) {
    const int nCopied = CopyStartupFiles(host, nMedia, bUsbZip);
    const BOOL bMarked = SetMediumType(nMedia, bUsbZip);
    return nCopied != 0 && bMarked;
}

BOOL RemoveStartupFunction(CFormatHost& host, BYTE nMedia) {
    if (host.ShowMessageBox(host.LoadText(IDS_REMOVE_STARTUP_QUESTION), host.m_strTitle,
                            MB_OKCANCEL) != IDOK)
        return FALSE;
    BOOL bRemoved = FALSE;
    BYTE abBanks[2] = {};
    BYTE abCode[2] = {};
    const FLASH_DEVICE_ROW* pRow = NULL;
    DWORD dwCis = 0;
    if (!TestUnitReady(nMedia) && GetSenseStatus(nMedia) != kSenseAttention) {
        host.m_strStatus = host.LoadText(IDS_MEDIA_NOT_PRESENT);
    } else if (!GetBankCount(nMedia, abBanks)) {
        host.m_strStatus = TEXT_NO_BANK_NUMBER;
    } else if (abBanks[0] == 0) {
        host.m_strStatus = TEXT_NO_BANKS;
    } else if (!SelectBank(nMedia, 0) || !ReadFlashDeviceCode(nMedia, abCode) ||
               (pRow = FindDeviceRow(abCode[0])) == NULL) {
        host.m_strStatus = TEXT_INVALID_DEVICE_CODE;
    } else if (!GetCisPageNumber(nMedia, &dwCis) || dwCis == NO_PAGE) {
        host.m_strStatus = TEXT_NOT_FORMATTED;
        host.ShowStatus();
        return FALSE;
    } else {
        const BYTE nPpb = pRow->nPagesPerBlock;
        BYTE abCis[RAW_PAGE_SIZE], abVendor[RAW_PAGE_SIZE];
        const BOOL bRead = ReadFlashPage(nMedia, dwCis, nPpb, abCis) &&
                           ReadFlashPage(nMedia, dwCis + 1, nPpb, abVendor);
        bRemoved = bRead;
        if (bRead && HasControlSignature(abVendor) &&
            abVendor[VENDOR_MEDIUM_TYPE] != MEDIUM_REMOVABLE) {
            abVendor[VENDOR_MEDIUM_TYPE] = MEDIUM_REMOVABLE;
            bRemoved = EraseFlashBlock(nMedia, dwCis / nPpb, nPpb);
            if (bRemoved) {
                bRemoved = WriteFlashPage(nMedia, dwCis, nPpb, abCis);
                bRemoved = WriteFlashPage(nMedia, dwCis + 1, nPpb, abVendor) && bRemoved;
            }
        }
        if (bRemoved) {
            host.m_strStatus = host.LoadText(IDS_STARTUP_REMOVED);
            host.EnableCommand(IDC_REMOVE_STARTUP, FALSE);
            host.EnableCommand(kRemovedCommand, FALSE);
        } else {
            host.m_strStatus = host.LoadText(IDS_FORMAT_FAILED);
        }
    }
    host.ShowMessageBox(host.m_strStatus, host.m_strTitle, MB_OK);
    host.ShowStatus();
    return bRemoved;
}
