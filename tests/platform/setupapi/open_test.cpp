// Opening: Windows paths through the drive map, the INF folder for bare
// names, styles and classes.
#include "inf_fixture.h"

namespace winport::testing {
namespace {

// Checks how an INF name is turned into a file and which error is left when opening fails. Files
// are written below the host folder of drive C:, then opened by full path, by a path relative to
// the current directory, or by bare name; the last tests pass the text straight to Open. A failed
// open gives INVALID_HANDLE_VALUE, and the last error is read right after it, before another call
// can change it.
TEST_F(InfTest, MissingFilesFailWithTheFileError) {
    // Starts at a value other than 0, so the check below proves that the call resets it when no
    // line is at fault.
    UINT line = 7;
    SetLastError(0);
    EXPECT_EQ(SetupOpenInfFileA("C:\\none.inf", nullptr, INF_STYLE_OLDNT, &line),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(line, 0u);
    // Here the folder is missing too, which gives a different error from a missing file in an
    // existing folder.
    EXPECT_EQ(SetupOpenInfFileA("C:\\nodir\\none.inf", nullptr, INF_STYLE_OLDNT, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(SetupOpenInfFileA("none.inf", nullptr, INF_STYLE_OLDNT, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(InfTest, WindowsPathsMatchWithoutCase) {
    Write("Dir/Sub/Tolvane.ini", "[Setting]\nGenerateLog=1\n");
    EXPECT_NE(OpenPath("c:\\DIR\\sub\\TOLVANE.INI"), INVALID_HANDLE_VALUE);
    EXPECT_NE(OpenPath("C:/dir/sub/tolvane.ini"), INVALID_HANDLE_VALUE);
    // The relative paths below depend on this directory, so it must be set before they are opened.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\dir"));
    EXPECT_NE(OpenPath("sub\\tolvane.ini"), INVALID_HANDLE_VALUE);   // from the current directory
    EXPECT_NE(OpenPath(".\\sub\\tolvane.ini"), INVALID_HANDLE_VALUE);
}

TEST_F(InfTest, BareNamesComeFromTheInfFolder) {
    char windir[MAX_PATH], sysdir[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windir, sizeof windir), 0u);
    ASSERT_GT(GetSystemDirectoryA(sysdir, sizeof sysdir), 0u);
    // C:\WINDOWS -> WINDOWS on C:'s host folder
    auto onC = [](std::string path) { return path.substr(3); };
    // One file goes into the INF folder and one into the system folder; a bare name must be found
    // in either.
    Write(onC(windir) + "\\INF\\usbstor.inf", "[Version]\nSignature=$Windows NT$\nClass=USB\n");
    Write(onC(sysdir) + "\\layout.inf", "[Version]\nSignature=$Chicago$\n");
    Write("cwd.inf", "[Version]\nSignature=$Chicago$\n");
    EXPECT_NE(OpenPath("USBSTOR.INF", INF_STYLE_WIN4), INVALID_HANDLE_VALUE);
    EXPECT_NE(OpenPath("layout.inf", INF_STYLE_WIN4), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenPath("cwd.inf", INF_STYLE_WIN4), INVALID_HANDLE_VALUE);  // not the current directory
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(InfTest, ClassFilterComparesClass) {
    const char* text = "[Version]\nSignature=\"$Windows NT$\"\nClass=USB\n";
    EXPECT_NE(Open(text, INF_STYLE_WIN4, nullptr, "usb"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(text, INF_STYLE_WIN4, nullptr, "DiskDrive"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_MISMATCH);
    // A file without a Class value matches no requested class, even in the old style.
    EXPECT_EQ(Open("[Setting]\nA=1\n", INF_STYLE_OLDNT, nullptr, "USB"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_MISMATCH);
}

TEST_F(InfTest, ErrorLineIsOptional) {
    SetLastError(0);
    EXPECT_EQ(Open("[Version]\nSignature=$Chicago$\n[bad\n", INF_STYLE_WIN4, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BAD_SECTION_NAME_LINE);
}

}  // namespace
}  // namespace winport::testing
