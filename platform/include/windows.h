// The Win32 subset that winport provides.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "winbase.h"
#include "winioctl.h"
#include "winreg.h"
#include "wingdi.h"
#include "winuser.h"
#include "winver.h"
