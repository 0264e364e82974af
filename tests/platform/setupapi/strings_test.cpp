// %strkey% substitution from [Strings].
#include "inf_fixture.h"
#include "support/test_names.h"

namespace winport::testing {
namespace {

struct StringCase {
    const char* line;
    const char* key;
    const char* value;
};

const StringCase kStrings[] = {
    {"%foo%=%bar%", "aaa", "bbb"},
    {"%foo%xx=%bar%yy", "aaaxx", "bbbyy"},
    {"ab=cd%foo%ef%bar%gh", "ab", "cdaaaefbbbgh"},
    {"ab=%FOO%", "ab", "aaa"},           // keys of [Strings] in any case
    {"ab=\"%foo%\"", "ab", "aaa"},       // inside quotes too
    {"ab=%%", "ab", "%"},
    {"ab=100%%", "ab", "100%"},
    {"ab=%%foo%%", "ab", "%foo%"},
    {"ab=%unknown%", "ab", "%unknown%"},  // kept as written
    {"ab=cd%foo", "ab", "cd%foo"},
    {"ab=%", "ab", "%"},
    {"ab=%quoted%", "ab", "a, b; c"},
    {"ab=%empty%x", "ab", "x"},
    {"ab=%twice%", "ab", "first"},
    {"ab=%nested%", "ab", "%foo%"},  // values are not substituted again
};

class StringRules : public InfTest, public ::testing::WithParamInterface<StringCase> {};
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.line; }

TEST_P(StringRules, Substituted) {
    const StringCase& c = GetParam();
    HINF h = Open(std::string("[Test]\n") + c.line +
                  "\n[Strings]\nfoo=aaa\nbar = \"bbb\"\nquoted=\"a, b; c\"\nempty=\n"
                  "twice=first\nTWICE=second\nnested=%foo%\n");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    INFCONTEXT ctx;
    ASSERT_TRUE(SetupFindFirstLineA(h, "Test", nullptr, &ctx));
    EXPECT_EQ(Field(ctx, 0), c.key);
    EXPECT_EQ(Field(ctx, 1), c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, StringRules, ::testing::ValuesIn(kStrings), test_names::ByRow());

TEST_F(InfTest, SubstitutedKeysAreFoundAndStringsStayRaw) {
    HINF h = Open("[Strings]\nname=GenerateLog\nself=%name%\n[Setting]\n%name%=1\n");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    INFCONTEXT ctx;
    ASSERT_TRUE(SetupFindFirstLineA(h, "Setting", "generatelog", &ctx));
    ASSERT_TRUE(SetupFindFirstLineA(h, "Strings", "self", &ctx));
    EXPECT_EQ(Field(ctx, 1), "%name%");
}

}  // namespace
}  // namespace winport::testing
