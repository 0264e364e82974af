// Where the driver's files go on each Windows version, the registry value of
// Windows 98 and ME, and the one-semicolon edits of the copied INF files,
// byte for byte, including a replacement that cannot be finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "driver_files.h"
#include "setup_fixture.h"

namespace setup::testing {
namespace {

using Strings = std::vector<std::string>;

const char kUsbInf[] =
    "[Version]\r\nSignature=\"$CHICAGO$\"\r\n\r\n[Manufacturer]\r\n%Mfg%=Models\r\n\r\n"
    "[UZ7STOR]\r\nCopyFiles=Drv.Copy\r\nAddReg=Drv.Reg\r\n\r\n"
    "[UZ7STOR.NT]\r\ncopyfiles = Drv.Copy\r\n";
const char kUsbInfEdited[] =
    "[Version]\r\nSignature=\"$CHICAGO$\"\r\n\r\n[Manufacturer]\r\n%Mfg%=Models\r\n\r\n"
    "[UZ7STOR]\r\n;CopyFiles=Drv.Copy\r\nAddReg=Drv.Reg\r\n\r\n"
    "[UZ7STOR.NT]\r\n;copyfiles = Drv.Copy\r\n";
const char kMpdInf[] = "[AtapiUSB]\nCopyFiles=Mpd.Copy\n";

std::string RegistryValue(const char* pszName) {
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_READ, &hKey) != ERROR_SUCCESS)
        return "<no key>";
    char value[512] = {};
    DWORD type = 0, size = sizeof value;
    const LONG rc =
        RegQueryValueExA(hKey, pszName, NULL, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(hKey);
    if (rc != ERROR_SUCCESS) return "<none>";
    return type == REG_SZ ? std::string(value) : "<not text>";
}

class DriverFilesTest : public SetupMachineTest {
protected:
    void WriteDriver() {
        WriteSource("UZ7STOR.INF", kUsbInf);
        WriteSource("UZ7MPD.IN_", kMpdInf);
        WriteSource("UZ7WDMB.SY_", "sys image");
        WriteSource("UZ7MPDB.MPD", "mpd image");
    }
    RecordingUi ui;
};

TEST_F(DriverFilesTest, EachVersionGetsItsFilesInItsFolders) {
    const struct {
        const char* os;
        std::map<std::string, std::string> files;  // below W
        Strings statuses, bars;
        bool otherFolder;
    } cases[] = {
        {"98se",
         {{"\\inf\\other\\UZ7STOR.INF", kUsbInfEdited},
          {"\\inf\\other\\UZ7MPD.INF", "[AtapiUSB]\n;CopyFiles=Mpd.Copy\n"},
          {"\\system\\iosubsys\\UZ7MPDB.MPD", "mpd image"},
          {"\\system32\\drivers\\UZ7WDMB.SYS", "sys image"}},
         {"copy inf file...", "copy mpd file...", "copy sys file..."},
         {"18", "21", "24", "27", "30"},
         true},
        {"me",
         {{"\\inf\\other\\UZ7STOR.INF", kUsbInfEdited},
          {"\\inf\\other\\UZ7MPD.INF", "[AtapiUSB]\n;CopyFiles=Mpd.Copy\n"},
          {"\\system\\iosubsys\\UZ7MPDB.MPD", "mpd image"},
          {"\\system32\\drivers\\UZ7WDMB.SYS", "sys image"}},
         {"copy inf file...", "copy mpd file...", "copy sys file..."},
         {"18", "21", "24", "27", "30"},
         true},
        {"2000",
         {{"\\inf\\oemUZ7STOR.INF", kUsbInfEdited},
          {"\\system32\\drivers\\UZ7WDMB.SYS", "sys image"}},
         {"copy inf file...", "copy sys file..."},
         {"18", "21", "27", "30"},
         false},
        {"xp",
         {{"\\inf\\oemUZ7STOR.INF", kUsbInfEdited},
          {"\\system32\\drivers\\UZ7WDMB.SYS", "sys image"}},
         {"copy inf file...", "copy sys file..."},
         {"18", "21", "27", "30"},
         false},
    };
    for (const auto& c : cases) {
        MakeMachine(c.os);
        WriteDriver();
        const Strings infBefore = List(Win("\\INF"));
        ui.events.clear();
        EXPECT_TRUE(CopyDriverFiles(ui, config, nOsKind, 15, 30)) << c.os;
        for (const auto& [below, content] : c.files)
            EXPECT_EQ(Read(Win(below)), content) << c.os << below;
        EXPECT_EQ(ui.Only("status"), c.statuses) << c.os;
        EXPECT_EQ(ui.Only("bar"), c.bars) << c.os;
        EXPECT_EQ(ui.Only("pump"), Strings(c.statuses.size() + 1, "200")) << c.os;
        EXPECT_EQ(Exists(Win("\\INF\\OTHER")), c.otherFolder) << c.os;
        EXPECT_EQ(RegistryValue("OtherDevicePath"), c.otherFolder ? Win("\\INF\\OTHER") : "<none>")
            << c.os;
        // Only the copies are new: no half-made replacement is left beside them.
        Strings expected = infBefore;
        if (c.otherFolder) {
            EXPECT_EQ(List(Win("\\INF\\OTHER")), Strings({"UZ7MPD.INF", "UZ7STOR.INF"})) << c.os;
            if (std::find(expected.begin(), expected.end(), "OTHER") == expected.end())
                expected.push_back("OTHER");
        } else {
            expected.push_back("OEMUZ7STOR.INF");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(List(Win("\\INF")), expected) << c.os;
    }
}

TEST_F(DriverFilesTest, SilentRangeAndAPreviousOtherDevicePathReplaced) {
    MakeMachine("98se");
    WriteDriver();
    HKEY hKey;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0,
                            KEY_WRITE, &hKey),
              ERROR_SUCCESS);
    const char old[] = "C:\\DRIVERS;D:\\VENDOR\\INF";
    RegSetValueExA(hKey, "OtherDevicePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(old),
                   sizeof old);
    RegCloseKey(hKey);
    EXPECT_TRUE(CopyDriverFiles(ui, config, nOsKind, 25, 50));
    EXPECT_EQ(ui.Only("bar"), Strings({"30", "35", "40", "45", "50"}));
    EXPECT_EQ(RegistryValue("OtherDevicePath"), "C:\\WINDOWS\\INF\\OTHER");
}

