// The startup disk on emulated flash disks of 98 SE and ME profiles, over
// ASPI (the drive letter from the Windows 98 registry) and over pass-through
// (the transport's own letter): the files on the volume, the bar and the
// percentage text, the fallback to C:, the batch file patch, the medium type
// in the vendor page and the remove-startup command.
#include "startup_disk.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "commands.h"
#include "fat_writer.h"
#include "flash_tables.h"
#include "low_level_fixture.h"
#include "transport.h"
#include "winport/config_keys.h"
#include "winport/machine.h"

namespace tolvane::testing {
namespace {

const uint8_t kErase = 0xF2, kWritePage = 0xE9;
const DWORD kSectors = 32000;  // the 16 MB disk of chip 73
const char kDisk[] = "--chip 73";
const char kNoVendorPage[] = "page 0:1 set 0 00";  // its signature spoilt

// The stand-in with the bar's and the percentage text's history.
class CRecordingHost : public CStandInHost {
public:
    void SetProgressPos(int nPos) override {
        CStandInHost::SetProgressPos(nPos);
        m_positions.push_back(nPos);
    }
    void SetItemText(int nID, LPCSTR pszText) override {
        CStandInHost::SetItemText(nID, pszText);
        if (nID == IDC_PERCENT_TEXT) m_percents.push_back(pszText);
    }
    std::vector<int> m_positions;
    std::vector<std::string> m_percents;
};

// A file through kernel32, as the formatter sees it; "<missing>" when it cannot be opened.
std::string ReadWinFile(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string text;
    char buffer[4096];
    DWORD dwRead = 0;
    while (ReadFile(h, buffer, sizeof buffer, &dwRead, NULL) && dwRead != 0) text.append(buffer, dwRead);
    CloseHandle(h);
    return text;
}

void WriteWinFile(const std::string& path, const std::string& text, DWORD dwAttributes = 0) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           dwAttributes ? dwAttributes : FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD dwWritten = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), DWORD(text.size()), &dwWritten, NULL));
    CloseHandle(h);
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find("\r\n"));
}

std::string HostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Vendor page byte 5 as flashdev shows the raw page, or -1.
int VendorByte5(FormatMachine& m) {
    const std::string page = m.Flashdev("show --page 0:1");
    std::smatch match;
    if (!std::regex_search(page, match, std::regex("data  000  (?:[0-9A-F]{2} ){5}([0-9A-F]{2})")))
        return -1;
    return std::stoi(match[1].str(), nullptr, 16);
}

std::string VendorLine(FormatMachine& m) {
    const std::string show = m.Show();
    const size_t at = show.find("vendor page:");
    return at == std::string::npos ? "" : show.substr(at, show.find('\n', at) - at);
}

// A machine with one 16 MB flash disk on E: and, as Windows 98 keeps them,
// the configuration manager's keys of its unit.
class StartupMachine {
public:
    StartupMachine(Path path, const char* os, bool bRegistry = true) : m_disk(path, kDisk, os) {
        if (bRegistry) WriteRegistryKeys();
    }
    void WriteRegistryKeys() {
        while (g_transport.nOpenCount > 0) CloseTransport();
        std::string error;
        auto machine = winport::Machine::Load(m_disk.Devices().Dir(), error);
        ASSERT_TRUE(machine) << error;
        const winport::DeviceEntry* entry = machine->FindDevice("ctl");
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(winport::UpdateConfigManagerKeys(*machine, *entry, true, error)) << error;
        m_disk.Reopen();
    }
    // A fresh volume, as the startup-only run writes it before the files.
    void WriteVolume(BOOL bUsbZip) {
        ASSERT_TRUE(WriteFatVolume(kSectors, Media(), bUsbZip ? 32 : 63));
    }
    BYTE Media() const { return m_disk.Media(); }
    FormatMachine& Disk() { return m_disk; }
    std::string DriveC() const { return m_disk.Devices().Dir() + "/drive_c"; }
    std::string Ebd() const { return DriveC() + "/WINDOWS/COMMAND/EBD"; }

private:
    mutable FormatMachine m_disk;
};

