// The driver utility's main dialog: the operating-system check, the two
// folders and the configuration, the instruction message, the choice of
// install or uninstall, and the procedures Start runs inside its handler.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include "resource.h"
#include "setup_config.h"
#include "setup_steps.h"

// Set from the command line ("/S" in any letter case): install unattended.
extern BOOL SilentMode;
// The whole command line, program path included, holds "/S" anywhere.
BOOL CommandLineAsksSilent(LPCSTR pszCommandLine);

class CSetupDlg : public CDialog, public CSetupUi {
public:
    enum { IDD = IDD_SETUP_DIALOG };
    explicit CSetupDlg(CWnd* pParent = NULL);

    // CSetupUi: the bar (control 1004), the status line (1008), and the
    // window kept alive for ms milliseconds, one message per 10 ms.
    void SetProgress(int nPos) override;
    void SetStatus(LPCSTR pszText) override;
    void PumpMessages(DWORD ms) override;

    void DetectSetupOsKind();

    // The procedures, each moving the bar from a to b.
    void RemoveDriver(int a, int b);
    BOOL StartDevice(int a, int b);
    void InstallDriver();
    void UninstallDriver();
    void SilentInstall();

    SetupConfig m_config{};
    BYTE m_nSetupOsKind = SETUP_OS_NONE;
    BOOL m_bInstallMode = TRUE;
    // A procedure is running: Escape, Enter and Close do not end the dialog
    // half-way, with system files still set aside.
    BOOL m_bRunning = FALSE;
    HICON m_hIcon;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnInstall();
    afx_msg void OnUninstall();
    afx_msg void OnStart();
    DECLARE_MESSAGE_MAP()

    CProgressCtrl m_progress;
};

// The instruction message shown at start and the reminder to plug the device
// in before an install on Windows XP.
CString InstructionText(LPCSTR pszSetupDeviceDesc);
extern const char kPlugInReminder[];

// One copy of the program per machine: the name of the mutex it holds, the
// main dialog's caption by which a second copy finds the first, and what a
// second copy says when it cannot bring the first to the front.
extern const char kSetupInstanceMutex[];
extern const char kSetupTitle[];
extern const char kAnotherCopyRunning[];
extern const char kAnotherCopyCaption[];
