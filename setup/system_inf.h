// The INF directory: earlier INF files of the device removed, and the
// system's own storage INF (XP) or driver index (98, ME) set aside while the
// device tree is enumerated again.
#pragma once

#include <windows.h>

// How far into an INF file the markers are looked for.
#define INF_MARKER_WINDOW 1023

// Deletes each listed INF (OEM*.INF on 2000 and XP, INF\OTHER\*.INF on 98
// and ME) whose start carries the device's markers, with its PNF file. The
// number of INF files deleted.
int DeleteDeviceInfFiles(LPCSTR pszWindowsDir, BYTE nOsKind, LPCSTR pszManufacturer, LPCSTR pszVid,
                         LPCSTR pszPid, LPCSTR pszHardwareId);

// Whether one text (between NULs) of an INF's start marks it as the device's.
BOOL InfTextMatches(LPCSTR pszText, LPCSTR pszManufacturer, LPCSTR pszVid, LPCSTR pszPid,
                    LPCSTR pszHardwareId);

// USBSTOR.INF and .PNF, Windows XP only.
void HideUsbStorInf(LPCSTR pszWindowsDir, BYTE nOsKind);
void RestoreUsbStorInf(LPCSTR pszWindowsDir, BYTE nOsKind);
// DRVIDX.BIN and DRVDATA.BIN, Windows 98 and ME only.
void HideDriverIndex(LPCSTR pszWindowsDir, BYTE nOsKind);
void RestoreDriverIndex(LPCSTR pszWindowsDir, BYTE nOsKind);
