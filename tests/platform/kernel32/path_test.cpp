// Windows path resolution against the drive map and the host file system.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "files_fixture.h"
#include "winport/machine.h"
#include "winport/path.h"

namespace winport::testing {
namespace {

class PathTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        WriteC("Dir/File.txt", "x");
        MakeDirC("Dir/sub");
        // Several spellings of one name: byte order decides, an exact spelling wins.
        for (const char* spelling : {"mIxed", "Mixed", "miXED", "MIXED", "mixeD", "MiXeD", "mIXED"})
            WriteC(std::string("Case/") + spelling, "");
        // Host names Windows cannot have.
        WriteC("Case/Trail.", "");
        WriteC("Case/Space ", "");
        WriteC("Case/co:lon", "");
    }
};

struct ResolveCase {
    const char* input;
    DWORD error;
    const char* windowsPath = "";  // when error is 0
    const char* hostUnderC = "";   // when error is 0
    bool exists = false;
};

TEST_F(PathTest, ResolvesAgainstTheHostTree) {
    const std::string longName(250, 'a');
    const std::string tooLong = "C:\\" + longName + "\\" + std::string(10, 'b');
    const ResolveCase cases[] = {
        {"C:\\dir\\file.TXT", 0, "C:\\dir\\file.TXT", "Dir/File.txt", true},
        {"c:/DIR//sub/", 0, "C:\\DIR\\sub", "Dir/sub", true},
        {"C:\\Dir\\.\\sub\\..\\File.txt", 0, "C:\\Dir\\File.txt", "Dir/File.txt", true},
        {"C:\\..\\..\\Dir\\..\\..\\Dir", 0, "C:\\Dir", "Dir", true},
        {"C:\\Dir\\File.txt. .", 0, "C:\\Dir\\File.txt", "Dir/File.txt", true},
        {"C:\\Case\\mixed", 0, "C:\\Case\\mixed", "Case/MIXED", true},
        {"C:\\Case\\Mixed", 0, "C:\\Case\\Mixed", "Case/Mixed", true},
        {"C:\\case\\TRAIL", 0, "C:\\case\\TRAIL", "Case/TRAIL", false},
        {"C:\\case\\space", 0, "C:\\case\\space", "Case/space", false},
        {"C:\\Dir\\New.txt", 0, "C:\\Dir\\New.txt", "Dir/New.txt", false},
        {"C:\\", 0, "C:\\", "", true},
        {"Dir\\File.txt", 0, "C:\\Dir\\File.txt", "Dir/File.txt", true},
        {"\\Dir", 0, "C:\\Dir", "Dir", true},
        {"C:Dir", 0, "C:\\Dir", "Dir", true},
        {"C:\\nodir\\x", ERROR_PATH_NOT_FOUND},
        {"C:\\Dir\\File.txt\\x", ERROR_PATH_NOT_FOUND},
        {"C:\\Dir\\a*b", ERROR_INVALID_NAME},
        {"C:\\Dir\\a?b", ERROR_INVALID_NAME},
        {"C:\\Dir\\a|b", ERROR_INVALID_NAME},
        {"C:\\Case\\co:lon", ERROR_INVALID_NAME},
        {"C:\\.winport:attributes", ERROR_INVALID_NAME},
        {"Q:\\x", ERROR_PATH_NOT_FOUND},
        {"\\\\server\\share\\x", ERROR_BAD_NETPATH},
        {"", ERROR_PATH_NOT_FOUND},
        {tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.input);
        const ResolvedPath r = ResolvePath(c.input);
        EXPECT_EQ(r.error, c.error);
        if (c.error) continue;
        EXPECT_FALSE(r.isDevice);
        EXPECT_EQ(r.drive, 'C');
        EXPECT_EQ(r.windowsPath, c.windowsPath);
        const std::string host = *c.hostUnderC ? HostC(c.hostUnderC) : machine.DriveC();
        EXPECT_EQ(r.hostPath, host);
        EXPECT_EQ(r.exists, c.exists);
    }
}

TEST_F(PathTest, ZReachesTheWholeHost) {
    const std::string scratch = machine.Scratch();
    WriteHost(scratch + "/Other/Note.TXT", "z");
    const ResolvedPath r = ResolvePath(OnZ(scratch) + "\\other\\note.txt");
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.drive, 'Z');
    EXPECT_EQ(r.hostPath, scratch + "/Other/Note.TXT");
    EXPECT_TRUE(r.exists);
    // ".." never climbs above Z:'s root, which is the host's root.
    EXPECT_EQ(ResolvePath("Z:\\..\\..").hostPath, "/");
}

