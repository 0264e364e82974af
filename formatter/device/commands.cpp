// The controller's command set. A command builds its CDB on the stack and
// sends it through the transport's buffers: nothing is allocated.
#include "commands.h"

#include <cstring>

#include "byte_order.h"
#include "transport.h"

namespace {

// Operation codes: the standard commands the controller answers, then its
// vendor commands.
const BYTE kTestUnitReady = 0x00;
const BYTE kRequestSense = 0x03;
const BYTE kStartStopUnit = 0x1B;
const BYTE kReadCapacity = 0x25;
const BYTE kRead10 = 0x28;
const BYTE kWrite10 = 0x2A;

const BYTE kFillFlashPages = 0xC1;
const BYTE kGetBankCount = 0xC2;
const BYTE kGetCisPageNumber = 0xC3;
const BYTE kReloadFlashTables = 0xC4;
const BYTE kReadFlashPage = 0xE8;
const BYTE kWriteFlashPage = 0xE9;
const BYTE kMarkFlashBlockBad = 0xF1;
const BYTE kEraseFlashBlock = 0xF2;
const BYTE kReadFlashSpare = 0xF3;
const BYTE kReadFlashDeviceCode = 0xF7;
const BYTE kReadFlashData = 0xFA;
const BYTE kSelectBank = 0xFB;
const BYTE kSetMediaMode = 0xFE;
const BYTE kReadControllerInfo = 0xFF;

enum Direction { DIR_NONE, DIR_IN, DIR_OUT };

const WORD kShortTimeout = 1;  // TEST UNIT READY, STOP UNIT
const WORD kTimeout = 2;

BOOL Send(BYTE nMedia, const BYTE* pCdb, BYTE* pData, DWORD dwLength, Direction eDir,
          WORD wTimeout = kTimeout) {
    if (IsAspiPath()) {
        const BYTE nDir = eDir == DIR_IN ? SRB_DIR_IN : eDir == DIR_OUT ? SRB_DIR_OUT : 0;
        return ExecuteAspiCommand(FindLun(nMedia), pCdb, pData, dwLength, nDir, wTimeout) ==
               SS_COMP;
    }
    const BYTE nDir = eDir == DIR_IN ? PT_DIR_IN : PT_DIR_OUT;
    return ExecutePassThroughCommand(FindDriveHandle(nMedia), pCdb, pData, dwLength, nDir,
                                     wTimeout) == PASS_THROUGH_OK;
}

}  // namespace

// Page numbers of the vendor commands are little-endian, block addresses and
// counts of the standard commands big-endian.

BOOL TestUnitReady(BYTE nMedia) {
    const BYTE abCdb[CDB_LENGTH] = {kTestUnitReady};
    return Send(nMedia, abCdb, NULL, 0, DIR_NONE, kShortTimeout);
}

BOOL StopUnit(BYTE nMedia) {
    const BYTE abCdb[CDB_LENGTH] = {kStartStopUnit};
    return Send(nMedia, abCdb, NULL, 0, DIR_NONE, kShortTimeout);
}

BOOL Inquiry(BYTE nMedia, BYTE* pDest, BYTE nMaxLength) {
    const BYTE abCdb[CDB_LENGTH] = INQUIRY_CDB;
    BYTE abAnswer[INQUIRY_LENGTH];
    if (!Send(nMedia, abCdb, abAnswer, sizeof abAnswer, DIR_IN)) return FALSE;
    memcpy(pDest, abAnswer, nMaxLength < INQUIRY_LENGTH ? nMaxLength : INQUIRY_LENGTH);
    return TRUE;
}

BOOL ReadCapacity(BYTE nMedia, BYTE* pDest) {
    // Byte 4 lies in the block address field; the controller expects 08h there.
    const BYTE abCdb[CDB_LENGTH] = {kReadCapacity, 0, 0, 0, 0x08};
    return Send(nMedia, abCdb, pDest, 8, DIR_IN);
}

BOOL RequestSense(BYTE nMedia, BYTE* pDest, BYTE nMaxLength) {
    const BYTE abCdb[CDB_LENGTH] = {kRequestSense, 0, 0, 0, SENSE_DATA_LENGTH};
    BYTE abSense[SENSE_DATA_LENGTH];
    if (!Send(nMedia, abCdb, abSense, sizeof abSense, DIR_IN)) return FALSE;
    memcpy(pDest, abSense, nMaxLength < SENSE_DATA_LENGTH ? nMaxLength : SENSE_DATA_LENGTH);
    return TRUE;
}

