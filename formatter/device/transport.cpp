// The SCSI transport: the path chosen at open, the request buffers, and one
// command carried over ASPI or pass-through.
#include "transport.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "inquiry.h"

TransportState g_transport;

namespace {

// A one-byte transfer is asked of the driver as two; callers of one-byte
// answers give room for both.
DWORD TransferLength(DWORD dwLength) {
    return dwLength == 1 ? 2 : dwLength;
}

void FreeAspi() {
    if (g_transport.hAspi) FreeLibrary(g_transport.hAspi);
    g_transport.hAspi = NULL;
    g_transport.pfnGetASPI32SupportInfo = NULL;
    g_transport.pfnSendASPI32Command = NULL;
}

DWORD LoadAspi() {
    HMODULE hAspi = LoadLibraryA("WNASPI32.DLL");
    if (!hAspi) return TRANSPORT_NO_LIBRARY;
    g_transport.hAspi = hAspi;
    g_transport.pfnGetASPI32SupportInfo = reinterpret_cast<ASPI_SUPPORT_INFO_PROC>(
        reinterpret_cast<void*>(GetProcAddress(hAspi, "GetASPI32SupportInfo")));
    g_transport.pfnSendASPI32Command = reinterpret_cast<ASPI_SEND_COMMAND_PROC>(
        reinterpret_cast<void*>(GetProcAddress(hAspi, "SendASPI32Command")));
    if (!g_transport.pfnGetASPI32SupportInfo || !g_transport.pfnSendASPI32Command) {
        FreeAspi();
        return TRANSPORT_NO_ENTRY;
    }
    const DWORD dwInfo = g_transport.pfnGetASPI32SupportInfo();
    g_transport.nAdapterCount = LOBYTE(LOWORD(dwInfo));
    if (g_transport.nAdapterCount == 0 || HIBYTE(LOWORD(dwInfo)) != SS_COMP) {
        g_transport.nAdapterCount = 0;
        FreeAspi();
        return TRANSPORT_NO_ADAPTER;
    }
    g_transport.pRequestBlock = static_cast<BYTE*>(LocalAlloc(LPTR, ASPI_BLOCK_SIZE));
    if (!g_transport.pRequestBlock) {
        g_transport.nAdapterCount = 0;
        FreeAspi();
        return TRANSPORT_NO_MEMORY;
    }
    return TRANSPORT_OK;
}

DWORD InitPassThrough() {
    g_transport.bDirect = FALSE;
    g_transport.bDirectProbed = FALSE;
    g_transport.pRecord =
        static_cast<PassThroughRecord*>(LocalAlloc(LPTR, sizeof(PassThroughRecord)));
    return g_transport.pRecord ? TRANSPORT_OK : TRANSPORT_NO_MEMORY;
}

BYTE ReadSrbStatus(SRB_ExecSCSICmd* pSrb) {
    // ASPI completes the request from its own context: read the byte afresh.
    return std::atomic_ref<BYTE>(pSrb->SRB_Status).load(std::memory_order_acquire);
}

// A request whose wait ran out is still ASPI's until it is aborted: without
// the abort it could complete later and write into the caller's buffer, or into
// the block once the next command reuses it.
void AbortPendingRequest(SRB_ExecSCSICmd* pSrb) {
    SRB_Abort abort;
    memset(&abort, 0, sizeof abort);
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = g_transport.nHostAdapter;
    abort.SRB_ToAbort = pSrb;
    g_transport.pfnSendASPI32Command(&abort);
}

// A command sent with timeout 0 leaves its request pending in the block: it is
// aborted before the block is filled again or freed, or ASPI would complete it
// into the block and through whatever the block then holds.
void AbortIfPending(SRB_ExecSCSICmd* pSrb) {
    if (pSrb->SRB_Cmd == SC_EXEC_SCSI_CMD && ReadSrbStatus(pSrb) == SS_PENDING)
        AbortPendingRequest(pSrb);
}

}  // namespace

BOOL OpenTransport() {
    if (g_transport.nOpenCount++ != 0) return TRUE;
    const DWORD dwAspi = LoadAspi();
    if (dwAspi == TRANSPORT_OK) return TRUE;
    if (dwAspi == TRANSPORT_NO_LIBRARY && InitPassThrough() == TRANSPORT_OK) return TRUE;
    if (g_transport.pRecord) LocalFree(g_transport.pRecord);
    g_transport.pRecord = NULL;
    g_transport.nOpenCount = 0;
    return FALSE;
}

