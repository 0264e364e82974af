// The flash low-level format of the built-in flash disk (media code 8) and of
// a SmartMedia card (media code 2): every block of every bank checked, tested
// and erased or marked bad, the usable blocks of each zone counted, the CIS
// page rebuilt (the old vendor page moved behind it) in the first good block,
// and a fresh FAT volume over the new capacity. The block of the old control
// pages (on a card, of its CIS page) is checked and counted in the scan but
// tested and erased only right before the new pages are written, so that a run
// cut short leaves the old pages in place; a run whose device goes away ends
// at once.
#pragma once

#include <windows.h>

#include "flash_tables.h"
#include "format_host.h"

// Runs the whole format on the host's state; a RunResult. nFormatType
// FORMAT_FULL runs the surface tests the settings choose, any other value is a
// quick format.
int LowLevelFormat(CFormatHost& host, BYTE nMedia, int nFormatType);

// A zone's entry in the CIS page for the good blocks counted in it: three
// fewer, none for three or fewer, at most 250.
BYTE ZoneEntryOf(DWORD dwCounted);

// Surface tests of one block: a byte pattern (0x55, 0xAA; with bErase), the
// erased check (0xFF without erase) or the ascending page.
#define PATTERN_ASCENDING 0x100
BOOL TestBlockPattern(BYTE nMedia, DWORD dwBlock, const FLASH_DEVICE_ROW* pRow, int nPattern,
                      BOOL bErase);

// Whether block dwBlock carries no bad mark (and, on the flash disk, no data
// without a logical address).
BOOL IsBlockGood(BYTE nMedia, DWORD dwBlock, const FLASH_DEVICE_ROW* pRow);

// The page number of a SmartMedia card's CIS page, or NO_PAGE.
#define NO_PAGE 0xFFFFFFFF
DWORD FindOldSmartMediaCis(BYTE nMedia, const FLASH_DEVICE_ROW* pRow);