TEST_F(DriverFilesTest, AMissingSourceFailsTheStepButTheOtherFilesAreCopied) {
    MakeMachine("98se");
    WriteDriver();
    std::filesystem::remove(m_source + "/UZ7MPD.IN_");
    EXPECT_FALSE(CopyDriverFiles(ui, config, nOsKind, 15, 30));
    EXPECT_EQ(Read(Win("\\inf\\other\\UZ7STOR.INF")), kUsbInfEdited);
    EXPECT_FALSE(Exists(Win("\\inf\\other\\UZ7MPD.INF")));
    EXPECT_EQ(Read(Win("\\system\\iosubsys\\UZ7MPDB.MPD")), "mpd image");
    EXPECT_EQ(Read(Win("\\system32\\drivers\\UZ7WDMB.SYS")), "sys image");
    EXPECT_EQ(ui.Only("bar"), Strings({"18", "21", "24", "27", "30"}));

    MakeMachine("xp");
    WriteDriver();
    std::filesystem::remove(m_source + "/UZ7WDMB.SY_");
    EXPECT_FALSE(CopyDriverFiles(ui, config, nOsKind, 15, 30));
    EXPECT_EQ(Read(Win("\\inf\\oemUZ7STOR.INF")), kUsbInfEdited);
}

TEST_F(DriverFilesTest, OneSemicolonInFrontOfTheFirstDirectiveAfterTheHeader) {
    const std::string nul("\0", 1);
    const struct {
        const char* name;
        std::string before;
        Strings headers;
        std::string after;
    } cases[] = {
        {"line ends and letter case kept",
         "[a]\r\n[Uz7Stor]\r\n  copyFILES=X\r\nEnd\r\n",
         {"[UZ7STOR]"},
         "[a]\r\n[Uz7Stor]\r\n  ;copyFILES=X\r\nEnd\r\n"},
        {"the section has none: the next section's",
         "[UZ7STOR]\nAddReg=R\n[Other]\nCopyFiles=Y\n",
         {"[UZ7STOR]"},
         "[UZ7STOR]\nAddReg=R\n[Other]\n;CopyFiles=Y\n"},
        {"a directive before the header is not it",
         "CopyFiles=A\n[UZ7STOR]\nCopyFiles=B\n",
         {"[UZ7STOR]"},
         "CopyFiles=A\n[UZ7STOR]\n;CopyFiles=B\n"},
        {"two entries on one directive",
         "[UZ7STOR]\nAddReg=B\n[UZ7STOR.NT]\nCopyFiles=A\n",
         {"[UZ7STOR]", "[UZ7STOR.NT]"},
         "[UZ7STOR]\nAddReg=B\n[UZ7STOR.NT]\n;;CopyFiles=A\n"},
        {"the header is a plain substring",
         "[UZ7STOR.NT]\nCopyFiles=A\n",
         {"[UZ7STOR"},
         "[UZ7STOR.NT]\n;CopyFiles=A\n"},
        {"no header", "[Other]\nCopyFiles=A\n", {"[UZ7STOR]"}, "[Other]\nCopyFiles=A\n"},
        {"no directive", "[UZ7STOR]\nAddReg=A\n", {"[UZ7STOR]"}, "[UZ7STOR]\nAddReg=A\n"},
        {"a NUL before the header ends the search",
         "[\0U\0Z\0" + nul + "\n[UZ7STOR]\nCopyFiles=A\n",
         {"[UZ7STOR]"},
         "[\0U\0Z\0" + nul + "\n[UZ7STOR]\nCopyFiles=A\n"},
        {"a NUL after the directive is kept",
         "[UZ7STOR]\nCopyFiles=A\n" + nul + "tail",
         {"[UZ7STOR]"},
         "[UZ7STOR]\n;CopyFiles=A\n" + nul + "tail"},
        {"an empty file", "", {"[UZ7STOR]"}, ""},
    };
    MakeMachine("xp");
    const std::string path = Win("\\INF\\oemTEST.INF");
    for (const auto& c : cases) {
        Write(path, c.before);
        for (const std::string& header : c.headers)
            EXPECT_TRUE(DisableCopyFiles(path.c_str(), header.c_str())) << c.name;
        EXPECT_EQ(Read(path), c.after) << c.name;
    }
    EXPECT_TRUE(DisableCopyFiles(Win("\\INF\\missing.inf").c_str(), "[UZ7STOR]"));
    EXPECT_FALSE(Exists(Win("\\INF\\missing.inf")));
}

