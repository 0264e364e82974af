// Ids of the driver utility's resources: templates, controls, strings, icon.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_SETUP_DIALOG 102
#define IDR_MAINFRAME 128

// System menu entry of the about box.
#define IDM_ABOUTBOX 0x0010

// Controls of the main dialog.
#define IDC_START 1003
#define IDC_PROGRESS 1004
#define IDC_INSTALL 1006
#define IDC_UNINSTALL 1007
#define IDC_STATUS_TEXT 1008
// The about box's two lines.
#define IDC_ABOUT_TEXT 1009

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