TEST_F(PathTest, DeviceNames) {
    const struct {
        const char* input;
        const char* device;
    } cases[] = {{"\\\\.\\D:", "D:"}, {"//./e:", "E:"}, {"\\\\.\\Scsi0:", "Scsi0:"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const ResolvedPath r = ResolvePath(c.input);
        EXPECT_EQ(r.error, 0u);
        EXPECT_TRUE(r.isDevice);
        EXPECT_EQ(r.device, c.device);
    }
    // The device namespace also reaches files.
    const ResolvedPath file = ResolvePath("\\\\.\\C:\\Dir\\File.txt");
    EXPECT_FALSE(file.isDevice);
    EXPECT_EQ(file.hostPath, HostC("Dir/File.txt"));
}

TEST_F(PathTest, CurrentDirectoryPerDrive) {
    ASSERT_TRUE(SetCurrentDirectoryA("c:\\dir\\SUB"));
    EXPECT_EQ(CurrentDirectory(), "C:\\dir\\SUB");
    const std::string scratch = OnZ(machine.Scratch());
    ASSERT_TRUE(SetCurrentDirectoryA(scratch.c_str()));
    // Drive-relative paths use the drive's own last directory; others the current one.
    EXPECT_EQ(ResolvePath("C:x.txt").windowsPath, "C:\\dir\\SUB\\x.txt");
    EXPECT_EQ(ResolvePath("x.txt").windowsPath, scratch + "\\x.txt");
    EXPECT_EQ(ResolvePath("\\x.txt").windowsPath, "Z:\\x.txt");
    EXPECT_EQ(ResolvePath("D:x.txt").windowsPath, "D:\\x.txt");

    DWORD error = 0;
    EXPECT_FALSE(ChangeCurrentDirectory("C:\\missing", error));
    EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(ChangeCurrentDirectory("C:\\Dir\\File.txt", error));
    EXPECT_EQ(error, DWORD(ERROR_DIRECTORY));
    EXPECT_FALSE(ChangeCurrentDirectory("Q:\\", error));
    EXPECT_EQ(error, DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(CurrentDirectory(), scratch);
}

TEST_F(PathTest, CurrentDirectoryStartsFromTheHost) {
    char saved[PATH_MAX];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    ASSERT_EQ(chdir(HostC("Dir/sub").c_str()), 0);
    ResetCurrentDirectory();
    const std::string fromHost = CurrentDirectory();
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(fromHost, "C:\\Dir\\sub");
}

TEST_F(PathTest, GetCurrentDirectoryBufferConventions) {
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Dir"));
    char buf[16];
    std::memset(buf, 'Q', sizeof buf);
    EXPECT_EQ(GetCurrentDirectoryA(6, buf), 7u);  // "C:\Dir" needs 7 with its NUL
    EXPECT_EQ(buf[0], 'Q');
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), 7u);
    EXPECT_EQ(GetCurrentDirectoryA(7, buf), 6u);
    EXPECT_STREQ(buf, "C:\\Dir");
}

TEST_F(PathTest, GetFullPathName) {
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Dir"));
    const struct {
        const char* input;
        const char* full;
        const char* filePart;  // nullptr: none
    } cases[] = {
        {"a.txt", "C:\\Dir\\a.txt", "a.txt"},  {"..\\..\\b", "C:\\b", "b"},
        {"D:\\x\\y\\", "D:\\x\\y\\", nullptr},  // no host access, so unmapped drives work
        {"/w/./v..", "C:\\w\\v", "v"},         {"\\\\.\\D:", "\\\\.\\D:", "D:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        char buf[MAX_PATH];
        LPSTR part = buf;
        const DWORD n = GetFullPathNameA(c.input, sizeof buf, buf, &part);
        EXPECT_EQ(n, std::strlen(c.full));
        EXPECT_STREQ(buf, c.full);
        if (c.filePart)
            EXPECT_STREQ(part, c.filePart);
        else
            EXPECT_EQ(part, nullptr);
    }
    char small[4];
    EXPECT_EQ(GetFullPathNameA("a.txt", sizeof small, small, nullptr), 13u);
    SetLastError(0);
    EXPECT_EQ(GetFullPathNameA("\\\\srv\\share", MAX_PATH, small, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_NETPATH));
}

TEST(WindowsName, Validity) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"readme.txt", true}, {" lead", true},      {"a.b.c", true},   {"\xe4\xb8\xad.txt", true},
        {"", false},          {"trail.", false},    {"trail ", false}, {"..", false},
        {"a:b", false},       {"a\\b", false},      {"a/b", false},    {"a*", false},
        {"a?", false},        {"a\"b", false},      {"<a>", false},    {"a|b", false},
        {"tab\there", false}, {"new\nline", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidWindowsName(c.name), c.valid) << c.name;
    EXPECT_TRUE(IsValidWindowsName(std::string(255, 'n')));
    EXPECT_FALSE(IsValidWindowsName(std::string(256, 'n')));
}

}  // namespace
}  // namespace winport::testing