class StartupPath : public ::testing::TestWithParam<Path> {};

using PathAndSystem = std::tuple<Path, const char*>;
class StartupSystem : public ::testing::TestWithParam<PathAndSystem> {};

std::string SystemName(const ::testing::TestParamInfo<PathAndSystem>& info) {
    return std::string(std::get<0>(info.param) == Path::Aspi ? "Aspi" : "PassThrough") +
           (std::string(std::get<1>(info.param)) == "me" ? "Me" : "98se");
}

// The whole startup disk, as a fixed disk and as a USB ZIP: every file of
// the folder copied, the two system stand-ins empty and hidden, WINBOOT.SYS
// gone although it was read-only, the batch files pointed at c: only for a
// fixed disk, and the marker of the vendor page read back.
TEST_P(StartupSystem, MakesTheStartupDiskAsFixedDiskAndAsUsbZip) {
    const auto [path, os] = GetParam();
    StartupMachine m(path, os);
    const std::string ebd = m.Ebd();
    const struct {
        BOOL bUsbZip;
        const char* autoexec;
        const char* setramd;
        const char* medium;
    } cases[] = {
        {FALSE, "PATH=c:\\;A:\\TOOLS", "IF EXIST c:\\RAMDRIVE.SYS SET RAMD=a:", "fixed disk"},
        {TRUE, "PATH=A:\\;A:\\TOOLS", "IF EXIST a:\\RAMDRIVE.SYS SET RAMD=a:", "removable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bUsbZip ? "USB ZIP" : "fixed disk");
        m.WriteVolume(c.bUsbZip);
        WriteWinFile("E:\\WINBOOT.SYS", "old", FILE_ATTRIBUTE_READONLY);
        CRecordingHost host;
        EXPECT_TRUE(MakeStartupDisk(host, m.Media(), c.bUsbZip));

        int nEntries = 0;
        for (const auto& e : std::filesystem::directory_iterator(ebd)) {
            const std::string name = e.path().filename().string();
            ++nEntries;
            if (name != "AUTOEXEC.BAT" && name != "SETRAMD.BAT") {
                EXPECT_EQ(ReadWinFile("E:\\" + name), HostFile(e.path().string())) << name;
            }
            std::string lower = "copy  " + name + " ...";
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_NE(std::find(host.m_percents.begin(), host.m_percents.end(), lower),
                      host.m_percents.end())
                << lower;
        }
        EXPECT_EQ(nEntries, 6);
        EXPECT_EQ(host.m_positions, (std::vector<int>{3, 6, 10, 13, 16, 20}));
        EXPECT_EQ(ReadWinFile("E:\\IO.SYS").substr(0, 2), "MZ");
        for (const char* name : {"E:\\MSDOS.SYS", "E:\\EBD.SYS"}) {
            const DWORD dwAttributes = GetFileAttributesA(name);
            ASSERT_NE(dwAttributes, INVALID_FILE_ATTRIBUTES) << name;
            EXPECT_TRUE(dwAttributes & FILE_ATTRIBUTE_HIDDEN) << name;
            EXPECT_EQ(ReadWinFile(name), "") << name;
        }
        EXPECT_EQ(GetFileAttributesA("E:\\WINBOOT.SYS"), INVALID_FILE_ATTRIBUTES);
        const std::string autoexec = ReadWinFile("E:\\AUTOEXEC.BAT");
        EXPECT_EQ(FirstLine(autoexec), c.autoexec);
        EXPECT_EQ(autoexec.size(), HostFile(ebd + "/AUTOEXEC.BAT").size());
        EXPECT_NE(ReadWinFile("E:\\SETRAMD.BAT").find(c.setramd), std::string::npos);
        EXPECT_TRUE(host.m_boxes.empty());
        EXPECT_NE(VendorLine(m.Disk()).find(c.medium), std::string::npos) << VendorLine(m.Disk());
        EXPECT_EQ(VendorByte5(m.Disk()), c.bUsbZip ? 0x80 : 0x00);
        EXPECT_NE(VendorLine(m.Disk()).find("marker ok"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, StartupSystem,
                         ::testing::Combine(::testing::Values(Path::Aspi, Path::PassThrough),
                                            ::testing::Values("98se", "me")),
                         SystemName);

// Pass-through knows the letter itself; over ASPI only the registry's
// configuration manager keys give it.
TEST_P(StartupPath, TheDriveLetterComesFromThePassThroughElseTheRegistry) {
    StartupMachine m(GetParam(), "98se", false);
    char szDrive[3] = {};
    EXPECT_EQ(FindDriveLetter(m.Media(), szDrive), GetParam() == Path::PassThrough);
    m.WriteRegistryKeys();
    szDrive[0] = 0;
    ASSERT_TRUE(FindDriveLetter(m.Media(), szDrive));
    EXPECT_STREQ(szDrive, "E:");
}

TEST(StartupIdentity, TheRegistryNamesHaveFourUpperCaseHexDigits) {
    char szVid[9], szPid[9];
    BuildIdentityStrings(g_abIdentityBlock, szVid, szPid);
    EXPECT_STREQ(szVid, "VID_0F7A");
    EXPECT_STREQ(szPid, "PID_6620");
    BYTE abBlock[IDENTITY_BLOCK_LENGTH];
    memcpy(abBlock, g_abIdentityBlock, sizeof abBlock);
    abBlock[IDENTITY_VPID_VALUE] = 0xEF;
    abBlock[IDENTITY_VPID_VALUE + 1] = 0xBE;
    abBlock[IDENTITY_VPID_VALUE + 2] = 0xAB;
    abBlock[IDENTITY_VPID_VALUE + 3] = 0x00;
    BuildIdentityStrings(abBlock, szVid, szPid);
    EXPECT_STREQ(szVid, "VID_BEEF");
    EXPECT_STREQ(szPid, "PID_00AB");
}

// 30 entries: the eleventh sets 36 and the last 100.
TEST_P(StartupPath, ThirtyEntriesTakeTheBarTo100) {
    StartupMachine m(GetParam(), "98se");
    for (int i = 0; i < 24; ++i)
        std::ofstream(m.Ebd() + "/EXTRA" + std::to_string(10 + i) + ".TXT") << "extra " << i;
    m.WriteVolume(TRUE);
    CRecordingHost host;
    EXPECT_EQ(CopyStartupFiles(host, m.Media(), TRUE), 30);
    ASSERT_EQ(host.m_positions.size(), 30u);
    EXPECT_EQ(host.m_positions[10], 36);
    EXPECT_EQ(host.m_positions.back(), 100);
    EXPECT_EQ(host.m_percents.size(), 30u);
}

// No folder: nothing at all happens, not even the C: fallback.
TEST_P(StartupPath, AMissingFolderGivesNothingAtOnce) {
    StartupMachine m(GetParam(), "98se");
    std::filesystem::remove_all(m.Ebd());
    m.WriteVolume(FALSE);
    CRecordingHost host;
    EXPECT_EQ(CopyStartupFiles(host, m.Media(), FALSE), 0);
    EXPECT_TRUE(host.m_positions.empty());
    EXPECT_TRUE(host.m_boxes.empty());
    for (const char* name : {"E:\\IO.SYS", "E:\\COMMAND.COM", "E:\\MSDOS.SYS", "E:\\EBD.SYS"})
        EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES) << name;
}

// A folder of entries none of which copies (folders): the system files come
// from C:, and the batch files that are not there get their message boxes.
TEST_P(StartupPath, AFolderWhoseEntriesAllFailFallsBackToC) {
    StartupMachine m(GetParam(), "98se");
    std::filesystem::remove_all(m.Ebd());
    std::filesystem::create_directories(m.Ebd() + "/TOOLS");
    std::filesystem::create_directories(m.Ebd() + "/DRIVERS");
    m.WriteVolume(FALSE);
    CRecordingHost host;
    EXPECT_EQ(CopyStartupFiles(host, m.Media(), FALSE), 2);
    EXPECT_EQ(host.m_positions.size(), 2u);
    EXPECT_EQ(ReadWinFile("E:\\IO.SYS"), HostFile(m.DriveC() + "/IO.SYS"));
    EXPECT_EQ(ReadWinFile("E:\\COMMAND.COM"), HostFile(m.DriveC() + "/COMMAND.COM"));
    EXPECT_TRUE(GetFileAttributesA("E:\\MSDOS.SYS") & FILE_ATTRIBUTE_HIDDEN);
    ASSERT_EQ(host.m_boxes.size(), 2u);
    EXPECT_EQ(host.m_boxes[0].text, "Fail to open E:\\SETRAMD.BAT");
    EXPECT_EQ(host.m_boxes[1].text, "Fail to open E:\\AUTOEXEC.BAT");
    EXPECT_EQ(host.m_boxes[1].type, UINT(MB_OK));
}

// Only the first drive reference changes, to a lower-case c; a trailing A
// without its colon, and a file without any reference, stay as they are.
TEST_P(StartupPath, ThePatchChangesOnlyTheFirstDriveReference) {
    StartupMachine m(GetParam(), "98se");
    m.WriteVolume(FALSE);
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"ECHO OFF\r\nPATH A:\\;A:\\X\r\nSET Y=A:\r\n", "ECHO OFF\r\nPATH c:\\;A:\\X\r\nSET Y=A:\r\n"},
        {"path a:\\", "path c:\\"},
        {"REM DRIVE A", "REM DRIVE A"},
        {"REM NONE\r\n", "REM NONE\r\n"},
    };
    for (const auto& c : cases) {
        WriteWinFile("E:\\T.BAT", c.before);
        CRecordingHost host;
        EXPECT_TRUE(PatchDriveLetter(host, "E:\\T.BAT")) << c.before;
        EXPECT_EQ(ReadWinFile("E:\\T.BAT"), c.after);
        EXPECT_TRUE(host.m_boxes.empty());
    }
    WriteWinFile("E:\\EMPTY.BAT", "");
    CRecordingHost host;
    EXPECT_FALSE(PatchDriveLetter(host, "E:\\EMPTY.BAT"));
    EXPECT_FALSE(PatchDriveLetter(host, "E:\\NONE.BAT"));
    ASSERT_EQ(host.m_boxes.size(), 2u);
    EXPECT_EQ(host.m_boxes[0].text, "Fail to open E:\\EMPTY.BAT(length=0)");
    EXPECT_EQ(host.m_boxes[1].text, "Fail to open E:\\NONE.BAT");
}

// The vendor page after each setting, from the shipped page, from a device
// without one, and on flash that refuses the erase or the write.
TEST_P(StartupPath, TheMediumTypeIsSetInTheVendorPage) {
    const struct {
        const char* name;
        const char* options;  // flashdev create options after the chip
        const char* change;   // a flashdev command on the made device, or ""
        BOOL bUsbZip;
        BOOL bResult;
        int nByte5;  // -1: no vendor page
        int nWrites;
        const char* vendorLine;
    } cases[] = {
        {"fixed", "", "", FALSE, TRUE, 0x00, 3, "fixed disk, marker ok"},
        {"removable", "", "", TRUE, TRUE, 0x80, 3, "removable, marker ok"},
        {"none, USB ZIP", "", kNoVendorPage, TRUE, TRUE, -1, 0, "vendor page: none"},
        {"none, fixed", "", kNoVendorPage, FALSE, TRUE, 0x00, 3,
         "identity \"GENERIC USB Mass Storage1.00\", fixed disk, marker ok"},
        {"erase refused", "", "fault set 0:0 erase", FALSE, FALSE, 0x80, 0, "removable"},
        {"write refused", "", "fault set 0:0 program", FALSE, FALSE, -1, 3, ""},
        {"unformatted", " --unformatted", "", FALSE, FALSE, -1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormatMachine disk(GetParam(), std::string(kDisk) + c.options);
        if (*c.change) disk.Flashdev(c.change);
        SentRequests().clear();
        EXPECT_EQ(SetMediumType(disk.Media(), c.bUsbZip), c.bResult);
        EXPECT_EQ(CountSent(kWritePage), c.nWrites);
        if (c.nByte5 >= 0) {
            EXPECT_EQ(VendorByte5(disk), c.nByte5);
        }
        EXPECT_NE(VendorLine(disk).find(c.vendorLine), std::string::npos) << VendorLine(disk);
    }
}

// The command asks first; a fixed disk becomes removable with the CIS and the
// vendor page rewritten, a removable one is not written, and both end with
// string 111 and the command withdrawn.
TEST_P(StartupPath, RemovingTheStartupFunction) {
    const struct {
        const char* name;
        BOOL bFixedFirst;
        int nWrites;
    } cases[] = {{"fixed disk", TRUE, 2}, {"already removable", FALSE, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormatMachine disk(GetParam(), kDisk);
        if (c.bFixedFirst) {
            ASSERT_TRUE(SetMediumType(disk.Media(), FALSE));
        }
        SentRequests().clear();
        CStandInHost host;
        host.m_commandStates[IDC_REMOVE_STARTUP] = true;
        EXPECT_TRUE(RemoveStartupFunction(host, disk.Media()));
        EXPECT_EQ(CountSent(kWritePage), c.nWrites);
        EXPECT_EQ(CountSent(kErase), c.nWrites ? 1 : 0);
        ASSERT_EQ(host.m_boxes.size(), 2u);
        EXPECT_EQ(host.m_boxes[0].text, StringText(IDS_REMOVE_STARTUP_QUESTION));
        EXPECT_EQ(host.m_boxes[0].type, UINT(MB_OKCANCEL));
        EXPECT_EQ(host.m_boxes[1].text, StringText(IDS_STARTUP_REMOVED));
        EXPECT_EQ(host.m_boxes[1].caption, "Tolvane Utility");
        EXPECT_EQ(host.m_shownStatus, StringText(IDS_STARTUP_REMOVED));
        EXPECT_FALSE(host.m_commandStates[IDC_REMOVE_STARTUP]);
        EXPECT_FALSE(host.m_commandStates.at(1027));
        EXPECT_EQ(VendorByte5(disk), 0x80);
    }
}

TEST_P(StartupPath, RemovingIsCancelledOrFindsNothingToRemove) {
    FormatMachine disk(GetParam(), kDisk);
    SentRequests().clear();
    CStandInHost cancelled;
    cancelled.m_answers = {IDCANCEL};
    EXPECT_FALSE(RemoveStartupFunction(cancelled, disk.Media()));
    EXPECT_EQ(cancelled.m_boxes.size(), 1u);
    EXPECT_TRUE(SentRequests().empty());
    EXPECT_EQ(cancelled.m_shownStatus, "<none>");

    FormatMachine unformatted(GetParam(), std::string(kDisk) + " --unformatted");
    CStandInHost host;
    EXPECT_FALSE(RemoveStartupFunction(host, unformatted.Media()));
    EXPECT_EQ(host.m_boxes.size(), 1u);  // the question only
    EXPECT_EQ(host.m_shownStatus, TEXT_NOT_FORMATTED);
    EXPECT_TRUE(host.m_commandStates.empty());
}

INSTANTIATE_TEST_SUITE_P(Both, StartupPath, ::testing::Values(Path::Aspi, Path::PassThrough),
                         PathName);

}  // namespace
}  // namespace tolvane::testing
