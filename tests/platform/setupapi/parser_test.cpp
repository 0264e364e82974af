// The INF text rules: keys, fields, quotes, blanks, comments, continuation
// lines, sections, text encodings and the errors of malformed files.
#include <string>

#include "inf_fixture.h"
#include "support/test_names.h"

using namespace std::string_view_literals;

namespace winport::testing {
namespace {

struct LineCase {
    std::string_view text;             // the body of section [Test]
    const char* key;                   // field 0, nullptr when the line has none
    std::vector<std::string> fields;   // fields 1..n
};

const LineCase kLines[] = {
    {"ab=cd", "ab", {"cd"}},
    {"ab=cd,ef,gh,ij", "ab", {"cd", "ef", "gh", "ij"}},
    {"ab", "ab", {"ab"}},  // a lone field is the key too
    {"ab,cd", nullptr, {"ab", "cd"}},
    {"ab,cd=ef", nullptr, {"ab", "cd=ef"}},  // '=' after a comma is text
    {"=abcd,ef", "", {"abcd", "ef"}},
    {"a=b=c", "a", {"b=c"}},
    // blanks
    {" a  b = c , d \n", "a  b", {"c", "d"}},
    {"\ta\t=\tb\t", "a", {"b"}},
    {" a  b\r = c , d \n", "a  b", {"c", "d"}},
    // empty values
    {"a=", "a", {""}},
    {"a=\n", "a", {""}},
    {"=", "", {""}},
    {"a=b,,,c,,,d", "a", {"b", "", "", "c", "", "", "d"}},
    {"=,,b", "", {"", "", "b"}},
    {",=,,b", nullptr, {"", "=", "", "b"}},
    // comments
    {"ab=cd ; a note", "ab", {"cd"}},
    {"ab=cd;x,y", "ab", {"cd"}},
    {"; all comment\nab=cd", "ab", {"cd"}},
    // quotes: ';' ',' '=' and blanks are literal, "" is a quote
    {"ab=\"c;d\"", "ab", {"c;d"}},
    {"ab=\"c,d\",e", "ab", {"c,d", "e"}},
    {"ab=cd\",\"ef", "ab", {"cd,ef"}},
    {"ab=cd\"\"ef", "ab", {"cdef"}},
    {"ab=\"say \"\"hi\"\"\"", "ab", {"say \"hi\""}},
    {"a=b,\"\",c,\" \",d", "a", {"b", "", "c", " ", "d"}},
    {" a = c ,\" d\" \n", "a", {"c", " d"}},
    {"Ab\"Cd\"=Ef", "AbCd", {"Ef"}},
    {"Ab\"Cd=Ef\"", "AbCd=Ef", {"AbCd=Ef"}},
    {"ab\"\"\"cd,ef=gh\"", "ab\"cd,ef=gh", {"ab\"cd,ef=gh"}},
    {"ab=\"a \\\nb", "ab", {"a \\"}},  // a line end closes open quotes
    {"HKLM,A,'C'", nullptr, {"HKLM", "A", "'C'"}},  // single quotes are text
    // continuation lines
    {"ba\\\ncd=ef", "bacd", {"ef"}},
    {"ab  \\  \ncd=ef", "abcd", {"ef"}},
    {"ab\\\r\ncd,ef", nullptr, {"abcd", "ef"}},
    {"ab  \\ ;cc\ncd=ef", "abcd", {"ef"}},
    {"ab \\ \\ \ncd=ef", "abcd", {"ef"}},
    {"ba \\ dc=xx", "ba \\ dc", {"xx"}},  // not at the end: text
    {"a=b\\\\c", "a", {"b\\\\c"}},
    {"ab=cd \\ ", "ab", {"cd"}},
    {"ba=c \\ \n \\ \n a", "ba", {"ca"}},
    {"ba=c \\ \n \\ a", "ba", {"c\\ a"}},
    {"a=1,\\\n  2,\\\n  3", "a", {"1", "2", "3"}},
    // the end of text and NULs
    {"ab=c\x1a" "d", "ab", {"c"}},
    {"ab\x1a=cd", "ab", {"ab"}},
    {"abcd=ef\0gh"sv, "abcd", {"ef gh"}},
    // CR LF and LF alike
    {"\r\n\r\nab=cd\r\n", "ab", {"cd"}},
};

class LineRules : public InfTest, public ::testing::WithParamInterface<LineCase> {};
void PrintTo(const LineCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

TEST_P(LineRules, KeyAndFields) {
    const LineCase& c = GetParam();
    HINF h = Open(std::string(kWin4Header) + "[Test]\n" + std::string(c.text), INF_STYLE_WIN4);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << std::hex << GetLastError();
    INFCONTEXT ctx;
    ASSERT_TRUE(SetupFindFirstLineA(h, "Test", nullptr, &ctx));
    EXPECT_EQ(Field(ctx, 0), c.key ? std::optional<std::string>(c.key) : std::nullopt);
    EXPECT_EQ(Fields(ctx), c.fields);
}

INSTANTIATE_TEST_SUITE_P(Table, LineRules, ::testing::ValuesIn(kLines), test_names::ByRow());

TEST_F(InfTest, SectionsMergeInOrderAndIgnoreCase) {
    HINF h = Open("[One]\na=1\n[Two]\nx=0\n[ONE]\nb=2\n[one] trailing words\nc=3\n");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetupGetLineCountA(h, "one"), 3);
    std::string keys;
    INFCONTEXT ctx;
    for (BOOL ok = SetupFindFirstLineA(h, "oNe", nullptr, &ctx); ok; ok = SetupFindNextLine(&ctx, &ctx))
        keys += Field(ctx, 0).value_or("?");
    EXPECT_EQ(keys, "abc");
}

TEST_F(InfTest, BlankAndCommentLinesAreNoLines) {
    HINF h = Open("[S]\n\n   \n; note\n\t;\na=1\n \\\n\nb=2\n[Empty]\n");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetupGetLineCountA(h, "S"), 2);
    EXPECT_EQ(SetupGetLineCountA(h, "Empty"), 0);
}

TEST_F(InfTest, SectionNamesKeepTheirText) {
    const std::string a255(255, 'a');
    HINF h = Open("[]\n=1\n[ x y ]\nk=2\n[a;b,c]\nk=3\n[" + a255 + "]\nk=4\n");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetupGetLineCountA(h, ""), 1);
    EXPECT_EQ(SetupGetLineCountA(h, " x y "), 1);
    EXPECT_EQ(SetupGetLineCountA(h, "x y"), -1);
    EXPECT_EQ(SetupGetLineCountA(h, "a;b,c"), 1);
    EXPECT_EQ(SetupGetLineCountA(h, a255.c_str()), 1);
}

