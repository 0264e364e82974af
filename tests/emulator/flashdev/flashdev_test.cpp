// flashdev run as its own process, as users and the end-to-end tests run it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/emulator_device.h"

namespace emulator {
namespace {

using testing::Host;
using testing::TempDir;
namespace cdb = testing::cdb;

// The result of one run. An exitCode of -1 can't come from a process that exited by itself (those
// give 0 to 255), so a run that could not start or did not end normally fails each check here for
// 0, 1 or 2.
struct Output {
    int exitCode;
    std::string text;  // stdout and stderr
};

// Goes through popen and so through a shell: quotes in args group words as they would at a prompt,
// and an unquoted space splits them, in a path too. The 2>&1 puts error messages into the same
// text, where the tests search for them.
Output Flashdev(const std::string& args) {
    const std::string command = std::string(FLASHDEV_PATH) + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
    // The pipe has been read to its end by now, so a run that prints a lot can't block on a full
    // pipe while pclose waits for it.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// A file that can't be opened gives an empty vector, not an error, so a comparison means something
// only against contents known not to be empty.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(Flashdev, LargestDeviceIsQuickAndSmall) {
    // Eight banks of the largest chip used here come to 2048000 * 512 = 1048576000 bytes of flash,
    // yet the image must appear within a second and take under 1 MiB on disk. That holds only
    // while erased flash is left as holes in the file.
    TempDir dir;
    const std::string image = dir.File("big.img");
    // A steady clock, so a change of the system time can't alter the result. The second allowed
    // covers starting the shell and the process as well.
    const auto start = std::chrono::steady_clock::now();
    const Output o = Flashdev("create " + image + " --chip 79 --banks 8");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(o.exitCode, 0) << o.text;
    EXPECT_LT(seconds, 1.0);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // st_blocks counts the 512-byte units really allocated, holes excluded; st_size would give the
    // full length of the file.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 20);
    const Output show = Flashdev("show " + image);
    ASSERT_EQ(show.exitCode, 0) << show.text;
    EXPECT_NE(show.text.find("capacity 2048000 sectors"), std::string::npos) << show.text;
}

// Written through WRITE(10), read back by flashdev dump: the same bytes, for
// the flash disk and for each kind of card.
TEST(Flashdev, DumpGivesWhatWasWritten) {
    TempDir dir;
    const std::string image = dir.File("dev.img");
    // The bad blocks, one in each bank, make the dump of the flash disk find its way around them
    // just as the controller did when it wrote.
    ASSERT_EQ(Flashdev("create " + image +
                       " --chip 73,6b --units ds,cf,sm,mmc --cf 2 --sm 75 --mmc 1 --bad 0:3,1:9")
                  .exitCode,
              0);
    // lun is the unit's place in the --units list above, and blank is the byte that its never
    // written sectors read as: 0xFF for ds and sm, 0x00 for cf and mmc.
    struct Unit {
        const char* name;
        uint8_t lun;
        uint8_t blank;
    };
    const Unit units[] = {{"ds", 0, 0xFF}, {"cf", 1, 0x00}, {"sm", 2, 0xFF}, {"mmc", 3, 0x00}};
    // Declared outside the block below because the contents are compared again after the
    // controller is gone.
    std::vector<std::vector<uint8_t>> expected;
    {
        std::string error;
        auto controller = Controller::Open(image, error);
        ASSERT_TRUE(controller) << error;
        // A fixed seed, so a failure comes back with the same writes on the next run.
        std::mt19937 random(3);
        for (const Unit& u : units) {
            Host h{*controller, u.lun};
            h.Settle();
            const uint32_t sectors = h.LastLba() + 1;
            // A model of the unit in memory: it starts blank and takes the same writes in the same
            // order, so where two writes overlap the later one wins on both sides.
            std::vector<uint8_t> disk(size_t(sectors) * 512, u.blank);
            for (int i = 0; i < 60; ++i) {
                const uint32_t count = 1 + random() % 64;
                // Keeps the write inside the unit, and needs a unit of more than 64 sectors. The
                // last sector is never reached: with 2048 sectors and a count of 64, lba is at
                // most 1983 and the write ends at sector 2046. So at least that sector checks the
                // blank value.
                const uint32_t lba = random() % (sectors - count);
                std::vector<uint8_t> data(count * 512);
                for (uint8_t& b : data) b = uint8_t(random());
                ASSERT_TRUE(h.Out(cdb::Write10(lba, uint16_t(count)), data).Good()) << u.name;
                std::copy(data.begin(), data.end(), disk.begin() + long(lba) * 512);
            }
            // Pushed in the order of units, which the second loop relies on when it pairs
            // expected[i] with units[i]; expected[0] is the flash disk.
            expected.push_back(std::move(disk));
        }
        // While the device runs, dump reads it all the same.
        const std::string running = dir.File("running.raw");
        const Output o = Flashdev("dump " + image + " --unit ds " + running);
        ASSERT_EQ(o.exitCode, 0) << o.text;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the vectors.
        EXPECT_TRUE(ReadFile(running) == expected[0]);
    }
    // The controller was destroyed at the end of the block above, so these dumps find in the image
    // file alone what it wrote.
    for (size_t i = 0; i < std::size(units); ++i) {
        const std::string out = dir.File(std::string(units[i].name) + ".raw");
        const Output o = Flashdev("dump " + image + " --unit " + units[i].name + " " + out);
        ASSERT_EQ(o.exitCode, 0) << o.text;
        EXPECT_TRUE(ReadFile(out) == expected[i]) << units[i].name;
    }
}

// load puts a raw image on each kind of unit, as dump gives it back: a short
// last sector padded with zeros, the rest of the unit as it was; a file
// larger than the unit is refused before anything is written.
TEST(Flashdev, LoadIsTheReverseOfDump) {
    TempDir dir;
    const std::string image = dir.File("dev.img");
    ASSERT_EQ(Flashdev("create " + image + " --chip 73 --units ds,cf,sm,mmc --cf 2 --sm 75 --mmc 1")
                  .exitCode,
              0);
    std::mt19937 random(5);
    for (const char* unit : {"ds", "cf", "sm", "mmc"}) {
        const std::string raw = dir.File(std::string(unit) + ".raw");
        // This first dump is the state to keep: load may change only the first 301 sectors of it.
        ASSERT_EQ(Flashdev("dump " + image + " --unit " + unit + " " + raw).exitCode, 0) << unit;
        std::vector<uint8_t> disk = ReadFile(raw);
        // 300 whole sectors and 100 bytes of another, 153700 bytes in all, so the last sector
        // comes up 412 bytes short.
        std::vector<uint8_t> bytes(300 * 512 + 100);
        for (uint8_t& b : bytes) b = uint8_t(random());
        const std::string in = dir.File(std::string(unit) + ".in");
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before flashdev opens it.
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const Output o = Flashdev("load " + image + " --unit " + unit + " " + in);
        ASSERT_EQ(o.exitCode, 0) << unit << ": " << o.text;
        std::copy(bytes.begin(), bytes.end(), disk.begin());
        // The padding expected from load: zeros from byte 153700 up to 301 * 512 = 154112. From
        // there on disk still holds what the first dump read.
        std::fill(disk.begin() + long(bytes.size()), disk.begin() + 301 * 512, 0);
        ASSERT_EQ(Flashdev("dump " + image + " --unit " + unit + " " + raw).exitCode, 0);
        EXPECT_TRUE(ReadFile(raw) == disk) << unit;

        // One sector more than the unit holds. A load that wrote first and checked later would
        // leave 0x5A bytes for the dump below to find.
        std::vector<uint8_t> tooBig(disk.size() + 512, 0x5A);
        std::ofstream(in, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(tooBig.data()), std::streamsize(tooBig.size()));
        const Output big = Flashdev("load " + image + " --unit " + unit + " " + in);
        EXPECT_EQ(big.exitCode, 1) << big.text;
        ASSERT_EQ(Flashdev("dump " + image + " --unit " + unit + " " + raw).exitCode, 0);
        EXPECT_TRUE(ReadFile(raw) == disk) << unit << ": a refused load wrote";
    }
    // An unknown unit name is a mistake in the command line and gives 2; a command that is well
    // formed but can't be carried out gives 1.
    EXPECT_EQ(Flashdev("load " + image + " --unit xx " + dir.File("ds.in")).exitCode, 2);
    EXPECT_EQ(Flashdev("load " + image + " --unit ds " + image).exitCode, 1);
}

TEST(Flashdev, UsbIdsAreTheDevicesOwnAndShown) {
    TempDir dir;
    const std::string image = dir.File("dev.img");
    // shown is text that show must print after a successful create, or null where create must
    // refuse the option.
    struct Case {
        const char* option;
        int exitCode;
        const char* shown;
    };
    // An id is two groups of exactly four hex digits, printed in upper case, and a vendor of 0000
    // is refused. The single quotes are for the shell: they keep the spaces and the backslash, and
    // pass '' on as an empty argument instead of dropping it.
    const Case cases[] = {
        {"", 0, "usb id: 0F7A:6620"},       {"--usb-id 1234:abcd", 0, "usb id: 1234:ABCD"},
        {"--usb-id 1234", 2, nullptr},      {"--usb-id 12:34", 2, nullptr},
        {"--usb-id 0000:1234", 2, nullptr}, {"--usb-id 12345:678", 2, nullptr},
        {"--usb-id wxyz:1234", 2, nullptr},
        // Serial and description: the defaults, which an image made before them also gets.
        {"--seed 7", 0, "serial Z700000007, \"USB Mass Storage Controller\""},
        {"--usb-serial SN-0001.a_b --usb-desc 'Card Reader 4in1'", 0,
         "serial SN-0001.a_b, \"Card Reader 4in1\""},
        {"--usb-serial 'a\\b'", 2, nullptr},
        {"--usb-serial 0123456789abcdef0123456789abcdef", 2, nullptr},
        {"--usb-desc ''", 2, nullptr},
    };
    for (const Case& c : cases) {
        // The cases share one image, so --force is needed from the second on. A refusal can then
        // only be due to the option under test.
        const Output o = Flashdev("create " + image + " --force " + c.option);
        EXPECT_EQ(o.exitCode, c.exitCode) << c.option << ": " << o.text;
        if (!c.shown) continue;
        const Output show = Flashdev("show " + image);
        EXPECT_NE(show.text.find(c.shown), std::string::npos) << c.option << ": " << show.text;
    }
}

// Switches flipped by flashdev reach a controller that is running in this process.
TEST(Flashdev, SwitchesReachARunningDevice) {
    TempDir dir;
    const std::string image = dir.File("dev.img");
    ASSERT_EQ(Flashdev("create " + image + " --chip 73 --units ds,cf,mmc --cf 1 --mmc 1").exitCode,
              0);
    std::string error;
    auto controller = Controller::Open(image, error);
    ASSERT_TRUE(controller) << error;
    // The luns follow the --units list: ds is 0, cf is 1, mmc is 2.
    Host disk{*controller, 0}, cf{*controller, 1}, mmc{*controller, 2};
    disk.Settle();
    cf.Settle();
    mmc.Settle();
    const std::vector<uint8_t> sector(512, 0x5A);

    // args is a printf format whose one %s takes the image path. After the switch is flipped, one
    // command goes to host, a write or a plain one, and key is the sense key it must end with.
    struct Step {
        const char* args;
        Host* host;
        bool write;
        uint8_t key;  // 0: good
    };
    // The order matters. A card must be ejected before it can be inserted, and the unit attention
    // that follows an insert or a power-on is reported once: the command that checks for it also
    // uses it up, so the next step sees only its own switch. wp without --unit acts on the flash
    // disk.
    const Step steps[] = {
        {"card %s eject cf", &cf, false, sense::kNotReady},
        {"card %s insert cf", &cf, false, sense::kUnitAttention},
        {"wp %s on --unit cf", &cf, true, sense::kDataProtect},
        {"wp %s off --unit cf", &cf, true, 0},
        {"wp %s on", &disk, true, sense::kDataProtect},
        {"wp %s off", &disk, true, 0},
        {"wp %s on --unit mmc", &mmc, true, sense::kDataProtect},
        {"power %s off", &disk, false, sense::kNotReady},
        {"power %s on", &disk, false, sense::kUnitAttention},
        {"fault %s set 0:500 erase", &disk, false, 0},
    };
    for (const Step& s : steps) {
        char args[512];
        std::snprintf(args, sizeof args, s.args, image.c_str());
        const Output o = Flashdev(args);
        ASSERT_EQ(o.exitCode, 0) << args << ": " << o.text;
        // Opcode 0x00 is TEST UNIT READY, which moves no data. A write protected unit would still
        // answer it, so the wp steps have to write.
        const CommandResult r =
            s.write ? s.host->Out(cdb::Write10(1, 1), sector) : s.host->Run(cdb::Simple(0x00));
        EXPECT_EQ(r.Good() ? 0 : r.SenseKey(), s.key) << args;
    }
    // The fault set by the last step did not show there, as a readiness check erases nothing.
    // Block 500 starts at page 500 * 32 = 16000, and erasing it now fails.
    EXPECT_EQ(disk.Run(cdb::Erase(500 * 32)).SenseKey(), sense::kMediumError);
    EXPECT_NE(Flashdev("fault " + image + " list").text.find("0:500 erase"), std::string::npos);
    // Rewriting the flash needs the device to itself.
    const Output bad = Flashdev("fault " + image + " set 0:501 bad");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.text.find("busy"), std::string::npos);
}

// The timing switch too is flipped while a program runs the device, and the
// firmware takes it at its next command.
TEST(Flashdev, TimingReachesARunningDevice) {
    TempDir dir;
    const std::string image = dir.File("dev.img");
    ASSERT_EQ(Flashdev("create " + image + " --chip 73").exitCode, 0);
    std::string error;
    auto controller = Controller::Open(image, error);
    ASSERT_TRUE(controller) << error;
    Host disk{*controller, 0};
    disk.Settle();

    const Output on = Flashdev("timing " + image + " usb20");
    ASSERT_EQ(on.exitCode, 0) << on.text;
    // Read after the switch and just before the erase, so the difference below holds the time of
    // this one command. The total is kept in this process; flashdev only flips the switch in the
    // image.
    const uint64_t modelled = Timing::ModelledTotal();
    ASSERT_TRUE(disk.Run(cdb::Erase(100 * 32)).Good());
    // One USB 2.0 command and one block erase, on the device's clock (the host
    // sleeps only once several milliseconds are owed, so not for this one).
    EXPECT_GE(Timing::ModelledTotal() - modelled, uint64_t(2'375'000));

    const Output off = Flashdev("timing " + image + " off");
    ASSERT_EQ(off.exitCode, 0) << off.text;
    EXPECT_NE(Flashdev("show " + image).text.find("timing off"), std::string::npos);
}

TEST(Flashdev, ShowsPagesAndRefusesCorruptImages) {
    TempDir dir;
    const std::string image = dir.File("dev.img");
    ASSERT_EQ(Flashdev("create " + image + " --chip 6b --bad 0:0").exitCode, 0);
    // The location is bank and page, here page 16 of bank 0.
    const Output page = Flashdev("show " + image + " --page 0:16");
    ASSERT_EQ(page.exitCode, 0) << page.text;
    EXPECT_NE(page.text.find("55 53 42 43"), std::string::npos) << page.text;  // "USBC"
    // The newline straight after the 0 makes this an exact list: a second bad block would follow
    // on the same line and break the match.
    EXPECT_NE(Flashdev("show " + image).text.find("bad blocks, bank 0: 0\n"), std::string::npos);

    // Opened for both reading and writing, as opening it for output alone would empty the file.
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(16);
    f.write("\x01", 1);  // the file size field
    // Closed here so that the changed byte is in the file before other processes read it.
    f.close();
    // One command that reads the header, one that flips a switch and one that reads the flash:
    // each must check the image first.
    for (const char* command : {"show %s", "power %s on", "dump %s --unit ds x"}) {
        char args[512];
        std::snprintf(args, sizeof args, command, image.c_str());
        const Output o = Flashdev(args);
        EXPECT_EQ(o.exitCode, 1) << command << ": " << o.text;
        EXPECT_NE(o.text.find("truncated"), std::string::npos) << o.text;
    }
    ::truncate(image.c_str(), 100);
    EXPECT_EQ(Flashdev("show " + image).exitCode, 1);
}

// A failed create, or a dump aimed at the image itself under any of its
// names, leaves the image as it was and says why.
TEST(Flashdev, RefusalsLeaveTheImageAsItWas) {
    TempDir dir;
    const std::string image = dir.File("dev.img");
    ASSERT_EQ(Flashdev("create " + image + " --chip 73 --bad 0:5").exitCode, 0);
    const std::vector<uint8_t> before = ReadFile(image);
    // A hard link has a path of its own but is the same file, so comparing path names, even
    // cleaned up ones, would not recognise it.
    ASSERT_EQ(::link(image.c_str(), dir.File("alias.img").c_str()), 0);
    struct Case {
        std::string args;
        const char* message;
    };
    // The second create names a chip that is fine and passes --force, so it fails only on its bad
    // block. By then a careless create would already have replaced the old image.
    const Case cases[] = {
        {"create " + image + " --chip 75", "--force replaces it"},
        {"create " + image + " --chip 75 --force --bad 0:99999", "is left as it was"},
        {"dump " + image + " --unit ds " + image, "is the image itself"},
        {"dump " + image + " --unit ds " + dir.File("./dev.img"), "is the image itself"},
        {"dump " + image + " --unit ds " + dir.File("alias.img"), "is the image itself"},
    };
    for (const Case& c : cases) {
        const Output o = Flashdev(c.args);
        EXPECT_EQ(o.exitCode, 1) << c.args << ": " << o.text;
        EXPECT_NE(o.text.find(c.message), std::string::npos) << c.args << ": " << o.text;
        EXPECT_TRUE(ReadFile(image) == before) << c.args;
    }
    // A create that fails leaves no image behind, nor any half-made file.
    EXPECT_EQ(Flashdev("create " + dir.File("new.img") + " --bad 0:99999").exitCode, 1);
    size_t files = 0;
    // Counts whatever is in the folder, so a leftover under a temporary name is noticed too.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.File("")))
        ++files;
    EXPECT_EQ(files, 2u) << "only the image and its second name";
}

// A truncated image is refused with a message, never a fault; a read-only one
// can be dumped, and a dump changes nothing in the image.
TEST(Flashdev, TruncatedAndReadOnlyImages) {
    TempDir dir;
    const std::string image = dir.File("dev.img");
    ASSERT_EQ(Flashdev("create " + image + " --chip 73").exitCode, 0);
    const std::vector<uint8_t> before = ReadFile(image);
    const std::string out = dir.File("disk.raw");
    const Output o = Flashdev("dump " + image + " --unit ds " + out);
    ASSERT_EQ(o.exitCode, 0) << o.text;
    // The flash disk on one chip of code 73 has 32000 sectors, 16384000 bytes, and dump writes
    // them in full although the flash is empty.
    EXPECT_EQ(ReadFile(out).size(), 32000u * 512);
    EXPECT_TRUE(ReadFile(image) == before);

    const std::string copy = dir.File("short.img");
    std::filesystem::copy_file(image, copy);
    // Half the length keeps the header whole but cuts into the flash. If the size were not
    // checked, reading a mapping past the end of the file would end the process with SIGBUS.
    ASSERT_EQ(::truncate(copy.c_str(), off_t(before.size() / 2)), 0);
    for (const std::string& args : {"show " + copy, "dump " + copy + " --unit ds " + out}) {
        const Output t = Flashdev(args);
        EXPECT_EQ(t.exitCode, 1) << args << ": " << t.text;  // -1 when a signal ended it
        EXPECT_NE(t.text.find("truncated"), std::string::npos) << t.text;
    }

    // Read-only to everyone, root too: the folder as a read-only mount of its own.
    if (std::system("unshare -rm true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace here for the read-only case";
    // The mode alone would not stop root from writing, hence the read-only mount as well.
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    const std::string folder = dir.File("");
    // unshare makes the caller root in a mount namespace of its own, so the mounts vanish with it.
    // The folder is bound onto itself first, because only a mount point can be remounted
    // read-only. The dump goes to /dev/stdout as no file can be created in that folder.
    const std::string readOnly = "unshare -rm sh -c 'mount --bind " + folder + " " + folder +
                                 " && mount -o remount,bind,ro " + folder + " && exec " +
                                 FLASHDEV_PATH + " dump " + image +
                                 " --unit ds /dev/stdout' 2>&1 | wc -c";
    FILE* pipe = ::popen(readOnly.c_str(), "r");
    ASSERT_TRUE(pipe);
    unsigned long bytes = 0;
    EXPECT_EQ(std::fscanf(pipe, "%lu", &bytes), 1);
    ::pclose(pipe);
    // The pipeline ends in wc, which hides flashdev's exit code, so the count has to show success:
    // 16384000 bytes of disk and the 14 of the closing message. An error message would change the
    // sum.
    EXPECT_EQ(bytes, 32000u * 512 + std::string("32000 sectors\n").size());
}

TEST(Flashdev, BadInvocations) {
    TempDir dir;
    const std::string image = dir.File("dev.img");
    // Has a ds and a cf unit only, so the cases below that name mmc or sm meet a slot that isn't
    // there.
    ASSERT_EQ(Flashdev("create " + image + " --chip 73 --units ds,cf --cf 1").exitCode, 0);
    struct Case {
        std::string args;
        int exitCode;
        const char* message;
    };
    // 2 is for a command line that is wrong in itself, 1 for one that fails against the image or
    // the file system. The path "a" can be used again and again because each create on it is
    // refused and leaves no file.
    const Case cases[] = {
        {"", 2, "missing"},
        {"frobnicate " + image, 2, "unknown command"},
        {"create " + dir.File("a") + " --chip 42", 2, "device code"},
        {"create " + dir.File("a") + " --banks 9", 2, "--banks"},
        {"create " + dir.File("a") + " --units ds,sm", 2, "needs its card"},
        {"create " + dir.File("a") + " --units ds,ds", 2, "--disk2"},
        {"create " + dir.File("a") + " --units ds,ds,ds --disk2 1", 2, "two ds"},
        {"create " + dir.File("a") + " --bad-rate 2", 2, "--bad-rate"},
        {"create " + dir.File("a") + " --bad 0:x", 2, "bad location"},
        {"create " + dir.File("a") + " --bad 0:99999", 1, "no block 99999 in bank 0"},
        {"create " + dir.File("a") + " --seed", 2, "needs a value"},
        {"create " + dir.File("a") + " --whatever", 2, "unknown option"},
        {"create " + image, 1, "exists"},
        {"wp " + image + " on --unit mmc", 1, "no mmc slot"},
        {"wp " + image + " maybe", 2, "on or off"},
        {"card " + image + " insert sm", 1, "no sm slot"},
        {"fault " + image + " set 0:1 melt", 2, "fault kind"},
        {"fault " + image + " set 3:1 erase", 1, "no such bank"},
        {"dump " + image + " " + dir.File("o"), 2, "--unit"},
        {"dump " + image + " --unit mmc " + dir.File("o"), 1, "no mmc unit"},
        {"show " + dir.File("missing.img"), 1, "cannot open"},
    };
    for (const Case& c : cases) {
        const Output o = Flashdev(c.args);
        EXPECT_EQ(o.exitCode, c.exitCode) << c.args << ": " << o.text;
        EXPECT_NE(o.text.find(c.message), std::string::npos) << c.args << ": " << o.text;
    }
    const Output help = Flashdev("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.text.find("usage: flashdev"), std::string::npos);
}

}  // namespace
}  // namespace emulator

namespace emulator {
namespace {

TEST(Flashdev, SeededFaultRatesRepeat) {
    TempDir dir;
    // The name differs at each call, since create without --force refuses an existing image. The
    // check inside is an EXPECT because ASSERT returns without a value, which a lambda that
    // returns text can't do.
    auto faults = [&](const std::string& name, const std::string& seed) {
        const std::string image = dir.File(name);
        const Output made = Flashdev("create " + image +
                                     " --chip 73 --fault-rate erase=0.05 "
                                     "--fault-rate stuck,markbad=0.02 --bad-rate 0.01 --seed " +
                                     seed);
        EXPECT_EQ(made.exitCode, 0) << made.text;
        return Flashdev("fault " + image + " list").text;
    };
    const std::string first = faults("a.img", "11");
    // The same seed must give the same faults in another image, and a different seed must give
    // others, or the seed would not be used at all.
    EXPECT_EQ(faults("b.img", "11"), first);
    EXPECT_NE(faults("c.img", "12"), first);
    // About 5% + 2% + 1% of 1024 blocks, each on a line of its own.
    const long lines = std::count(first.begin(), first.end(), '\n');
    // The rates give about 51 + 20 + 10 = 81 lines. The bounds are wide on purpose, so they catch
    // a rate that is ignored or far too high but not ordinary scatter.
    EXPECT_GT(lines, 40);
    EXPECT_LT(lines, 130);
    EXPECT_NE(first.find("stuck,markbad"), std::string::npos) << first;
    EXPECT_NE(first.find("bad,erase"), std::string::npos) << first;
}

}  // namespace
}  // namespace emulator

namespace emulator {
namespace {

TEST(Flashdev, DumpsTheSecondDiskUnit) {
    TempDir dir;
    const std::string image = dir.File("two.img");
    // The second ds unit takes its size from --disk2, here 2048 sectors or 1 MiB, and is called
    // ds2 when dumped.
    ASSERT_EQ(Flashdev("create " + image + " --chip 6b --units ds,ds --disk2 1").exitCode, 0);
    {
        std::string error;
        auto controller = Controller::Open(image, error);
        ASSERT_TRUE(controller) << error;
        Host second{*controller, 1};
        second.Settle();
        // Sector 2047 is the last one, so a dump that stops short or reads from the wrong offset
        // loses the 0x99 bytes.
        ASSERT_TRUE(second.Out(cdb::Write10(2047, 1), std::vector<uint8_t>(512, 0x99)).Good());
    }
    const Output o = Flashdev("dump " + image + " --unit ds2 " + dir.File("d2"));
    ASSERT_EQ(o.exitCode, 0) << o.text;
    // Sectors never written read as zeros on this unit, unlike those of the first flash disk,
    // which read as 0xFF.
    std::vector<uint8_t> expected(2048 * 512, 0);
    std::fill(expected.end() - 512, expected.end(), 0x99);
    EXPECT_TRUE(ReadFile(dir.File("d2")) == expected);
    EXPECT_NE(Flashdev("show " + image).text.find("slot disk2: 2048 sectors"), std::string::npos);
}

}  // namespace
}  // namespace emulator