BOOL EraseFlashBlock(BYTE nMedia, DWORD dwBlock, BYTE nPagesPerBlock) {
    BYTE abCdb[CDB_LENGTH] = {kEraseFlashBlock};
    PutLe32(abCdb + 2, dwBlock * nPagesPerBlock);
    return Send(nMedia, abCdb, NULL, 0, DIR_NONE);
}

BOOL MarkFlashBlockBad(BYTE nMedia, DWORD dwBlock, BYTE nPagesPerBlock) {
    BYTE abCdb[CDB_LENGTH] = {kMarkFlashBlockBad, nPagesPerBlock};
    PutLe32(abCdb + 2, dwBlock * nPagesPerBlock);
    return Send(nMedia, abCdb, NULL, 0, DIR_NONE);
}

BOOL ReadFlashSpare(BYTE nMedia, DWORD dwFirstPage, BYTE nPageCount, BYTE nSpareBytes,
                    BYTE* pDest) {
    BYTE abCdb[CDB_LENGTH] = {kReadFlashSpare};
    PutLe24(abCdb + 2, dwFirstPage);
    abCdb[5] = nPageCount;
    return Send(nMedia, abCdb, pDest, DWORD(nPageCount) * nSpareBytes, DIR_IN);
}

BOOL ReadFlashData(BYTE nMedia, DWORD dwFirstPage, BYTE nPageCount, BYTE nPagesPerBlock,
                   WORD wBytesPerPage, BYTE* pDest) {
    BYTE abCdb[CDB_LENGTH] = {kReadFlashData, nPagesPerBlock};
    PutLe24(abCdb + 2, dwFirstPage);
    abCdb[5] = nPageCount;
    return Send(nMedia, abCdb, pDest, DWORD(nPageCount) * wBytesPerPage, DIR_IN);
}

BOOL ReadFlashPage(BYTE nMedia, DWORD dwPage, BYTE nPagesPerBlock, BYTE* pDest) {
    BYTE abCdb[CDB_LENGTH] = {kReadFlashPage, nPagesPerBlock};
    PutLe24(abCdb + 2, dwPage);
    abCdb[5] = 0x01;
    return Send(nMedia, abCdb, pDest, RAW_PAGE_SIZE, DIR_IN);
}

BOOL WriteFlashPage(BYTE nMedia, DWORD dwPage, BYTE nPagesPerBlock, const BYTE* pSource) {
    BYTE abCdb[CDB_LENGTH] = {kWriteFlashPage, nPagesPerBlock};
    abCdb[5] = 0x01;
    PutLe32(abCdb + 7, dwPage);
    return Send(nMedia, abCdb, const_cast<BYTE*>(pSource), RAW_PAGE_SIZE, DIR_OUT);
}

BOOL FillFlashPages(BYTE nMedia, DWORD dwFirstPage, BYTE nPageCount, BYTE nFill) {
    BYTE abCdb[CDB_LENGTH] = {kFillFlashPages, nFill};
    abCdb[5] = nPageCount;
    PutLe32(abCdb + 7, dwFirstPage);
    return Send(nMedia, abCdb, NULL, 0, DIR_NONE);
}

BOOL ReadFlashDeviceCode(BYTE nMedia, BYTE* pDest) {
    const BYTE abCdb[CDB_LENGTH] = {kReadFlashDeviceCode};
    return Send(nMedia, abCdb, pDest, 1, DIR_IN);
}

BOOL GetBankCount(BYTE nMedia, BYTE* pDest) {
    const BYTE abCdb[CDB_LENGTH] = {kGetBankCount};
    return Send(nMedia, abCdb, pDest, 1, DIR_IN);
}

BOOL SelectBank(BYTE nMedia, BYTE nBank) {
    const BYTE abCdb[CDB_LENGTH] = {kSelectBank, nBank};
    return Send(nMedia, abCdb, NULL, 0, DIR_NONE);
}

BOOL GetCisPageNumber(BYTE nMedia, DWORD* pDest) {
    const BYTE abCdb[CDB_LENGTH] = {kGetCisPageNumber};
    return Send(nMedia, abCdb, reinterpret_cast<BYTE*>(pDest), 4, DIR_IN);
}

BOOL ReloadFlashTables(BYTE nMedia) {
    const BYTE abCdb[CDB_LENGTH] = {kReloadFlashTables};
    return Send(nMedia, abCdb, NULL, 0, DIR_NONE);
}

