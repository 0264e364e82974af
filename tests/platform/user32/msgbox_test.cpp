// Message boxes are dialogs like any other: read and answered from another
// thread by their controls, or from a script through the headless front end.
#include <thread>
#include <vector>

#include "window_fixture.h"

namespace winport::testing {
namespace {

std::string Text(HWND dialog, int id) {
    char buffer[256];
    GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
    return buffer;
}

HWND WaitForMessageBox(const char* caption) {
    HWND box = nullptr;
    WaitFor([&] {
        box = FindWindowA("#32770", caption);
        return box && IsWindowVisible(box);
    });
    return box;
}

using MessageBoxTest = WindowTest;

TEST_F(MessageBoxTest, ReadAndAnsweredFromAnotherThread) {
    struct Case {
        UINT type;
        std::vector<int> buttons;
        std::vector<std::string> captions;
        // What the user does: a key first (0 for none), then a click (0 for none).
        int key;
        int click;
        int result;
        std::vector<UINT> beeps;
    } cases[] = {
        {MB_OK | MB_ICONINFORMATION, {IDOK}, {"OK"}, 0, IDOK, IDOK, {MB_ICONINFORMATION}},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, {"OK", "Cancel"}, 0, IDCANCEL, IDCANCEL, {}},
        {MB_OK, {IDOK}, {"OK"}, VK_ESCAPE, 0, IDOK, {}},
        {MB_OKCANCEL | MB_DEFBUTTON2,
         {IDOK, IDCANCEL},
         {"OK", "Cancel"},
         VK_RETURN,
         0,
         IDCANCEL,
         {}},
        // Escape is no answer to Abort/Retry/Ignore.
        {MB_ABORTRETRYIGNORE | MB_ICONWARNING,
         {IDABORT, IDRETRY, IDIGNORE},
         {"&Abort", "&Retry", "&Ignore"},
         VK_ESCAPE,
         IDRETRY,
         IDRETRY,
         {MB_ICONWARNING}},
    };
    HWND owner = CreateWindowExA(0, "#32770", "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                 nullptr, nullptr, nullptr);
    for (const Case& c : cases) {
        m_frontend.Clear();
        std::thread user([&] {
            HWND box = WaitForMessageBox("Question");
            ASSERT_TRUE(box);
            EXPECT_EQ(Text(box, 0xFFFF), "Line one\nline two");
            WindowInfo info;
            ASSERT_TRUE(QueryWindow(box, info));
            EXPECT_TRUE(info.messageBox);
            EXPECT_EQ(GetWindow(box, GW_OWNER), owner);
            EXPECT_FALSE(IsWindowEnabled(owner));
            for (size_t i = 0; i < c.buttons.size(); ++i)
                EXPECT_EQ(Text(box, c.buttons[i]), c.captions[i]);
            if (c.key) {
                PressKey(box, c.key == VK_ESCAPE ? UserKey::Escape : UserKey::Enter);
                if (c.click) {
                    // The key was handled and changed nothing: the box is still up.
                    WaitFor([&] { return false; }, 30);
                    EXPECT_TRUE(IsWindow(box));
                }
            }
            if (c.click) ClickControl(GetDlgItem(box, c.click));
        });
        int r = MessageBoxA(owner, "Line one\nline two", "Question", c.type);
        user.join();
        EXPECT_EQ(r, c.result) << std::hex << c.type;
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_EQ(FindWindowA("#32770", "Question"), nullptr);
        EXPECT_EQ(m_frontend.Beeps(), c.beeps) << std::hex << c.type;
    }
}

TEST_F(MessageBoxTest, ScriptedAnswersThroughTheHeadlessFrontEnd) {
    m_frontend.AnswerMessageBoxes({IDCANCEL, IDIGNORE});
    EXPECT_EQ(MessageBoxA(nullptr, "Continue?", "Title", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "Damaged", nullptr, MB_ABORTRETRYIGNORE), IDIGNORE);
    auto boxes = m_frontend.MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Continue?");
    EXPECT_EQ(boxes[0].caption, "Title");
    EXPECT_EQ(boxes[0].buttons, (std::vector<int>{IDOK, IDCANCEL}));
    EXPECT_EQ(boxes[1].caption, "Error");  // the system's caption when none is given
}

class ChineseMessageBoxTest : public WindowTest {
protected:
    static MachineOptions Simplified() {
        MachineOptions o;
        o.language = 2052;
        return o;
    }
    ChineseMessageBoxTest() : WindowTest(Simplified()) {}
};

TEST_F(ChineseMessageBoxTest, ButtonCaptionsFollowTheMachinesLanguage) {
    std::vector<std::string> captions;
    std::thread user([&] {
        HWND box = WaitForMessageBox("磁盘");
        ASSERT_TRUE(box);
        for (int id : {IDABORT, IDRETRY, IDIGNORE}) captions.push_back(Text(box, id));
        ClickControl(GetDlgItem(box, IDABORT));
    });
    EXPECT_EQ(MessageBoxA(nullptr, "损坏", "磁盘", MB_ABORTRETRYIGNORE), IDABORT);
    user.join();
    EXPECT_EQ(captions, (std::vector<std::string>{"终止(&A)", "重试(&R)", "忽略(&I)"}));
}

}  // namespace
}  // namespace winport::testing
