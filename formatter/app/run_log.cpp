// The run log: lines collected in a 64 KiB buffer while the dialog is open,
// written to "tolvane.log" in one piece when it closes.
#include <cstring>
#include <new>

#include "formatter_dlg.h"

void CFormatterDlg::SetUpLog() {
    m_pLogBuffer = new (std::nothrow) char[LOG_BUFFER_SIZE];
    m_hLogFile = CreateFileA("tolvane.log", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, NULL);
    // Without either, the log is marked full from the start; whichever was
    // obtained is still released at shutdown.
    m_nLogUsed = (m_pLogBuffer != NULL && m_hLogFile != INVALID_HANDLE_VALUE) ? 0 : LOG_BUFFER_SIZE;
}

void CFormatterDlg::AppendLog(LPCSTR pszFormat, int nArg1, int nArg2, int nArg3) {
    if (m_pLogBuffer == NULL || m_nLogUsed >= LOG_BUFFER_SIZE - LOG_SPARE) return;
    char szLine[1024];
    const int nLength = wsprintfA(szLine, pszFormat, nArg1, nArg2, nArg3);
    // Every line is under LOG_SPARE bytes; a longer one is cut at the end of
    // the buffer rather than written past it.
    DWORD nCopy = nLength > 0 ? DWORD(nLength) : 0;
    if (nCopy > LOG_BUFFER_SIZE - m_nLogUsed) nCopy = LOG_BUFFER_SIZE - m_nLogUsed;
    std::memcpy(m_pLogBuffer + m_nLogUsed, szLine, nCopy);
    m_nLogUsed += nCopy;
}

void CFormatterDlg::FlushLog() {
    if (m_hLogFile != INVALID_HANDLE_VALUE && m_pLogBuffer != NULL && m_nLogUsed != 0) {
        DWORD nWritten = 0;
        WriteFile(m_hLogFile, m_pLogBuffer, m_nLogUsed, &nWritten, NULL);
    }
    delete[] m_pLogBuffer;
    m_pLogBuffer = NULL;
    m_nLogUsed = 0;
    if (m_hLogFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hLogFile);
        m_hLogFile = INVALID_HANDLE_VALUE;
    }
}