struct ErrorCase {
    std::string text;
    DWORD style;
    DWORD error;  // 0: opens
    UINT line;
};

const std::string kHeader(kWin4Header);

const ErrorCase kErrors[] = {
    // the Windows 4 style needs its signature
    {"\n", INF_STYLE_WIN4, ERROR_WRONG_INF_STYLE, 0},
    {"abcd\r\n", INF_STYLE_WIN4, ERROR_WRONG_INF_STYLE, 0},
    {"[Version]\n", INF_STYLE_WIN4, ERROR_WRONG_INF_STYLE, 0},
    {"[Version]\nSignature=", INF_STYLE_WIN4, ERROR_WRONG_INF_STYLE, 0},
    {"[Version]\nSignature=foo", INF_STYLE_WIN4, ERROR_WRONG_INF_STYLE, 0},
    {"[Other]\nSignature=$Chicago$", INF_STYLE_WIN4, ERROR_WRONG_INF_STYLE, 0},
    {"[version]\nsignature=$chicago$", INF_STYLE_WIN4, 0, 0},
    {"[VERSION]\nSIGNATURE=\"$WINDOWS NT$\"", INF_STYLE_WIN4, 0, 0},
    {"[Version]\nSignature=$Windows 95$", INF_STYLE_WIN4, 0, 0},
    {"[Version]\nSignature=$chicago$,abcd", INF_STYLE_WIN4, 0, 0},
    {"[Version]\nabc=def\n[Version]\nSignature=$chicago$", INF_STYLE_WIN4, 0, 0},
    {"[Version]\nSignature=foo", INF_STYLE_OLDNT, 0, 0},
    {"[Version]\nSignature=foo", INF_STYLE_OLDNT | INF_STYLE_WIN4, 0, 0},
    {"", INF_STYLE_OLDNT, 0, 0},
    // section headers
    {kHeader + "[]\r\n", INF_STYLE_WIN4, 0, 0},
    {kHeader + "]\r\n", INF_STYLE_WIN4, 0, 0},
    {kHeader + "[ab\r\n", INF_STYLE_WIN4, ERROR_BAD_SECTION_NAME_LINE, 3},
    {kHeader + "[ab", INF_STYLE_OLDNT, ERROR_BAD_SECTION_NAME_LINE, 3},
    {kHeader + "\n\n[ab\x1a]\n", INF_STYLE_WIN4, ERROR_BAD_SECTION_NAME_LINE, 5},
    {kHeader + " [Test" + std::string(1, '\0') + "Section]\n", INF_STYLE_WIN4,
     ERROR_BAD_SECTION_NAME_LINE, 3},
    {kHeader + "a=\"b\\\nc\"\n[x\n", INF_STYLE_WIN4, ERROR_BAD_SECTION_NAME_LINE, 5},
    {kHeader + "a=b\\\nc\n[x\n", INF_STYLE_WIN4, ERROR_BAD_SECTION_NAME_LINE, 5},
    {kHeader + "[" + std::string(256, 'a') + "]\r\n", INF_STYLE_WIN4, ERROR_SECTION_NAME_TOO_LONG, 3},
    {kHeader + "[" + std::string(256, 'a') + "]\r\n", INF_STYLE_OLDNT, ERROR_SECTION_NAME_TOO_LONG, 3},
    // lines before the first section
    {"[abc]\n" + kHeader, INF_STYLE_WIN4, 0, 0},
    {"abc\r\n" + kHeader, INF_STYLE_WIN4, ERROR_EXPECTED_SECTION_NAME, 1},
    {"abc\r\n[Setting]\nA=1\n", INF_STYLE_OLDNT, ERROR_EXPECTED_SECTION_NAME, 1},
    {";\n;\nabc\r\n" + kHeader, INF_STYLE_WIN4, ERROR_EXPECTED_SECTION_NAME, 3},
    {" \t\ngarbage1\ngarbage2\n[abc]\n" + kHeader, INF_STYLE_WIN4, ERROR_EXPECTED_SECTION_NAME, 2},
    {";aa\n;bb\n" + kHeader, INF_STYLE_WIN4, 0, 0},
    {" \\ \n\n\\\n\n" + kHeader + "[abc]\n", INF_STYLE_WIN4, 0, 0},  // only continuations: no line
    {"garbage1\ngarbage2\n[Strings]\n" + kHeader, INF_STYLE_WIN4, 0, 0},
    {"garbage1\n" + kHeader + "[strings]\n", INF_STYLE_WIN4, 0, 0},
};

