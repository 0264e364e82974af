// Ids of the loader tests' sample resources.
#define IDC_STATIC -1
#define IDR_SAMPLE 128
#define IDD_ABOUT 100
#define IDD_SAMPLE 102
#define IDC_STATUS 1000
#define IDC_PROGRESS 1012
#define IDC_START 1013
#define IDC_QUICK 1017
#define IDC_FULL 1018
#define IDC_HIDDEN 1020
#define IDS_ABOUT 101
#define IDS_NO_DEVICE 103
#define IDS_QUESTION 120
#define IDS_TITLE 122
#define IDS_ENGLISH_ONLY 200
// String blocks hold sixteen ids: 209 falls in 208 to 223, apart from 200 in 192 to 207.
#define IDS_GAP 209
