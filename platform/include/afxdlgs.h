// The class library's dialog classes (CDialog is in afxwin.h).
#pragma once

#include "afxwin.h"
