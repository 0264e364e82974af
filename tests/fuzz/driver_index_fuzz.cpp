// The 98 driver index (INF\DRVIDX.BIN, INF\DRVDATA.BIN) and the PNF files
// beside INF files are files of the machine anyone may edit: the driver
// search must read any of them without crash, search only INF files of the
// machine's own INF folders, and write nothing outside the machine.
// Input: DRVIDX.BIN, a NUL, DRVDATA.BIN, a NUL, the PNF beside the vendor's INF.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "emulator/factory.h"
#include "winport/clock.h"
#include "winport/devices.h"
#include "winport/devtree.h"
#include "winport/machine.h"
#include "winport/pnp.h"

namespace {

// The scratch folder goes with the process.
std::string g_scratch;
void RemoveAtExit() {
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
}

struct Place {
    std::string root, inf, other, canary, instanceId;
};

void WriteHost(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const Place& TheMachine() {
    static const Place* place = [] {
        static winport::ManualClock clock;
        winport::SetMachineClock(&clock);
        char tmpl[] = "/tmp/driver-index-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        g_scratch = tmpl;
        atexit(RemoveAtExit);
        Place* p = new Place;
        p->root = tmpl;
        std::string error;
        emulator::FactoryOptions f;
        f.layout.usbVendor = 0x0F7A;
        f.layout.usbProduct = 0x6620;
        f.layout.usbSerial = "FUZZ1";
        winport::MachineOptions o;
        o.os = "98se";
        o.devices.emplace_back("demo", p->root + "/demo.img");
        const std::string dir = p->root + "/machine";
        if (!emulator::CreateDevice(p->root + "/demo.img", f, error) ||
            !winport::Machine::Create(dir, o, error) ||
            !winport::Machine::UseForProcess(dir, error)) {
            fprintf(stderr, "%s\n", error.c_str());
            abort();
        }
        const winport::Machine& m = winport::Machine::Current();
        const std::string windows = m.HostPathOfDrive('C') + "/WINDOWS";
        for (const auto& e : std::filesystem::directory_iterator(windows))
            if (winport::EqualsNoCase(e.path().filename().string(), "INF")) p->inf = e.path();
        p->other = p->inf + "/OTHER";
        std::filesystem::create_directories(p->other);
        WriteHost(p->other + "/UZ7STOR.INF", ReadHost(std::string(KIT_DRIVER_PACKAGE) + "/UZ7STOR.INF"));
        // A file outside the machine that an index entry may name.
        p->canary = p->root + "/CANARY.PNF";
        WriteHost(p->canary, "outside");
        WriteHost(p->root + "/CANARY.INF", ReadHost(p->other + "/UZ7STOR.INF"));
        winport::DevNode node;
        if (!winport::NodeOfDevice(*m.FindDevice("demo"), node, error)) abort();
        p->instanceId = node.instanceId;
        winport::pnp::Reenumerate();  // the node, once
        return p;
    }();
    return *place;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Place& place = TheMachine();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t a = input.find('\0');
    const size_t b = a == std::string::npos ? a : input.find('\0', a + 1);
    WriteHost(place.inf + "/DRVIDX.BIN", input.substr(0, a));
    WriteHost(place.inf + "/DRVDATA.BIN", a == std::string::npos ? "" : input.substr(a + 1, b - a - 1));
    WriteHost(place.other + "/UZ7STOR.PNF", b == std::string::npos ? "" : input.substr(b + 1));

    const std::vector<std::string> files = winport::pnp::SearchedInfFiles();
    for (const std::string& f : files)
        if (f.size() < 11 || !winport::EqualsNoCase(f.substr(0, 11), "C:\\WINDOWS\\"))
            __builtin_trap();
    winport::pnp::DriverMatch match;
    winport::pnp::BestDriverIn(place.instanceId, files, &match);
    if (ReadHost(place.canary) != "outside") __builtin_trap();
    return 0;
}
