// Resource ids of the showcase dialog.
#pragma once

#define IDI_SHOWCASE 1
#define IDD_SHOWCASE 100
#define IDC_ICON 1000
#define IDC_STATUS 1001
// CheckRadioButton is given this id and IDC_FULL as the ends of a range, so no other control's id
// may come between them.
#define IDC_QUICK 1002
#define IDC_FULL 1003
#define IDC_VERIFY 1004
#define IDC_LOG 1005
#define IDC_PROGRESS 1006
#define IDC_OUTCOME 1007
#define IDC_START 1008
#define IDC_DISABLED 1009
#define IDC_GROUP 1010
#define IDS_QUESTION 1
#define IDS_RUNNING 2
#define IDS_DONE 3
#define IDS_ABOUT 4