void CloseTransport() {
    if (g_transport.nOpenCount == 0) return;  // an unmatched close changes nothing
    if (--g_transport.nOpenCount != 0) return;
    if (g_transport.pRequestBlock) {
        if (g_transport.pfnSendASPI32Command)
            AbortIfPending(reinterpret_cast<SRB_ExecSCSICmd*>(g_transport.pRequestBlock));
        LocalFree(g_transport.pRequestBlock);
    }
    g_transport.pRequestBlock = NULL;
    FreeAspi();
    for (int i = 0; i < g_transport.nMediaCount; ++i) {
        if (g_transport.aDrives[i].hDrive) CloseHandle(g_transport.aDrives[i].hDrive);
        g_transport.aDrives[i].hDrive = NULL;
    }
    if (g_transport.pRecord) LocalFree(g_transport.pRecord);
    g_transport.pRecord = NULL;
    g_transport.nHostAdapter = 0;
    g_transport.nTarget = 0;
    g_transport.nAdapterCount = 0;
    g_transport.nMediaCount = 0;
}

BOOL IsAspiPath() {
    return g_transport.hAspi != NULL;
}

DWORD ExecuteAspiCommand(BYTE nLun, const BYTE* pCdb, BYTE* pData, DWORD dwLength, BYTE nDir,
                         WORD wTimeout) {
    if (!g_transport.pRequestBlock || !g_transport.pfnSendASPI32Command) {
        g_transport.dwLastAspiStatus = SS_NO_ASPI;
        return SS_NO_ASPI;
    }
    if (wTimeout > ASPI_MAX_TIMEOUT) {
        g_transport.dwLastAspiStatus = SS_INVALID_SRB;
        return SS_INVALID_SRB;
    }
    auto* pSrb = reinterpret_cast<SRB_ExecSCSICmd*>(g_transport.pRequestBlock);
    AbortIfPending(pSrb);
    memset(pSrb, 0, ASPI_BLOCK_SIZE);
    pSrb->SRB_Cmd = SC_EXEC_SCSI_CMD;
    pSrb->SRB_HaId = g_transport.nHostAdapter;
    pSrb->SRB_Flags = nDir;
    pSrb->SRB_Target = g_transport.nTarget;
    pSrb->SRB_Lun = nLun;
    pSrb->SRB_BufLen = dwLength;
    pSrb->SRB_BufPointer = pData;
    pSrb->SRB_CDBLen = CDB_LENGTH;
    memcpy(pSrb->CDBByte, pCdb, CDB_LENGTH);

    g_transport.dwLastAspiStatus = g_transport.pfnSendASPI32Command(pSrb);
    if (wTimeout == 0) return g_transport.dwLastAspiStatus;

    const DWORD dwPolls = DWORD(wTimeout) * 1000;
    for (DWORD dwPoll = 0; dwPoll < dwPolls; ++dwPoll) {
        const BYTE nStatus = ReadSrbStatus(pSrb);
        if (nStatus != SS_PENDING) {
            g_transport.dwLastAspiStatus = nStatus;
            return nStatus;
        }
        Sleep(1);
    }
    AbortPendingRequest(pSrb);
    g_transport.dwLastAspiStatus = ASPI_TIMED_OUT;
    return ASPI_TIMED_OUT;
}

