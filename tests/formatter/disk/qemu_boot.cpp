/*
 * Runs QEMU as a child process and turns its serial output and exit status into a BootResult.
 * BootImage writes the port file, spawns QEMU, then polls both the process and the growing serial
 * file until one of them settles the outcome. The files in dir are the only channel between the
 * two processes, so concurrent boots need separate directories.
 */
#include "qemu_boot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace tolvane::testing {

namespace {
const long kSectorSize = 512;
}  // namespace

// A file that cannot be opened reads as an empty string, so polling may start before QEMU has
// created its output.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ScreenText(std::string s) {
    std::erase(s, '\r');
    // With nothing but line ends, find_first_not_of gives npos and the whole string is erased.
    s.erase(0, s.find_first_not_of('\n'));
    return s;
}

BootResult BootImage(const std::string& image, const std::string& dir, int nHeads, int nSpt,
                     const std::string& until) {
    const std::string port = dir + "/sercon-port.bin";
    const std::string out = dir + "/serial.txt";
    Spit(port, std::string("\xF8\x03", 2));  // COM1 at 3F8h, little-endian
    // Text left by an earlier boot in the same dir could otherwise match `until` at once.
    unlink(out.c_str());
    struct stat st {};
    EXPECT_EQ(stat(image.c_str(), &st), 0);
    // Whole cylinders only: 32000 sectors with 32 heads and 63 sectors per track give 32000 / 2016
    // = 15. An image smaller than one cylinder still gets 1.
    const long nCylinders = std::max<long>(1, long(st.st_size / kSectorSize) / (nHeads * nSpt));
    // snapshot=on sends the guest's writes to a temporary overlay, so the image keeps its bytes.
    const std::vector<std::string> args = {
        "qemu-system-i386",
        "-drive",
        "file=" + image + ",format=raw,if=none,id=d0,snapshot=on",
        "-device",
        "ide-hd,drive=d0,lcyls=" + std::to_string(nCylinders) +
            ",lheads=" + std::to_string(nHeads) + ",lsecs=" + std::to_string(nSpt),
        "-fw_cfg",
        "name=etc/sercon-port,file=" + port,
        "-serial",
        "file:" + out,
        "-device",
        "isa-debug-exit,iobase=0xf4,iosize=0x04",
        "-display",
        "none",
        "-monitor",
        "none",
        "-nic",
        "none",
        "-no-reboot",
    };
    std::vector<char*> argv;
    // These pointers refer into args, which must stay unchanged until the spawn.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // QEMU's own messages go to a file, shown when a boot goes wrong.
    const std::string log = dir + "/qemu.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    BootResult r;
    const int nSpawn = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0) {
        ADD_FAILURE() << "cannot start qemu-system-i386";
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool bEnded = false;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            bEnded = true;
            break;
        }
        if (!until.empty() && ScreenText(Slurp(out)).find(until) != std::string::npos) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the boot neither ended nor printed \"" << until << "\"";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!bEnded) {
        kill(pid, SIGKILL);
        // Reaps the killed child, and makes sure it writes no more before the serial file is read.
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status) && (WEXITSTATUS(status) & 1) && WEXITSTATUS(status) > 1) {
        // isa-debug-exit ends QEMU with (code << 1) | 1, so code 0x31 arrives as 0x63 and shifts
        // back to 0x31. Status 1 is also QEMU's own failure, so it leaves nExit at -1.
        r.nExit = WEXITSTATUS(status) >> 1;
    }
    r.text = Slurp(out);
    const std::string handover = "Booting from Hard Disk...";
    const size_t at = r.text.find(handover);
    EXPECT_NE(at, std::string::npos) << r.text << Slurp(log);
    // Without the handover line the text stays raw, BIOS output included.
    if (at != std::string::npos) r.text = ScreenText(r.text.substr(at + handover.size()));
    return r;
}

}  // namespace tolvane::testing
