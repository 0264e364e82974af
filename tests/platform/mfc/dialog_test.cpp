// CDialog on user32 in this process, on the headless front end: the modal
// run, data exchange with its length limit, the control classes, results of
// private messages, message boxes, timers and the dialog manager's keys.
#include <gtest/gtest.h>

#include <afxwin.h>

#include <functional>
#include <string>

#include "dialog_resource.h"
#include "support/temp_machine.h"
#include "winport/frontend.h"
#include "winport/window_registry.h"

namespace {

constexpr UINT WM_IDENTIFY = WM_USER + 457;

class CScriptDlg : public CDialog {
public:
    CScriptDlg() : CDialog(UINT(IDD_TEST)) {}

    // Run from OnInitDialog and from each WM_TIMER, inside the modal loop.
    std::function<void(CScriptDlg&)> onInit;
    std::function<void(CScriptDlg&, UINT_PTR)> onTimer;

    CString m_strStatus = "loaded";
    CString m_strName = "abc";
    int m_nCheck = 1;
    CProgressCtrl m_progress;
    int cancels = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, IDC_STATUS, m_strStatus);
        DDV_MaxChars(pDX, m_strStatus, 8);
        DDX_Text(pDX, IDC_NAME, m_strName);
        DDV_MaxChars(pDX, m_strName, 5);
        DDX_Check(pDX, IDC_CHECK, m_nCheck);
        DDX_Control(pDX, IDC_PROGRESS, m_progress);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (onInit) onInit(*this);
        return TRUE;
    }
    void OnCancel() override {
        ++cancels;
        CDialog::OnCancel();
    }
    afx_msg void OnTimer(UINT_PTR nIDEvent) {
        if (onTimer) onTimer(*this, nIDEvent);
    }
    afx_msg LRESULT OnIdentify(WPARAM w, LPARAM) { return LRESULT(0x600D0000 | w); }
    afx_msg LRESULT OnOpenMissing(WPARAM, LPARAM) {
        CFile file("C:\\missing.log", CFile::modeRead);  // throws
        return 1;
    }
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam) {
        if ((nID & 0xFFF0) == 0x10)
            ++abouts;
        else
            CDialog::OnSysCommand(nID, lParam);
    }
    // The minimised drawing of a dialog program's main window.
    afx_msg void OnPaint() {
        if (!IsIconic()) {
            CDialog::OnPaint();
            return;
        }
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        paintedClient = rect;
        dc.DrawIcon((rect.Width() - cxIcon + 1) / 2, (rect.Height() - cyIcon + 1) / 2, m_hIcon);
    }

public:
    int abouts = 0;
    CRect paintedClient;
    HICON m_hIcon = ::LoadIconA(NULL, IDI_APPLICATION);

protected:
    afx_msg HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(0x4321); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CScriptDlg, CDialog)
ON_WM_TIMER()
ON_WM_QUERYDRAGICON()
ON_MESSAGE(WM_IDENTIFY, OnIdentify)
ON_MESSAGE(WM_USER + 10, OnOpenMissing)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
END_MESSAGE_MAP()

class CDialogTest : public ::testing::Test {
protected:
    void SetUp() override { winport::SetFrontend(&headless); }
    void TearDown() override { winport::SetFrontend(nullptr); }

    winport::testing::TempMachine machine;
    winport::HeadlessFrontend headless;
};

