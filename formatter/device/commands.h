// The controller's command set: every command the formatter sends, each one
// CDB to one logical unit (a media code), reported as success or failure.
#pragma once

#include <windows.h>

#include "inquiry.h"

#define SENSE_DATA_LENGTH 18
#define RAW_PAGE_SIZE 528
#define SECTOR_SIZE 512

// GetSenseStatus results.
#define SENSE_STATUS_NONE 0
#define SENSE_STATUS_NOT_READY 2
#define SENSE_STATUS_UNIT_ATTENTION 4
#define SENSE_STATUS_WRITE_PROTECTED 5
#define SENSE_STATUS_MEDIUM_ERROR 6
#define SENSE_STATUS_BAD_OPCODE 7
#define SENSE_STATUS_BAD_FIELD 8
#define SENSE_STATUS_VENDOR_09 9
#define SENSE_STATUS_VENDOR_0A 10
#define SENSE_STATUS_NO_SENSE_DATA 255

BOOL TestUnitReady(BYTE nMedia);
BOOL StopUnit(BYTE nMedia);
BOOL Inquiry(BYTE nMedia, BYTE* pDest, BYTE nMaxLength);
BOOL ReadCapacity(BYTE nMedia, BYTE* pDest);
BOOL RequestSense(BYTE nMedia, BYTE* pDest, BYTE nMaxLength);
BOOL EraseFlashBlock(BYTE nMedia, DWORD dwBlock, BYTE nPagesPerBlock);
BOOL MarkFlashBlockBad(BYTE nMedia, DWORD dwBlock, BYTE nPagesPerBlock);
BOOL ReadFlashSpare(BYTE nMedia, DWORD dwFirstPage, BYTE nPageCount, BYTE nSpareBytes, BYTE* pDest);
BOOL ReadFlashData(BYTE nMedia, DWORD dwFirstPage, BYTE nPageCount, BYTE nPagesPerBlock,
                   WORD wBytesPerPage, BYTE* pDest);
BOOL ReadFlashPage(BYTE nMedia, DWORD dwPage, BYTE nPagesPerBlock, BYTE* pDest);
BOOL WriteFlashPage(BYTE nMedia, DWORD dwPage, BYTE nPagesPerBlock, const BYTE* pSource);
BOOL FillFlashPages(BYTE nMedia, DWORD dwFirstPage, BYTE nPageCount, BYTE nFill);
BOOL ReadFlashDeviceCode(BYTE nMedia, BYTE* pDest);  // room for two bytes
BOOL GetBankCount(BYTE nMedia, BYTE* pDest);         // room for two bytes
BOOL SelectBank(BYTE nMedia, BYTE nBank);
BOOL GetCisPageNumber(BYTE nMedia, DWORD* pDest);
BOOL ReloadFlashTables(BYTE nMedia);
BOOL SetMediaMode(BYTE nMedia, BYTE nMode);
// The mode a unit is set to once its media is ready for use.
#define MEDIA_MODE_READY 3
BOOL ReadControllerInfo(BYTE nMedia, BYTE* pDest, DWORD dwLength);
BOOL ReadSectors(BYTE nMedia, DWORD dwFirstSector, WORD wCount, BYTE* pDest);
BOOL WriteSectors(BYTE nMedia, DWORD dwFirstSector, WORD wCount, const BYTE* pSource);

// The sense status of a unit's pending condition (REQUEST SENSE), or 255 when
// REQUEST SENSE itself fails.
BYTE GetSenseStatus(BYTE nMedia);
// The status a sense key and additional sense code stand for.
BYTE SenseStatusOf(BYTE nSenseKey, BYTE nAsc);

// Whether every one of dwLength bytes is nValue (TRUE when there are none).
BOOL AllBytesAre(const BYTE* pBuffer, DWORD dwLength, BYTE nValue);
BOOL IsAllFF(const BYTE* pBuffer, DWORD dwLength);
DWORD SwapBytes32(DWORD dwValue);