DWORD ExecutePassThroughCommand(HANDLE hDrive, const BYTE* pCdb, BYTE* pData, DWORD dwLength,
                                BYTE nDir, WORD wTimeout) {
    const DWORD dwTransfer = TransferLength(dwLength);
    const BOOL bIn = (nDir & PT_DIR_IN) != 0;
    DWORD dwReturned = 0;
    BOOL bOk;
    UCHAR nScsiStatus;
    if (!g_transport.bDirect) {
        PassThroughRecord* pRecord = g_transport.pRecord;
        // The data area can take no more; the command set never asks for more.
        if (!pRecord || dwTransfer > PT_DATA_SIZE) {
            g_transport.dwLastPassThroughError = ERROR_INVALID_PARAMETER;
            return PASS_THROUGH_FAILED;
        }
        memset(pRecord, 0, offsetof(PassThroughRecord, abData) + 4);
        SCSI_PASS_THROUGH& spt = pRecord->spt;
        spt.Length = sizeof(SCSI_PASS_THROUGH);
        spt.CdbLength = CDB_LENGTH;
        spt.DataIn = bIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
        spt.DataTransferLength = dwTransfer;
        spt.TimeOutValue = wTimeout;
        spt.DataBufferOffset = offsetof(PassThroughRecord, abData);
        memcpy(spt.Cdb, pCdb, CDB_LENGTH);
        if (dwLength != 0 && !bIn) memcpy(pRecord->abData, pData, dwLength);

        const DWORD dwHeader = sizeof(SCSI_PASS_THROUGH);
        const DWORD dwWithData = offsetof(PassThroughRecord, abData) + dwTransfer;
        DWORD dwInSize = dwHeader, dwOutSize = dwHeader;
        if (dwLength != 0 && bIn) dwOutSize = dwWithData;
        if (dwLength != 0 && !bIn) dwInSize = dwWithData;
        // A success leaves no stale error for the presence check to misread.
        SetLastError(ERROR_SUCCESS);
        bOk = DeviceIoControl(hDrive, IOCTL_SCSI_PASS_THROUGH, pRecord, dwInSize, pRecord,
                              dwOutSize, &dwReturned, NULL);
        g_transport.dwLastPassThroughError = bOk ? ERROR_SUCCESS : GetLastError();
        nScsiStatus = spt.ScsiStatus;
        if (!bOk || nScsiStatus != 0) return PASS_THROUGH_FAILED;
        if (dwLength != 0 && bIn) memcpy(pData, pRecord->abData, dwLength);
        return PASS_THROUGH_OK;
    }

    PassThroughDirectRecord record;
    memset(&record, 0, sizeof record);
    SCSI_PASS_THROUGH_DIRECT& sptd = record.sptd;
    sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    sptd.CdbLength = CDB_LENGTH;
    sptd.DataIn = bIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    sptd.DataTransferLength = dwTransfer;
    sptd.TimeOutValue = wTimeout;
    sptd.DataBuffer = pData;
    memcpy(sptd.Cdb, pCdb, CDB_LENGTH);
    SetLastError(ERROR_SUCCESS);
    bOk = DeviceIoControl(hDrive, IOCTL_SCSI_PASS_THROUGH_DIRECT, &record, sizeof record, &record,
                          sizeof record, &dwReturned, NULL);
    g_transport.dwLastPassThroughError = bOk ? ERROR_SUCCESS : GetLastError();
    nScsiStatus = sptd.ScsiStatus;
    return bOk && nScsiStatus == 0 ? PASS_THROUGH_OK : PASS_THROUGH_FAILED;
}

DWORD ProbeDirectPassThrough(HANDLE hDrive) {
    static const BYTE abInquiry[CDB_LENGTH] = INQUIRY_CDB;
    BYTE abAnswer[INQUIRY_LENGTH];
    g_transport.bDirect = TRUE;
    const DWORD dwResult =
        ExecutePassThroughCommand(hDrive, abInquiry, abAnswer, sizeof abAnswer, PT_DIR_IN,
                                  INQUIRY_PROBE_TIMEOUT);
    if (dwResult != PASS_THROUGH_OK) g_transport.bDirect = FALSE;
    return dwResult;
}

BOOL IsDeviceGone() {
    if (IsAspiPath())
        return g_transport.dwLastAspiStatus == SS_NO_DEVICE ||
               g_transport.dwLastAspiStatus == ASPI_TIMED_OUT;
    return g_transport.dwLastPassThroughError == ERROR_DEV_NOT_EXIST;
}

BYTE FindLun(BYTE nMedia) {
    for (BYTE i = 0; i < g_transport.nMediaCount && i < MAX_MEDIA; ++i)
        if (g_transport.abMediaList[i] == nMedia) return i;
    return 255;
}

HANDLE FindDriveHandle(BYTE nMedia) {
    for (int i = 0; i < g_transport.nMediaCount && i < MAX_MEDIA; ++i)
        if (g_transport.aDrives[i].nMedia == nMedia) return g_transport.aDrives[i].hDrive;
    return NULL;
}

BOOL GetDriveLetter(BYTE nMedia, char* pszText) {
    if (IsAspiPath()) return FALSE;
    const BYTE nPos = FindLun(nMedia);
    if (nPos == 255 || g_transport.aDrives[nPos].cLetter == 0) return FALSE;
    pszText[0] = g_transport.aDrives[nPos].cLetter;
    pszText[1] = ':';
    pszText[2] = '\0';
    return TRUE;
}
