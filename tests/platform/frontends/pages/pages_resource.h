// A sheet with two pages, for the dialog keys across a child dialog.
#pragma once

#define IDD_SHEET 100
#define IDD_PAGE 101
#define IDD_OTHER_PAGE 102

#define IDC_NEXT 12324
#define IDC_NAME 1001
#define IDC_ALPHA 1002
#define IDC_BETA 1003
#define IDC_LOG 1004
#define IDC_HIDDEN_BOX 1005
