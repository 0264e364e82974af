// Ids of the sample dialog program's resources.
#define IDR_MAINFRAME 128
#define IDD_SAMPLE 102
#define IDC_STATUS 1000
#define IDC_PROGRESS 1012
#define IDC_ASK 1013
#define IDC_LOCK 1014
#define IDC_TICKS 1015
#define IDC_GREETING 1016
#define IDS_READY 103
#define IDS_QUESTION 120
#define IDS_TITLE 122
#define IDS_LOCK 128
#define IDS_UNLOCK 129
