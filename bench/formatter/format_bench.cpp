// The low-level format of a 1 GB flash disk (8 banks of 128 MB chips) through
// the formatter's transport, winport and the emulator, beside memset/memcmp of
// the bytes the format writes and reads, measured in the same run:
// - the first quick format of a new image within 2x of a sweep of memset and
//   memcmp over its bytes, and a repeated one likewise;
// - a full format within 2x of the sweep, and within 1.5x of the same bytes
//   touched block by block, each block's work done while it is in the cache
//   and its reads moved into a host buffer and checked there; shown beside
//   the same work with the reads compared in place (not enforced);
// - the peak resident memory of a quick format at most 64 MB, and the image's
//   space on disk after a full format no more than its blocks that hold data;
// - the device's start-up to its capacity after a full format within 2x of a
//   fresh disk's;
// - with the USB 2.0 timing model on, the host's processor time at most 0.5%
//   of the device time the model gives the commands, and the wall time within
//   1% of it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "commands.h"
#include "emulator/controller.h"
#include "discovery.h"
#include "emulator/factory.h"
#include "emulator/image.h"
#include "emulator/timing.h"
#include "format_host.h"
#include "low_level_format.h"
#include "support/run_benchmarks.h"
#include "support/scratch_folder.h"
#include "transport.h"
#include "winport/machine.h"

