// Short names and the aliases of long names.
#include <gtest/gtest.h>

#include "winport/fatfs.h"

namespace winport::fatfs {
namespace {

TEST(ShortForm, NamesThatAre83AlreadyAndThoseThatAreNot) {
    // An empty result means that the name has no 8.3 form and needs an alias. Lower case alone is
    // no obstacle, as readme.txt is simply raised, but a ninth stem character, a fourth extension
    // character, a space, a second dot, or a dot at either end is.
    const std::pair<const char*, const char*> cases[] = {
        {"README.TXT", "README.TXT"},
        {"readme.txt", "README.TXT"},
        {"A", "A"},
        {"12345678.123", "12345678.123"},
        {"123456789.TXT", ""},
        {"A.TEXT", ""},
        {"A B.TXT", ""},
        {"A.B.C", ""},
        {"A+B.TXT", ""},
        {"A.", ""},
        {".PROFILE", ""},
        {"\xc3\xa9T\xc3\xa9.TXT", ""},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(ShortFormOf(name), want) << name;
}

TEST(Alias, FollowsTheTildeNumberingAmongTakenNames) {
    struct Case {
        const char* name;
        std::vector<std::string> taken;
        const char* alias;
    };
    // The number takes its room from the stem: with ~1 to ~9 taken, ~10 leaves five characters,
    // LONGF~10. Only the last dot starts an extension, so my.archive.tar.gz gives MYARCH and GZ.
    // Spaces and other dots vanish, while + and = become underscores.
    const Case cases[] = {
        {"Long File Name.text", {}, "LONGFI~1.TEX"},
        {"Long File Name.text", {"LONGFI~1.TEX"}, "LONGFI~2.TEX"},
        {"Long File Name.text",
         {"LONGFI~1.TEX", "LONGFI~2.TEX", "LONGFI~3.TEX", "LONGFI~4.TEX", "LONGFI~5.TEX",
          "LONGFI~6.TEX", "LONGFI~7.TEX", "LONGFI~8.TEX", "LONGFI~9.TEX"},
         "LONGF~10.TEX"},
        {"readme.txt", {}, "README.TXT"},  // only the case was long
        {"readme.txt", {"README.TXT"}, "README~1.TXT"},
        {"a+b=c.txt", {}, "A_B_C~1.TXT"},
        {"my.archive.tar.gz", {}, "MYARCH~1.GZ"},
        {".hidden", {}, "HIDDEN~1"},
        {"x y", {}, "XY~1"},
        {"caf\xc3\xa9 menu.txt", {}, "CAF_ME~1.TXT"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeAlias(c.name, c.taken), c.alias) << c.name;
}

}  // namespace
}  // namespace winport::fatfs
