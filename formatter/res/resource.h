// Ids of the formatter's resources: templates, controls, strings, icon.
// The string ids are also what formatter/disk loads through CFormatHost.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_TOLVANE_DIALOG 102
#define IDR_MAINFRAME 128

// System menu entry of the about box (Simplified Chinese table only).
#define IDM_ABOUT 0x0010
// System menu entry of the remove-startup command on Windows 95/98/ME (the
// low four bits of a system command are the system's, so not 1023 itself).
#define IDM_REMOVE_STARTUP 0x0020

// Controls of the main dialog.
#define IDC_STATUS_TEXT 1000
#define IDC_PROGRESS 1012
#define IDC_START 1013
#define IDC_QUICK 1017
#define IDC_FULL 1018
#define IDC_PERCENT_TEXT 1019
#define IDC_MAKE_STARTUP 1020
#define IDC_STARTUP_ONLY 1021
#define IDC_REMOVE_STARTUP 1023  // a command only: no control carries it
#define IDC_USB_ZIP 1029
#define IDC_ABOUT_VERSION 1030
#define IDC_ABOUT_NOTE 1031

// String table.
#define IDS_ABOUTBOX 101
#define IDS_NO_DEVICE 103
#define IDS_SECTORS 104
#define IDS_NOT_FORMATTED 105
#define IDS_CLICK_START 106
#define IDS_WRITE_PROTECTED 107
#define IDS_POWERED_OFF 108
#define IDS_MEDIA_NOT_PRESENT 109
#define IDS_STARTUP_REMOVED 111
#define IDS_FORMATTING 112
#define IDS_FORMAT_COMPLETE 113
#define IDS_FORMAT_CANCELED 114
#define IDS_FORMAT_FAILED 115
#define IDS_TIME_ELAPSED 116
#define IDS_MEDIA_DAMAGED 117      // shown with "(no CIS)" when bank 0 has no good block
#define IDS_REPLUG_DEVICE 118      // reason of RUN_REPLUG
#define IDS_COPYING_FILES 119
#define IDS_FORMAT_QUESTION 120
#define IDS_STARTUP_REFUSED 121
#define IDS_TITLE 122
#define IDS_REMOVE_STARTUP_QUESTION 123
#define IDS_MARK_BAD_QUESTION 126  // Abort / Retry / Ignore after a mark that did not take
#define IDS_START 128
#define IDS_STOP 129
#define IDS_STARTUP_COMPLETE 130
#define IDS_STARTUP_QUESTION 131
#define IDS_REMOVE_STARTUP_MENU 132  // the system menu entry

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
