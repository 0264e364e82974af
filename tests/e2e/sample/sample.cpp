// The sample dialog program: one modal dialog in the class library's manner,
// with a single-instance handshake, a timer, a question box and a button
// that disables Exit.
#include <afxwin.h>

#include "resource.h"

namespace {

// WM_USER numbers are private to a window class, so a window of some other program may answer this
// one with anything. Only the reply kIdentity counts as another instance.
constexpr UINT WM_IDENTIFY_INSTANCE = WM_USER + 457;
constexpr LRESULT kIdentity = 0x53414D50;
// Exit status of a second instance that handed over to the first.
constexpr int kHandedOver = 10;
constexpr UINT_PTR kTickTimer = 1;

}  // namespace

class CSampleApp : public CWinApp {
public:
    BOOL InitInstance() override;
    // The framework calls this also when InitInstance returns FALSE, and its result becomes the
    // exit status of the process.
    int ExitInstance() override { return m_nExitCode; }

private:
    int m_nExitCode = 0;
};

class CSampleDlg : public CDialog {
public:
    enum { IDD = IDD_SAMPLE };
    CSampleDlg() : CDialog(IDD) {}

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnAsk();
    afx_msg void OnLock();
    afx_msg LRESULT OnIdentifyInstance(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    void ShowStatus(const CString& text);

    CString m_strStatus;
    CProgressCtrl m_progress;
    int m_nTicks = 0;
    bool m_bLocked = false;
};

CSampleApp theApp;

BOOL CSampleApp::InitInstance() {
    CString title;
    title.LoadString(IDS_TITLE);
    // Looked up in capitals on purpose: window titles compare without regard to case.
    CString probe(title);
    probe.MakeUpper();
    if (CWnd* other = CWnd::FindWindow(NULL, probe)) {
        // SendMessage waits for the reply. A window that merely shares the title replies with
        // something else, and startup goes on as usual.
        if (other->SendMessage(WM_IDENTIFY_INSTANCE) == kIdentity) {
            other->SetForegroundWindow();
            m_nExitCode = kHandedOver;
            return FALSE;
        }
    }
    AfxEnableControlContainer();
    Enable3dControlsStatic();

    CSampleDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    // FALSE here means that the dialog is over and no main message loop should start. m_nExitCode
    // is still 0.
    return FALSE;
}

BEGIN_MESSAGE_MAP(CSampleDlg, CDialog)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_ASK, OnAsk)
ON_BN_CLICKED(IDC_LOCK, OnLock)
ON_MESSAGE(WM_IDENTIFY_INSTANCE, OnIdentifyInstance)
END_MESSAGE_MAP()

void CSampleDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
    DDV_MaxChars(pDX, m_strStatus, 256);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
}

BOOL CSampleDlg::OnInitDialog() {
    // The text must be loaded before the base call, which runs DoDataExchange to fill the status
    // control and attach m_progress.
    m_strStatus.LoadString(IDS_READY);
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_TICKS, "ticks: 0");
    SetTimer(kTickTimer, 1000, NULL);
    return TRUE;
}

void CSampleDlg::ShowStatus(const CString& text) {
    m_strStatus = text;
    UpdateData(FALSE);
}

void CSampleDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kTickTimer) {
        CDialog::OnTimer(nIDEvent);
        return;
    }
    ++m_nTicks;
    CString text;
    text.Format("ticks: %d", m_nTicks);
    SetDlgItemText(IDC_TICKS, text);
    // The position runs from 0 to 100 and wraps: tick 100 shows 100, tick 101 shows 0.
    m_progress.SetPos(m_nTicks % 101);
}

void CSampleDlg::OnAsk() {
    ShowStatus("Asking...");
    CString question, title;
    question.LoadString(IDS_QUESTION);
    title.LoadString(IDS_TITLE);
    // The box runs its own message loop, so OnTimer goes on counting while the question is open.
    int answer = MessageBox(question, title, MB_OKCANCEL | MB_ICONWARNING);
    ShowStatus(answer == IDOK ? "Answer: OK" : answer == IDCANCEL ? "Answer: Cancel" : "Answer: ?");
}

void CSampleDlg::OnLock() {
    m_bLocked = !m_bLocked;
    GetDlgItem(IDCANCEL)->EnableWindow(!m_bLocked);
    CString caption;
    // The caption names what the next click will do, so the locked state shows IDS_UNLOCK.
    caption.LoadString(m_bLocked ? IDS_UNLOCK : IDS_LOCK);
    GetDlgItem(IDC_LOCK)->SetWindowText(caption);
    ShowStatus(m_bLocked ? "Exit is locked." : "Exit is unlocked.");
}

LRESULT CSampleDlg::OnIdentifyInstance(WPARAM, LPARAM) {
    return kIdentity;
}