BOOL SetMediaMode(BYTE nMedia, BYTE nMode) {
    const BYTE abCdb[CDB_LENGTH] = {kSetMediaMode, 0, nMode};
    return Send(nMedia, abCdb, NULL, 0, DIR_NONE);
}

BOOL ReadControllerInfo(BYTE nMedia, BYTE* pDest, DWORD dwLength) {
    const BYTE abCdb[CDB_LENGTH] = {kReadControllerInfo, 0x02};
    return Send(nMedia, abCdb, pDest, dwLength, DIR_IN);
}

BOOL ReadSectors(BYTE nMedia, DWORD dwFirstSector, WORD wCount, BYTE* pDest) {
    BYTE abCdb[CDB_LENGTH] = {kRead10};
    PutBe32(abCdb + 2, dwFirstSector);
    PutBe16(abCdb + 7, wCount);
    return Send(nMedia, abCdb, pDest, DWORD(wCount) * SECTOR_SIZE, DIR_IN);
}

BOOL WriteSectors(BYTE nMedia, DWORD dwFirstSector, WORD wCount, const BYTE* pSource) {
    BYTE abCdb[CDB_LENGTH] = {kWrite10};
    PutBe32(abCdb + 2, dwFirstSector);
    PutBe16(abCdb + 7, wCount);
    return Send(nMedia, abCdb, const_cast<BYTE*>(pSource), DWORD(wCount) * SECTOR_SIZE, DIR_OUT);
}

BYTE SenseStatusOf(BYTE nSenseKey, BYTE nAsc) {
    switch (nSenseKey) {
        case 0x02:
            return SENSE_STATUS_NOT_READY;
        case 0x03:
            return SENSE_STATUS_MEDIUM_ERROR;
        case 0x05:
            if (nAsc == 0x20) return SENSE_STATUS_BAD_OPCODE;
            if (nAsc == 0x24) return SENSE_STATUS_BAD_FIELD;
            return SENSE_STATUS_NONE;
        case 0x06:
            return SENSE_STATUS_UNIT_ATTENTION;
        case 0x07:
            return SENSE_STATUS_WRITE_PROTECTED;
        case 0x09:
            if (nAsc == 0x09) return SENSE_STATUS_VENDOR_09;
            if (nAsc == 0x0A) return SENSE_STATUS_VENDOR_0A;
            return SENSE_STATUS_NONE;
        default:
            return SENSE_STATUS_NONE;
    }
}

BYTE GetSenseStatus(BYTE nMedia) {
    BYTE abSense[14];
    if (!RequestSense(nMedia, abSense, sizeof abSense)) return SENSE_STATUS_NO_SENSE_DATA;
    return SenseStatusOf(abSense[2] & 0x0F, abSense[12]);
}

// The surface tests check every byte they read back, three times the disk's
// size in a full format: one pass over the buffer, a vector register at a
// time, built for the processor's widest unit where the loader can pick one.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
#define TOLVANE_WIDEST __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define TOLVANE_WIDEST
#endif

namespace {

typedef BYTE BYTES64 __attribute__((vector_size(64), aligned(1), may_alias));

TOLVANE_WIDEST BOOL AllBytesEqual(const BYTE* p, DWORD dwLength, BYTE nValue) {
    const BYTES64 want = BYTES64{} + nValue;
    DWORD i = 0;
    for (; i + 4 * sizeof(BYTES64) <= dwLength; i += 4 * sizeof(BYTES64)) {
        const BYTES64* v = reinterpret_cast<const BYTES64*>(p + i);
        const BYTES64 differ = (v[0] ^ want) | (v[1] ^ want) | (v[2] ^ want) | (v[3] ^ want);
        ULONGLONG aWords[sizeof(BYTES64) / 8];
        memcpy(aWords, &differ, sizeof aWords);
        ULONGLONG any = 0;
        for (ULONGLONG w : aWords) any |= w;
        if (any) return FALSE;
    }
    BYTE nDiffer = 0;
    for (; i < dwLength; ++i) nDiffer |= BYTE(p[i] ^ nValue);
    return nDiffer == 0;
}

}  // namespace

BOOL AllBytesAre(const BYTE* pBuffer, DWORD dwLength, BYTE nValue) {
    return AllBytesEqual(pBuffer, dwLength, nValue);
}

BOOL IsAllFF(const BYTE* pBuffer, DWORD dwLength) {
    return AllBytesEqual(pBuffer, dwLength, 0xFF);
}

DWORD SwapBytes32(DWORD dwValue) {
    BYTE ab[4];
    PutBe32(ab, dwValue);
    return GetLe32(ab);
}
