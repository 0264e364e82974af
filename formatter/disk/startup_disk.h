// The startup disk: the system files copied onto a fresh volume and the
// medium type marker of the vendor page, and its removal.
#pragma once

#include <windows.h>

#include "format_host.h"

// Copies the startup files onto the volume of nMedia and sets the medium type
// marker (removable when bUsbZip, else fixed). FALSE when any step failed;
// host.m_strReason may say why.
BOOL MakeStartupDisk(CFormatHost& host, BYTE nMedia, BOOL bUsbZip);

// Takes the bootable function off the flash disk's vendor page. FALSE when
// it could not; host.m_strReason may say why.
BOOL RemoveStartupFunction(CFormatHost& host, BYTE nMedia);
