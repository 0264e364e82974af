// Plugging and unplugging emulated devices, seen by the commands of this
// process when another process flips the switch, and the notices each
// Windows family sends.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <vector>

#include <dbt.h>

#include "platform/scsi/scsi_fixture.h"
#include "winport/devices.h"
#include "winport/hotplug.h"
#include "winport/scsi.h"

namespace winport::testing {
namespace {

struct Notice {
    uint32_t event;
    uint32_t unitMask;
    bool operator==(const Notice&) const = default;
};
std::vector<Notice> g_notices;

void Record(uint32_t event, const void* data) {
    uint32_t mask = 0;
    if (data) {
        const auto* v = static_cast<const DEV_BROADCAST_VOLUME*>(data);
        EXPECT_EQ(v->dbcv_devicetype, DWORD(DBT_DEVTYP_VOLUME));
        mask = v->dbcv_unitmask;
    }
    g_notices.push_back({event, mask});
}

int Shell(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

scsi::Result TestUnitReady(scsi::Device& device, uint8_t lun) {
    const uint8_t cdb[12] = {};
    scsi::Request r;
    r.cdb = cdb;
    r.cdbLength = 12;
    r.timeoutSeconds = 1;
    return device.Execute(lun, r);
}

class NoticeOrder : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        g_notices.clear();
        SetDeviceChangeSink(Record);
    }
    void TearDown() override { SetDeviceChangeSink(nullptr); }
};

TEST_P(NoticeOrder, FollowsTheWindowsFamily) {
    TempMachine tm(WithDisks(1, GetParam()));
    const bool nt = Machine::Current().Version().IsNt();
    const uint32_t d = 1u << ('D' - 'A');
    std::string error;
    ASSERT_TRUE(PlugDevice(tm.Dir(), "disk", false, error)) << error;
    ASSERT_TRUE(PlugDevice(tm.Dir(), "disk", false, error));  // no change, no notice
    ASSERT_TRUE(PlugDevice(tm.Dir(), "disk", true, error));
    const std::vector<Notice> expected = nt ? std::vector<Notice>{{DBT_DEVNODES_CHANGED, 0},
                                                                  {DBT_DEVICEREMOVECOMPLETE, d},
                                                                  {DBT_DEVNODES_CHANGED, 0},
                                                                  {DBT_DEVICEARRIVAL, d}}
                                            : std::vector<Notice>{{DBT_DEVICEREMOVECOMPLETE, d},
                                                                  {DBT_DEVNODES_CHANGED, 0},
                                                                  {DBT_DEVICEARRIVAL, d},
                                                                  {DBT_DEVNODES_CHANGED, 0}};
    EXPECT_EQ(g_notices, expected);
    EXPECT_FALSE(PlugDevice(tm.Dir(), "other", true, error));
}

TEST_P(NoticeOrder, HostDeviceEventsSendTheSameNotices) {
    TempMachine tm(WithDisks(0, GetParam()));
    std::string error;
    ASSERT_TRUE(AddDriveEntry(tm.Dir(), 'F', "/dev/sg3", error)) << error;
    auto machine = Machine::Load(tm.Dir(), error);
    ASSERT_TRUE(machine) << error;
    const uint32_t f = 1u << ('F' - 'A');
    struct Case {
        HostDeviceEvent event;
        bool handled;
        uint32_t change, mask;
    };
    const Case cases[] = {
        {{"add", "scsi_generic", "/dev/sg3"}, true, DBT_DEVICEARRIVAL, f},
        {{"remove", "scsi_generic", "/dev/sg3"}, true, DBT_DEVICEREMOVECOMPLETE, f},
        {{"add", "scsi_generic", "/dev/sg9"}, true, DBT_DEVICEARRIVAL, 0},  // no letter yet
        {{"change", "scsi_generic", "/dev/sg3"}, false, 0, 0},
        {{"add", "block", "/dev/sda"}, false, 0, 0},
    };
    const bool nt = machine->Version().IsNt();
    for (const Case& c : cases) {
        g_notices.clear();
        EXPECT_EQ(HandleHostDeviceEvent(*machine, c.event), c.handled) << c.event.devnode;
        std::vector<Notice> expected;
        if (c.handled)
            expected = nt ? std::vector<Notice>{{DBT_DEVNODES_CHANGED, 0}, {c.change, c.mask}}
                          : std::vector<Notice>{{c.change, c.mask}, {DBT_DEVNODES_CHANGED, 0}};
        EXPECT_EQ(g_notices, expected) << c.event.action << " " << c.event.devnode;
    }
}

INSTANTIATE_TEST_SUITE_P(Releases, NoticeOrder,
                         ::testing::Values("95", "98se", "me", "2000", "xp"));

TEST(Plug, AnotherProcessUnplugsAndReplugsTheDeviceOfADrive) {
    TempMachine tm(WithDisks(1));
    uint8_t lun = 9;
    auto device = scsi::DeviceOfDrive('D', lun);
    ASSERT_TRUE(device);
    EXPECT_EQ(lun, 0);
    TestUnitReady(*device, lun);  // the power-up report
    EXPECT_EQ(TestUnitReady(*device, lun).status, scsi::kStatusGood);

    const std::string tool = WINPORT_MACHINE_TOOL;
    ASSERT_EQ(Shell(tool + " unplug " + tm.Dir() + " disk"), 0);
    EXPECT_FALSE(device->Plugged());
    EXPECT_EQ(TestUnitReady(*device, lun).outcome, scsi::Outcome::NoDevice);
    // While it is away another program may open its image.
    ASSERT_EQ(Shell(std::string(FLASHDEV_TOOL) + " dump " + tm.Dir() + "/disk.img --unit ds " +
                    tm.Scratch() + "/dump.img"),
              0);

    ASSERT_EQ(Shell(tool + " plug " + tm.Dir() + " disk"), 0);
    scsi::Result r = TestUnitReady(*device, lun);
    ASSERT_EQ(r.outcome, scsi::Outcome::Done);
    EXPECT_EQ(r.status, scsi::kStatusCheckCondition);  // powered up afresh
    EXPECT_EQ(r.sense[12], 0x29);
    EXPECT_EQ(TestUnitReady(*device, lun).status, scsi::kStatusGood);

    // A machine that starts with the device unplugged has it unplugged.
    ASSERT_EQ(Shell(tool + " unplug " + tm.Dir() + " disk"), 0);
    std::filesystem::remove_all(tm.Dir() + "/run");
    std::string error;
    ASSERT_TRUE(Machine::UseForProcess(tm.Dir(), error)) << error;
    device = scsi::DeviceOfDrive('D', lun);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->Plugged());
}

