// Finds the controller among the machine's SCSI devices and lists its
// logical units as media codes; a rediscovery keeps the list while the first
// unit still answers.
#pragma once

#include <windows.h>

// Fills the transport's adapter, target, media list and drives, and gives the
// caller the count and a copy of the list (untouched when the count is 0).
void DiscoverDevices(BYTE* pnCount, BYTE* pabMedia);
BOOL IsDevicePresent();
