// Line breaking of wrapping statics, shared by the drawing front ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winport/frontend.h"

namespace winport {
namespace {

// A terminal's measure: one column per narrow character, two per wide one.
int Columns(const std::string& s) {
    int columns = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        columns += n >= 3 ? 2 : 1;
        i += n;
    }
    return columns;
}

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
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapText(c.text, c.width, Columns), c.lines) << c.text << " in " << c.width;
}

}  // namespace
}  // namespace winport