TEST(Plug, CardsComeAndGoInTheirSlots) {
    TempMachine tm;
    const std::string image = tm.Dir() + "/reader.img";
    ASSERT_EQ(Shell(std::string(FLASHDEV_TOOL) + " create " + image + " --units ds,cf --cf 8"), 0);
    std::string error;
    ASSERT_TRUE(AddDeviceEntry(tm.Dir(), "reader", "reader.img", error)) << error;
    ASSERT_TRUE(AddDriveEntry(tm.Dir(), 'E', "reader:1", error)) << error;
    ASSERT_TRUE(Machine::UseForProcess(tm.Dir(), error)) << error;
    uint8_t lun = 0;
    auto device = scsi::DeviceOfDrive('E', lun);
    ASSERT_TRUE(device);
    EXPECT_EQ(lun, 1);
    TestUnitReady(*device, lun);
    EXPECT_EQ(TestUnitReady(*device, lun).status, scsi::kStatusGood);

    const std::string tool = WINPORT_MACHINE_TOOL;
    ASSERT_EQ(Shell(tool + " card " + tm.Dir() + " reader eject cf"), 0);
    scsi::Result r = TestUnitReady(*device, lun);
    EXPECT_EQ(r.status, scsi::kStatusCheckCondition);
    EXPECT_EQ(r.sense[12], 0x3A);  // medium not present
    ASSERT_EQ(Shell(tool + " card " + tm.Dir() + " reader insert cf"), 0);
    r = TestUnitReady(*device, lun);
    EXPECT_EQ(r.status, scsi::kStatusCheckCondition);
    EXPECT_EQ(r.sense[12], 0x28);  // medium changed
    EXPECT_EQ(TestUnitReady(*device, lun).status, scsi::kStatusGood);
    EXPECT_TRUE(device->Plugged());  // a card is no plug
}

}  // namespace
}  // namespace winport::testing
