// The choice of front end: WINPORT_FRONTEND against the display and the
// terminal the process has, and what happens when the choice cannot be had.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "winport/frontend.h"

namespace winport {
namespace {

TEST(ChooseFrontend, UnsetPrefersADisplayThenATerminal) {
    struct Case {
        const char* variable;
        bool display, terminal;
        const char* chosen;
    } cases[] = {
        {nullptr, true, true, "fltk"},      {nullptr, false, true, "tui"},
        {nullptr, false, false, "headless"}, {"", true, false, "fltk"},
        {"tui", true, true, "tui"},          {"headless", true, true, "headless"},
        {"fltk", false, false, "fltk"},  // asked for: its failure to start is told, not hidden
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(ChooseFrontend(c.variable, c.display, c.terminal, error), c.chosen)
            << (c.variable ? c.variable : "(unset)") << " display " << c.display << " terminal "
            << c.terminal;
        EXPECT_EQ(error, "");
    }
}

TEST(ChooseFrontend, AnUnknownValueIsAnError) {
    for (const char* value : {"gtk", "FLTK", "tui "}) {
        std::string error;
        EXPECT_EQ(ChooseFrontend(value, true, true, error), "") << value;
        EXPECT_NE(error.find(std::string("'") + value + "'"), std::string::npos) << error;
    }
}

TEST(CurrentFrontendDeathTest, EndsTheProcessWhenTheNamedOneCannotBeHad) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("WINPORT_FRONTEND", "gtk", 1);
            CurrentFrontend();
            std::exit(0);
        },
        testing::ExitedWithCode(2), "WINPORT_FRONTEND is 'gtk'; it can be fltk, tui or headless");
    // The window front end's module is found beside libwinport and says why it cannot start.
    EXPECT_EXIT(
        {
            setenv("WINPORT_FRONTEND", "fltk", 1);
            unsetenv("DISPLAY");
            CurrentFrontend();
            std::exit(0);
        },
        testing::ExitedWithCode(2), "the fltk front end cannot start: cannot open display");
}

}  // namespace
}  // namespace winport
