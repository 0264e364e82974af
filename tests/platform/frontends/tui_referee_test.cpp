// The terminal front end judged from outside: the showcase dialog in an
// 80 x 24 tmux window, read with capture-pane and driven with send-keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "referee.h"
#include "session.h"
#include "winport/frontend.h"

namespace kit::testing {
namespace {

// A line feed at the end adds no empty last line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether the character at `at` of a capture with attributes shows in
// reverse video: the SGR sequences before it, in turn, switch it on and off.
bool ReverseAt(const std::string& screen, size_t at) {
    bool reverse = false;
    for (size_t esc = screen.find("\x1b["); esc != std::string::npos && esc < at;
         esc = screen.find("\x1b[", esc + 1)) {
        // The parameters end at the first byte that is neither a digit nor a semicolon. Unless
        // that byte is m, the sequence does something other than set attributes and is passed
        // over.
        size_t m = screen.find_first_not_of("0123456789;", esc + 2);
        if (m == std::string::npos || screen[m] != 'm') continue;
        std::istringstream codes(screen.substr(esc + 2, m - esc - 2));
        std::string code;
        // An empty parameter list gives getline nothing to read, so the loop below would miss this
        // reset.
        if (m == esc + 2) reverse = false;  // ESC [ m resets
        // Codes apply from left to right: 0;7 leaves reverse on, 7;27 leaves it off.
        while (std::getline(codes, code, ';')) {
            if (code == "0" || code == "27") reverse = false;
            if (code == "7") reverse = true;
        }
    }
    return reverse;
}

// Each test talks to a tmux server of its own through the shell. Start() makes a machine and opens
// the window, and must come before the other helpers. Screen() and Keys() then address that
// window, while Exit() reads the file in which the window's shell leaves the program's status.
class TerminalFrontend : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("tmux");
        m_dir = std::string(SHOT_DIR);
        // The process id keeps test processes that run side by side on separate servers, so
        // kill-server in one does not end another's window.
        m_socket = "winport-tui-" + std::to_string(getpid());
        Shell("mkdir -p " + m_dir);
    }
    void TearDown() override { Shell("tmux -L " + m_socket + " kill-server"); }

    // A failed ASSERT in here returns from Start() only, not from the test, so callers follow it
    // with an ASSERT on the first screen.
    void Start(int language, const char* program = SHOWCASE) {
        // Each test its own machine: ctest runs them side by side.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_machine = m_dir + "/tui-machine-" + test + "-" + std::to_string(language);
        m_exit = m_dir + "/tui-exit-" + test + "-" + std::to_string(language);
        // An exit file from an earlier run would make Exit() report an end while the new program
        // is still running.
        Shell("rm -rf " + m_machine + " " + m_exit);
        std::string out;
        ASSERT_EQ(Shell(std::string(MACHINE_TOOL) + " create " + m_machine + " --os 98se --lang " +
                        std::to_string(language), &out), 0) << out;
        // The status is written once the program has ended. The sleep then holds the window open,
        // so that the last screen can still be captured for a failure message.
        const std::string command = "env LANG=C.UTF-8 WINPORT_FRONTEND=tui WINPORT_MACHINE=" +
                                    m_machine + " " + program + "; echo $? > " + m_exit +
                                    "; sleep 60";
        // The single quotes leave $? to the shell inside the window; the outer shell would
        // otherwise fill it in before the program had run.
        ASSERT_EQ(Shell("tmux -L " + m_socket + " new-session -d -x 80 -y 24 '" + command + "'", &out), 0)
            << out;
    }
    std::string Screen(bool attributes = false) {
        std::string out;
        // With -e the capture keeps its escape sequences, which ReverseAt() needs. They can split
        // a word, so searches for plain text go without them.
        Shell("tmux -L " + m_socket + " capture-pane -p " + (attributes ? "-e " : "") + "-t 0", &out);
        return out;
    }
    bool WaitScreen(const std::string& text, int timeoutMs = 10000) {
        return WaitFor([&] { return Screen().find(text) != std::string::npos; }, timeoutMs);
    }
    void Keys(const std::string& keys) {
        std::string out;
        // The keys are not quoted, so the shell splits "Tab Tab Tab" into three arguments and tmux
        // sends three keys.
        ASSERT_EQ(Shell("tmux -L " + m_socket + " send-keys -t 0 " + keys, &out), 0) << out;
    }
    void Keep(const std::string& name) {
        std::ofstream(m_dir + "/" + name + ".txt") << Screen();
    }
    // Empty while the file is missing or has nothing in it yet, which the tests read as "still
    // running".
    std::string Exit() {
        std::ifstream in(m_exit);
        std::string status;
        in >> status;
        return status;
    }

