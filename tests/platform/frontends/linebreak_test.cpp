// Line breaking and display widths, shared by the drawing front ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winport/frontend.h"

namespace winport {
namespace {

TEST(WrapText, BreaksAtBlanksLineFeedsAndBetweenWideCharacters) {
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"", 10, {}},
        {"Format is complete.", 10, {"Format is", "complete."}},
        {"Format is complete.", 19, {"Format is complete."}},
        {"one\ntwo", 10, {"one", "two"}},
        {"one\r\n\r\ntwo", 10, {"one", "", "two"}},
        {"Format  is", 7, {"Format", "is"}},                         // the blanks at a break go
        {"MediaIsNotPresent now", 5, {"MediaIsNotPresent", "now"}},  // a long word stays whole
        {"没有找到磁盘", 8, {"没有找到", "磁盘"}},
        // A closing mark goes with the character before it.
        {"找到磁盘。请插上", 8, {"找到磁", "盘。请插", "上"}},
        {"USB 磁盘未上电，请重新插拔", 12, {"USB 磁盘未上", "电，请重新插", "拔"}},
        // An opening bracket stays with what it opens, a closing one with what it
        // closes; a hyphen may end a line.
        {"格式化(快速)完成", 8, {"格式化", "(快速)完", "成"}},
        {"low-level format", 10, {"low-level", "format"}},
        {"請插入「隨身碟」後再試", 10, {"請插入「隨", "身碟」後再", "試"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapText(c.text, c.width, DisplayColumns), c.lines) << c.text << " in " << c.width;
}

// Where a line must wrap, its rows come out of even length: no word alone on
// a row of its own, and no more rows than the plain wrap.
TEST(WrapTextEvenly, SplitsALongLineIntoRowsOfEvenLength) {
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"", 10, {}},
        {"short\n\nlines", 20, {"short", "", "lines"}},
        {"For Windows ME/2000/XP, it is recommended that you do not install this driver", 68,
         {"For Windows ME/2000/XP, it is recommended", "that you do not install this driver"}},
        {"and also open files, folders and running programs on your USB disk.", 66,
         {"and also open files, folders and", "running programs on your USB disk."}},
        {"one two three four five six seven", 14, {"one two three", "four five six", "seven"}},
        {"没有找到磁盘", 8, {"没有找", "到磁盘"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapTextEvenly(c.text, c.width, DisplayColumns), c.lines) << c.text << " in " << c.width;
}

}  // namespace
}  // namespace winport

namespace winport {
namespace {

TEST(DisplayColumns, WideCharactersTakeTwoCellsAndMarksNone) {
    struct Case {
        const char* text;
        int columns;
    } cases[] = {
        {"", 0},           {"Start", 5},       {"開始", 4},      {"（Ｑ）", 6},  // fullwidth forms
        {"e\xcc\x81", 1},  // e and a combining acute accent
        {"\xff", 1},        // a stray byte is one cell
        {"한글", 4},       {"…", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(DisplayColumns(c.text), c.columns) << c.text;
}

}  // namespace
}  // namespace winport