TEST_F(CDialogTest, DataExchangeAndControls) {
    CScriptDlg dlg;
    dlg.onInit = [&](CScriptDlg& d) {
        // Loading filled the controls and set the edit control's text limit.
        CString text;
        d.GetDlgItemText(IDC_STATUS, text);
        EXPECT_STREQ(text, "loaded");
        d.GetDlgItemText(IDC_NAME, text);
        EXPECT_STREQ(text, "abc");
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_CHECK), 1u);
        EXPECT_EQ(d.GetDlgItem(IDC_NAME)->SendMessage(EM_GETLIMITTEXT), 5);

        // Temporaries come in the control's class; bound members are themselves.
        CButton* check = dynamic_cast<CButton*>(d.GetDlgItem(IDC_CHECK));
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->GetCheck(), 1);
        EXPECT_EQ(d.GetDlgItem(IDC_PROGRESS), &d.m_progress);
        EXPECT_EQ(d.m_progress.SetPos(40), 0);
        EXPECT_EQ(d.m_progress.GetPos(), 40);
        EXPECT_EQ(d.SendDlgItemMessage(IDC_PROGRESS, PBM_SETPOS, 55), 40);
        EXPECT_EQ(d.m_progress.GetPos(), 55);
        EXPECT_EQ(d.GetDlgItem(4711), nullptr);

        // Saving: within the limit the members follow the controls.
        d.SetDlgItemText(IDC_STATUS, "12345678");
        check->SetCheck(0);
        EXPECT_TRUE(d.UpdateData(TRUE));
        EXPECT_STREQ(d.m_strStatus, "12345678");
        EXPECT_EQ(d.m_nCheck, 0);

        // One character over: refused with a message box, the control gets the
        // focus, and the exchange stops there.
        const struct {
            int control;
            const char* text;
            const char* message;
        } tooLong[] = {
            {IDC_STATUS, "123456789", "Enter no more than 8 characters."},
            {IDC_NAME, "abcdef", "Enter no more than 5 characters."},
        };
        for (const auto& c : tooLong) {
            headless.Clear();
            headless.AnswerMessageBoxes({IDOK});
            d.SetDlgItemText(IDC_STATUS, "short");
            d.SetDlgItemText(c.control, c.text);
            d.m_nCheck = 7;
            EXPECT_FALSE(d.UpdateData(TRUE)) << c.text;
            ASSERT_EQ(headless.MessageBoxes().size(), 1u);
            EXPECT_EQ(headless.MessageBoxes()[0].text, c.message);
            EXPECT_EQ(::GetFocus(), d.GetDlgItem(c.control)->m_hWnd);
            EXPECT_EQ(d.m_nCheck, 7);
        }
        d.SetDlgItemText(IDC_NAME, "abcde");
        EXPECT_TRUE(d.UpdateData(TRUE));
        EXPECT_STREQ(d.m_strName, "abcde");

        // Loading an out-of-range check state clears the box.
        EXPECT_TRUE(d.UpdateData(FALSE));
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_CHECK), 0u);
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_progress.m_hWnd, nullptr);  // released with its window
}

