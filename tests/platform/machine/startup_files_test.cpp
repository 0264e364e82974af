// The startup-disk sources a new profile carries: on 95/98/ME the emergency
// boot folder under the Windows folder (wherever the profile puts it) and the
// system files in the root of C:; nothing of them on the NT family.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_machine.h"
#include "winport/machine.h"
#include "winport/startup_files.h"

namespace winport {
namespace {

std::string HostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StartupFiles, EveryNineXProfileHasTheEmergencyBootFolderAndTheSystemFiles) {
    const struct {
        const char* os;
        const char* windows;
        const char* folder;  // host folder of the Windows folder below drive_c
        bool bNineX;
    } cases[] = {
        {"95", "C:\\WINDOWS", "WINDOWS", true},   {"98", "C:\\WINDOWS", "WINDOWS", true},
        {"98se", "C:\\WIN98", "WIN98", true},     {"me", "C:\\WINDOWS", "WINDOWS", true},
        {"2000", "C:\\WINNT", "WINNT", false},    {"xp", "C:\\WINDOWS", "WINDOWS", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.os);
        MachineOptions options;
        options.os = c.os;
        options.windowsDir = c.windows;
        testing::TempMachine tm(options);
        const std::filesystem::path driveC = tm.DriveC();
        const std::filesystem::path ebd = driveC / c.folder / "COMMAND" / "EBD";
        EXPECT_EQ(std::filesystem::exists(ebd), c.bNineX);
        EXPECT_EQ(std::filesystem::exists(driveC / "IO.SYS"), c.bNineX);
        EXPECT_EQ(std::filesystem::exists(driveC / "COMMAND.COM"), c.bNineX);
        if (!c.bNineX) continue;
        int nFiles = 0;
        for (const auto& e : std::filesystem::directory_iterator(ebd)) {
            (void)e;
            ++nFiles;
        }
        EXPECT_EQ(nFiles, int(EmergencyBootFiles().size()));
        for (const StartupFile& f : EmergencyBootFiles())
            EXPECT_EQ(HostFile(ebd / f.name), f.content) << f.name;
        // What the boot sector's loader checks, and all of it in the four
        // sectors it loads.
        const std::string io = HostFile(driveC / "IO.SYS");
        ASSERT_EQ(io.size(), 2048u);
        EXPECT_EQ(io.substr(0, 2), "MZ");
        EXPECT_EQ(io.substr(512, 2), "BJ");
        EXPECT_EQ(HostFile(ebd / "IO.SYS"), io);
        EXPECT_EQ(HostFile(ebd / "COMMAND.COM"), HostFile(driveC / "COMMAND.COM"));
        const std::string autoexec = HostFile(ebd / "AUTOEXEC.BAT");
        EXPECT_NE(autoexec.substr(0, autoexec.find("\r\n")).find("A:"), std::string::npos);
    }
}

}  // namespace
}  // namespace winport
