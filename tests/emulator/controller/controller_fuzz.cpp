// Command blocks come from the host program: any CDB, direction and buffer
// length, against every kind of unit, must get an answer within the buffer and
// a well-formed sense, and never fault. The input is a series of records:
//   lun, flags, cdb length, 3 bytes of buffer length (little-endian), the CDB;
// flags bits 0-1 the direction, bit 2 no buffer at all, bits 4-7 a switch to
// flip first (card in or out, write protect, power, a plug-in). Out data is the input
// that follows, repeated.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/controller.h"
#include "emulator/factory.h"

namespace {

using namespace emulator;

constexpr size_t kMaxBuffer = 0x3FFFF;  // a little more than 255 raw pages
constexpr int kMaxCommands = 24;

// One small device with a unit of every kind, made once; every input starts
// from the factory image again.
struct Bench {
    int fd = -1;
    std::string path;
    std::vector<std::pair<off_t, std::vector<uint8_t>>> factory;  // data extents
    off_t size = 0;
    std::unique_ptr<Controller> controller;
    uint32_t plugIns = 0;

    std::string dir;

    Bench() {
        // On tmpfs where there is one: every input rewrites the image.
        char shm[] = "/dev/shm/controller-fuzz-XXXXXX";
        char tmp[] = "/tmp/controller-fuzz-XXXXXX";
        const char* made = mkdtemp(shm);
        if (!made) made = mkdtemp(tmp);
        if (!made) __builtin_trap();
        dir = made;
        path = dir + "/device.img";
        FactoryOptions o;
        o.layout.deviceCodes[0] = 0x6E;
        o.layout.unitCount = 4;
        o.layout.unitKinds[0] = UnitKind::Disk;
        o.layout.unitKinds[1] = UnitKind::CompactFlash;
        o.layout.unitKinds[2] = UnitKind::SmartMedia;
        o.layout.unitKinds[3] = UnitKind::Mmc;
        o.layout.cfSectors = 64;
        o.layout.mmcSectors = 32;
        o.layout.smDeviceCode = 0x6E;
        o.faults = {{0, 20, kFaultProgramFails},
                    {0, 21, kFaultEraseFails | kFaultFactoryBad},
                    {0, 22, kFaultStuckBits},
                    {0, 23, kFaultMarkBadFails},
                    {0, 30, kFaultProgramFails, true}};
        std::string error;
        if (!CreateDevice(path, o, error)) {
            fprintf(stderr, "controller_fuzz: %s\n", error.c_str());
            __builtin_trap();
        }
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) __builtin_trap();
        size = lseek(fd, 0, SEEK_END);
        for (off_t at = lseek(fd, 0, SEEK_DATA); at >= 0 && at < size;) {
            const off_t end = std::min(lseek(fd, at, SEEK_HOLE), size);
            std::vector<uint8_t> bytes(size_t(end - at));
            if (pread(fd, bytes.data(), bytes.size(), at) != ssize_t(bytes.size()))
                __builtin_trap();
            factory.emplace_back(at, std::move(bytes));
            at = lseek(fd, end, SEEK_DATA);
        }
        controller = Controller::Open(path, error);
        if (!controller) __builtin_trap();
    }

    ~Bench() {
        controller.reset();
        close(fd);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }

    void Reset() {
        // Holes again where the factory left them, so scans stay as quick as on a fresh image.
        if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, size) != 0)
            __builtin_trap();
        for (const auto& [at, bytes] : factory)
            if (pwrite(fd, bytes.data(), bytes.size(), at) != ssize_t(bytes.size()))
                __builtin_trap();
        controller->PowerCycle();
    }

    void Flip(uint8_t which) {
        const Image& image = controller->GetImage();
        switch (which) {
            case 1:
                image.SetCardPresent(SlotId::CompactFlash, false);
                break;
            case 2:
                image.SetCardPresent(SlotId::CompactFlash, true);
                break;
            case 3:
                image.SetCardPresent(SlotId::SmartMedia, false);
                break;
            case 4:
                image.SetCardPresent(SlotId::SmartMedia, true);
                break;
            case 5:
                image.SetCardPresent(SlotId::Mmc, false);
                break;
            case 6:
                image.SetCardPresent(SlotId::Mmc, true);
                break;
            case 7:
                image.SetWriteProtect(UnitKind::Disk, true);
                break;
            case 8:
                image.SetWriteProtect(UnitKind::Disk, false);
                break;
            case 9:
                image.SetWriteProtect(UnitKind::SmartMedia, true);
                break;
            case 10:
                image.SetWriteProtect(UnitKind::Mmc, true);
                break;
            case 11:
                image.SetPower(false);
                break;
            case 12:
                image.SetPower(true);
                break;
            case 13:
                image.CyclePower();
                break;
            case 14:
                controller->PowerCycle();
                break;
            case 15:
                controller->PluggedIn(++plugIns);
                break;
            default:
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Bench bench;
    bench.Reset();
    size_t at = 0;
    for (int n = 0; n < kMaxCommands && size - at >= 6; ++n) {
        const uint8_t lun = data[at];
        const uint8_t flags = data[at + 1];
        const size_t cdbLength = data[at + 2] % 20;  // a few beyond 16 on purpose
        const size_t length =
            (data[at + 3] | size_t(data[at + 4]) << 8 | size_t(data[at + 5]) << 16) & kMaxBuffer;
        at += 6;
        uint8_t cdb[20] = {};
        const size_t have = std::min(cdbLength, size - at);
        std::memcpy(cdb, data + at, have);
        at += have;

        bench.Flip(flags >> 4);
        const DataDirection dir = DataDirection((flags & 3) % 3);
        const bool noBuffer = flags & 4;
        // Exactly the host's length, so the sanitizer sees any byte past it.
        std::unique_ptr<uint8_t[]> buffer(noBuffer ? nullptr : new uint8_t[length]);
        if (buffer && at < size) {
            for (size_t i = 0; i < length; i += size - at)
                std::memcpy(buffer.get() + i, data + at, std::min(size - at, length - i));
        } else if (buffer) {
            std::memset(buffer.get(), 0x5A, length);
        }
        const CommandResult r = bench.controller->Execute(lun, cdb, cdbLength, dir, buffer.get(),
                                                          noBuffer ? 0 : length);
        if (r.transferred > (noBuffer ? 0 : length)) __builtin_trap();
        if (r.status != kStatusGood && r.status != kStatusCheckCondition) __builtin_trap();
        if (r.status == kStatusCheckCondition &&
            (r.sense[0] != 0x70 || r.transferred != 0 || r.SenseKey() == sense::kNoSense))
            __builtin_trap();
    }
    return 0;
}