    std::string m_dir, m_socket, m_machine, m_exit;
};

TEST_F(TerminalFrontend, ShowsTheDialogAndRunsAFormatWithTheKeys) {
    Start(1033);
    ASSERT_TRUE(WaitScreen("[<Start>]")) << Screen();
    Keep("tui-1033-ready");
    const std::string screen = Screen();
    for (const char* shown : {"Showcase", "Ready to format the flash disk", "Format type",
                              "(*) Quick format", "( ) Full format", "[x] Verify", "[ ] Log",
                              "[ Disabled ]", "[ Close ]"})
        EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
    // The block bar at 50 is half filled.
    size_t bar = screen.find("[##");
    ASSERT_NE(bar, std::string::npos);
    size_t end = screen.find(']', bar);
    // Only the cells between the brackets count. The tolerance allows for rounding to whole cells:
    // in a bar of 54, for example, 25 to 29 filled ones pass.
    const std::string inside = screen.substr(bar + 1, end - bar - 1);
    const double filled = double(std::count(inside.begin(), inside.end(), '#')) / double(inside.size());
    EXPECT_NEAR(filled, 0.5, 0.05) << inside;
    // The whole dialog fits 80 x 24.
    EXPECT_NE(screen.find("└"), std::string::npos);

    // Arrows move the choice within the radio group.
    Keys("Down");
    EXPECT_TRUE(WaitScreen("(*) Full format")) << Screen();
    Keys("Up");
    EXPECT_TRUE(WaitScreen("(*) Quick format")) << Screen();
    // Tab over the check boxes to Start, shown in reverse video; Shift+Tab goes back.
    auto reversed = [&](const std::string& text) {
        // The position and the attributes come from the same capture; a redraw between two
        // captures could shift the text.
        return WaitFor([&] {
            std::string s = Screen(true);
            size_t at = s.find(text);
            return at != std::string::npos && ReverseAt(s, at);
        }, 10000);
    };
    {
        // Without this check, a Start button drawn in reverse all the time would pass the focus
        // test below.
        std::string s = Screen(true);
        EXPECT_FALSE(ReverseAt(s, s.find("[<"))) << "Start has no focus yet\n" << s;
    }
    Keys("Tab Tab Tab");
    EXPECT_TRUE(reversed("[<")) << Screen(true);
    Keys("BTab");
    EXPECT_TRUE(reversed("og")) << Screen(true);  // after the underlined L of Log
    // Alt+L is Log's mnemonic: it checks the box.
    Keys("M-l");
    EXPECT_TRUE(WaitScreen("[x] Log")) << Screen();
    Keys("Tab");
    ASSERT_TRUE(reversed("[<")) << Screen(true);
    Keys("Enter");
    ASSERT_TRUE(WaitScreen("Format the flash disk now?")) << Screen();
    Keep("tui-1033-question");
    EXPECT_NE(Screen().find("[<OK>]"), std::string::npos);
    Keys("Enter");
    // The showcase disables Close before it writes this text, so once the text is visible the
    // Escape below meets a disabled button.
    ASSERT_TRUE(WaitScreen("Formatting...")) << Screen();
    // Escape is refused while Close is disabled.
    Keys("Escape");
    ASSERT_TRUE(WaitScreen("Format complete.", 20000)) << Screen();
    Keep("tui-1033-done");
    EXPECT_EQ(Exit(), "") << "the program ended on the refused Escape";
    // The run sets the range to 0 to 40 and its last step sets 40, so no cell may stay empty.
    EXPECT_NE(Screen().find("[######################################################]"), std::string::npos)
        << Screen();

    // A resize redraws the dialog in the middle of the new size.
    auto leftOfTitle = [&] {
        // The border characters take three bytes but one cell each, so the offset is turned into
        // columns. While no title is on the screen the answer is -1, and the wait below goes on
        // polling.
        for (const std::string& line : Lines(Screen()))
            if (size_t at = line.find("┌─ Showcase"); at != std::string::npos)
                return winport::DisplayColumns(line.substr(0, at));
        return -1;
    };
    const int before = leftOfTitle();
    std::string out;
    ASSERT_EQ(Shell("tmux -L " + m_socket + " resize-window -t 0 -x 120 -y 30", &out), 0) << out;
    // The window grows by 40 columns, from 80 to 120, and half of them go to the left of a centred
    // dialog: 20.
    EXPECT_TRUE(WaitFor([&] { return leftOfTitle() == before + 20; }, 10000))
        << before << " then " << leftOfTitle() << "\n" << Screen();
    Keep("tui-1033-resized");

    Keys("Escape");
    EXPECT_TRUE(WaitFor([&] { return !Exit().empty(); }, 10000)) << Screen();
    // With Close enabled again, Escape ends the dialog with IDCANCEL, which is 2, and main returns
    // that value.
    EXPECT_EQ(Exit(), "2");
}