TEST_F(CDialogTest, MessageResultsAndBoxes) {
    CScriptDlg dlg;
    dlg.onInit = [&](CScriptDlg& d) {
        // A handler's result reaches the sender through the dialog procedure.
        EXPECT_EQ(d.SendMessage(WM_IDENTIFY, 5), 0x600D0005);
        EXPECT_EQ(d.SendMessage(WM_QUERYDRAGICON), 0x4321);
        // Handled by no one: the default answer.
        EXPECT_EQ(d.SendMessage(WM_USER + 999), 0);

        headless.AnswerMessageBoxes({IDCANCEL});
        EXPECT_EQ(
            d.MessageBox("Would you like to continue ?", "Caption", MB_OKCANCEL | MB_ICONWARNING),
            IDCANCEL);
        ASSERT_EQ(headless.MessageBoxes().size(), 1u);
        EXPECT_EQ(headless.MessageBoxes()[0].caption, "Caption");
        EXPECT_EQ(headless.MessageBoxes()[0].owner, d.m_hWnd);

        // An exception out of a handler is shown to the user; the dialog goes on.
        headless.Clear();
        headless.AnswerMessageBoxes({IDOK});
        EXPECT_EQ(d.SendMessage(WM_USER + 10), 0);
        ASSERT_EQ(headless.MessageBoxes().size(), 1u);
        EXPECT_NE(headless.MessageBoxes()[0].text.find("C:\\missing.log"), std::string::npos)
            << headless.MessageBoxes()[0].text;
        EXPECT_TRUE(::IsWindow(d.m_hWnd));
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

// Escape and Close give IDCANCEL only while control 2 is enabled; before
// that they are refused with a beep and the dialog stays.
TEST_F(CDialogTest, EscapeAndCloseRefusedWhileExitIsDisabled) {
    CScriptDlg dlg;
    size_t beepsWhileDisabled = 0;
    int cancelsWhileDisabled = -1;
    dlg.onInit = [&](CScriptDlg& d) {
        d.GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
        winport::PressKey(d.m_hWnd, winport::UserKey::Escape);
        d.PostMessage(WM_SYSCOMMAND, SC_CLOSE);
        // Timers come after input: by the first tick both have been handled.
        d.SetTimer(1, 10);
    };
    dlg.onTimer = [&](CScriptDlg& d, UINT_PTR id) {
        d.KillTimer(id);
        beepsWhileDisabled = headless.Beeps().size();
        cancelsWhileDisabled = d.cancels;
        d.GetDlgItem(IDCANCEL)->EnableWindow(TRUE);
        winport::PressKey(d.m_hWnd, winport::UserKey::Escape);
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(beepsWhileDisabled, 2u);
    EXPECT_EQ(cancelsWhileDisabled, 0);
    EXPECT_EQ(dlg.cancels, 1);
}

// The system menu entry of an about box, and the icon drawn centred while
// the window is minimised.
TEST_F(CDialogTest, SystemMenuAndMinimisedDrawing) {
    CScriptDlg dlg;
    HWND window = nullptr;
    dlg.onInit = [&](CScriptDlg& d) {
        window = d.m_hWnd;
        CMenu* menu = d.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        const int before = menu->GetMenuItemCount();
        EXPECT_TRUE(menu->AppendMenu(MF_SEPARATOR));
        EXPECT_TRUE(menu->AppendMenu(MF_STRING, 0x10, "About..."));
        EXPECT_EQ(d.GetSystemMenu(FALSE), menu);
        EXPECT_EQ(menu->GetMenuItemCount(), before + 2);
        CString item;
        menu->GetMenuString(0x10, item, MF_BYCOMMAND);
        EXPECT_STREQ(item, "About...");
        d.PostMessage(WM_SYSCOMMAND, 0x13);  // the system keeps the low four bits
        d.ShowWindow(SW_MINIMIZE);
        d.SetTimer(1, 10);
    };
    dlg.onTimer = [&](CScriptDlg& d, UINT_PTR id) {
        d.KillTimer(id);
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.abouts, 1);
    const auto icons = headless.IconsDrawn();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].window, window);
    EXPECT_EQ(icons[0].icon, dlg.m_hIcon);
    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    EXPECT_GT(cx, 0);
    EXPECT_EQ(icons[0].x, (dlg.paintedClient.Width() - cx + 1) / 2);
    EXPECT_EQ(icons[0].y, (dlg.paintedClient.Height() - cy + 1) / 2);
}

TEST_F(CDialogTest, TimerTicksReachTheHandler) {
    CScriptDlg dlg;
    int ticks = 0;
    DWORD started = 0, ended = 0;
    dlg.onInit = [&](CScriptDlg& d) {
        started = GetTickCount();
        EXPECT_EQ(d.SetTimer(3, 20), 3u);
    };
    dlg.onTimer = [&](CScriptDlg& d, UINT_PTR id) {
        EXPECT_EQ(id, 3u);
        if (++ticks == 3) {
            ended = GetTickCount();
            d.KillTimer(3);
            d.EndDialog(IDOK);
        }
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(ticks, 3);
    EXPECT_GE(ended - started, 60u);
}

}  // namespace
