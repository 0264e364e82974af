// CFile on kernel32's file handles, and the exceptions it throws.
#include <afx.h>

#include <cstdio>
#include <cstring>

#include "internal.h"

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

namespace {

// After a failed call: never let a failure pass as success for want of an error code.
[[noreturn]] void ThrowLastError(LPCSTR fileName) {
    LONG os = LONG(GetLastError());
    if (os == NO_ERROR) AfxThrowFileException(CFileException::genericException, -1, fileName);
    AfxThrowFileException(CFileException::OsErrorToException(os), os, fileName);
}

}  // namespace

BOOL CException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    if (pnHelpContext) *pnHelpContext = 0;
    if (lpszError && nMaxError > 0) lpszError[0] = '\0';
    return FALSE;
}

namespace winport::mfc {
ReportErrorFunction g_reportError = nullptr;
}

int CException::ReportError(UINT nType, UINT nMessageID) {
    char message[512];
    if (!GetErrorMessage(message, sizeof message)) {
        CString fallback;
        if (nMessageID == 0 || !fallback.LoadString(nMessageID))
            fallback = "An unexpected error occurred.";
        lstrcpynA(message, fallback, sizeof message);
    }
    return winport::mfc::g_reportError ? winport::mfc::g_reportError(message, nType) : 0;
}

void AFXAPI AfxThrowUserException() {
    throw new CUserException;
}
void AFXAPI AfxThrowMemoryException() {
    throw new CMemoryException;
}
void AFXAPI AfxThrowNotSupportedException() {
    throw new CNotSupportedException;
}

CFileException::CFileException(int cause, LONG lOsError, LPCSTR lpszArchiveName)
    : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszArchiveName) {}

int PASCAL CFileException::OsErrorToException(LONG lOsError) {
    switch (lOsError) {
        case NO_ERROR:
            return none;
        case ERROR_FILE_NOT_FOUND:
            return fileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_BAD_NETPATH:
        case ERROR_FILENAME_EXCED_RANGE:
            return badPath;
        case ERROR_TOO_MANY_OPEN_FILES:
            return tooManyOpenFiles;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return accessDenied;
        case ERROR_INVALID_HANDLE:
            return invalidFile;
        case ERROR_CURRENT_DIRECTORY:
            return removeCurrentDir;
        case ERROR_SEEK:
        case ERROR_NEGATIVE_SEEK:
            return badSeek;
        case ERROR_CRC:
        case ERROR_WRITE_FAULT:
        case ERROR_READ_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_NOT_READY:
            return hardIO;
        case ERROR_SHARING_VIOLATION:
            return sharingViolation;
        case ERROR_LOCK_VIOLATION:
            return lockViolation;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return diskFull;
        case ERROR_HANDLE_EOF:
            return endOfFile;
        default:
            return genericException;
    }
}

void PASCAL CFileException::ThrowOsError(LONG lOsError, LPCSTR lpszFileName) {
    if (lOsError != 0) AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

BOOL CFileException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    static const char* const kCauses[] = {"no error",
                                          "an unspecified error",
                                          "the file was not found",
                                          "the path is invalid",
                                          "too many files are open",
                                          "access was denied",
                                          "the file handle is invalid",
                                          "the current directory cannot be removed",
                                          "the directory is full",
                                          "the seek failed",
                                          "a hardware I/O error",
                                          "a sharing violation",
                                          "a locking violation",
                                          "the disk is full",
                                          "the end of the file was reached"};
    if (pnHelpContext) *pnHelpContext = 0;
    if (!lpszError || nMaxError == 0) return FALSE;
    const char* cause = (m_cause >= 0 && m_cause <= endOfFile) ? kCauses[m_cause] : kCauses[1];
    if (m_strFileName.IsEmpty())
        std::snprintf(lpszError, nMaxError, "A file error occurred: %s.", cause);
    else
        std::snprintf(lpszError, nMaxError, "An error occurred while accessing %s: %s.",
                      static_cast<LPCSTR>(m_strFileName), cause);
    return TRUE;
}

void AFXAPI AfxThrowFileException(int cause, LONG lOsError, LPCSTR lpszFileName) {
    throw new CFileException(cause, lOsError, lpszFileName);
}

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) {
    CFileException error;
    if (!Open(lpszFileName, nOpenFlags, &error))
        AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
}

