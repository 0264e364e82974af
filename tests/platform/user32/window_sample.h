// Ids of the window tests' sample dialogs.
#define IDC_STATIC -1
#define IDR_ICON 128
// Resource ids need to be unique only within their type, so a dialog and a string may share a
// number.
#define IDD_ABOUT 100
#define IDD_MAIN 102
#define IDD_SHOWN 103
#define IDC_STATUS 1000
#define IDC_PROGRESS 1012
#define IDC_START 1013
#define IDC_QUICK 1017
#define IDC_FULL 1018
#define IDC_PERCENT 1019
#define IDC_MAKE_STARTUP 1020
#define IDC_STARTUP_ONLY 1021
#define IDC_USB_ZIP 1029
#define IDS_TITLE 122