namespace {

constexpr int kBanks = 8;
constexpr size_t kBlocks = size_t(kBanks) * 8192;
constexpr size_t kBlockRaw = 32 * 528;  // 16896 bytes: a block's pages, data and spare
constexpr size_t kPage = 528;

// The dialog with nothing to show: no log, no messages; Stop after a number of blocks.
class CQuietHost : public CFormatHost {
public:
    explicit CQuietHost(DWORD dwStopAfter = 0) : m_dwStopAfter(dwStopAfter) { m_bRunning = TRUE; }
    void AppendLog(LPCSTR, int, int, int) override {}
    void PumpOneMessage() override {
        if (m_dwStopAfter && m_nProgressDone > m_dwStopAfter) m_bRunning = FALSE;
    }
    void ResetProgress() override {}
    void SetProgressPos(int) override {}
    int ShowMessageBox(LPCSTR, LPCSTR, UINT) override { return IDOK; }
    CString LoadText(UINT) override { return CString(); }
    void ShowStatus() override {}
    void SetItemText(int, LPCSTR) override {}
    void EnableCommand(int, BOOL) override {}

private:
    DWORD m_dwStopAfter;
};

[[noreturn]] void Fail(const std::string& why) {
    std::cerr << "format_bench: " << why << "\n";
    std::exit(1);
}

// A new 1 GB device as the factory ships it.
void CreateDisk(const std::string& path) {
    std::string error;
    emulator::FactoryOptions factory;
    factory.layout.bankCount = kBanks;
    factory.layout.reportedBanks = kBanks;
    for (int b = 0; b < kBanks; ++b) factory.layout.deviceCodes[b] = 0x79;
    factory.overwrite = true;
    if (!emulator::CreateDevice(path, factory, error)) Fail(error);
}

struct Rig {
    bench::ScratchFolder scratch{"format-bench"};
    const std::string& root = scratch.Path();
    const std::string image = root + "/machine/disk.img";
    Rig() {
        std::string error;
        if (!winport::Machine::Create(root + "/machine", winport::MachineOptions{}, error))
            Fail(error);
        CreateDisk(image);
        if (!winport::AddDeviceEntry(root + "/machine", "disk", "disk.img", error) ||
            !winport::AddDriveEntry(root + "/machine", 'D', "disk:0", error))
            Fail(error);
        Open(emulator::TimingMode::Off);
    }
    ~Rig() {
        while (g_transport.nOpenCount > 0) CloseTransport();
    }
    // The transport closed and the machine loaded afresh: nothing holds the device.
    void Close() {
        while (g_transport.nOpenCount > 0) CloseTransport();
        std::string error;
        if (!winport::Machine::UseForProcess(root + "/machine", error)) Fail(error);
    }
    // The device replaced by a new one, as the factory ships it.
    void Renew() {
        Close();
        CreateDisk(image);
        Open(emulator::TimingMode::Off);
    }
    // The device with this timing model, its unit found and ready.
    void Open(emulator::TimingMode mode) {
        Close();
        std::string error;
        {
            auto device = emulator::Image::Open(image, emulator::Image::Access::Exclusive, error);
            if (!device) Fail(error);
            device->SetTiming(mode);
        }
        BYTE nCount = 0, abMedia[3] = {};
        if (!OpenTransport()) Fail("no transport");
        DiscoverDevices(&nCount, abMedia);
        if (nCount < 1 || abMedia[0] != MEDIA_DISK) Fail("no flash disk found");
        TestUnitReady(MEDIA_DISK);
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

constexpr int kRepetitions = 3;  // each figure the best of these: a busy machine only adds

double Seconds(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of kRepetitions runs of work, each after its own preparation (not timed).
void Best(benchmark::State& state, const std::function<void()>& prepare,
          const std::function<void()>& work) {
    for (auto _ : state) {
        double best = 1e9;
        for (int i = 0; i < kRepetitions; ++i) {
            prepare();
            best = std::min(best, Seconds(work));
        }
        state.SetIterationTime(best);
    }
}

void FormatOnce(benchmark::State& state, int nFormatType) {
    CQuietHost host;
    if (LowLevelFormat(host, MEDIA_DISK, nFormatType) != RUN_COMPLETE)
        state.SkipWithError("the format failed");
}

// Each block: one page read for its check and one erase. The first format of
// a new image meets flash that was never written.
void BM_QuickFormatFirst(benchmark::State& state) {
    Best(
        state, [] { TheRig().Renew(); }, [&] { FormatOnce(state, FORMAT_QUICK); });
    state.SetItemsProcessed(int64_t(state.iterations() * kBlocks));
}
void BM_QuickFormat(benchmark::State& state) {
    TheRig();
    Best(
        state, [] {}, [&] { FormatOnce(state, FORMAT_QUICK); });
    state.SetItemsProcessed(int64_t(state.iterations() * kBlocks));
}

// Each block: erase, fill 0x55, read it back; the same with 0xAA; erase; read
// 0xFF. The first one on a new image, then again on the formatted one.
void BM_FullFormatFirst(benchmark::State& state) {
    TheRig().Renew();
    for (auto _ : state) state.SetIterationTime(Seconds([&] { FormatOnce(state, FORMAT_FULL); }));
    state.SetItemsProcessed(int64_t(state.iterations() * kBlocks));
}
// Its bounds block by block run between its repetitions, so that a burst of
// load on a busy host falls on the format and its bounds alike; each figure
// is the best of its repetitions. In seconds, -1 when missing.
double g_blockTransfer = -1, g_blockInPlace = -1;
double BlockBound(bool transfer);

void BM_FullFormat(benchmark::State& state) {
    TheRig();
    for (auto _ : state) {
        double format = 1e9, transfer = 1e9, inPlace = 1e9;
        bool bounds = true;
        for (int i = 0; i < kRepetitions; ++i) {
            format = std::min(format, Seconds([&] { FormatOnce(state, FORMAT_FULL); }));
            const double t = BlockBound(true), p = BlockBound(false);
            bounds &= t > 0 && p > 0;
            transfer = std::min(transfer, t);
            inPlace = std::min(inPlace, p);
        }
        state.SetIterationTime(format);
        if (!bounds) state.SkipWithError("a bound read other bytes than it wrote");
        g_blockTransfer = bounds ? transfer : -1;
        g_blockInPlace = bounds ? inPlace : -1;
        state.counters["transfer_ms"] = transfer * 1e3;
        state.counters["in_place_ms"] = inPlace * 1e3;
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBlocks));
}

// A buffer as large as the flash, its pages in memory before any timing, its
// blocks aligned as the image's are in its mapping.
uint8_t* Flash() {
    static uint8_t* const flash = [] {
        constexpr size_t kBytes = kBlocks * kBlockRaw;
        static_assert(kBytes % 4096 == 0 && kBlockRaw % 64 == 0);
        auto* p = static_cast<uint8_t*>(std::aligned_alloc(4096, kBytes));
        if (!p) Fail("no memory for the bound's flash");
        std::memset(p, 0xFF, kBytes);
        return p;
    }();
    return flash;
}

// The bytes a block holds after a write of value, for reads that compare
// every byte as the format's checks do.
const uint8_t* Expected(uint8_t value) {
    static std::vector<uint8_t> patterns[256];
    std::vector<uint8_t>& p = patterns[value];
    if (p.empty()) p.assign(kBlockRaw, value);
    return p.data();
}

// The format's writes (an erase or a fill writes the whole block) as a
// memset each, and its reads as a memcmp each, in sweeps over the flash.
void Sweep(benchmark::State& state, const std::vector<uint8_t>& writes, size_t readBytes,
           int reads) {
    uint8_t* const flash = Flash();
    const uint8_t last = writes.back();
    const uint8_t* expected = Expected(last);
    Best(
        state, [] {},
        [&] {
            for (uint8_t value : writes) {
                for (size_t j = 0; j < kBlocks; ++j)
                    std::memset(flash + j * kBlockRaw, value, kBlockRaw);
                benchmark::ClobberMemory();
            }
            int differ = 0;
            for (int r = 0; r < reads; ++r)
                for (size_t j = 0; j < kBlocks; ++j)
                    differ += std::memcmp(flash + j * kBlockRaw, expected, readBytes) != 0;
            benchmark::DoNotOptimize(differ);
            if (differ) state.SkipWithError("the bound read other bytes than it wrote");
        });
}

void BM_QuickBound(benchmark::State& state) {
    Sweep(state, {0xFF}, kPage, 1);
}

void BM_FullBound(benchmark::State& state) {
    Sweep(state, {0xFF, 0x55, 0xFF, 0xAA, 0xFF}, kBlockRaw, 3);
}

// A full format's bytes touched block by block, as it touches them: the
// check's page, then erase, 0x55 and its read, erase, 0xAA and its read,
// erase and the erased read, each block's work done while it is in the cache.
// In place, a read is a compare of the block itself. Through a transport, a
// read moves the bytes into the host's buffer and the host checks them there:
// the copy and the check of the copy are bytes the format must touch too. The
// host's buffer is aligned as the block is, the copy's fastest case. Seconds,
// or -1 when a read found other bytes than were written.
double BlockBound(bool transfer) {
    uint8_t* const flash = Flash();
    alignas(64) static uint8_t host[kBlockRaw];
    int differ = 0;
    auto read = [&](const uint8_t* block, uint8_t value, size_t n) {
        const uint8_t* bytes = block;
        if (transfer) {
            std::memcpy(host, block, n);
            benchmark::ClobberMemory();
            bytes = host;
        }
        differ += std::memcmp(bytes, Expected(value), n) != 0;
    };
    const double s = Seconds([&] {
        for (size_t j = 0; j < kBlocks; ++j) {
            uint8_t* block = flash + j * kBlockRaw;
            read(block, 0xFF, kPage);
            for (uint8_t value : {0x55, 0xAA}) {
                std::memset(block, 0xFF, kBlockRaw);
                std::memset(block, value, kBlockRaw);
                benchmark::ClobberMemory();
                read(block, value, kBlockRaw);
            }
            std::memset(block, 0xFF, kBlockRaw);
            benchmark::ClobberMemory();
            read(block, 0xFF, kBlockRaw);
        }
    });
    benchmark::DoNotOptimize(differ);
    return differ ? -1 : s;
}

// Space the image takes on disk (st_blocks) after the full formats, the
// device closed, against the pages of the blocks that hold data, found by
// reading the file itself: the header and fault tables, and every block of a
// bank not all erased (stored inverted, an erased block is all zero bytes).
double g_imageBytes = -1, g_dataBytes = -1;

void MeasureImageSpace() {
    TheRig().Close();
    const std::string& path = TheRig().image;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    emulator::ImageHeader h{};
    struct stat st {};
    if (::pread(fd, &h, sizeof h, 0) != ssize_t(sizeof h) || ::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    constexpr uint64_t kFsPage = 4096;
    std::vector<bool> pages((uint64_t(st.st_size) + kFsPage - 1) / kFsPage);
    auto mark = [&](uint64_t offset, uint64_t size) {
        for (uint64_t p = offset / kFsPage; p < (offset + size + kFsPage - 1) / kFsPage; ++p)
            pages[p] = true;
    };
    mark(0, h.faultOffset + h.faultSize);
    std::vector<uint8_t> block(kBlockRaw);
    for (int b = 0; b < h.bankCount; ++b)
        for (size_t j = 0; j < kBlocks / kBanks; ++j) {
            const uint64_t at = h.bankOffset[b] + j * kBlockRaw;
            if (::pread(fd, block.data(), kBlockRaw, off_t(at)) != ssize_t(kBlockRaw)) break;
            if (std::any_of(block.begin(), block.end(), [](uint8_t v) { return v != 0; }))
                mark(at, kBlockRaw);
        }
    ::close(fd);
    g_imageBytes = double(st.st_blocks) * 512;
    g_dataBytes = double(std::count(pages.begin(), pages.end(), true)) * kFsPage;
    TheRig().Open(emulator::TimingMode::Off);
}

// The device's start-up to its answer to READ CAPACITY: the image opened, the
// firmware's tables and its sector map built from the flash.
double CapacityAfterStart(const std::string& path) {
    std::string error;
    std::unique_ptr<emulator::Controller> controller;
    const double s = Seconds([&] {
        controller = emulator::Controller::Open(path, error);
        if (!controller) return;
        const uint8_t capacity[10] = {0x25};
        uint8_t answer[8];
        for (int i = 0; i < 3; ++i)  // past the unit attention of the power-up
            if (controller
                    ->Execute(0, capacity, sizeof capacity, emulator::DataDirection::In, answer,
                              sizeof answer)
                    .Good())
                return;
        controller.reset();
    });
    if (!controller) Fail("no capacity from " + path + ": " + error);
    return s;
}

// After the full formats: the disk holds its CIS block and a FAT volume.
void BM_CapacityAfterFullFormat(benchmark::State& state) {
    MeasureImageSpace();
    Best(
        state, [] {}, [&] { CapacityAfterStart(TheRig().image); });
}

void BM_CapacityFreshDisk(benchmark::State& state) {
    const std::string path = TheRig().root + "/fresh.img";
    CreateDisk(path);
    Best(
        state, [] {}, [&] { CapacityAfterStart(path); });
}

// One format stopped after dwBlocks blocks.
void StoppedFormat(benchmark::State& state, int nFormatType, DWORD dwBlocks) {
    CQuietHost quiet(dwBlocks);
    if (LowLevelFormat(quiet, MEDIA_DISK, nFormatType) != RUN_CANCELED)
        state.SkipWithError("the format did not stop");
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long Switches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

struct TimedFigures {
    double cpuShare = -1, wallShare = -1;  // of the modelled device time
};
TimedFigures g_timed[2];  // by FormatType

// The first dwBlocks blocks of a format (the model spends minutes on the whole
// disk) with the USB 2.0 model on: the process's processor time and the wall
// time set against the device time the model gave the commands, which the
// emulator counts.
void Timed(benchmark::State& state, int nFormatType, DWORD dwBlocks) {
    TheRig().Open(emulator::TimingMode::Usb20);
    TimedFigures best{1e9, 1e9};
    for (auto _ : state) {
        for (int i = 0; i < kRepetitions; ++i) {
            const uint64_t model0 = emulator::Timing::ModelledTotal();
            const uint64_t sleeps0 = emulator::Timing::Sleeps();
            const long switches0 = Switches();
            const double cpu0 = CpuSeconds();
            const double wall = Seconds([&] { StoppedFormat(state, nFormatType, dwBlocks); });
            const double cpu = CpuSeconds() - cpu0;
            const double model = double(emulator::Timing::ModelledTotal() - model0) * 1e-9;
            if (model <= 0) {
                state.SkipWithError("the timing model gave the commands no time");
                break;
            }
            best.cpuShare = std::min(best.cpuShare, cpu / model);
            best.wallShare = std::min(best.wallShare, wall / model);
            state.counters["model_s"] = model;
            state.counters["wall_s"] = wall;
            state.counters["cpu_s"] = cpu;
            state.counters["sleeps"] = double(emulator::Timing::Sleeps() - sleeps0);
            state.counters["switches"] = double(Switches() - switches0);
            state.SetIterationTime(wall);
        }
    }
    TheRig().Open(emulator::TimingMode::Off);
    g_timed[nFormatType] = best;
}

void BM_QuickFormatUsb20(benchmark::State& state) {
    Timed(state, FORMAT_QUICK, 1000);
}

void BM_FullFormatUsb20(benchmark::State& state) {
    Timed(state, FORMAT_FULL, 100);
}

// The peak resident memory of a process that runs a quick format of a new
// 1 GB disk, and what it held before the format; in a child made before this
// process holds any buffer of its own. In MB, or -1.
double g_peakRss = -1, g_rssBefore = -1;

double ResidentMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void MeasurePeakRss() {
    int pipe[2];
    if (::pipe(pipe) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipe[0]);
        double figures[2] = {-1, -1};
        {
            Rig rig;
            figures[0] = ResidentMb();
            CQuietHost host;
            if (LowLevelFormat(host, MEDIA_DISK, FORMAT_QUICK) == RUN_COMPLETE) {
                rusage u{};
                getrusage(RUSAGE_SELF, &u);
                figures[1] = double(u.ru_maxrss) / 1024;
            }
        }
        const bool sent = ::write(pipe[1], figures, sizeof figures) == ssize_t(sizeof figures);
        _exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    double figures[2] = {-1, -1};
    if (child > 0) {
        if (::read(pipe[0], figures, sizeof figures) != ssize_t(sizeof figures))
            figures[0] = figures[1] = -1;
        waitpid(child, nullptr, 0);
    }
    ::close(pipe[0]);
    g_rssBefore = figures[0];
    g_peakRss = figures[1];
}

// Each runs once, in this order, on the same image; its figure is its best
// repetition (kRepetitions inside the one iteration).
#define ONCE(name) BENCHMARK(name)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime()
ONCE(BM_QuickBound);
ONCE(BM_QuickFormatFirst);
ONCE(BM_QuickFormat);
ONCE(BM_FullBound);
ONCE(BM_FullFormatFirst);
ONCE(BM_FullFormat);
ONCE(BM_CapacityAfterFullFormat);
ONCE(BM_CapacityFreshDisk);
ONCE(BM_QuickFormatUsb20);
ONCE(BM_FullFormatUsb20);

const double* Figure(const bench::Results& results, const std::string& name) {
    return results.Find(name + "/iterations:1/manual_time");
}

}  // namespace

int main(int argc, char** argv) {
    MeasurePeakRss();  // before this process holds buffers of its own
    // --check-ratio: fail when a figure misses its target or is missing.
    const bench::Results results = bench::RunBenchmarks(argc, argv, "--check-ratio");
    bool ok = true;
    // A figure against its baseline: work / baseline at most limit. A figure
    // not enforced is shown against its target and fails nothing.
    auto ratio = [&](const char* what, const char* work, const char* baseline, double limit,
                     bool enforced = true) {
        const double *w = Figure(results, work), *b = Figure(results, baseline);
        if (!w || !b) {
            std::cout << what << ": no figure\n";
            ok = false;
            return;
        }
        const double r = *w / *b;
        std::cout << what << " = " << r << "x (" << *w << " ms against " << *b << " ms; target "
                  << limit << "x" << (enforced ? "" : ", not enforced") << ")"
                  << (r > limit ? "  MISSED" : "") << "\n";
        if (enforced) ok &= r <= limit;
    };
    ratio("first quick format of a new image / memset+memcmp sweep", "BM_QuickFormatFirst",
          "BM_QuickBound", 2.0);
    ratio("repeated quick format / memset+memcmp sweep", "BM_QuickFormat", "BM_QuickBound", 2.0);
    // Beside the same bytes block by block, with its reads moved into a host
    // buffer as every read through a transport is, a full format pays for its
    // twelve commands a block (about 786,000 for this disk); that is the
    // figure held to its target. Beside the same work with the reads compared
    // in place, which no transport can do, it pays for the copies and the
    // checks of the copies as well: shown, not enforced.
    auto blockRatio = [&](const char* what, double bound, bool enforced) {
        const double* w = Figure(results, "BM_FullFormat");
        if (!w || bound <= 0) {
            std::cout << what << ": no figure\n";
            ok &= !enforced;
            return;
        }
        const double ms = bound * 1e3, r = *w / ms, limit = 1.5;
        std::cout << what << " = " << r << "x (" << *w << " ms against " << ms
                  << " ms, interleaved; target " << limit << "x"
                  << (enforced ? "" : ", not enforced") << ")" << (r > limit ? "  MISSED" : "")
                  << "\n";
        if (enforced) ok &= r <= limit;
    };
    blockRatio("full format / the same bytes block by block, reads into a host buffer",
               g_blockTransfer, true);
    blockRatio("full format / the same bytes block by block, reads compared in place",
               g_blockInPlace, false);
    ratio("full format / memset+memcmp sweep", "BM_FullFormat", "BM_FullBound", 2.0);
    ratio("capacity after start-up, formatted disk / fresh disk", "BM_CapacityAfterFullFormat",
          "BM_CapacityFreshDisk", 2.0);

    // An absolute figure: at most limit.
    auto atMost = [&](const std::string& what, double figure, double limit, const char* unit) {
        if (figure < 0) {
            std::cout << what << ": no figure\n";
            ok = false;
            return;
        }
        std::cout << what << " = " << figure << unit << " (target at most " << limit << unit << ")"
                  << (figure > limit ? "  MISSED" : "") << "\n";
        ok &= figure <= limit;
    };
    std::cout << "resident before the quick format: " << g_rssBefore << " MB\n";
    atMost("peak resident memory of a quick format of a new 1 GB disk", g_peakRss, 64, " MB");
    // The file system's own index of the file's runs of data (ext4's extent
    // blocks) counts in st_blocks: a few blocks are allowed for it.
    constexpr double kIndexAllowance = 64 << 10;
    if (g_imageBytes >= 0 && g_dataBytes > 0)
        atMost(
            "image space on disk after a full format, device closed (st_blocks) / pages of "
            "its blocks with data and " +
                std::to_string(int64_t(kIndexAllowance) >> 10) + " KB for the file system (" +
                std::to_string(int64_t(g_imageBytes) >> 10) + " KB against " +
                std::to_string(int64_t(g_dataBytes) >> 10) + " KB)",
            g_imageBytes / (g_dataBytes + kIndexAllowance), 1.0, "x");
    else
        atMost("image space on disk after a full format", -1, 1.0, "x");
    for (int type : {FORMAT_QUICK, FORMAT_FULL}) {
        const std::string kind = type == FORMAT_QUICK ? "quick" : "full";
        atMost(kind + " format at USB 2.0: host processor time / modelled device time",
               g_timed[type].cpuShare < 1e9 ? 100 * g_timed[type].cpuShare : -1, 0.5, "%");
        const double wall = g_timed[type].wallShare < 1e9 ? g_timed[type].wallShare : -1;
        atMost(kind + " format at USB 2.0: wall time / modelled device time", wall, 1.01, "x");
        if (wall >= 0 && wall < 0.99) {
            std::cout << "  MISSED: the device ran faster than its model\n";
            ok = false;
        }
    }
    return results.check && !ok ? 1 : 0;
}