CFile::~CFile() {
    // A destructor must not throw: close quietly.
    if (m_hFile != hFileNull) Abort();
}

BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    if (m_hFile != hFileNull) Abort();
    m_strFileName = lpszFileName;

    DWORD access = 0;
    switch (nOpenFlags & 3) {
        case modeRead:
            access = GENERIC_READ;
            break;
        case modeWrite:
            access = GENERIC_WRITE;
            break;
        case modeReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            if (pError)
                *pError = CFileException(CFileException::genericException, -1, lpszFileName);
            return FALSE;
    }
    DWORD share = 0;
    switch (nOpenFlags & 0x70) {
        case shareDenyWrite:
            share = FILE_SHARE_READ;
            break;
        case shareDenyRead:
            share = FILE_SHARE_WRITE;
            break;
        case shareDenyNone:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        default:  // shareCompat, shareExclusive
            share = 0;
            break;
    }
    DWORD disposition = OPEN_EXISTING;
    if (nOpenFlags & modeCreate)
        disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;

    HANDLE h =
        CreateFileA(lpszFileName, access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        LONG os = LONG(GetLastError());
        if (pError)
            *pError = CFileException(CFileException::OsErrorToException(os), os, lpszFileName);
        return FALSE;
    }
    m_hFile = h;
    return TRUE;
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
    if (nCount == 0) return 0;
    DWORD read = 0;
    if (!ReadFile(m_hFile, lpBuf, nCount, &read, NULL)) ThrowLastError(m_strFileName);
    return read;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount == 0) return;
    DWORD written = 0;
    if (!WriteFile(m_hFile, lpBuf, nCount, &written, NULL)) ThrowLastError(m_strFileName);
    // A short write means the medium is full.
    if (written != nCount)
        AfxThrowFileException(CFileException::diskFull, ERROR_DISK_FULL, m_strFileName);
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    DWORD method = nFrom == current ? FILE_CURRENT : (nFrom == end ? FILE_END : FILE_BEGIN);
    LONG high = LONG(lOff >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(m_hFile, LONG(lOff & 0xFFFFFFFF), &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        ThrowLastError(m_strFileName);
    return (ULONGLONG(DWORD(high)) << 32) | low;
}

ULONGLONG CFile::GetPosition() const {
    LONG high = 0;
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(m_hFile, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        ThrowLastError(m_strFileName);
    return (ULONGLONG(DWORD(high)) << 32) | low;
}

ULONGLONG CFile::GetLength() const {
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(m_hFile, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) ThrowLastError(m_strFileName);
    return (ULONGLONG(high) << 32) | low;
}

void CFile::SetLength(ULONGLONG dwNewLen) {
    Seek(LONGLONG(dwNewLen), begin);
    if (!SetEndOfFile(m_hFile)) ThrowLastError(m_strFileName);
}

void CFile::Flush() {
    if (m_hFile == hFileNull) return;
    if (!FlushFileBuffers(m_hFile)) ThrowLastError(m_strFileName);
}

void CFile::Close() {
    if (m_hFile == hFileNull) return;
    HANDLE h = m_hFile;
    m_hFile = hFileNull;
    if (!CloseHandle(h)) ThrowLastError(m_strFileName);
}

void CFile::Abort() {
    if (m_hFile != hFileNull) CloseHandle(m_hFile);
    m_hFile = hFileNull;
}

CString CFile::GetFileName() const {
    int cut = m_strFileName.ReverseFind('\\');
    int slash = m_strFileName.ReverseFind('/');
    int colon = m_strFileName.ReverseFind(':');
    if (slash > cut) cut = slash;
    if (colon > cut) cut = colon;
    return m_strFileName.Mid(cut + 1);
}

void PASCAL CFile::Rename(LPCSTR lpszOldName, LPCSTR lpszNewName) {
    if (!MoveFileA(lpszOldName, lpszNewName)) ThrowLastError(lpszOldName);
}

void PASCAL CFile::Remove(LPCSTR lpszFileName) {
    if (!DeleteFileA(lpszFileName)) ThrowLastError(lpszFileName);
}
