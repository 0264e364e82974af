// CString: editing, searching, comparing and formatting.
#include <gtest/gtest.h>

#include <afx.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

TEST(CStringTest, ConstructionAndAccess) {
    EXPECT_STREQ(CString(), "");
    // The cast picks the LPCSTR constructor, which takes null as an empty string.
    EXPECT_STREQ(CString(static_cast<LPCSTR>(nullptr)), "");
    EXPECT_STREQ(CString('x', 3), "xxx");
    EXPECT_STREQ(CString('x', 0), "");
    EXPECT_STREQ(CString("abcdef", 3), "abc");
    EXPECT_EQ(CString("abc").GetLength(), 3);
    EXPECT_TRUE(CString().IsEmpty());

    CString s("abc");
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[size_t(2)], 'c');
    EXPECT_EQ(s.GetAt(1), 'b');
    s.SetAt(1, 'B');
    s.SetAt(7, 'Z');  // out of range: ignored
    EXPECT_STREQ(s, "aBc");
    s.Empty();
    EXPECT_TRUE(s.IsEmpty());
}

TEST(CStringTest, ConcatenationAndComparison) {
    CString a("Format is complete.");
    // The additions run left to right, so each has a CString on its left and joins text; two bare
    // literals could not be added.
    CString b = a + "Time elapsed" + ' ' + CString("00:00:01") + '.';
    EXPECT_STREQ(b, "Format is complete.Time elapsed 00:00:01.");
    CString c = "x" + CString("y");
    c += 'z';
    c += "!";
    c += CString("?");
    EXPECT_STREQ(c, "xyz!?");

    EXPECT_TRUE(CString("abc") == "abc");
    EXPECT_TRUE("abc" == CString("abc"));
    EXPECT_TRUE(CString("abc") != "abd");
    EXPECT_TRUE(CString("abc") < "abd");
    EXPECT_TRUE("abc" < CString("abd"));
    EXPECT_FALSE(CString("b") < CString("a"));
    EXPECT_LT(CString("ABC").Compare("abc"), 0);
    EXPECT_EQ(CString("ABC").CompareNoCase("abc"), 0);
    EXPECT_LT(CString("abc").CompareNoCase("ABD"), 0);
    EXPECT_GT(CString("abcd").CompareNoCase("ABC"), 0);
    // Non-ASCII bytes are not folded: "Ä" (C3 84) and "ä" (C3 A4) differ.
    EXPECT_NE(CString("\xC3\x84").CompareNoCase("\xC3\xA4"), 0);
}

TEST(CStringTest, Extraction) {
    const CString s("Tolvane");
    const struct {
        // Each operation is kept as a function and run in the loop below. Counts below zero act as
        // zero and counts past the end are cut to it; a start below zero becomes zero with the
        // count kept, so Mid(-5, 3) gives the first three letters.
        std::function<CString()> op;
        const char* expected;
    } cases[] = {
        {[&] { return s.Left(3); }, "Tol"},
        {[&] { return s.Left(-1); }, ""},
        {[&] { return s.Left(99); }, "Tolvane"},
        {[&] { return s.Right(4); }, "vane"},
        {[&] { return s.Right(99); }, "Tolvane"},
        {[&] { return s.Right(-2); }, ""},
        {[&] { return s.Mid(3); }, "vane"},
        {[&] { return s.Mid(3, 2); }, "va"},
        {[&] { return s.Mid(-5, 3); }, "Tol"},
        {[&] { return s.Mid(5, 99); }, "ne"},
        {[&] { return s.Mid(7); }, ""},
        {[&] { return s.Mid(2, -1); }, ""},
        {[&] { return s.SpanIncluding("lTo"); }, "Tol"},
        {[&] { return s.SpanExcluding("av"); }, "Tol"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.op(), c.expected);
}

TEST(CStringTest, Searching) {
    const CString s("USBSTOR.INF;USBSTOR.PNF");
    EXPECT_EQ(s.Find('S'), 1);
    // The search starts at the given index, but the result still counts from the start of the
    // string.
    EXPECT_EQ(s.Find('S', 2), 3);
    EXPECT_EQ(s.Find('S', 99), -1);
    EXPECT_EQ(s.Find("STOR"), 3);
    EXPECT_EQ(s.Find("STOR", 4), 15);
    EXPECT_EQ(s.Find("none"), -1);
    EXPECT_EQ(s.Find(""), 0);
    EXPECT_EQ(s.ReverseFind('.'), 19);
    EXPECT_EQ(s.ReverseFind('#'), -1);
    EXPECT_EQ(s.FindOneOf(".;"), 7);
    EXPECT_EQ(s.FindOneOf(""), -1);
}

TEST(CStringTest, Editing) {
    CString s("a-b-c");
    EXPECT_EQ(s.Replace('-', '+'), 2);
    EXPECT_STREQ(s, "a+b+c");
    EXPECT_EQ(s.Replace("+", "--"), 2);
    EXPECT_STREQ(s, "a--b--c");
    EXPECT_EQ(s.Replace("", "x"), 0);  // nothing to look for
    EXPECT_EQ(s.Replace("zz", "x"), 0);
    EXPECT_EQ(s.Replace("--", ""), 2);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(s.Remove('b'), 1);
    EXPECT_STREQ(s, "ac");
    s.Insert(1, 'b');
    // An index past the end appends.
    s.Insert(99, "d");
    EXPECT_STREQ(s, "abcd");
    s.Delete(1, 2);
    EXPECT_STREQ(s, "ad");

    // Only ASCII letters change case; the two bytes C3 A4 stay as they are in both directions.
    CString t("Mixed \xC3\xA4 Case");
    EXPECT_STREQ(t.MakeUpper(), "MIXED \xC3\xA4 CASE");
    EXPECT_STREQ(t.MakeLower(), "mixed \xC3\xA4 case");

    CString u(" \t\r\n value \n ");
    // Trimming changes the object itself, so the first two work on copies and leave u whole for
    // the last.
    EXPECT_STREQ(CString(u).TrimLeft(), "value \n ");
    EXPECT_STREQ(CString(u).TrimRight(), " \t\r\n value");
    EXPECT_STREQ(u.Trim(), "value");
    EXPECT_STREQ(CString("xxvaluexx").TrimLeft('x').TrimRight('x'), "value");
    EXPECT_STREQ(CString("-=value=-").TrimLeft("=-").TrimRight("-="), "value");
}

TEST(CStringTest, BufferAccess) {
    CString s("old");
    char* p = s.GetBuffer(64);
    // GetBuffer(64) gives room for 64 characters and a terminator, hence the 65.
    std::snprintf(p, 65, "%s", "a longer text written through the buffer");
    // Without an argument the length is taken up to the first terminator; until this call the
    // object does not know what was written.
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "a longer text written through the buffer");
    // Asking for 0 keeps the current text, so a terminator at index 1 leaves just the first
    // letter.
    p = s.GetBuffer(0);
    p[1] = '\0';
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "a");
    s.GetBuffer(10);
    s.ReleaseBuffer(0);
    EXPECT_TRUE(s.IsEmpty());
    // The length is fixed at 3 here, so the copy needs neither a terminator nor a release.
    std::memcpy(s.GetBufferSetLength(3), "xyz", 3);
    EXPECT_STREQ(s, "xyz");
}

