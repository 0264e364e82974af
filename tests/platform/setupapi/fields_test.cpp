// Reading fields: text into a caller's buffer, integers, lists, whole lines.
#include <cstring>

#include "inf_fixture.h"

namespace winport::testing {
namespace {

class FieldsTest : public InfTest {
protected:
    void SetUp() override {
        InfTest::SetUp();
        h = Open("[S]\n"
                 "text = \"0D4B\",second\n"
                 "ints = 0, 42, -7, +9, 0x1F, 0XfF, -0x10, 0xFFFFFFFF, 4294967295, 2147483647, 010\n"
                 "bad = , x, 12x, 0x, 1.5, \" 5\", 0x1G, 4294967296, 0x100000000, --1, -, 5 5\n"
                 "list = a, b, \"c d\", , e\n"
                 "empty =\n");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    INFCONTEXT Line(const char* key) {
        INFCONTEXT ctx{};
        EXPECT_TRUE(SetupFindFirstLineA(h, "S", key, &ctx)) << key;
        return ctx;
    }
    HINF h = nullptr;
};

TEST_F(FieldsTest, StringFieldReportsSizeAndRefusesSmallBuffers) {
    INFCONTEXT ctx = Line("text");
    DWORD size = 0;
    ASSERT_TRUE(SetupGetStringFieldA(&ctx, 1, nullptr, 0, &size));
    EXPECT_EQ(size, 5u);

    char exact[5];
    size = 0;
    ASSERT_TRUE(SetupGetStringFieldA(&ctx, 1, exact, sizeof exact, &size));
    EXPECT_STREQ(exact, "0D4B");
    EXPECT_EQ(size, 5u);

    char small[4] = {'k', 'e', 'e', 'p'};
    size = 0;
    SetLastError(0);
    EXPECT_FALSE(SetupGetStringFieldA(&ctx, 1, small, sizeof small, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::memcmp(small, "keep", 4), 0);

    char key[8];
    ASSERT_TRUE(SetupGetStringFieldA(&ctx, 0, key, sizeof key, nullptr));
    EXPECT_STREQ(key, "text");
    EXPECT_EQ(Field(ctx, 2), "second");
    SetLastError(0);
    EXPECT_FALSE(SetupGetStringFieldA(&ctx, 3, key, sizeof key, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetupGetFieldCount(&ctx), 2u);
}

TEST_F(FieldsTest, EmptyValueIsOneEmptyField) {
    INFCONTEXT ctx = Line("empty");
    EXPECT_EQ(SetupGetFieldCount(&ctx), 1u);
    char buf[4] = "old";
    DWORD size = 0;
    ASSERT_TRUE(SetupGetStringFieldA(&ctx, 1, buf, sizeof buf, &size));
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(size, 1u);
}

TEST_F(FieldsTest, IntegersDecimalAndHexWithSign) {
    INFCONTEXT ctx = Line("ints");
    const INT expected[] = {0, 42, -7, 9, 0x1F, 0xFF, -16, -1, -1, 2147483647, 10};
    ASSERT_EQ(SetupGetFieldCount(&ctx), std::size(expected));
    for (DWORD i = 0; i < std::size(expected); ++i) {
        INT value = 12345;
        EXPECT_TRUE(SetupGetIntField(&ctx, i + 1, &value)) << "field " << i + 1;
        EXPECT_EQ(value, expected[i]) << "field " << i + 1;
    }
}

TEST_F(FieldsTest, NotANumberLeavesTheIntUntouched) {
    INFCONTEXT ctx = Line("bad");
    ASSERT_EQ(SetupGetFieldCount(&ctx), 12u);
    for (DWORD i = 1; i <= 12; ++i) {
        INT value = 12345;
        SetLastError(0);
        EXPECT_FALSE(SetupGetIntField(&ctx, i, &value)) << "field " << i << " " << *Field(ctx, i);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << "field " << i;
        EXPECT_EQ(value, 12345) << "field " << i;
    }
    INT value = 12345;
    EXPECT_FALSE(SetupGetIntField(&ctx, 0, &value));  // the key "bad"
    EXPECT_FALSE(SetupGetIntField(&ctx, 13, &value));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(value, 12345);
}

TEST_F(FieldsTest, MultiSzStopsAtAnEmptyField) {
    INFCONTEXT ctx = Line("list");
    DWORD size = 0;
    ASSERT_TRUE(SetupGetMultiSzFieldA(&ctx, 1, nullptr, 0, &size));
    const std::string expected("a\0b\0c d\0\0", 9);
    EXPECT_EQ(size, expected.size());
    std::string buf(size, '?');
    ASSERT_TRUE(SetupGetMultiSzFieldA(&ctx, 2, buf.data(), size, &size));
    EXPECT_EQ(buf.substr(0, size), std::string("b\0c d\0\0", 7));
    char small[3] = {'x', 'y', 'z'};
    EXPECT_FALSE(SetupGetMultiSzFieldA(&ctx, 1, small, sizeof small, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::memcmp(small, "xyz", 3), 0);
    EXPECT_FALSE(SetupGetMultiSzFieldA(&ctx, 0, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FieldsTest, LineTextJoinsTheFields) {
    char buf[64];
    DWORD size = 0;
    ASSERT_TRUE(SetupGetLineTextA(nullptr, h, "s", "LIST", buf, sizeof buf, &size));
    EXPECT_STREQ(buf, "a,b,c d,,e");
    EXPECT_EQ(size, 11u);
    INFCONTEXT ctx = Line("text");
    ASSERT_TRUE(SetupGetLineTextA(&ctx, nullptr, nullptr, nullptr, buf, sizeof buf, &size));
    EXPECT_STREQ(buf, "0D4B,second");
    EXPECT_FALSE(SetupGetLineTextA(&ctx, nullptr, nullptr, nullptr, buf, 11, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 12u);
    EXPECT_FALSE(SetupGetLineTextA(nullptr, h, "S", "nothing", buf, sizeof buf, &size));
    EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);
}

}  // namespace
}  // namespace winport::testing
