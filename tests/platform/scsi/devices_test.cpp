// A device of a drive seen by the commands of this process when another
// process unplugs and replugs it, or swaps the card in one of its slots.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "support/scsi_fixture.h"
#include "winport/machine.h"
#include "winport/scsi.h"

namespace winport::testing {
namespace {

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

// A device that went away in the middle of a run (flashdev unplug --before
// N) is found again after a replug, as a person replugs it: the plug powers it.
TEST(Plug, AReplugBringsBackADeviceThatWentAwayMidRun) {
    TempMachine tm(WithDisks(1));
    uint8_t lun = 9;
    auto device = scsi::DeviceOfDrive('D', lun);
    ASSERT_TRUE(device);
    TestUnitReady(*device, lun);  // the power-up report
    const std::string image = tm.Dir() + "/disk.img";
    ASSERT_EQ(Shell(std::string(FLASHDEV_TOOL) + " unplug " + image + " --before 2"), 0);
    EXPECT_EQ(TestUnitReady(*device, lun).status, scsi::kStatusGood);
    EXPECT_EQ(TestUnitReady(*device, lun).outcome, scsi::Outcome::NoDevice);
    EXPECT_EQ(TestUnitReady(*device, lun).outcome, scsi::Outcome::NoDevice);  // it stays away

    const std::string tool = WINPORT_MACHINE_TOOL;
    ASSERT_EQ(Shell(tool + " unplug " + tm.Dir() + " disk"), 0);
    ASSERT_EQ(Shell(tool + " plug " + tm.Dir() + " disk"), 0);
    const scsi::Result r = TestUnitReady(*device, lun);
    ASSERT_EQ(r.outcome, scsi::Outcome::Done);
    EXPECT_EQ(r.status, scsi::kStatusCheckCondition);
    EXPECT_EQ(r.sense[12], 0x29);  // powered up afresh
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TestUnitReady(*device, lun).status, scsi::kStatusGood);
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

// The stamp that tells a drive's file system to read the volume again moves
// after every command that may change what is stored, and not after the
// controller's reads of its flash, which a full format sends by the thousand.
TEST(ContentStamp, MovesAfterWhatMayChangeTheMediumOnly) {
    TempMachine tm(WithDisks(1));
    uint8_t lun = 9;
    auto device = scsi::DeviceOfDrive('D', lun);
    ASSERT_TRUE(device);
    TestUnitReady(*device, lun);  // the power-up report
    constexpr uint8_t kPage = 100 * 32 % 256, kPageHigh = 100 * 32 / 256;  // block 100
    struct Case {
        const char* what;
        uint8_t cdb[12];
        scsi::Direction direction;
        uint32_t length;
        bool moves;
    };
    const Case cases[] = {
        {"test unit ready", {0x00}, scsi::Direction::None, 0, false},
        {"read flash page", {0xE8, 32, kPage, kPageHigh, 0, 1}, scsi::Direction::In, 528, false},
        {"read flash data", {0xFA, 32, kPage, kPageHigh, 0, 2}, scsi::Direction::In, 1024, false},
        {"read flash spare", {0xF3, 0, kPage, kPageHigh, 0, 2}, scsi::Direction::In, 32, false},
        {"read device code", {0xF7}, scsi::Direction::In, 2, false},
        {"bank count", {0xC2}, scsi::Direction::In, 2, false},
        {"fill flash pages", {0xC1, 0x55, 0, 0, 0, 1, 0, kPage, kPageHigh}, scsi::Direction::None,
         0, true},
        {"write flash page", {0xE9, 32, 0, 0, 0, 1, 0, kPage + 1, kPageHigh},
         scsi::Direction::Out, 528, true},
        {"erase flash block", {0xF2, 0, kPage, kPageHigh}, scsi::Direction::None, 0, true},
        {"mark block bad", {0xF1, 32, kPage, kPageHigh}, scsi::Direction::None, 0, true},
        {"select bank", {0xFB, 0}, scsi::Direction::None, 0, true},
    };
    uint8_t data[1024] = {};
    for (const Case& c : cases) {
        scsi::Request r;
        r.cdb = c.cdb;
        r.cdbLength = sizeof c.cdb;
        r.direction = c.direction;
        r.data = c.length ? data : nullptr;
        r.length = c.length;
        r.timeoutSeconds = 2;
        const uint64_t before = device->ContentStamp();
        const scsi::Result result = device->Execute(lun, r);
        ASSERT_EQ(result.outcome, scsi::Outcome::Done) << c.what;
        EXPECT_EQ(result.status, scsi::kStatusGood) << c.what;
        EXPECT_EQ(device->ContentStamp() != before, c.moves) << c.what;
    }
}

}  // namespace
}  // namespace winport::testing