// The names the replacement uses beside the INF are taken by folders, so the
// new content cannot be written, or the old file cannot be moved aside.
TEST_F(DriverFilesTest, AReplacementThatCannotFinishLeavesTheOldFileWhole) {
    MakeMachine("xp");
    const std::string path = Win("\\INF\\oemUZ7STOR.INF");
    const std::string content = "[UZ7STOR]\nCopyFiles=A\n";
    for (const char* blocker : {"\\INF\\oemUZ7STOR.$Z7", "\\INF\\oemUZ7STOR.~Z7"}) {
        Write(path, content);
        ASSERT_TRUE(CreateDirectoryA(Win(blocker).c_str(), NULL)) << blocker;
        const Strings before = List(Win("\\INF"));
        EXPECT_FALSE(DisableCopyFiles(path.c_str(), "[UZ7STOR]")) << blocker;
        EXPECT_EQ(Read(path), content) << blocker;
        EXPECT_EQ(List(Win("\\INF")), before) << blocker;
        RemoveDirectoryA(Win(blocker).c_str());
    }
    // Once the names are free it goes through, and the file keeps its attributes.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(DisableCopyFiles(path.c_str(), "[UZ7STOR]"));
    EXPECT_EQ(Read(path), "[UZ7STOR]\n;CopyFiles=A\n");
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN,
              DWORD(FILE_ATTRIBUTE_HIDDEN));
}

}  // namespace
}  // namespace setup::testing
