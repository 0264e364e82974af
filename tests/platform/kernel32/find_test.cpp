// Windows wildcards and folder listings.
#include <sys/stat.h>

#include <vector>

#include "files_fixture.h"
#include "winport/attributes.h"
#include "winport/path.h"

namespace winport::testing {
namespace {

TEST(Wildcard, WindowsRules) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "noext", true},
        {"*", ".profile", true},
        {"*.*", "noext", true},
        {"*.*", "a.b.c", true},
        {"*.*", ".profile", true},
        {"*.INF", "oem1.inf", true},
        {"OEM*.INF", "oem1.inf", true},
        {"OEM*.INF", "OEM.INF", true},
        {"OEM*.INF", "oem1.inf.bak", false},
        {"OEM*.INF", "xoem1.inf", false},
        {"*.inf", "a.b.inf", true},
        {"*.inf", "inf", false},
        {"*.", "noext", true},
        {"*.", "a.txt", false},
        {"*.", "a.b.c", false},
        {"a.", "a", true},
        {"a.", "a.b", false},
        {"?", "a", true},
        {"?", "ab", false},
        {"??", "a", true},
        {"???.txt", "ab.txt", true},
        {"???.txt", "abcd.txt", false},
        {"a?c", "abc", true},
        {"a?c", "a.c", false},
        {"?.?", "a", true},
        {"*.?", "a.b", true},
        {"*.?", "a.bc", false},
        {"a.*", "a", true},
        {"a.*", "a.txt", true},
        {"a.*", "ab", false},
        {"*A*", "xay", true},
        {"readme.TXT", "README.txt", true},
        {"usbstor.inf", "USBSTOR.INF", true},
        {"usbstor.inf", "usbstor.pnf", false},
        {"*1.inf", "oem1.inf", true},
        {"*1.inf", "oem2.inf", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

class FindTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        WriteC("list/b.txt", "12345");
        WriteC("list/A.inf", "");
        WriteC("list/oem1.inf", "");
        WriteC("list/OEM2.INF", "");
        WriteC("list/noext", "");
        WriteC("list/_under", "");
        MakeDirC("list/sub");
        WriteC("list/bad:name", "");  // names Windows cannot have are never listed
        WriteC("list/trail.", "");
        ASSERT_TRUE(SetFileAttributesA("C:\\list\\b.txt", FILE_ATTRIBUTE_HIDDEN));
    }

    // Every name FindFirstFileA/FindNextFileA give for a pattern, in order;
    // the error when the listing cannot start.
    static std::vector<std::string> List(const std::string& pattern, DWORD* error = nullptr) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) {
            if (error) *error = GetLastError();
            return names;
        }
        do names.push_back(data.cFileName);
        while (FindNextFileA(h, &data));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        return names;
    }
};

TEST_F(FindTest, ListsSortedWithDotEntries) {
    using V = std::vector<std::string>;
    const struct {
        const char* pattern;
        V names;
    } cases[] = {
        // By upper-case name: "_" comes after the letters, as Windows sorts it.
        {"C:\\list\\*.*",
         {".", "..", "A.inf", "b.txt", "noext", "oem1.inf", "OEM2.INF", "sub", "_under"}},
        {"C:\\LIST\\*",
         {".", "..", "A.inf", "b.txt", "noext", "oem1.inf", "OEM2.INF", "sub", "_under"}},
        {"c:/list/OEM*.INF", {"oem1.inf", "OEM2.INF"}},
        {"C:\\list\\*.", {".", "..", "noext", "sub", "_under"}},
        {"C:\\list\\?.txt", {"b.txt"}},
        {"C:\\list\\b.TXT", {"b.txt"}},
        {"C:list\\*.inf", {"A.inf", "oem1.inf", "OEM2.INF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(List(c.pattern), c.names);
    }
    // Relative to the current directory.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\list\\sub"));
    EXPECT_EQ(List("..\\*.txt"), V{"b.txt"});
    EXPECT_EQ(List("*"), (V{".", ".."}));
}

TEST_F(FindTest, DriveRootHasNoDotEntries) {
    const std::vector<std::string> names = List("C:\\*");
    ASSERT_FALSE(names.empty());
    EXPECT_NE(names[0], ".");
    EXPECT_NE(std::find(names.begin(), names.end(), "list"), names.end());
}

TEST_F(FindTest, SideFileIsNeverListed) {
    SetAttributeStore(AttributeStore::SideFile);
    ASSERT_TRUE(SetFileAttributesA("C:\\list\\noext", FILE_ATTRIBUTE_READONLY));
    SetAttributeStore(AttributeStore::Automatic);
    ASSERT_TRUE(HostExists(HostC("list/.winport:attributes")));
    const std::vector<std::string> names = List("C:\\list\\*");
    EXPECT_EQ(names.size(), 9u);
    for (const std::string& n : names) EXPECT_EQ(n.find(':'), std::string::npos) << n;
    EXPECT_EQ(GetFileAttributesA("C:\\list\\noext"), DWORD(FILE_ATTRIBUTE_READONLY));
}

TEST_F(FindTest, FillsFindData) {
    struct timespec times[2] = {{0, UTIME_NOW}, {981173106, 500}};  // 2001-02-03 04:05:06 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, HostC("list/b.txt").c_str(), times, 0), 0);
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA("C:\\list\\B.TXT", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "b.txt");
    EXPECT_EQ(data.dwFileAttributes, DWORD(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    const uint64_t expected = (981173106ULL + 11644473600ULL) * 10000000ULL + 5;
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, DWORD(expected & 0xFFFFFFFF));
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, DWORD(expected >> 32));
    EXPECT_FALSE(FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_FALSE(CloseHandle(h));  // listings close with FindClose only
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    h = FindFirstFileA("C:\\list\\s*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    FindClose(h);
    h = FindFirstFileA("C:\\list\\noext", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, DWORD(FILE_ATTRIBUTE_ARCHIVE));  // no record yet
    FindClose(h);
}

TEST_F(FindTest, Failures) {
    const struct {
        const char* pattern;
        DWORD error;
    } cases[] = {
        {"C:\\list\\*.sys", ERROR_FILE_NOT_FOUND},
        {"C:\\list\\bad:name", ERROR_INVALID_NAME},
        {"C:\\list\\trail.", ERROR_FILE_NOT_FOUND},  // "trail" without extension: none
        {"C:\\missing\\*", ERROR_PATH_NOT_FOUND},
        {"C:\\list\\b.txt\\*", ERROR_PATH_NOT_FOUND},
        {"Q:\\*", ERROR_PATH_NOT_FOUND},
        {"C:\\list\\", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        DWORD error = 0;
        EXPECT_TRUE(List(c.pattern, &error).empty());
        EXPECT_EQ(error, c.error);
    }
    WIN32_FIND_DATAA data;
    EXPECT_FALSE(FindNextFileA(HANDLE(uintptr_t(0x7ffc)), &data));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace winport::testing
