// The driver utility's application object: the "/S" switch, then the
// dialog, run modally; the program ends when it closes.
#include <afxwin.h>

#include "setup_dlg.h"

class CSetupApp : public CWinApp {
public:
    BOOL InitInstance() override;
};

CSetupApp theApp;

BOOL CSetupApp::InitInstance() {
    if (CommandLineAsksSilent(GetCommandLineA())) SilentMode = TRUE;

    CSetupDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = NULL;
    return FALSE;
}
