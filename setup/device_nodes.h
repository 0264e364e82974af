// The device's nodes in the system's device tree, found by the USB vendor and
// product identifiers in the instance identifiers of the USB device class.
#pragma once

#include <windows.h>

#include <devguid.h>

// The interface class the driver's devices expose: when a present device has
// one, the driver is in place already.
// {18C87713-167E-4E5C-AF4E-DDC6947668D0}
DEFINE_GUID(DriverInterfaceGuid, 0x18C87713, 0x167E, 0x4E5C, 0xAF, 0x4E, 0xDD, 0xC6, 0x94, 0x76,
            0x68, 0xD0);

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
