// The class library's common controls (CProgressCtrl is in afxwin.h).
#pragma once

#include <commctrl.h>

#include "afxwin.h"
