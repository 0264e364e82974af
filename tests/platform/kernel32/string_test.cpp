#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Formatted {
    const char* call;
    std::string text;
    int result;
};

Formatted Format(const char* call, const char* format, ...) {
    char buffer[1100];
    va_list args;
    va_start(args, format);
    int n = wvsprintfA(buffer, format, args);
    va_end(args);
    return {call, buffer, n};
}

#define FMT(...) Format(#__VA_ARGS__, __VA_ARGS__)

struct FormatCase {
    Formatted got;
    const char* want;
};

TEST(WsprintfA, ConversionsFlagsWidthAndPrecision) {
    const FormatCase cases[] = {
        // conversions
        {FMT("%d", 42), "42"},
        {FMT("%i", -7), "-7"},
        {FMT("%u", 3000000000u), "3000000000"},
        {FMT("%x %X", 0xbeefu, 0xbeefu), "beef BEEF"},
        {FMT("%s|%c|%%", "abc", 'Z'), "abc|Z|%"},
        {FMT("%d", (int)0x80000000), "-2147483648"},
        // negative numbers read as unsigned
        {FMT("%u", -1), "4294967295"},
        {FMT("%x", -1), "ffffffff"},
        {FMT("%X", -2), "FFFFFFFE"},
        // width, left, zero padding
        {FMT("[%5d]", 42), "[   42]"},
        {FMT("[%-5d]", 42), "[42   ]"},
        {FMT("[%05d]", 42), "[00042]"},
        {FMT("[%05d]", -42), "[-0042]"},
        {FMT("[%-05d]", 42), "[42   ]"},
        {FMT("[%2d]", 12345), "[12345]"},
        {FMT("[%8s]", "ab"), "[      ab]"},
        {FMT("[%-8s]", "ab"), "[ab      ]"},
        {FMT("[%3c]", 'x'), "[  x]"},
        {FMT("[%08X]", 0x1A2Bu), "[00001A2B]"},
        // '#' prefix, counted in the width and ahead of the zeros
        {FMT("%#x %#X", 255u, 255u), "0xff 0XFF"},
        {FMT("[%#06x]", 0xau), "[0x000a]"},
        {FMT("[%#6x]", 0xau), "[   0xa]"},
        // precision: at most n characters of a string, at least n digits of a number
        {FMT("[%.2s]", "abcdef"), "[ab]"},
        {FMT("[%5.2s]", "abcdef"), "[   ab]"},
        {FMT("[%.10s]", "abc"), "[abc]"},
        {FMT("[%.4d]", 7), "[0007]"},
        {FMT("[%.4d]", -7), "[-0007]"},
        {FMT("[%6.3x]", 0xfu), "[   00f]"},
        // size prefixes: l is 32 bits, h is 16
        {FMT("%ld %lu %lx", (LONG)-5, (DWORD)4000000000u, (DWORD)0xdeadbeefu),
         "-5 4000000000 deadbeef"},
        {FMT("%hd", 0x1FFFF), "-1"},
        {FMT("%hu %hx", 0x12345, -1), "9029 ffff"},
        // NULL string, unknown conversions, a format that ends in the middle
        {FMT("[%s]", (const char*)NULL), "[(null)]"},
        {FMT("[%.3s]", (const char*)NULL), "[(nu]"},
        {FMT("%q%d", 5), "q5"},
        {FMT("100%"), "100"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(c.got.text, c.want) << c.got.call;
        EXPECT_EQ(c.got.result, (int)strlen(c.want)) << c.got.call;
    }
}

TEST(WsprintfA, RunLogLines) {
    char buffer[100];
    EXPECT_EQ(wsprintfA(buffer, "Bad blk: %d\n", 117), 13);
    EXPECT_STREQ(buffer, "Bad blk: 117\n");
    const char* totals = "Total bad blocks = %d\nTotal unable_to_mark_bad blocks = %d\n";
    int n = wsprintfA(buffer, totals, 12, 0);
    EXPECT_STREQ(buffer, "Total bad blocks = 12\nTotal unable_to_mark_bad blocks = 0\n");
    EXPECT_EQ(n, (int)strlen(buffer));
    // The run log appends each line at the end of the previous one.
    std::string log;
    char line[100];
    for (int block : {3, 1023}) {
        wsprintfA(line, "Erase fail at %d\n", block);
        log += line;
    }
    EXPECT_EQ(log, "Erase fail at 3\nErase fail at 1023\n");
}

TEST(WsprintfA, StoresAtMost1023CharactersAndTheZero) {
    std::string big(2000, 'a');
    char buffer[1100];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(wsprintfA(buffer, "%s", big.c_str()), 1023);
    EXPECT_EQ(std::string(buffer), std::string(1023, 'a'));
    EXPECT_EQ(buffer[1024], '#') << "wrote past the 1024-byte limit";

    // The cut falls inside a number and inside literal text alike.
    std::string head(1020, 'b');
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(wsprintfA(buffer, "%s%d", head.c_str(), 123456), 1023);
    EXPECT_EQ(std::string(buffer + 1020), "123");
    EXPECT_EQ(buffer[1024], '#');

    std::string literal(1500, 'c');
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(wsprintfA(buffer, literal.c_str()), 1023);
    EXPECT_EQ(buffer[1023], '\0');
    EXPECT_EQ(buffer[1024], '#');

    // Padding counts too.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(wsprintfA(buffer, "%5000d", 1), 1023);
    EXPECT_EQ(buffer[1024], '#');
}

TEST(Lstr, LengthCopyConcatenate) {
    EXPECT_EQ(lstrlenA("hello"), 5);
    EXPECT_EQ(lstrlenA(""), 0);
    EXPECT_EQ(lstrlenA(NULL), 0);

    char buffer[16];
    EXPECT_EQ(lstrcpyA(buffer, "C:\\WINDOWS"), buffer);
    EXPECT_EQ(lstrcatA(buffer, "\\INF"), buffer);
    EXPECT_STREQ(buffer, "C:\\WINDOWS\\INF");

    struct {
        int max;
        const char* want;
    } cases[] = {{1, ""}, {3, "ab"}, {6, "abcde"}, {7, "abcdef"}, {16, "abcdef"}};
    for (const auto& c : cases) {
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(lstrcpynA(buffer, "abcdef", c.max), buffer);
        EXPECT_STREQ(buffer, c.want) << "iMaxLength " << c.max;
        if (c.max < 7) {
            EXPECT_EQ(buffer[c.max], '#') << "iMaxLength " << c.max;
        }
    }
    memset(buffer, '#', sizeof buffer);
    lstrcpynA(buffer, "abc", 0);
    EXPECT_EQ(buffer[0], '#');
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(Lstr, Compare) {
    struct {
        const char* a;
        const char* b;
        int cmp;
        int cmpi;
    } cases[] = {
        {"abc", "abc", 0, 0},
        {"abc", "ABC", 1, 0},
        {"SCSI\\VID_0F7A", "scsi\\vid_0f7a", -1, 0},
        {"abc", "abd", -1, -1},
        {"ab", "abc", -1, -1},
        {"b", "A", 1, 1},
        {"", "", 0, 0},
        {NULL, "", -1, -1},
        {"", NULL, 1, 1},
        {NULL, NULL, 0, 0},
        // Only ASCII letters fold; other bytes compare as unsigned values.
        {"\xc4", "\xe4", -1, -1},
        {"a", "\xe1", -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sign(lstrcmpA(c.a, c.b)), c.cmp)
            << (c.a ? c.a : "NULL") << " vs " << (c.b ? c.b : "NULL");
        EXPECT_EQ(Sign(lstrcmpiA(c.a, c.b)), c.cmpi)
            << (c.a ? c.a : "NULL") << " vs " << (c.b ? c.b : "NULL");
    }
}

}  // namespace