TEST_F(TerminalFrontend, ChineseTextTakesTwoCellsAndKeepsTheBoxStraight) {
    for (int language : {1028, 2052}) {
        SCOPED_TRACE(language);
        Start(language);
        // The mnemonic letter is the same in both languages, so one text to wait for serves both.
        ASSERT_TRUE(WaitScreen("(S)>]")) << Screen();
        Keep("tui-" + std::to_string(language));
        const std::vector<std::string> lines = Lines(Screen());
        EXPECT_NE(Screen().find("(*) 快速格式化(Q)"), std::string::npos) << Screen();
        // Every row of the dialog ends in its right border at the same cell.
        int right = -1, rows = 0;
        for (const std::string& line : lines) {
            size_t at = line.rfind("│");
            // The first corner is the dialog's own.
            if (right < 0 && line.find("┐") != std::string::npos) {
                // Borders are compared in cells, not bytes: 快 takes three bytes but two cells, so
                // straight borders lie at different byte offsets.
                right = winport::DisplayColumns(line.substr(0, line.rfind("┐")));
                continue;
            }
            if (right < 0 || at == std::string::npos || line.find("└") != std::string::npos) continue;
            EXPECT_EQ(winport::DisplayColumns(line.substr(0, at)), right) << line;
            ++rows;
        }
        // If no corner were found, the loop would compare nothing and pass; the count rules that
        // out.
        EXPECT_GT(rows, 10);
        // The next round uses the same socket, and its "-t 0" must not find this window.
        Shell("tmux -L " + m_socket + " kill-server");
    }
}

TEST_F(TerminalFrontend, TheSampleProgramShowsItsDialog) {
    Start(1033, SAMPLE);
    ASSERT_TRUE(WaitScreen("Ready.")) << Screen();
    Keep("tui-sample-1033");
    for (const char* shown : {"Sample Utility", "Hello", "[ Ask ]", "[ Lock ]", "[ Exit ]", "ticks:"})
        EXPECT_NE(Screen().find(shown), std::string::npos) << shown << "\n" << Screen();
    Keys("Escape");
    // The wait is for any status at all; which one the sample returns is left open.
    EXPECT_TRUE(WaitFor([&] { return !Exit().empty(); }, 10000)) << Screen();
}

}  // namespace
}  // namespace kit::testing
