#include <gtest/gtest.h>

#include "winport/ini.h"

namespace winport {
namespace {

TEST(IniFile, ReadsSectionsKeysAndQuotedValuesWithoutRegardToCase) {
    IniFile ini;
    std::string error;
    ASSERT_TRUE(ini.Parse("; comment\n[System]\r\nOS = 98se\n  csd = \" A\"  \n\n[drives]\nC=drive_c\n",
                          "m.ini", error))
        << error;
    EXPECT_EQ(ini.Get("system", "os"), "98se");
    EXPECT_EQ(ini.Get("SYSTEM", "CSD"), " A");
    EXPECT_EQ(ini.Get("Drives", "c"), "drive_c");
    EXPECT_FALSE(ini.Get("drives", "d").has_value());
    EXPECT_EQ(ini.Section("system")->Find("csd")->line, 4);
}

TEST(IniFile, WrittenTextReadsBackTheSame) {
    IniFile ini;
    ini.Set("system", "csd", " A");
    ini.Set("system", "windows", "C:\\WINDOWS");
    ini.Set("drives", "Z", "/");
    IniFile again;
    std::string error;
    ASSERT_TRUE(again.Parse(ini.ToString(), "x", error)) << error;
    EXPECT_EQ(again.Get("system", "csd"), " A");
    EXPECT_EQ(again.Get("system", "windows"), "C:\\WINDOWS");
    EXPECT_EQ(again.Get("drives", "z"), "/");
}

struct BadIni {
    std::string text;
    const char* where;  // "file:line:"
    const char* what;
};

class IniErrors : public ::testing::TestWithParam<BadIni> {};

TEST_P(IniErrors, NameTheFileTheLineAndWhatWasExpected) {
    IniFile ini;
    std::string error;
    EXPECT_FALSE(ini.Parse(GetParam().text, "machine.ini", error));
    EXPECT_EQ(error.rfind(GetParam().where, 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().what), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniErrors,
    ::testing::Values(BadIni{"[system\nos=98\n", "machine.ini:1:", "expected ']'"},
                      BadIni{"os = 98\n", "machine.ini:1:", "expected a '[section]'"},
                      BadIni{"[system]\n\nnonsense\n", "machine.ini:3:", "expected 'key = value'"},
                      BadIni{"[ ]\n", "machine.ini:1:", "expected a section name"},
                      BadIni{"[s]\n = 4\n", "machine.ini:2:", "expected a key"},
                      BadIni{"[s]\nk = \"open\n", "machine.ini:2:", "closing '\"'"},
                      BadIni{std::string("[s]\nk = a\0b\n", 12), "machine.ini:2:", "NUL"}));

}  // namespace
}  // namespace winport
