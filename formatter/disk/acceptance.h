// Whether a discovered device is one this formatter may work on: its names
// (when the identity block asks for them), a known chip in bank 0, a CIS page
// and a vendor page that holds the device marker. A device whose first unit
// is the SmartMedia slot is judged by its names only. Only reads the device.
#pragma once

#include <windows.h>

BOOL IsDeviceAccepted(BYTE nMedia);
// The same check against another identity block's name fields.
BOOL IsDeviceAcceptedFor(BYTE nMedia, const BYTE* pIdentityBlock);
