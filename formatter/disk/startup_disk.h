// The startup disk: the system files copied onto a fresh volume and the
// medium type marker of the vendor page, and its removal.
#pragma once

#include <windows.h>

#include "format_host.h"

// The formatter's own status texts of the removal (the others come from the
// string table through CFormatHost::LoadText).
#define TEXT_NO_BANK_NUMBER "Fail to get bank number!\n"
#define TEXT_NO_BANKS "Bank number = 0 !\n"
#define TEXT_INVALID_DEVICE_CODE "Invalid flash device code!\n"
#define TEXT_NOT_FORMATTED "Disk has not been formatted yet.\nPlease format the disk first"

// The emergency boot folder below the Windows folder, and the system files
// of drive C: taken when nothing of it could be copied.
#define STARTUP_SOURCE_FORMAT "%s\\command\\ebd"
#define STARTUP_SOURCE_ENTRIES 30  // the bar reaches 100 after this many entries

// "VID_xxxx" and "PID_xxxx" of an identity block: four upper-case hex digits
// each. Both buffers hold at least 9 characters.
void BuildIdentityStrings(const BYTE* pIdentityBlock, char* pszVid, char* pszPid);

// The drive string ("E:") under which Windows mounted nMedia: the
// pass-through's own letter, else the Windows 98 registry's assignment of
// the identity block's device. FALSE when neither knows one.
BOOL FindDriveLetter(BYTE nMedia, char* pszDrive);

// Copies the emergency boot folder onto the volume of nMedia (else the system
// files of C:), lays the empty hidden MSDOS.SYS and EBD.SYS, removes
// WINBOOT.SYS and, with bUsbZip off, points the batch files at c:. The count
// of files copied; 0 when there was no drive or nothing could be copied.
int CopyStartupFiles(CFormatHost& host, BYTE nMedia, BOOL bUsbZip);

// The first "a:" or "A:" of the file becomes "c:". FALSE (after its message
// box) when the file could not be opened or read or is empty.
BOOL PatchDriveLetter(CFormatHost& host, LPCSTR pszPath);

// Marks the medium removable (bUsbZip) or fixed in the vendor page. FALSE when
// the device is not a formatted flash disk or a page could not be read,
// erased or written.
BOOL SetMediumType(BYTE nMedia, BOOL bUsbZip);

// The startup-disk part of a startup-only run: the files, then the medium
// type. FALSE when no file was copied or the medium type was not set.
BOOL MakeStartupDisk(CFormatHost& host, BYTE nMedia, BOOL bUsbZip);

// The remove-startup command: asks first, then sets the vendor page back to
// removable and puts the outcome in host.m_strStatus, shown in the status
// text and (except for an unformatted disk) in a message box. TRUE when the
// disk now reports a removable medium; FALSE also when the user cancelled.
BOOL RemoveStartupFunction(CFormatHost& host, BYTE nMedia);
