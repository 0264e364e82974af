// The low-level format of a 1 GB flash disk (8 banks of 128 MB chips) through
// the formatter's transport, winport and the emulator, beside memset/memcmp of
// the bytes the format writes and reads, measured in the same run. With the
// emulator's timing off a format must stay within 2x of that bound. With the
// USB 2.0 timing model on, the host's own time (the same commands with timing
// off) must stay under 1% of the device time the model gives them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "commands.h"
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

struct Rig {
    bench::ScratchFolder scratch{"format-bench"};
    const std::string& root = scratch.Path();
    Rig() {
        std::string error;
        emulator::FactoryOptions factory;
        factory.layout.bankCount = kBanks;
        factory.layout.reportedBanks = kBanks;
        for (int b = 0; b < kBanks; ++b) factory.layout.deviceCodes[b] = 0x79;
        if (!winport::Machine::Create(root + "/machine", winport::MachineOptions{}, error) ||
            !emulator::CreateDevice(root + "/machine/disk.img", factory, error) ||
            !winport::AddDeviceEntry(root + "/machine", "disk", "disk.img", error) ||
            !winport::AddDriveEntry(root + "/machine", 'D', "disk:0", error))
            Fail(error);
        Open(emulator::TimingMode::Off);
    }
    ~Rig() {
        while (g_transport.nOpenCount > 0) CloseTransport();
    }
    // The device with this timing model, its unit found and ready.
    void Open(emulator::TimingMode mode) {
        while (g_transport.nOpenCount > 0) CloseTransport();
        std::string error;
        if (!winport::Machine::UseForProcess(root + "/machine", error)) Fail(error);
        {
            auto image = emulator::Image::Open(root + "/machine/disk.img",
                                               emulator::Image::Access::Exclusive, error);
            if (!image) Fail(error);
            image->SetTiming(mode);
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

void Format(benchmark::State& state, int nFormatType) {
    TheRig();
    for (auto _ : state) {
        CQuietHost host;
        if (LowLevelFormat(host, MEDIA_DISK, nFormatType) != RUN_COMPLETE)
            state.SkipWithError("the format failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBlocks));
}

// Each block: one page read for its check and one erase. The first format of
// the fresh image also pays for the page cache behind the image's holes.
void BM_QuickFormatFirst(benchmark::State& state) {
    Format(state, FORMAT_QUICK);
}
void BM_QuickFormat(benchmark::State& state) {
    Format(state, FORMAT_QUICK);
}

// Each block: erase, fill 0x55, read it back; the same with 0xAA; erase; read
// 0xFF. The first one also has the file system allocate what it fills.
void BM_FullFormatFirst(benchmark::State& state) {
    Format(state, FORMAT_FULL);
}
void BM_FullFormat(benchmark::State& state) {
    Format(state, FORMAT_FULL);
}

// memset of every block the format writes (an erase or a fill writes the
// whole block) and memcmp of what it reads, over a buffer as large as the flash.
void Bound(benchmark::State& state, int writesPerBlock, size_t readPerBlock, int readsPerBlock) {
    static std::vector<uint8_t> flash(kBlocks * kBlockRaw, 0xFF);
    std::vector<uint8_t> pattern(kBlockRaw, 0x55);
    for (auto _ : state) {
        for (int w = 0; w < writesPerBlock; ++w) {
            const uint8_t value = uint8_t(w % 2 ? 0x55 : 0xFF);
            for (size_t j = 0; j < kBlocks; ++j)
                std::memset(flash.data() + j * kBlockRaw, value, kBlockRaw);
            benchmark::ClobberMemory();
        }
        int differ = 0;
        for (int r = 0; r < readsPerBlock; ++r)
            for (size_t j = 0; j < kBlocks; ++j)
                differ +=
                    std::memcmp(flash.data() + j * kBlockRaw, pattern.data(), readPerBlock) != 0;
        benchmark::DoNotOptimize(differ);
    }
}

void BM_QuickBound(benchmark::State& state) {
    Bound(state, 1, kPage, 1);
}

void BM_FullBound(benchmark::State& state) {
    Bound(state, 5, kBlockRaw, 3);
}

double g_hostShare[2] = {-1, -1};  // by FormatType

// The device time the USB 2.0 model gives the commands the format sends for
// one good block, and how many commands that is.
struct BlockModel {
    uint64_t ns = 0;
    int commands = 0;
};

BlockModel ModelledBlock(int nFormatType) {
    struct CountingTiming : emulator::Timing {
        using Timing::Timing;
        int commands = 0;
        void UsbCommand(size_t bytes) {
            ++commands;
            Timing::UsbCommand(bytes);
        }
    } t(emulator::TimingMode::Usb20);
    const int pages = 32;
    auto readBack = [&] {
        t.UsbCommand(size_t(pages) * 512);  // ReadFlashData
        for (int p = 0; p < pages; ++p) t.PageRead();
        t.UsbCommand(size_t(pages) * 16);  // ReadFlashSpare
        for (int p = 0; p < pages; ++p) t.PageRead();
    };
    auto erase = [&] {
        t.UsbCommand(0);
        t.BlockErase();
    };
    t.UsbCommand(kPage);  // the block check's ReadFlashPage
    t.PageRead();
    if (nFormatType == FORMAT_FULL) {
        for (int pattern = 0; pattern < 2; ++pattern) {  // 0x55, 0xAA
            erase();
            t.UsbCommand(0);  // FillFlashPages
            for (int p = 0; p < pages; ++p) t.PageProgram();
            readBack();
        }
    }
    erase();
    if (nFormatType == FORMAT_FULL) readBack();  // the erased check
    return {t.PendingNanoseconds(), t.commands};
}

// One format stopped after dwBlocks blocks; its wall time in seconds.
double StoppedFormat(benchmark::State& state, int nFormatType, DWORD dwBlocks) {
    CQuietHost quiet(dwBlocks);
    const auto t0 = std::chrono::steady_clock::now();
    if (LowLevelFormat(quiet, MEDIA_DISK, nFormatType) != RUN_CANCELED)
        state.SkipWithError("the format did not stop");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The first dwBlocks blocks of a format (the model spends minutes on the whole
// disk) with the USB 2.0 model on, and the same commands with timing off: that
// one's time is the host's, to set against the device time the model gives them.
void Timed(benchmark::State& state, int nFormatType, DWORD dwBlocks) {
    double host = 0, wall = 0;
    for (auto _ : state) {
        TheRig().Open(emulator::TimingMode::Off);
        host += StoppedFormat(state, nFormatType, dwBlocks);
        TheRig().Open(emulator::TimingMode::Usb20);
        wall += StoppedFormat(state, nFormatType, dwBlocks);
    }
    TheRig().Open(emulator::TimingMode::Off);
    const BlockModel block = ModelledBlock(nFormatType);
    const double modelled = double(state.iterations()) * dwBlocks * double(block.ns) * 1e-9;
    state.counters["host_s"] = host;
    state.counters["model_s"] = modelled;
    state.counters["usb20_wall_s"] = wall;
    state.counters["host_pct"] = 100 * host / modelled;
    g_hostShare[nFormatType] = host / modelled;
}

void BM_QuickFormatUsb20(benchmark::State& state) {
    Timed(state, FORMAT_QUICK, 1000);
}

void BM_FullFormatUsb20(benchmark::State& state) {
    Timed(state, FORMAT_FULL, 100);
}

// Each format runs once per iteration, in this order, on the same image.
#define ONCE(name, n) BENCHMARK(name)->Iterations(n)->Unit(benchmark::kMillisecond)->UseRealTime()
ONCE(BM_QuickBound, 3);
ONCE(BM_QuickFormatFirst, 1);
ONCE(BM_QuickFormat, 3);
ONCE(BM_FullBound, 3);
ONCE(BM_FullFormatFirst, 1);
ONCE(BM_FullFormat, 3);
ONCE(BM_QuickFormatUsb20, 1);
ONCE(BM_FullFormatUsb20, 1);

const double* Figure(const bench::Results& results, const std::string& name, int n) {
    return results.Find(name + "/iterations:" + std::to_string(n) + "/real_time");
}

}  // namespace

int main(int argc, char** argv) {
    // --check-ratio: fail when a format of the image takes more than 2x its
    // bound, or the host more than 1% of the modelled device time.
    const bench::Results results = bench::RunBenchmarks(argc, argv, "--check-ratio");
    bool ok = true;
    for (const char* kind : {"Quick", "Full"}) {
        const double* first = Figure(results, std::string("BM_") + kind + "FormatFirst", 1);
        const double* format = Figure(results, std::string("BM_") + kind + "Format", 3);
        const double* bound = Figure(results, std::string("BM_") + kind + "Bound", 3);
        if (!first || !format || !bound) {
            std::cout << kind << ": no figure\n";
            ok = false;
            continue;
        }
        const double ratio = *format / *bound;
        std::cout << kind << " format / memset+memcmp bound = " << ratio << "x"
                  << (ratio > 2 ? "  (over 2x)" : "") << "; first format of the image "
                  << *first / *bound << "x\n";
        ok &= ratio <= 2;
    }
    for (int type : {FORMAT_QUICK, FORMAT_FULL}) {
        const double share = g_hostShare[type];
        std::cout << (type == FORMAT_QUICK ? "Quick" : "Full")
                  << " format at USB 2.0: host time = " << 100 * share
                  << "% of the modelled device time" << (share > 0.01 ? "  (over 1%)" : "") << "\n";
        ok &= share >= 0 && share <= 0.01;
    }
    return results.check && !ok ? 1 : 0;
}
