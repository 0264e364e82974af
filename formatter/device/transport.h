// The SCSI transport: carries one 12-byte command block and its data to a
// logical unit of the controller, over ASPI when WNASPI32.DLL loads, else over
// SCSI pass-through on the units' drive letters.
#pragma once

#include <windows.h>
#include <ntddscsi.h>
#include <wnaspi32.h>

// Media codes: the byte that names one logical unit of the controller.
#define MEDIA_CF 1
#define MEDIA_SM 2
#define MEDIA_MMC 4
#define MEDIA_DISK 8  // plus the unit's position in the media list

#define MAX_MEDIA 3
#define CDB_LENGTH 12

// Results of the two steps of OpenTransport.
#define TRANSPORT_OK 0x80000000UL
#define TRANSPORT_NO_LIBRARY 0x80000001UL
#define TRANSPORT_NO_MEMORY 0x80000003UL
#define TRANSPORT_NO_ENTRY 0x80000005UL
#define TRANSPORT_NO_ADAPTER 0x80000006UL

// ExecuteAspiCommand gives 2 when its wait ran out; ExecutePassThroughCommand
// gives 0 or 2.
#define ASPI_TIMED_OUT 2
#define PASS_THROUGH_OK 0
#define PASS_THROUGH_FAILED 2

// Direction bytes of ExecutePassThroughCommand (ASPI takes SRB_DIR_IN/OUT).
#define PT_DIR_OUT 0
#define PT_DIR_IN 1

#define ASPI_BLOCK_SIZE 256
#define PT_DATA_SIZE 65540
// The polls of a wait are counted in 16 bits: a longer timeout is refused.
#define ASPI_MAX_TIMEOUT 65

typedef DWORD (*ASPI_SUPPORT_INFO_PROC)(void);
typedef DWORD (*ASPI_SEND_COMMAND_PROC)(LPVOID);

struct DriveEntry {
    HANDLE hDrive;
    BYTE nMedia;
    char cLetter;
};

// The buffered pass-through record: the record, then its data area (at 48 in
// a 32-bit build).
struct PassThroughRecord {
    SCSI_PASS_THROUGH spt;
    ULONG ulFiller;
    BYTE abData[PT_DATA_SIZE];
};

// The direct record, sized as the buffered one's header.
struct PassThroughDirectRecord {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG ulFiller;
};

struct TransportState {
    LONG nOpenCount;
    HMODULE hAspi;
    ASPI_SUPPORT_INFO_PROC pfnGetASPI32SupportInfo;
    ASPI_SEND_COMMAND_PROC pfnSendASPI32Command;
    BYTE nAdapterCount;
    BYTE nHostAdapter;
    BYTE nTarget;
    BYTE* pRequestBlock;
    DWORD dwLastAspiStatus;
    BOOL bDirect;
    BOOL bDirectProbed;
    PassThroughRecord* pRecord;
    BYTE abMediaList[MAX_MEDIA];
    BYTE nMediaCount;
    DriveEntry aDrives[MAX_MEDIA];
    // The system's error of the last pass-through request that failed on its
    // way (0 after one the device answered).
    DWORD dwLastPassThroughError;
};

// The one transport of the process, from the first OpenTransport to the last
// CloseTransport. Discovery fills its adapter, target, media list and drives.
extern TransportState g_transport;

BOOL OpenTransport();
void CloseTransport();
BOOL IsAspiPath();

DWORD ExecuteAspiCommand(BYTE nLun, const BYTE* pCdb, BYTE* pData, DWORD dwLength, BYTE nDir,
                         WORD wTimeout);
DWORD ExecutePassThroughCommand(HANDLE hDrive, const BYTE* pCdb, BYTE* pData, DWORD dwLength,
                                BYTE nDir, WORD wTimeout);
DWORD ProbeDirectPassThrough(HANDLE hDrive);

// Whether the last command failed because the device is no longer there:
// unplugged, or lost by the host (ASPI: no such device, or no completion;
// pass-through: ERROR_DEV_NOT_EXIST). A unit without a medium is still there.
BOOL IsDeviceGone();

BYTE FindLun(BYTE nMedia);
HANDLE FindDriveHandle(BYTE nMedia);
BOOL GetDriveLetter(BYTE nMedia, char* pszText);
