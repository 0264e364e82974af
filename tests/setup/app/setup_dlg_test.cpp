// The setup dialog in this process on the headless front end with a manual
// clock: its start-up (the switch, the version check, the instruction
// message, silent mode), its controls and about box, and the procedures'
// status texts and every bar position on each Windows version.
#include <gtest/gtest.h>

#include "setup_dlg_fixture.h"
#include "winport/ini.h"

namespace setup::testing {
namespace {

// What counts is a slash directly followed by s or S, wherever it stands: "/silent" matches on its
// first letter, "/ s" fails on the space and "-s" has no slash.
TEST(CommandLine, SlashSAnywhereInAnyCaseIsSilent) {
    const struct {
        const char* line;
        bool silent;
    } cases[] = {
        {"setup /S", true},
        {"setup /s", true},
        {"\"C:\\a b\\setup.exe\" /silent", true},
        {"setup", false},
        {"setup -s", false},
        {"setup / s", false},
        {"Z:\\tools\\sub/setup", true},  // the path counts too
    };
    // CommandLineAsksSilent gives a BOOL, so it is compared with FALSE first; any non-zero value
    // then counts as true.
    for (const auto& c : cases)
        EXPECT_EQ(CommandLineAsksSilent(c.line) != FALSE, c.silent) << c.line;
}

TEST_F(SetupDlgTest, StartUpShowsTheInstructionAndTheDialogWithInstallChosen) {
    MakeDialogMachine("98se");
    CTestSetupDlg dlg;
    dlg.script = [&](CTestSetupDlg& d) {
        EXPECT_EQ(d.m_nSetupOsKind, SETUP_OS_WIN98);
        EXPECT_STREQ(d.m_config.WindowsDir, "C:\\WINDOWS");
        // The fixture filled its own config from the scratch current directory, so equality here
        // means the dialog took the same folder as its source.
        EXPECT_STREQ(d.m_config.SourceDir, config.SourceDir);
        EXPECT_TRUE(d.m_bInstallMode);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_INSTALL), BST_CHECKED);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_UNINSTALL), BST_UNCHECKED);
        CString caption;
        d.GetWindowText(caption);
        EXPECT_EQ(std::string(caption), "USB Disk/Card Reader Driver Install/Uninstall Utility");
        const struct {
            int id;
            const char* text;
        } controls[] = {{IDCANCEL, "Exit"},
                        {IDC_START, "Start"},
                        {IDC_INSTALL, "Install or update driver"},
                        {IDC_UNINSTALL, "Uninstall and delete related driver files"},
                        {IDC_STATUS_TEXT, ""}};
        for (const auto& c : controls) {
            EXPECT_EQ(d.Text(c.id), c.text) << c.id;
            EXPECT_TRUE(d.IsOn(c.id)) << c.id;
        }
        EXPECT_EQ(d.Bar(), 0);
        d.Exit();
    };
    Run(dlg);
    // Read after Run has returned. The count must be one before boxes[0] is touched, and it also
    // shows that start-up raised no second box.
    const auto boxes = m_headless.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Install/Uninstall Instruction");
    EXPECT_EQ(boxes[0].type, UINT(MB_OKCANCEL | MB_ICONINFORMATION));
    EXPECT_EQ(boxes[0].text,
              "This program will install/uninstall  \"USB Disk/Card-reader\"  driver for you under "
              "Windows 98.\n"
              "For Windows ME/2000/XP, it is recommended that you do not install this driver\n"
              "unless your  \"USB Disk/Card-reader\"  does not work properly with Windows provided "
              "driver.\n\n"
              "It is also recommended that you close all other programs before you proceed;\n"
              "Especially the Device Manager, Add New Hardware dialogs;\n"
              "and also open files, folders and running programs on your USB disk.\n\n"
              "Press OK to continue.");
}

// The oem.ini file has to be in the source folder before the dialog runs. The description is
// looked for at both places where the instruction names the device, with the double spaces around
// the quotes as part of the expected text.
TEST_F(SetupDlgTest, TheInstructionNamesTheOemDescription) {
    MakeDialogMachine("xp");
    WriteSource("oem.ini", "[OEM]\nSETUPDEVICEDESC=Acme Reader\n");
    CTestSetupDlg dlg;
    dlg.script = [](CTestSetupDlg& d) { d.Exit(); };
    Run(dlg);
    ASSERT_EQ(m_headless.MessageBoxes().size(), 1u);
    EXPECT_NE(m_headless.MessageBoxes()[0].text.find("uninstall  \"Acme Reader\"  driver"),
              std::string::npos);
    EXPECT_NE(m_headless.MessageBoxes()[0].text.find("your  \"Acme Reader\"  does"),
              std::string::npos);
}

