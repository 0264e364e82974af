// Devices and device drives in machine.ini, and the machine tool's device commands.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scsi_fixture.h"
#include "winport/machine.h"
#include "winport/scsi.h"

namespace winport::testing {
namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Tool(const std::string& args, std::string* output = nullptr) {
    const std::string command = std::string(WINPORT_MACHINE_TOOL) + " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DeviceProfile, CreateWithDisksMapsUnitsFromD) {
    TempMachine tm(WithDisks(2));
    const Machine& m = Machine::Current();
    ASSERT_EQ(m.Devices().size(), 2u);
    EXPECT_EQ(m.Devices()[0].name, "disk");
    EXPECT_EQ(m.Devices()[1].name, "disk2");
    EXPECT_TRUE(m.Devices()[0].plugged);
    EXPECT_TRUE(std::filesystem::is_regular_file(tm.Dir() + "/disk2.img"));
    const DriveMapping* d = m.Drive('d');
    const DriveMapping* e = m.Drive('E');
    ASSERT_TRUE(d && e);
    EXPECT_EQ(d->kind, DriveKind::Unit);
    EXPECT_EQ(d->device, "disk");
    EXPECT_EQ(e->device, "disk2");
    EXPECT_EQ(e->unit, 0);
    EXPECT_EQ(NextFreeDriveLetter(m), 'F');
    EXPECT_NE(Read(m.IniPath()).find("D = disk:0"), std::string::npos);
}

struct BadIni {
    const char* name;
    const char* devices;
    const char* drives;
    const char* expected;  // "LINE: text"
};

class DeviceIniErrors : public ::testing::TestWithParam<BadIni> {};

TEST_P(DeviceIniErrors, NameTheFileAndLine) {
    const BadIni& c = GetParam();
    TempMachine tm(WithDisks(1));
    std::ofstream(tm.Dir() + "/machine.ini", std::ios::trunc)
        << "[system]\nos = 98se\n[devices]\n"
        << c.devices << "[drives]\nC = drive_c\n"
        << c.drives;
    std::string error;
    EXPECT_EQ(Machine::Load(tm.Dir(), error), nullptr);
    EXPECT_NE(error.find("machine.ini:" + std::string(c.expected)), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceIniErrors,
    ::testing::Values(
        BadIni{"missing_image", "disk = nothere.img\n", "", "4: device disk: image file"},
        BadIni{"bad_state", "disk = disk.img, maybe\n", "",
               "4: device disk: expected plugged or unplugged"},
        BadIni{"bad_name", "9disk = disk.img\n", "", "4: expected a device name"},
        BadIni{"twice", "disk = disk.img\nDISK = disk.img\n", "", "5: device DISK: given twice"},
        BadIni{"unknown_device", "disk = disk.img\n", "D = card:0\n",
               "7: drive D: no device 'card'"},
        BadIni{"unit_range", "disk = disk.img\n", "D = disk:4\n",
               "7: drive D: unit 4 is out of range"},
        BadIni{"not_sg", "disk = disk.img\n", "D = /dev/sda\n", "7: drive D: folder '/dev/sda'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceProfile, GenericDevicesAndTheHostMapping) {
    TempMachine tm;
    std::ofstream(tm.Dir() + "/machine.ini", std::ios::app) << "";
    std::string error;
    ASSERT_TRUE(AddDriveEntry(tm.Dir(), 'F', "/dev/sg12", error)) << error;
    EXPECT_FALSE(AddDriveEntry(tm.Dir(), 'f', "/dev/sg1", error));
    auto m = Machine::Load(tm.Dir(), error);
    ASSERT_TRUE(m) << error;
    ASSERT_TRUE(m->Drive('F'));
    EXPECT_EQ(m->Drive('F')->kind, DriveKind::Generic);
    EXPECT_EQ(m->Drive('F')->device, "/dev/sg12");

    // host_scsi maps only the host's generic devices, on free letters from D:.
    IniFile ini;
    ASSERT_TRUE(ini.Load(m->IniPath(), error));
    ini.Set("system", "host_scsi", "yes");
    ASSERT_TRUE(ini.Save(m->IniPath(), error));
    m = Machine::Load(tm.Dir(), error);
    ASSERT_TRUE(m) << error;
    for (const auto& [letter, d] : m->Drives()) {
        if (letter == 'C' || letter == 'Z' || letter == 'F') continue;
        EXPECT_EQ(d.kind, DriveKind::Generic) << letter;
        EXPECT_TRUE(std::filesystem::exists(d.device)) << d.device;
    }
    ini.Set("system", "host_scsi", "sometimes");
    ASSERT_TRUE(ini.Save(m->IniPath(), error));
    EXPECT_FALSE(Machine::Load(tm.Dir(), error));
    EXPECT_NE(error.find("host_scsi: expected yes or no"), std::string::npos) << error;
}

// On the host's machine the letters follow the generic nodes as they come
// and go: a new one takes the first letter from D: the profile and the other
// nodes leave free, a node gone gives its letter back, and the rest keep theirs.
TEST(DeviceProfile, TheHostLettersFollowTheNodes) {
    MachineOptions options;
    options.hostScsi = true;
    TempMachine tm(options);
    std::string error;
    ASSERT_TRUE(AddDriveEntry(tm.Dir(), 'E', "/dev/sg12", error)) << error;
    ASSERT_TRUE(Machine::UseForProcess(tm.Dir(), error)) << error;
    const Machine& m = Machine::Current();
    auto hostLetters = [&] {
        std::string out;
        for (const auto& [letter, d] : m.Drives())
            if (d.kind == DriveKind::Generic && letter != 'E')
                out += std::string(1, letter) + "=" + d.device + " ";
        return out;
    };
    struct Step {
        std::vector<std::string> present;
        const char* letters;
    };
    const Step steps[] = {
        {{"/dev/sg0", "/dev/sg1"}, "D=/dev/sg0 F=/dev/sg1 "},  // E: is the profile's
        {{"/dev/sg1"}, "F=/dev/sg1 "},
        {{"/dev/sg1", "/dev/sg2"}, "D=/dev/sg2 F=/dev/sg1 "},
        {{"/dev/sg0", "/dev/sg1", "/dev/sg2"}, "D=/dev/sg2 F=/dev/sg1 G=/dev/sg0 "},
        {{}, ""},
    };
    const DriveMapping* first = nullptr;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.letters);
        m.FollowHostDevices(step.present);
        EXPECT_EQ(hostLetters(), step.letters);
        const uint32_t generation = m.HostDrivesGeneration();
        EXPECT_FALSE(m.FollowHostDevices(step.present));  // nothing new: nothing moves
        EXPECT_EQ(m.HostDrivesGeneration(), generation);
        if (!first) first = m.Drive('d');
    }
    // What a caller got for a letter stays readable after its node went.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->device, "/dev/sg0");
    EXPECT_EQ(m.Drive('E')->device, "/dev/sg12");

    // A node this host has not: the letter and its device are there until
    // the monitor (of any process of the machine) tells of an event, then the
    // next look at the machine follows the host's real nodes.
    ASSERT_TRUE(m.FollowHostDevices({"/dev/sg77"}));
    uint8_t lun = 0;
    auto device = scsi::DeviceOfDrive('D', lun);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Path(), "/dev/sg77");
    EXPECT_NE(hostLetters().find("D=/dev/sg77"), std::string::npos);
    HostDevicesChanged(m.RuntimeDir());
    EXPECT_EQ(Machine::Current().Drives().count('E'), 1u);
    for (const auto& [letter, d] : Machine::Current().Drives()) {
        if (d.kind != DriveKind::Generic || letter == 'E') continue;
        EXPECT_TRUE(std::filesystem::exists(d.device)) << letter << " " << d.device;
    }
    device = scsi::DeviceOfDrive('D', lun);
    EXPECT_TRUE(!device || device->Path() != "/dev/sg77");
}

TEST(DeviceProfile, ToolCreatesDisksAndInstallsTheAspiModule) {
    TempMachine scratch;
    const std::string dir = scratch.Scratch() + "/made";
    std::string out;
    ASSERT_EQ(Tool("create " + dir + " --os 2000 --disk --aspi", &out), 0) << out;
    EXPECT_NE(out.find("D:  unit 0 of device disk"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/drive_c/WINDOWS/system32/WNASPI32.DLL"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/disk.img"));

    ASSERT_EQ(Tool("unplug " + dir + " disk", &out), 0) << out;
    EXPECT_NE(Read(dir + "/machine.ini").find("disk = disk.img, unplugged"), std::string::npos);
    ASSERT_EQ(Tool("plug " + dir + " disk", &out), 0) << out;
    EXPECT_NE(Read(dir + "/machine.ini").find("disk = disk.img, plugged"), std::string::npos);

    EXPECT_EQ(Tool("unplug " + dir + " nosuch", &out), 1);
    EXPECT_NE(out.find("no device 'nosuch'"), std::string::npos) << out;
    EXPECT_EQ(Tool("card " + dir + " disk insert cf", &out), 1);
    EXPECT_NE(out.find("no cf slot"), std::string::npos) << out;
    EXPECT_EQ(Tool("card " + dir + " disk shake cf", &out), 2);
}

TEST(DeviceProfile, ToolRefusesADeviceItCannotAttach) {
    TempMachine scratch;
    std::string out;
    const std::pair<const char*, int> cases[] = {
        {"--device reader", 2},
        {"--device =x.img", 2},
        {"--device reader=", 2},
        {"--device reader=missing.img", 1},
    };
    int n = 0;
    for (const auto& [option, code] : cases) {
        const std::string dir = scratch.Scratch() + "/m" + std::to_string(n++);
        EXPECT_EQ(Tool("create " + dir + " --os 98 " + option, &out), code)
            << option << ": " << out;
    }
}

// Runs two tool commands at once; their exit codes, and what each printed in out.
std::pair<int, int> ToolsAtOnce(const std::string& a, const std::string& b,
                                std::string out[2], const std::string& scratch) {
    const std::string tool = WINPORT_MACHINE_TOOL;
    const std::string o1 = scratch + "/out1", o2 = scratch + "/out2";
    std::string codes;
    const std::string script = "(" + tool + " " + a + " >" + o1 + " 2>&1) & a=$!; (" + tool + " " +
                               b + " >" + o2 + " 2>&1) & b=$!; wait $a; ra=$?; wait $b; echo $ra $?";
    FILE* p = popen(script.c_str(), "r");
    char buf[64];
    while (size_t n = fread(buf, 1, sizeof buf, p)) codes.append(buf, n);
    pclose(p);
    out[0] = Read(o1);
    out[1] = Read(o2);
    int ra = -1, rb = -1;
    sscanf(codes.c_str(), "%d %d", &ra, &rb);
    return {ra, rb};
}

TEST(DeviceProfile, EditsOfTwoProcessesAtOnceAreBothKept) {
    TempMachine scratch;
    const std::string dir = scratch.Scratch() + "/two";
    std::string out[2];
    ASSERT_EQ(Tool("create " + dir + " --os 98se --disk --disk", &out[0]), 0) << out[0];
    for (int trial = 0; trial < 20; ++trial) {
        for (const char* command : {"unplug", "plug"}) {
            const std::string c = std::string(command) + " " + dir;
            auto [a, b] = ToolsAtOnce(c + " disk", c + " disk2", out, scratch.Scratch());
            ASSERT_EQ(a, 0) << out[0];
            ASSERT_EQ(b, 0) << out[1];
            std::string error;
            auto m = Machine::Load(dir, error);
            ASSERT_TRUE(m) << error;
            const bool plugged = command == std::string("plug");
            ASSERT_EQ(m->FindDevice("disk")->plugged, plugged) << command << " trial " << trial;
            ASSERT_EQ(m->FindDevice("disk2")->plugged, plugged) << command << " trial " << trial;
        }
    }
}

TEST(DeviceProfile, OfTwoCreatesOfOneFolderAtOnceOneFails) {
    TempMachine scratch;
    for (int trial = 0; trial < 10; ++trial) {
        const std::string dir = scratch.Scratch() + "/m" + std::to_string(trial);
        std::string out[2];
        auto [a, b] = ToolsAtOnce("create " + dir + " --os xp --disk", "create " + dir + " --os 98",
                                  out, scratch.Scratch());
        ASSERT_EQ(a + b, 1) << "trial " << trial << "\n" << out[0] << "\n" << out[1];
        const std::string& refused = out[a == 0 ? 1 : 0];
        EXPECT_NE(refused.find("already holds a machine profile"), std::string::npos) << refused;
        std::string error;
        auto m = Machine::Load(dir, error);
        ASSERT_TRUE(m) << error;
        // The profile is the winner's whole, not a mix of both.
        EXPECT_EQ(m->Version().IsNt(), a == 0) << trial;
        EXPECT_EQ(m->Devices().size(), a == 0 ? 1u : 0u) << trial;
    }
}

}  // namespace
}  // namespace winport::testing
