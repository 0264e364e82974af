// Ids of the class library tests' dialog.
#define IDD_TEST 100
#define IDC_STATUS 1000
#define IDC_CHECK 1001
#define IDC_NAME 1002
#define IDC_PROGRESS 1012
#define IDS_TITLE 122
#define IDS_LONG 123
#define IDS_COUNT 124
