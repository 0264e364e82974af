// Message maps: which handler a message or a control notification reaches,
// through derived and base maps, and what a handler's Default() does.
#include <gtest/gtest.h>

#include <afxwin.h>

#include <string>
#include <vector>

namespace {

constexpr UINT WM_PRIVATE = WM_USER + 457;
constexpr int IDC_START = 1013;
constexpr int IDC_QUICK = 1017;

class CBaseDlg : public CDialog {
public:
    CBaseDlg() : CDialog(100u) {}
    std::vector<std::string> calls;

protected:
    afx_msg void OnStart() { calls.push_back("base start"); }
    afx_msg void OnQuick() { calls.push_back("base quick"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseDlg, CDialog)
ON_BN_CLICKED(IDC_START, OnStart)
ON_BN_CLICKED(IDC_QUICK, OnQuick)
END_MESSAGE_MAP()

class CTestDlg : public CBaseDlg {
public:
    bool passTimerOn = false;
    bool nestTimer = false;
    bool startPassesOn = false;
    int nestedHandled = -1;

protected:
    void OnCancel() override { calls.push_back("cancel"); }
    afx_msg void OnTimer(UINT_PTR nIDEvent) {
        calls.push_back("timer " + std::to_string(nIDEvent));
        if (passTimerOn) CBaseDlg::OnTimer(nIDEvent);
    }
    afx_msg void OnSysCommand(UINT nID, LPARAM) {
        if ((nID & 0xFFF0) == 0x10)
            calls.push_back("about");
        else
            CDialog::OnSysCommand(nID, 0);
    }
    afx_msg HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(0x1234); }
    afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR) {
        calls.push_back("device " + std::to_string(nEventType));
        return CDialog::OnDeviceChange(nEventType, 0);
    }
    afx_msg LRESULT OnPrivate(WPARAM w, LPARAM l) { return LRESULT(0x5EED0000 + w + l); }
    afx_msg void OnStart() {
        calls.push_back("derived start");
        // As a message pump inside a handler would: another message arrives.
        if (nestTimer) nestedHandled = OnWndMsg(WM_TIMER, 9, 0, nullptr);
        if (startPassesOn) Default();
    }
    afx_msg void OnRange(UINT id) { calls.push_back("range " + std::to_string(id)); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestDlg, CBaseDlg)
ON_WM_TIMER()
ON_WM_SYSCOMMAND()
ON_WM_QUERYDRAGICON()
ON_WM_DEVICECHANGE()
ON_MESSAGE(WM_PRIVATE, OnPrivate)
ON_BN_CLICKED(IDC_START, OnStart)
ON_COMMAND_RANGE(2000, 2009, OnRange)
END_MESSAGE_MAP()

TEST(MessageMapTest, DispatchesToHandlers) {
    CTestDlg dlg;
    LRESULT result = -1;
    const struct {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool handled;
        const char* call;  // nullptr: no handler ran
    } cases[] = {
        // The derived map wins over the base map for the same control.
        {WM_COMMAND, MAKELONG(IDC_START, BN_CLICKED), 0, true, "derived start"},
        // The base map still serves what the derived one does not list.
        {WM_COMMAND, MAKELONG(IDC_QUICK, BN_CLICKED), 0, true, "base quick"},
        // IDCANCEL reaches the virtual OnCancel through the dialog's own map.
        {WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), 0, true, "cancel"},
        {WM_COMMAND, MAKELONG(2005, 0), 0, true, "range 2005"},
        {WM_COMMAND, MAKELONG(2010, 0), 0, false, nullptr},
        // Another notification code from the same control is not a click.
        {WM_COMMAND, MAKELONG(IDC_QUICK, 5), 0, false, nullptr},
        {WM_TIMER, 2, 0, true, "timer 2"},
        {WM_SYSCOMMAND, 0x13, 0, true, "about"},
        // Handlers that hand the message on leave it to the default handling.
        {WM_SYSCOMMAND, SC_CLOSE, 0, false, nullptr},
        {WM_DEVICECHANGE, 7, 0, false, "device 7"},
        {WM_PAINT, 0, 0, false, nullptr},
    };
    for (const auto& c : cases) {
        dlg.calls.clear();
        EXPECT_EQ(bool(dlg.OnWndMsg(c.message, c.wParam, c.lParam, &result)), c.handled)
            << std::hex << c.message << " " << c.wParam;
        if (c.call) {
            ASSERT_EQ(dlg.calls.size(), 1u) << c.call;
            EXPECT_EQ(dlg.calls[0], c.call);
        } else {
            EXPECT_TRUE(dlg.calls.empty()) << dlg.calls[0];
        }
    }

    EXPECT_TRUE(dlg.OnWndMsg(WM_PRIVATE, 1, 2, &result));
    EXPECT_EQ(result, 0x5EED0003);
    EXPECT_TRUE(dlg.OnWndMsg(WM_QUERYDRAGICON, 0, 0, &result));
    EXPECT_EQ(result, 0x1234);
}

// Default() applies to the message whose handler called it, not to an outer
// one that was being handled when a nested one arrived, nor the other way.
TEST(MessageMapTest, DefaultIsPerMessage) {
    const WPARAM start = MAKELONG(IDC_START, BN_CLICKED);
    const struct {
        bool innerPasses;
        bool outerPasses;
    } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        CTestDlg dlg;
        dlg.nestTimer = true;
        dlg.passTimerOn = c.innerPasses;
        dlg.startPassesOn = c.outerPasses;
        EXPECT_EQ(bool(dlg.OnWndMsg(WM_COMMAND, start, 0, nullptr)), !c.outerPasses);
        EXPECT_EQ(dlg.nestedHandled, c.innerPasses ? 0 : 1);
        EXPECT_EQ(dlg.calls, (std::vector<std::string>{"derived start", "timer 9"}));
    }
}

}  // namespace
