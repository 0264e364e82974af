// CWinApp: the program entry's sequence, the application's names, and
// message boxes through the application.
#include <gtest/gtest.h>

#include <afxwin.h>

#include <string>

#include "dialog_resource.h"
#include "support/temp_machine.h"
#include "winport/frontend.h"

namespace {

class CTestApp : public CWinApp {
public:
    BOOL InitInstance() override {
        initCalls++;
        cmdLine = m_lpCmdLine;
        CDialog dlg(UINT(IDD_TEST));
        m_pMainWnd = &dlg;
        answer = AfxMessageBox("No device found.");
        return FALSE;  // no message loop: the program ends
    }
    int ExitInstance() override { return 42; }

    int initCalls = 0;
    std::string cmdLine;
    int answer = 0;
};

TEST(CWinAppTest, EntryRunsInitInstanceAndEnds) {
    winport::testing::TempMachine machine;
    winport::HeadlessFrontend headless;
    winport::SetFrontend(&headless);
    headless.AnswerMessageBoxes({IDOK});
    {
        CTestApp app;
        EXPECT_EQ(AfxGetApp(), &app);
        char cmdLine[] = "/S extra";
        EXPECT_EQ(AfxWinMain(GetModuleHandleA(NULL), NULL, cmdLine, SW_SHOWNORMAL), 42);
        EXPECT_EQ(app.initCalls, 1);
        EXPECT_EQ(app.cmdLine, "/S extra");
        EXPECT_EQ(app.answer, IDOK);
        // The dialog object is gone: the application does not keep pointing at it.
        EXPECT_EQ(app.m_pMainWnd, nullptr);
        EXPECT_EQ(AfxGetMainWnd(), nullptr);
        // The name is the string table's application title.
        EXPECT_STREQ(AfxGetAppName(), "Test Application");

        const auto boxes = headless.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Test Application");
        EXPECT_EQ(boxes[0].text, "No device found.");
        // Without an icon of its own an OK box gets the exclamation mark.
        EXPECT_EQ(boxes[0].type & MB_ICONMASK, UINT(MB_ICONEXCLAMATION));
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
    winport::SetFrontend(nullptr);
}

// Strings come from the machine's language, however long they are.
TEST(CStringResourceTest, LoadsInTheMachineLanguage) {
    const struct {
        uint16_t language;
        const char* title;
        const char* count;
    } cases[] = {
        {1033, "Class Library Test", "3 blocks, bad"},
        {2052, "\xE7\xB1\xBB\xE5\xBA\x93\xE6\xB5\x8B\xE8\xAF\x95",
         "3 \xE5\x9D\x97\xEF\xBC\x8C"
         "bad"},
        {1028, "Class Library Test", "3 blocks, bad"},  // no such table: English
    };
    for (const auto& c : cases) {
        winport::MachineOptions options;
        options.language = c.language;
        winport::testing::TempMachine machine(options);
        CString s;
        EXPECT_TRUE(s.LoadString(IDS_TITLE));
        EXPECT_STREQ(s, c.title) << c.language;
        EXPECT_STREQ(CString(MAKEINTRESOURCEA(IDS_TITLE)), c.title);
        s.Format(UINT(IDS_COUNT), 3, "bad");
        EXPECT_STREQ(s, c.count);

        ASSERT_TRUE(s.LoadString(IDS_LONG));
        EXPECT_EQ(s.GetLength(), 493);  // longer than the first buffer tried
        EXPECT_EQ(s.Right(8), CString("word059."));

        s = "stale";
        EXPECT_FALSE(s.LoadString(4711));
        EXPECT_TRUE(s.IsEmpty());
    }
}

}  // namespace