class ErrorRules : public InfTest, public ::testing::WithParamInterface<ErrorCase> {};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

TEST_P(ErrorRules, ErrorAndLine) {
    const ErrorCase& c = GetParam();
    UINT line = 12345;
    SetLastError(0);
    HINF h = Open(c.text, c.style, &line);
    if (c.error == 0) {
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << std::hex << GetLastError() << std::dec << " line " << line;
    } else {
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << std::hex << GetLastError();
    }
    EXPECT_EQ(line, c.line);
}

// Named by what follows the common header, where the rows differ.
INSTANTIATE_TEST_SUITE_P(Table, ErrorRules, ::testing::ValuesIn(kErrors), [](const auto& info) {
    std::string_view text = info.param.text;
    if (text.starts_with(kHeader)) text = text.substr(kHeader.size());
    return test_names::Row(info.index, text);
});

// UTF-16 LE with its mark (as Windows XP's own INF files are), a UTF-8 mark,
// and no mark at all: the same lines in the ANSI code page (UTF-8).
TEST_F(InfTest, TextEncodings) {
    const std::string utf8 = "[Version]\r\nSignature=\"$Windows NT$\"\r\n[Strings]\r\n"
                             "Disk=\"Dísk \xE7\xA3\x81\xE7\x9B\xA4 \xF0\x9F\x92\xBE\"\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char32_t cp : std::u32string(U"[Version]\r\nSignature=\"$Windows NT$\"\r\n[Strings]\r\n"
                                      U"Disk=\"D\u00EDsk \u78C1\u76E4 \U0001F4BE\"\r\n")) {
        auto unit = [&](uint32_t u) { utf16 += char(u & 0xFF), utf16 += char(u >> 8); };
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    for (const std::string& bytes : {utf16, "\xEF\xBB\xBF" + utf8, utf8}) {
        HINF h = Open(bytes, INF_STYLE_WIN4);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << std::hex << GetLastError();
        INFCONTEXT ctx;
        ASSERT_TRUE(SetupFindFirstLineA(h, "Strings", "disk", &ctx));
        EXPECT_EQ(Field(ctx, 1), "D\xC3\xADsk \xE7\xA3\x81\xE7\x9B\xA4 \xF0\x9F\x92\xBE");
    }
}

TEST_F(InfTest, Utf16HalfPairsReadAsReplacement) {
    // "[S]\na=" then a lone high surrogate and a lone low one
    const std::string bytes("\xFF\xFE[\0S\0]\0\n\0a\0=\0\x00\xD8x\0\x00\xDC"sv);
    HINF h = Open(bytes);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    INFCONTEXT ctx;
    ASSERT_TRUE(SetupFindFirstLineA(h, "S", "a", &ctx));
    EXPECT_EQ(Field(ctx, 1), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace winport::testing
