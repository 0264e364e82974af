// The dialog manager's keys beyond Enter, Escape and Tab, as a drawing front
// end hands them in: Shift+Tab, arrows within a radio group, Alt+letter
// mnemonics, and the key state a program reads meanwhile.
#include <vector>

#include "window_fixture.h"
#include "window_sample.h"

namespace winport::testing {
namespace {

struct Seen {
    std::vector<int> commands;
    std::vector<bool> shiftHeld;  // GetKeyState(VK_SHIFT) at each command
};

INT_PTR CALLBACK Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrA(dlg, DWLP_USER, lParam);
        return TRUE;
    }
    auto* seen = reinterpret_cast<Seen*>(GetWindowLongPtrA(dlg, DWLP_USER));
    if (msg == WM_COMMAND && seen) {
        seen->commands.push_back(LOWORD(wParam));
        seen->shiftHeld.push_back(GetKeyState(VK_SHIFT) < 0);
        return TRUE;
    }
    return FALSE;
}

class KeyboardTest : public WindowTest {
protected:
    void SetUp() override {
        m_dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN), nullptr, Proc,
                                   reinterpret_cast<LPARAM>(&m_seen));
        ASSERT_NE(m_dlg, nullptr);
    }
    // Keys as a front end posts them, handled by the dialog manager.
    void Keys(std::vector<std::pair<UINT, UINT>> keys) {
        for (auto [message, vk] : keys) ASSERT_TRUE(PostUserKey(m_dlg, message, vk));
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessageA(m_dlg, &msg)) DispatchMessageA(&msg);
    }
    void Press(UINT vk) { Keys({{WM_KEYDOWN, vk}, {WM_KEYUP, vk}}); }
    HWND Item(int id) { return GetDlgItem(m_dlg, id); }

    HWND m_dlg = nullptr;
    Seen m_seen;
};

TEST_F(KeyboardTest, ShiftTabGoesBackAlongTheTabStopsAndTheShiftIsLetGo) {
    SetFocus(Item(IDC_START));
    Keys({{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, VK_TAB}, {WM_KEYUP, VK_TAB}, {WM_KEYUP, VK_SHIFT}});
    EXPECT_EQ(GetFocus(), Item(IDCANCEL));
    EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), Item(IDC_START)) << "Tab without Shift goes forward again";
    // The state a program reads is that of the input it has taken so far.
    Keys({{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, VK_SPACE}, {WM_KEYUP, VK_SPACE}});
    ASSERT_EQ(m_seen.commands, std::vector<int>{IDC_START});
    EXPECT_EQ(m_seen.shiftHeld, std::vector<bool>{true});
    Keys({{WM_KEYUP, VK_SHIFT}});
    EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
}

TEST_F(KeyboardTest, ArrowsMoveTheFocusAndTheChoiceWithinTheRadioGroup) {
    CheckRadioButton(m_dlg, IDC_QUICK, IDC_FULL, IDC_QUICK);
    SetFocus(Item(IDC_QUICK));
    Press(VK_DOWN);
    EXPECT_EQ(GetFocus(), Item(IDC_FULL));
    EXPECT_EQ(IsDlgButtonChecked(m_dlg, IDC_FULL), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(m_dlg, IDC_QUICK), BST_UNCHECKED);
    Press(VK_UP);
    EXPECT_EQ(GetFocus(), Item(IDC_QUICK));
    EXPECT_EQ(IsDlgButtonChecked(m_dlg, IDC_QUICK), BST_CHECKED);
    // Each move reached the dialog as the radio button's click.
    EXPECT_EQ(m_seen.commands, (std::vector<int>{IDC_FULL, IDC_QUICK}));
}

TEST_F(KeyboardTest, AltLetterPressesTheControlWithThatMnemonic) {
    SetDlgItemTextA(m_dlg, IDC_USB_ZIP, "Startup as an USB &ZIP");
    SetDlgItemTextA(m_dlg, IDC_START, "&Start");
    SetFocus(Item(IDCANCEL));
    Keys({{WM_SYSCHAR, 'z'}});
    EXPECT_EQ(IsDlgButtonChecked(m_dlg, IDC_USB_ZIP), BST_CHECKED);
    EXPECT_EQ(GetFocus(), Item(IDC_USB_ZIP)) << "a check box takes the focus";
    Keys({{WM_SYSCHAR, 's'}});
    EXPECT_EQ(m_seen.commands, (std::vector<int>{IDC_USB_ZIP, IDC_START}));
    // A letter no control has beeps; one of a disabled control too.
    m_frontend.Clear();
    Keys({{WM_SYSCHAR, 'q'}});
    EnableWindow(Item(IDC_START), FALSE);
    Keys({{WM_SYSCHAR, 's'}});
    EXPECT_EQ(m_frontend.Beeps().size(), 2u);
    EXPECT_EQ(m_seen.commands.size(), 2u);
}

TEST_F(KeyboardTest, TabIntoTheRadioGroupLandsOnTheCheckedButton) {
    // The template's radio buttons carry no WS_TABSTOP: checking one makes it
    // the group's tab stop, and the choice moved by a click or an arrow takes
    // the tab stop along.
    auto tabOrder = [&] {
        std::vector<int> visited;
        SetFocus(Item(IDCANCEL));
        for (int i = 0; i < 4; ++i) {
            Press(VK_TAB);
            visited.push_back(GetDlgCtrlID(GetFocus()));
        }
        return visited;
    };
    EXPECT_EQ(tabOrder(), (std::vector<int>{IDC_START, IDC_USB_ZIP, IDCANCEL, IDC_START}))
        << "no choice yet: the group is passed over";
    CheckRadioButton(m_dlg, IDC_QUICK, IDC_FULL, IDC_FULL);
    EXPECT_EQ(tabOrder(), (std::vector<int>{IDC_START, IDC_FULL, IDC_USB_ZIP, IDCANCEL}));
    SetFocus(Item(IDC_FULL));
    Press(VK_UP);  // the choice back to Quick
    ASSERT_EQ(IsDlgButtonChecked(m_dlg, IDC_QUICK), BST_CHECKED);
    EXPECT_EQ(tabOrder(), (std::vector<int>{IDC_START, IDC_QUICK, IDC_USB_ZIP, IDCANCEL}));
    SendMessageA(Item(IDC_FULL), BM_CLICK, 0, 0);
    EXPECT_EQ(tabOrder(), (std::vector<int>{IDC_START, IDC_FULL, IDC_USB_ZIP, IDCANCEL}));
    // Shift+Tab from the box after the group comes back to the choice as well.
    SetFocus(Item(IDC_USB_ZIP));
    Keys({{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, VK_TAB}, {WM_KEYUP, VK_TAB}, {WM_KEYUP, VK_SHIFT}});
    EXPECT_EQ(GetFocus(), Item(IDC_FULL));
}

TEST_F(KeyboardTest, AClosedMessageBoxGivesTheKeyboardBackToTheControlThatHadIt) {
    ShowWindow(m_dlg, SW_SHOW);
    SetFocus(Item(IDC_START));
    m_frontend.AnswerMessageBoxes({IDCANCEL});
    ASSERT_EQ(MessageBoxA(m_dlg, "Continue?", "Window Sample", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(GetFocus(), Item(IDC_START));
    Press(VK_SPACE);
    EXPECT_EQ(m_seen.commands, std::vector<int>{IDC_START}) << "Space presses it again";
}

}  // namespace
}  // namespace winport::testing