// Run is not used here because it puts IDOK in front of the answers. The folder listings are taken
// before the dialog exists, so they can be compared with the same folders afterwards.
TEST_F(SetupDlgTest, CancelOnTheInstructionEndsTheProgramChangingNothing) {
    MakeDialogMachine("xp");
    const Strings inf = List(Win("\\INF")), drivers = List(Win("\\SYSTEM32\\DRIVERS"));
    CTestSetupDlg dlg;
    m_headless.AnswerMessageBoxes({IDCANCEL});
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // The bar is already subclassed when the base initialisation runs, so a position set before
    // the cancel would show up in bars.
    EXPECT_TRUE(dlg.statuses.empty());
    EXPECT_TRUE(dlg.bars.empty());
    EXPECT_EQ(m_headless.MessageBoxes().size(), 1u);
    EXPECT_EQ(List(Win("\\INF")), inf);
    EXPECT_EQ(List(Win("\\SYSTEM32\\DRIVERS")), drivers);
}

// DetectSetupOsKind is called on a dialog that has no window, so no message box needs an answer.
// The rows with their own numbers start from the xp profile: {5, 2} becomes version "5.2.3790" and
// must give SETUP_OS_NONE, although plain xp gives SETUP_OS_WINXP.
TEST_F(SetupDlgTest, VersionsOutsideTheFourLeaveTheKindUnset) {
    const struct {
        const char* os;
        int major, minor;  // 0: as the profile has it
        BYTE kind;
    } cases[] = {
        {"98", 0, 0, SETUP_OS_WIN98}, {"98se", 0, 0, SETUP_OS_WIN98},
        {"me", 0, 0, SETUP_OS_WINME}, {"2000", 0, 0, SETUP_OS_WIN2000},
        {"xp", 0, 0, SETUP_OS_WINXP}, {"95", 0, 0, SETUP_OS_NONE},
        {"nt4", 0, 0, SETUP_OS_NONE}, {"xp", 5, 2, SETUP_OS_NONE},
        {"xp", 6, 1, SETUP_OS_NONE},
    };
    for (const auto& c : cases) {
        MakeDialogMachine(c.os);
        // Must stand between the two calls around it: it edits the machine.ini of the machine just
        // made and selects that machine again, so that the detection meets the new version.
        if (c.major) SetVersion(c.major, c.minor);
        CTestSetupDlg dlg;
        dlg.DetectSetupOsKind();
        EXPECT_EQ(dlg.m_nSetupOsKind, c.kind) << c.os << " " << c.major << "." << c.minor;
    }
}

TEST_F(SetupDlgTest, TheSystemMenuOpensTheAboutBox) {
    MakeDialogMachine("98se");
    CTestSetupDlg dlg;
    std::string aboutText;
    dlg.script = [&](CTestSetupDlg& d) {
        // FALSE asks for the window's own copy of the menu with the added item in it; TRUE would
        // put the default menu back.
        CMenu* pMenu = d.GetSystemMenu(FALSE);
        ASSERT_NE(pMenu, nullptr);
        const int nItems = pMenu->GetMenuItemCount();
        // Keeps nItems - 1 a valid position for the two lookups below.
        ASSERT_GE(nItems, 2);
        EXPECT_EQ(pMenu->GetMenuItemID(nItems - 1), UINT(IDM_ABOUTBOX));
        CString label;
        pMenu->GetMenuString(nItems - 1, label, MF_BYPOSITION);
        EXPECT_EQ(std::string(label), "&About uninstall...");
        // The about box is modal: it is read from a message handled inside its loop.
        d.onProbe = [&] {
            HWND about = FindWindowA("#32770", "About This Program");
            // With no box on the screen aboutText stays empty, and the comparison after Run fails.
            if (!about) return;
            char text[128] = {};
            GetDlgItemTextA(about, IDC_ABOUT_TEXT, text, sizeof text);
            aboutText = text;
            EXPECT_NE(GetDlgItem(about, IDOK), nullptr);
            // Closes the box from inside its own loop; until then the WM_SYSCOMMAND call below
            // does not return.
            SendMessageA(about, WM_COMMAND, IDOK, 0);
        };
        // The probe is posted before the box opens because the next call blocks. It waits in the
        // queue until the about box's loop takes it, and onProbe then reads the text and presses
        // OK.
        d.PostMessage(WM_PROBE);
        d.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        d.Exit();
    };
    Run(dlg);
    EXPECT_EQ(aboutText, "USB Mass Storage Device Driver\nSetup Program  Version 1.01");
}

