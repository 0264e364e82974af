// Resource ids of the class library, for programs and their .rc files.
#pragma once

#include <windows.h>

// The id of statics that no code addresses.
#define IDC_STATIC (-1)

// The application's title in the string table (the caption of AfxMessageBox).
#define AFX_IDS_APP_TITLE 0xE000

// The help command of the application's command table.
#define ID_HELP 0xE146