TEST(CStringTest, Format) {
    const struct {
        // Some results need arithmetic: %hd keeps the low 16 bits, 70000 - 65536 = 4464, and each
        // * takes its width from the argument before the value, so 4, 7 prints 7 in four columns.
        std::function<void(CString&)> format;
        const char* expected;
    } cases[] = {
        {[](CString& s) { s.Format("%d%%", 100); }, "100%"},
        {[](CString& s) { s.Format("%ld sectors", LONG(-64000)); }, "-64000 sectors"},
        {[](CString& s) { s.Format("%lu", DWORD(0xFFFFFFFF)); }, "4294967295"},
        {[](CString& s) { s.Format("%08lX", DWORD(0xBEEF)); }, "0000BEEF"},
        {[](CString& s) { s.Format("%#x", 255); }, "0xff"},
        {[](CString& s) { s.Format("%I64d", LONGLONG(1) << 40); }, "1099511627776"},
        {[](CString& s) { s.Format("%hd", 70000); }, "4464"},
        {[](CString& s) { s.Format("%-5s|%5s|", "ab", "cd"); }, "ab   |   cd|"},
        {[](CString& s) { s.Format("%.3s", "abcdef"); }, "abc"},
        {[](CString& s) { s.Format("%*d|%-*d|", 4, 7, 3, 8); }, "   7|8  |"},
        {[](CString& s) { s.Format("%s", static_cast<const char*>(nullptr)); }, "(null)"},
        {[](CString& s) { s.Format("%c%c", 'o', 'k'); }, "ok"},
        {[](CString& s) { s.Format("%.1f MB", 61.0 + 0.99); }, "62.0 MB"},
        {[](CString& s) { s.Format("%+d % d", 5, 5); }, "+5  5"},
        {[](CString& s) {
             int n = 0;
             // %n prints nothing and stores a count through its pointer, so n has to be a real
             // int.
             s.Format("a%nb", &n);
         },
         "ab"},
    };
    for (const auto& c : cases) {
        // The old text shows that Format replaces and does not append.
        CString s("previous");
        c.format(s);
        EXPECT_STREQ(s, c.expected);
    }
}

// Longer than the 1024 bytes wsprintfA stops at, and formatting a string
// into itself.
TEST(CStringTest, FormatHasNoLengthLimit) {
    const std::string big(5000, 'q');
    CString s;
    s.Format("<%s>", big.c_str());
    EXPECT_EQ(s.GetLength(), 5002);
    EXPECT_EQ(s.Right(2), CString("q>"));

    CString t("self");
    // The arguments point into t's own buffer, so the result has to be complete before that buffer
    // is overwritten or freed. AppendFormat below has the same duty, taking 9 characters to 18.
    t.Format("%s+%s", static_cast<LPCSTR>(t), static_cast<LPCSTR>(t));
    EXPECT_STREQ(t, "self+self");
    t.AppendFormat("%s", static_cast<LPCSTR>(t));
    EXPECT_STREQ(t, "self+selfself+self");
}

}  // namespace
