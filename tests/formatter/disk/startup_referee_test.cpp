// A startup disk made on a 98 SE profile, judged on its flashdev dump: fsck.fat
// and mtools read the volume, its files and their attributes, and QEMU boots
// it through the formatter's boot sector to the profile's IO.SYS, which
// prints AUTOEXEC.BAT's first line as it reads it from the disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "fat_fixture.h"
#include "fat_writer.h"
#include "low_level_fixture.h"
#include "qemu_boot.h"
#include "referee.h"
#include "startup_disk.h"
#include "transport.h"
#include "winport/config_keys.h"
#include "winport/machine.h"

namespace tolvane::testing {
namespace {

const DWORD kSectors = 32000;     // the 16 MB disk of chip 73
const int kBootHeads = 32;        // the loader's geometry
const int kIoSysDone = 0x31;      // IO.SYS's debug-exit code after the line
const size_t kFiller = 700 * 1024;  // pushes the copied files beyond LBA 1008

struct Made {
    BYTE nSpt;
    BOOL bUsbZip;
    Path path;
    const char* firstLine;
};

class StartupReferee : public ::testing::TestWithParam<Made> {
protected:
    void SetUp() override { REQUIRE_TOOLS("fsck.fat", "mattrib", "mtype", "mdir", "qemu-system-i386"); }
};

// The volume, the files, the attributes and the boot, for each way a
// startup-only run writes the disk (and 32 sectors per track patched too).
TEST_P(StartupReferee, TheDumpIsACleanVolumeThatBootsToOurIoSys) {
    const Made c = GetParam();
    FormatMachine disk(c.path, "--chip 73");
    {
        // The configuration manager's keys, as Windows 98 keeps them for the unit.
        while (g_transport.nOpenCount > 0) CloseTransport();
        std::string error;
        auto machine = winport::Machine::Load(disk.Devices().Dir(), error);
        ASSERT_TRUE(machine) << error;
        ASSERT_TRUE(winport::UpdateConfigManagerKeys(*machine, *machine->FindDevice("ctl"), true,
                                                     error))
            << error;
        disk.Reopen();
    }
    ASSERT_TRUE(WriteFatVolume(kSectors, disk.Media(), c.nSpt));
    {
        HANDLE h = CreateFileA("E:\\FILLER.BIN", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const std::string filler(kFiller, 'f');
        DWORD dwWritten = 0;
        ASSERT_TRUE(WriteFile(h, filler.data(), DWORD(filler.size()), &dwWritten, NULL));
        CloseHandle(h);
        // A WINBOOT.SYS would be started before IO.SYS: the disk must lose it.
        h = CreateFileA("E:\\WINBOOT.SYS", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_READONLY, NULL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        WriteFile(h, "MZ", 2, &dwWritten, NULL);
        CloseHandle(h);
    }
    CStandInHost host;
    ASSERT_TRUE(MakeStartupDisk(host, disk.Media(), c.bUsbZip));
    const std::string image = disk.Dump("ds");
    ASSERT_FALSE(image.empty());

    const std::string part = image + ".part";
    ASSERT_EQ(Shell("dd if=" + image + " of=" + part + " bs=512 skip=" + std::to_string(c.nSpt) +
                    " conv=sparse"),
              0);
    int status = -1;
    const std::string fsck = Capture("fsck.fat -n -v " + part, &status);
    EXPECT_EQ(status, 0) << fsck;

    const std::string at =
        "MTOOLS_SKIP_CHECK=1 %s -i " + image + "@@" + std::to_string(c.nSpt * 512ul) + " ";
    auto Tool = [&](const char* tool, const std::string& args, int* pStatus) {
        char command[1024];
        std::snprintf(command, sizeof command, at.c_str(), tool);
        return Capture(command + args, pStatus);
    };
    for (const char* name : {"MSDOS.SYS", "EBD.SYS"}) {
        const std::string attributes = Tool("mattrib", std::string("::") + name, &status);
        EXPECT_EQ(status, 0) << attributes;
        EXPECT_EQ(attributes.substr(0, 12), "  A   H     ") << name << ": " << attributes;
        EXPECT_EQ(Tool("mtype", std::string("::") + name, &status), "") << name;
    }
    for (const char* name : {"IO.SYS", "COMMAND.COM", "SETRAMD.BAT", "CONFIG.SYS"}) {
        const std::string attributes = Tool("mattrib", std::string("::") + name, &status);
        EXPECT_EQ(status, 0) << name << ": " << attributes;
        EXPECT_EQ(attributes.find('H'), std::string::npos) << name << ": " << attributes;
    }
    Tool("mdir", "::WINBOOT.SYS", &status);
    EXPECT_NE(status, 0) << "WINBOOT.SYS is still there";
    const std::string autoexec = Tool("mtype", "::AUTOEXEC.BAT", &status);
    EXPECT_EQ(autoexec.substr(0, autoexec.find("\r\n")), c.firstLine);

    const BootResult r = BootImage(image, disk.Devices().Dir(), kBootHeads, c.nSpt);
    EXPECT_EQ(r.nExit, kIoSysDone) << r.text;
    EXPECT_NE(r.text.find(std::string("Startup disk IO.SYS started\nAUTOEXEC.BAT: ") + c.firstLine +
                          "\n"),
              std::string::npos)
        << r.text;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StartupReferee,
    ::testing::Values(Made{63, FALSE, Path::PassThrough, "PATH=c:\\;A:\\TOOLS"},
                      Made{32, TRUE, Path::Aspi, "PATH=A:\\;A:\\TOOLS"},
                      Made{32, FALSE, Path::Aspi, "PATH=c:\\;A:\\TOOLS"}),
    [](const ::testing::TestParamInfo<Made>& info) {
        return std::to_string(info.param.nSpt) + (info.param.bUsbZip ? "UsbZip" : "Fixed") +
               (info.param.path == Path::Aspi ? "Aspi" : "PassThrough");
    });

}  // namespace
}  // namespace tolvane::testing
