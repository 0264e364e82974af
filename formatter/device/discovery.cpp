// Device discovery: the ASPI scan of host adapters and targets, the
// pass-through scan of drive letters D to Z, and the presence check that
// spares a rescan while the controller stays attached.
#include "discovery.h"

#include <cstring>

#include "commands.h"
#include "transport.h"

namespace {

const BYTE kProbeCdb[CDB_LENGTH] = INQUIRY_CDB;

// The family signature is the family tag's first bytes; over ASPI a
// controller may answer with a signature of its own.
const char kAspiOnlySignature[] = "JX";

const BYTE kNotRecorded = 0;

struct KindRow {
    char szKind[3];
    BYTE nMedia;  // MEDIA_DISK takes the count of units before it
};

const KindRow kKinds[] = {
    {"DS", MEDIA_DISK},
    {"CF", MEDIA_CF},
    {"SM", MEDIA_SM},
    {"MM", MEDIA_MMC},
};

BYTE MediaOfKind(const BYTE* pAnswer, BYTE nRecordedBefore) {
    for (const KindRow& row : kKinds) {
        if (memcmp(pAnswer + INQUIRY_UNIT_KIND, row.szKind, UNIT_KIND_LENGTH) != 0) continue;
        return row.nMedia == MEDIA_DISK ? BYTE(MEDIA_DISK + nRecordedBefore) : row.nMedia;
    }
    return kNotRecorded;
}

BOOL HasSignature(const BYTE* pAnswer, const char* pszSignature) {
    return memcmp(pAnswer + INQUIRY_SIGNATURE, pszSignature, SIGNATURE_LENGTH) == 0;
}

// On the pass-through path the drive table is where the codes are kept.
void CopyList(BYTE* pnCount, BYTE* pabMedia) {
    *pnCount = g_transport.nMediaCount;
    for (int i = 0; i < g_transport.nMediaCount; ++i)
        pabMedia[i] = IsAspiPath() ? g_transport.abMediaList[i] : g_transport.aDrives[i].nMedia;
}

DWORD ProbeAspi(BYTE nLun, BYTE* pAnswer) {
    return ExecuteAspiCommand(nLun, kProbeCdb, pAnswer, INQUIRY_LENGTH, SRB_DIR_IN,
                              INQUIRY_PROBE_TIMEOUT);
}

void ScanAspi() {
    BYTE abAnswer[INQUIRY_LENGTH];
    BOOL bFound = FALSE;
    g_transport.nHostAdapter = 0;
    for (BYTE nAdapter = 0; nAdapter < g_transport.nAdapterCount && !bFound; ++nAdapter) {
        for (BYTE nTarget = 0; nTarget < 8; ++nTarget) {
            g_transport.nHostAdapter = nAdapter;
            g_transport.nTarget = nTarget;
            if (ProbeAspi(0, abAnswer) == SS_COMP && (HasSignature(abAnswer, FAMILY_TAG) ||
                                                      HasSignature(abAnswer, kAspiOnlySignature))) {
                bFound = TRUE;
                break;
            }
        }
    }
    if (!bFound) return;

    // At most three answers are examined, the first being logical unit 0's. A
    // unit of unknown kind is not recorded, so the next probe asks it again.
    for (int nExamined = 1;; ++nExamined) {
        const BYTE nMedia = MediaOfKind(abAnswer, g_transport.nMediaCount);
        if (nMedia != kNotRecorded && g_transport.nMediaCount < MAX_MEDIA)
            g_transport.abMediaList[g_transport.nMediaCount++] = nMedia;
        if (ProbeAspi(g_transport.nMediaCount, abAnswer) != SS_COMP || nExamined >= MAX_MEDIA)
            break;
    }
    // A controller that answers every logical unit alike has one unit.
    if (g_transport.nMediaCount >= 2 && g_transport.abMediaList[0] == g_transport.abMediaList[1])
        g_transport.nMediaCount = 1;
}

void ScanPassThrough() {
    char szName[] = "\\\\.\\D:";
    BYTE abAnswer[INQUIRY_LENGTH];
    for (char cLetter = 'D'; cLetter <= 'Z'; ++cLetter) {
        szName[4] = cLetter;
        HANDLE hDrive =
            CreateFileA(szName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        NULL, OPEN_EXISTING, 0, NULL);
        if (hDrive == INVALID_HANDLE_VALUE) continue;
        if (ExecutePassThroughCommand(hDrive, kProbeCdb, abAnswer, INQUIRY_LENGTH, PT_DIR_IN,
                                      INQUIRY_PROBE_TIMEOUT) != PASS_THROUGH_OK ||
            !HasSignature(abAnswer, FAMILY_TAG)) {
            CloseHandle(hDrive);
            continue;
        }
        if (!g_transport.bDirectProbed) {
            ProbeDirectPassThrough(hDrive);
            g_transport.bDirectProbed = TRUE;
        }
        const BYTE nMedia = MediaOfKind(abAnswer, g_transport.nMediaCount);
        // The table holds three units: a further one is closed like an unknown kind.
        if (nMedia == kNotRecorded || g_transport.nMediaCount >= MAX_MEDIA) {
            CloseHandle(hDrive);
            continue;
        }
        DriveEntry& entry = g_transport.aDrives[g_transport.nMediaCount++];
        entry.hDrive = hDrive;
        entry.nMedia = nMedia;
        entry.cLetter = cLetter;
    }
    for (int i = 0; i < g_transport.nMediaCount; ++i)
        g_transport.abMediaList[i] = g_transport.aDrives[i].nMedia;
}

void CloseRecordedDrives() {
    for (int i = 0; i < g_transport.nMediaCount; ++i) {
        if (g_transport.aDrives[i].hDrive) CloseHandle(g_transport.aDrives[i].hDrive);
        g_transport.aDrives[i] = DriveEntry{};
    }
}

}  // namespace

BOOL IsDevicePresent() {
    if (g_transport.nMediaCount == 0) return FALSE;
    const BYTE nFirst =
        IsAspiPath() ? g_transport.abMediaList[0] : g_transport.aDrives[0].nMedia;
    // A unit with no medium fails too, and is still there.
    return TestUnitReady(nFirst) || !IsDeviceGone();
}

void DiscoverDevices(BYTE* pnCount, BYTE* pabMedia) {
    if (g_transport.nMediaCount != 0 && IsDevicePresent()) {
        CopyList(pnCount, pabMedia);
        return;
    }
    if (IsAspiPath()) {
        g_transport.nMediaCount = 0;
        ScanAspi();
    } else {
        CloseRecordedDrives();
        g_transport.nMediaCount = 0;
        ScanPassThrough();
    }
    CopyList(pnCount, pabMedia);
}