// The pump takes one waiting message per 10 ms of machine time, for the
// whole milliseconds given in tens.
TEST_F(SetupDlgTest, ThePumpHandlesOneMessagePerTenMilliseconds) {
    // No time passes on the manual clock by itself, so the elapsed values are exact. For 25 ms
    // there are two whole tens: two of the five probes are handled and the clock moves 20 ms. For
    // 200 ms there are twenty turns but only three probes, and the clock still moves the full 200.
    MakeDialogMachine("98se");
    CTestSetupDlg dlg;
    dlg.script = [&](CTestSetupDlg& d) {
        int nProbes = 0;
        d.onProbe = [&] { ++nProbes; };
        const struct {
            DWORD ms;
            int posted, handled;
            uint64_t elapsed;
        } cases[] = {{9, 2, 0, 0}, {25, 5, 2, 20}, {200, 3, 3, 200}, {0, 1, 0, 0}};
        for (const auto& c : cases) {
            // Earlier cases leave probes behind, three of them after the 25 ms case. They are
            // drained before the counter is reset, or they would be counted in the next case.
            d.PumpWaitingMessages();
            nProbes = 0;
            for (int i = 0; i < c.posted; ++i) d.PostMessage(WM_PROBE);
            const uint64_t start = m_clock.NowMs();
            d.PumpMessages(c.ms);
            EXPECT_EQ(nProbes, c.handled) << c.ms;
            EXPECT_EQ(m_clock.NowMs() - start, c.elapsed) << c.ms;
        }
        // The last case leaves one probe in the queue, and the callback refers to the local
        // nProbes. Clearing it keeps a late probe from touching a variable that is gone.
        d.onProbe = nullptr;
        d.Exit();
    };
    Run(dlg);
}

// Install is chosen at start-up, so Uninstall is clicked first and both clicks change the choice.
// The bar and the status are filled before each click; otherwise the empty values checked
// afterwards would prove nothing.
TEST_F(SetupDlgTest, EitherRadioButtonClearsTheBarAndTheStatusAndChoosesTheProcedure) {
    MakeDialogMachine("98se");
    CTestSetupDlg dlg;
    dlg.script = [&](CTestSetupDlg& d) {
        for (int nID : {IDC_UNINSTALL, IDC_INSTALL}) {
            d.SetProgress(60);
            d.SetStatus("done");
            d.Click(nID);
            // Both sides are plain truth values: the mode must be on after the Install click and
            // off after the Uninstall click.
            EXPECT_EQ(d.m_bInstallMode != FALSE, nID == IDC_INSTALL);
            EXPECT_EQ(d.Bar(), 0) << nID;
            EXPECT_EQ(d.Text(IDC_STATUS_TEXT), "") << nID;
            EXPECT_EQ(d.IsDlgButtonChecked(nID), BST_CHECKED) << nID;
        }
        d.Exit();
    };
    Run(dlg);
}

TEST_F(SetupDlgTest, MinimisedTheWindowShowsTheProgramsIconCentred) {
    MakeDialogMachine("xp");
    CTestSetupDlg dlg;
    dlg.script = [&](CTestSetupDlg& d) {
        // Without this check the comparisons below could pass with null on both sides.
        ASSERT_NE(d.m_hIcon, nullptr);
        EXPECT_EQ(d.GetIcon(TRUE), d.m_hIcon);
        EXPECT_EQ(d.GetIcon(FALSE), d.m_hIcon);
        // Windows sends this message when a minimised window is dragged and needs an icon to show.
        EXPECT_EQ(reinterpret_cast<HICON>(d.SendMessage(WM_QUERYDRAGICON)), d.m_hIcon);
        d.ShowWindow(SW_MINIMIZE);
        d.UpdateWindow();
        // UpdateWindow asks for the painting at once and the pump handles what is still queued.
        // Together they must draw the icon exactly once.
        d.PumpWaitingMessages();
        const auto icons = m_headless.IconsDrawn();
        ASSERT_EQ(icons.size(), 1u);
        EXPECT_EQ(icons[0].icon, d.m_hIcon);
        CRect rect;
        d.GetClientRect(&rect);
        // The client area is measured after minimising. The added 1 rounds an odd remainder up: a
        // width of 101 with a 32-pixel icon gives (101 - 32 + 1) / 2 = 35, not 34.
        EXPECT_EQ(icons[0].x, (rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2);
        EXPECT_EQ(icons[0].y, (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2);
        d.Exit();
    };
    Run(dlg);
}

}  // namespace
}  // namespace setup::testing
