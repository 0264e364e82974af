// The dialog keys across a sheet whose current page is a child dialog, as
// a drawing front end hands them in: Tab and Shift+Tab walk the page's tab
// stops together with the sheet's buttons (a hidden page's not at all),
// arrows move within the page's radio group, Enter is the sheet's default
// button and Alt+letter reaches the page's mnemonics.
#include <vector>

#include "pages/pages_resource.h"
#include "platform/user32/window_fixture.h"

namespace winport::testing {
namespace {

INT_PTR CALLBACK SheetProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrA(dlg, DWLP_USER, lParam);
        return TRUE;
    }
    auto* commands = reinterpret_cast<std::vector<int>*>(GetWindowLongPtrA(dlg, DWLP_USER));
    if (msg == WM_COMMAND && commands) {
        commands->push_back(LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK PageProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

class PagesTest : public WindowTest {
protected:
    void SetUp() override {
        m_sheet = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_SHEET), nullptr, SheetProc,
                                     reinterpret_cast<LPARAM>(&m_commands));
        ASSERT_NE(m_sheet, nullptr);
        m_page = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_PAGE), m_sheet, PageProc, 0);
        m_other = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_OTHER_PAGE), m_sheet, PageProc, 0);
        ASSERT_NE(m_page, nullptr);
        ASSERT_NE(m_other, nullptr);
        m_next = Button("Next >", IDC_NEXT, BS_DEFPUSHBUTTON, 90);
        m_cancel = Button("Cancel", IDCANCEL, BS_PUSHBUTTON, 140);
        CheckRadioButton(m_page, IDC_ALPHA, IDC_BETA, IDC_ALPHA);
        ShowWindow(m_sheet, SW_SHOW);
        SetFocus(m_next);
    }
    HWND Button(const char* text, int id, DWORD style, int x) {
        return CreateWindowExA(0, "Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, 150,
                               45, 20, m_sheet, reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
    }
    void Keys(std::vector<std::pair<UINT, UINT>> keys) {
        for (auto [message, vk] : keys) ASSERT_TRUE(PostUserKey(m_sheet, message, vk));
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessageA(m_sheet, &msg)) DispatchMessageA(&msg);
    }
    void Press(UINT vk) { Keys({{WM_KEYDOWN, vk}, {WM_KEYUP, vk}}); }
    void ShiftTab() { Keys({{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, VK_TAB}, {WM_KEYUP, VK_TAB}, {WM_KEYUP, VK_SHIFT}}); }
    // The ids the focus visits from Next on, count presses of Tab (or Shift+Tab).
    std::vector<int> Walk(bool back, int count = 5) {
        SetFocus(m_next);
        std::vector<int> ids;
        for (int i = 0; i < count; ++i) {
            back ? ShiftTab() : Press(VK_TAB);
            ids.push_back(GetDlgCtrlID(GetFocus()));
        }
        return ids;
    }
    HWND Item(int id) { return GetDlgItem(m_page, id); }

    std::vector<int> m_commands;
    HWND m_sheet = nullptr, m_page = nullptr, m_other = nullptr, m_next = nullptr, m_cancel = nullptr;
};

TEST_F(PagesTest, TabWalksTheVisiblePageWithTheSheetsButtons) {
    EXPECT_TRUE(GetWindowLongPtrA(m_page, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) << "a DS_CONTROL dialog";
    ASSERT_EQ(GetWindow(m_sheet, GW_CHILD), m_page);
    EXPECT_EQ(Walk(false), (std::vector<int>{IDCANCEL, IDC_ALPHA, IDC_LOG, IDC_NEXT, IDCANCEL}));
    EXPECT_EQ(Walk(true), (std::vector<int>{IDC_LOG, IDC_ALPHA, IDCANCEL, IDC_NEXT, IDC_LOG}));
    // The page changed: the old one hidden, the other shown; only its box is walked.
    ShowWindow(m_page, SW_HIDE);
    ShowWindow(m_other, SW_SHOW);
    EXPECT_EQ(Walk(false, 3), (std::vector<int>{IDCANCEL, IDC_HIDDEN_BOX, IDC_NEXT}));
    // Destroyed, its controls are gone from the walk too; a disabled page is passed over.
    DestroyWindow(m_page);
    EnableWindow(m_other, FALSE);
    EXPECT_EQ(Walk(false, 2), (std::vector<int>{IDCANCEL, IDC_NEXT}));
}

TEST_F(PagesTest, ArrowsEnterAndMnemonicsWorkInThePage) {
    SetFocus(Item(IDC_ALPHA));
    Press(VK_DOWN);
    EXPECT_EQ(GetFocus(), Item(IDC_BETA));
    EXPECT_EQ(IsDlgButtonChecked(m_page, IDC_BETA), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(m_page, IDC_ALPHA), BST_UNCHECKED);
    Press(VK_DOWN);
    EXPECT_EQ(GetFocus(), Item(IDC_ALPHA)) << "the group ends before the check box";
    // Enter on a page's radio button is the sheet's default button.
    m_commands.clear();
    Press(VK_RETURN);
    EXPECT_EQ(m_commands, std::vector<int>{IDC_NEXT});
    // Alt+L presses the page's check box; Alt+N (the static's) takes the
    // focus on to the radio group's tab stop, its chosen button.
    SetFocus(m_next);
    Keys({{WM_SYSCHAR, 'l'}});
    EXPECT_EQ(IsDlgButtonChecked(m_page, IDC_LOG), BST_CHECKED);
    EXPECT_EQ(GetFocus(), Item(IDC_LOG));
    CheckRadioButton(m_page, IDC_ALPHA, IDC_BETA, IDC_BETA);
    Keys({{WM_SYSCHAR, 'n'}});
    EXPECT_EQ(GetFocus(), Item(IDC_BETA));
    EXPECT_EQ(IsDlgButtonChecked(m_page, IDC_BETA), BST_CHECKED);
    // A hidden page's mnemonic is not there to press.
    m_frontend.Clear();
    Keys({{WM_SYSCHAR, 'h'}});
    EXPECT_EQ(IsDlgButtonChecked(m_other, IDC_HIDDEN_BOX), BST_UNCHECKED);
    EXPECT_EQ(m_frontend.Beeps().size(), 1u);
}

}  // namespace
}  // namespace winport::testing
