// Finding lines by key, by index and one after another.
#include "inf_fixture.h"
#include "support/test_names.h"

namespace winport::testing {
namespace {

constexpr const char* kText =
    "[Setting]\n"
    "GenerateLog=1\n"
    "55PtnTest=0\n"
    "generatelog=2\n"
    "plain line,with fields\n"
    "GENERATELOG=3\n"
    "[Empty]\n";

struct KeyCase {
    const char* section;
    const char* key;
    const char* value;  // field 1 of the line found, nullptr: none found
};

const KeyCase kKeys[] = {
    {"Setting", "GenerateLog", "1"},  // the first of equal keys wins
    {"setting", "GENERATELOG", "1"},
    {"SETTING", "generatelog", "1"},
    {"Setting", "55ptntest", "0"},
    {"Setting", "Generate", nullptr},
    {"Setting", "plain line", nullptr},  // a line of two fields has no key
    {"Missing", "GenerateLog", nullptr},
    {"Empty", "GenerateLog", nullptr},
    {"Setting", nullptr, "1"},  // no key: the first line
    {"Empty", nullptr, nullptr},
    {"Missing", nullptr, nullptr},
};

class KeyLookup : public InfTest, public ::testing::WithParamInterface<KeyCase> {};
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << "[" << c.section << "] " << (c.key ? c.key : "(no key)");
}

TEST_P(KeyLookup, FirstLine) {
    const KeyCase& c = GetParam();
    HINF h = Open(kText);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    INFCONTEXT ctx{};
    SetLastError(0);
    const BOOL found = SetupFindFirstLineA(h, c.section, c.key, &ctx);
    if (!c.value) {
        EXPECT_FALSE(found);
        EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);  // a missing section too
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(ctx.Inf, h);
    EXPECT_EQ(Field(ctx, 1), c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyLookup, ::testing::ValuesIn(kKeys), test_names::ByRow());

TEST_F(InfTest, NextLinesAndNextMatches) {
    HINF h = Open(kText);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    INFCONTEXT ctx, next;
    ASSERT_TRUE(SetupFindFirstLineA(h, "Setting", "GenerateLog", &ctx));
    std::string values;
    for (BOOL ok = TRUE; ok; ok = SetupFindNextMatchLineA(&ctx, "generateLOG", &ctx))
        values += *Field(ctx, 1);
    EXPECT_EQ(values, "123");
    EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);

    ASSERT_TRUE(SetupFindFirstLineA(h, "Setting", "55PtnTest", &ctx));
    ASSERT_TRUE(SetupFindNextMatchLineA(&ctx, nullptr, &next));  // no key: the next line
    EXPECT_EQ(next.Line, ctx.Line + 1);
    ASSERT_TRUE(SetupFindNextLine(&next, &next));
    EXPECT_EQ(Fields(next), (std::vector<std::string>{"plain line", "with fields"}));
    ASSERT_TRUE(SetupFindNextLine(&next, &next));
    EXPECT_FALSE(SetupFindNextLine(&next, &ctx));
    EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);
}

TEST_F(InfTest, LinesByIndexAndCount) {
    HINF h = Open(kText);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetupGetLineCountA(h, "SETTING"), 5);
    EXPECT_EQ(SetupGetLineCountA(h, "Empty"), 0);
    SetLastError(0);
    EXPECT_EQ(SetupGetLineCountA(h, "Missing"), -1);
    EXPECT_EQ(GetLastError(), ERROR_SECTION_NOT_FOUND);

    INFCONTEXT ctx;
    ASSERT_TRUE(SetupGetLineByIndexA(h, "setting", 4, &ctx));
    EXPECT_EQ(Field(ctx, 1), "3");
    EXPECT_FALSE(SetupGetLineByIndexA(h, "Setting", 5, &ctx));
    EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);
    EXPECT_FALSE(SetupGetLineByIndexA(h, "Missing", 0, &ctx));
    EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);
}

TEST_F(InfTest, BadHandlesAndContextsFail) {
    INFCONTEXT ctx{};
    EXPECT_FALSE(SetupFindFirstLineA(INVALID_HANDLE_VALUE, "Setting", nullptr, &ctx));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetupGetLineCountA(nullptr, "Setting"), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetupCloseInfFile(INVALID_HANDLE_VALUE);
    SetupCloseInfFile(nullptr);

    HINF h = Open(kText);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetupFindFirstLineA(h, "Setting", nullptr, &ctx));
    INFCONTEXT stale = ctx;
    stale.Line = 99;
    EXPECT_FALSE(SetupFindNextLine(&stale, &ctx));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetupGetFieldCount(&stale), 0u);
    EXPECT_FALSE(SetupFindFirstLineA(h, nullptr, nullptr, &ctx));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace winport::testing
