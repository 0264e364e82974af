// The driver's files put where the system's device installer looks for
// them, and the copied INF files edited so their own CopyFiles stay idle.
#pragma once

#include <windows.h>

#include "setup_config.h"
#include "setup_steps.h"

// Copies the USB INF and SYS files (and on Windows 98 and ME the MPD INF and
// MPD files) from the current directory, moving the bar from a to b. FALSE
// when a file could not be copied or a copied INF could not be edited;
// every step runs either way.
BOOL CopyDriverFiles(CSetupUi& ui, const SetupConfig& config, BYTE nOsKind, int a, int b);

// INF\OTHER made and named in OtherDevicePath (Windows 98 and ME).
void PrepareOtherInfFolder(const SetupConfig& config);

// One ";" in front of the first CopyFiles after the section header. The file
// is replaced whole or not at all. FALSE only when reading or replacing it
// failed; a missing file, header or directive leaves it as it is.
BOOL DisableCopyFiles(LPCSTR pszInfPath, LPCSTR pszSectionHeader);
