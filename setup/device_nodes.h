// The device's nodes in the system's device tree, found by the USB vendor and
// product identifiers in the instance identifiers of the USB device class.
#pragma once

#include <windows.h>

// True when a present USB node's instance identifier holds "VID_<vid>" and,
// unless pid is NULL, "PID_<pid>" (compared in upper case).
BOOL IsUsbDevicePresent(LPCSTR vid, LPCSTR pid);
// Removes every matching USB node, present or not; the number removed.
int RemoveUsbDevices(LPCSTR vid, LPCSTR pid);
// True when a present device exposes an interface of the driver's class.
BOOL IsDriverInterfacePresent();
// Asks the configuration manager to enumerate the whole tree again; does not
// wait for it.
BOOL ReenumerateDevices();
