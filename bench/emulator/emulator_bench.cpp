// Raw speed of the emulator beside memcpy/memset of the same bytes, in the
// same run. With timing off, block-sized work must stay within 1.5x of them:
// the command around the block costs little beside its bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/controller.h"
#include "emulator/factory.h"
#include "support/run_benchmarks.h"

namespace {

using namespace emulator;

constexpr uint32_t kPagesPerBlock = 32;
constexpr size_t kBlockData = kPagesPerBlock * kPageDataSize;  // 16384
constexpr size_t kBlockRaw = kPagesPerBlock * kRawPageSize;    // 16896

// Each benchmark works on a block of its own, far from the control pages and
// from the zones the sectors go to, so they run in any order, interleaved:
// block 4096 holds data for the reads, 4097 is filled, 4098 filled and erased,
// 4099 never written.
constexpr uint32_t kPage = 4096 * kPagesPerBlock;
#define PAGE_OF(block)                                                                         \
    uint8_t(((block)*kPagesPerBlock) & 0xFF), uint8_t((((block)*kPagesPerBlock) >> 8) & 0xFF), \
        uint8_t((((block)*kPagesPerBlock) >> 16) & 0xFF)

struct Device {
    std::string dir;
    std::unique_ptr<Controller> controller;

    Device() {
        char tmpl[] = "/tmp/emulator-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        FactoryOptions o;
        o.layout.deviceCodes[0] = 0x79;
        std::string error;
        if (!CreateDevice(dir + "/bench.img", o, error) ||
            !(controller = Controller::Open(dir + "/bench.img", error))) {
            std::cerr << error << "\n";
            std::exit(1);
        }
        Run({op::kTestUnitReady}, DataDirection::None, nullptr, 0);
        // The block the reads copy holds data, so they read the cells.
        std::vector<uint8_t> page(kRawPageSize, 0x5A);
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
            const uint32_t at = kPage + p;
            if (!Run({op::kWriteFlashPage, 32, 0, 0, 0, 1, 0, uint8_t(at), uint8_t(at >> 8),
                      uint8_t(at >> 16)},
                     DataDirection::Out, page.data(), page.size())) {
                std::cerr << "cannot program the block the reads copy\n";
                std::exit(1);
            }
        }
    }
    ~Device() {
        controller.reset();
        std::remove((dir + "/bench.img").c_str());
        std::remove(dir.c_str());
    }
    bool Run(std::initializer_list<uint8_t> bytes, DataDirection dir, uint8_t* data, size_t n) {
        uint8_t cdb[12] = {};
        std::copy(bytes.begin(), bytes.end(), cdb);
        return controller->Execute(0, cdb, sizeof cdb, dir, data, n).Good();
    }
};

Device& Dev() {
    static Device device;
    return device;
}

void BM_MemcpyPage(benchmark::State& state) {
    std::vector<uint8_t> a(kRawPageSize, 1), b(kRawPageSize);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    if (b != a) state.SkipWithError("memcpy copied something else");
    state.SetBytesProcessed(int64_t(state.iterations() * kRawPageSize));
}

void BM_ReadFlashPage(benchmark::State& state) {
    std::vector<uint8_t> page(kRawPageSize);
    for (auto _ : state)
        if (!Dev().Run({op::kReadFlashPage, 32, PAGE_OF(4096), 1}, DataDirection::In, page.data(),
                       page.size()))
            state.SkipWithError("read failed");
    state.SetItemsProcessed(int64_t(state.iterations()));  // commands per second
    state.SetBytesProcessed(int64_t(state.iterations() * kRawPageSize));
}

void BM_WriteFlashPage(benchmark::State& state) {
    std::vector<uint8_t> page(kRawPageSize, 0xA5);
    for (auto _ : state)
        if (!Dev().Run({op::kWriteFlashPage, 32, 0, 0, 0, 1, 0, PAGE_OF(4096)}, DataDirection::Out,
                       page.data(), page.size()))
            state.SkipWithError("write failed");
    state.SetItemsProcessed(int64_t(state.iterations()));  // commands per second
    state.SetBytesProcessed(int64_t(state.iterations() * kRawPageSize));
}

void BM_MemcpyBlock(benchmark::State& state) {
    std::vector<uint8_t> a(kBlockRaw, 1), b(kBlockRaw);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kBlockData);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    if (!std::equal(a.begin(), a.begin() + kBlockData, b.begin()))
        state.SkipWithError("memcpy copied something else");
    state.SetBytesProcessed(int64_t(state.iterations() * kBlockData));
}

void BM_ReadFlashDataBlock(benchmark::State& state) {
    std::vector<uint8_t> data(kBlockData);
    for (auto _ : state)
        if (!Dev().Run({op::kReadFlashData, 32, PAGE_OF(4096), 32}, DataDirection::In, data.data(),
                       data.size()))
            state.SkipWithError("read failed");
    state.SetItemsProcessed(int64_t(state.iterations()));  // commands per second
    state.SetBytesProcessed(int64_t(state.iterations() * kBlockData));
}

void BM_MemsetBlock(benchmark::State& state) {
    std::vector<uint8_t> a(kBlockRaw);
    uint8_t v = 0;
    for (auto _ : state) {
        std::memset(a.data(), ++v, kBlockRaw);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    if (std::count(a.begin(), a.end(), v) != long(kBlockRaw))
        state.SkipWithError("memset left other bytes");
    state.SetBytesProcessed(int64_t(state.iterations() * kBlockRaw));
}

// What erasing an erased block costs: a look at every byte, nothing written;
// sixteen bytes at a time, as fast as a plain scan goes.
void BM_ScanBlock(benchmark::State& state) {
    typedef uint64_t Vec __attribute__((vector_size(16)));
    std::vector<Vec> a(kBlockRaw / sizeof(Vec) + 1, Vec{0, 0});
    bool clean = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.data());
        Vec acc = {0, 0};
        for (size_t i = 0; i < kBlockRaw / sizeof(Vec); ++i) acc |= a[i];
        clean &= (acc[0] | acc[1]) == 0;
        benchmark::DoNotOptimize(acc);
    }
    if (!clean) state.SkipWithError("scan found data in a zeroed block");
    state.SetBytesProcessed(int64_t(state.iterations() * kBlockRaw));
}

void BM_FillFlashBlock(benchmark::State& state) {
    for (auto _ : state)
        if (!Dev().Run({op::kFillFlashPages, 0x00, 0, 0, 0, 32, 0, PAGE_OF(4097)},
                       DataDirection::None, nullptr, 0))
            state.SkipWithError("fill failed");
    state.SetItemsProcessed(int64_t(state.iterations()));  // commands per second
    state.SetBytesProcessed(int64_t(state.iterations() * kBlockRaw));
}

// Each erase finds the block programmed: a fill comes before it, and the
// baseline pays for two memsets likewise.
void BM_MemsetTwiceBlock(benchmark::State& state) {
    std::vector<uint8_t> a(kBlockRaw);
    uint8_t v = 0;
    for (auto _ : state) {
        std::memset(a.data(), ++v, kBlockRaw);
        benchmark::ClobberMemory();
        std::memset(a.data(), ++v, kBlockRaw);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    if (std::count(a.begin(), a.end(), v) != long(kBlockRaw))
        state.SkipWithError("memset left other bytes");
    state.SetBytesProcessed(int64_t(state.iterations() * kBlockRaw));
}

void BM_FillAndEraseBlock(benchmark::State& state) {
    for (auto _ : state) {
        if (!Dev().Run({op::kFillFlashPages, 0x00, 0, 0, 0, 32, 0, PAGE_OF(4098)},
                       DataDirection::None, nullptr, 0) ||
            !Dev().Run({op::kEraseFlashBlock, 0, PAGE_OF(4098), 0}, DataDirection::None, nullptr,
                       0))
            state.SkipWithError("erase failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()));  // commands per second
    state.SetBytesProcessed(int64_t(state.iterations() * kBlockRaw));
}

void BM_EraseErasedBlock(benchmark::State& state) {
    for (auto _ : state)
        if (!Dev().Run({op::kEraseFlashBlock, 0, PAGE_OF(4099), 0}, DataDirection::None, nullptr,
                       0))
            state.SkipWithError("erase failed");
    state.SetItemsProcessed(int64_t(state.iterations()));  // commands per second
    state.SetBytesProcessed(int64_t(state.iterations() * kBlockRaw));
}

// 32 sectors written then read through the translation layer.
void BM_SectorsThroughTranslation(benchmark::State& state) {
    std::vector<uint8_t> data(32 * kSectorSize, 0x3C);
    uint32_t lba = 0;
    for (auto _ : state) {
        const uint8_t l0 = uint8_t(lba >> 8), l1 = uint8_t(lba);
        if (!Dev().Run({op::kWrite10, 0, 0, 0, l0, l1, 0, 0, 32}, DataDirection::Out, data.data(),
                       data.size()) ||
            !Dev().Run({op::kRead10, 0, 0, 0, l0, l1, 0, 0, 32}, DataDirection::In, data.data(),
                       data.size()))
            state.SkipWithError("sector I/O failed");
        lba = (lba + 32) % 64000;
    }
    state.SetItemsProcessed(int64_t(state.iterations() * 64));
    state.SetBytesProcessed(int64_t(state.iterations() * 64 * kSectorSize));
}

// Each figure is the best of its repetitions: a busy machine only ever adds time.
#define REPEATED(name) BENCHMARK(name)->Repetitions(kRepetitions)->ReportAggregatesOnly(false)
constexpr int kRepetitions = 5;
REPEATED(BM_MemcpyPage);
REPEATED(BM_ReadFlashPage);
REPEATED(BM_WriteFlashPage);
REPEATED(BM_MemcpyBlock);
REPEATED(BM_ReadFlashDataBlock);
REPEATED(BM_MemsetBlock);
REPEATED(BM_ScanBlock);
REPEATED(BM_FillFlashBlock);
REPEATED(BM_MemsetTwiceBlock);
REPEATED(BM_FillAndEraseBlock);
REPEATED(BM_EraseErasedBlock);
REPEATED(BM_SectorsThroughTranslation);

}  // namespace

int main(int argc, char** argv) {
    Dev();  // the device is made before any timing starts

    // --check-ratio: fail when block-sized work is more than 1.5x its baseline,
    // or when a figure of the check is missing (skipped, failed or filtered out).
    const bench::Results results = bench::RunBenchmarks(argc, argv, "--check-ratio");

    const std::pair<std::string, std::string> pairs[] = {
        {"BM_ReadFlashDataBlock", "BM_MemcpyBlock"},
        {"BM_FillFlashBlock", "BM_MemsetBlock"},
        {"BM_FillAndEraseBlock", "BM_MemsetTwiceBlock"},
        {"BM_EraseErasedBlock", "BM_ScanBlock"},
    };
    constexpr double kLimit = 1.5;
    bool ok = true;
    for (auto [work, baseline] : pairs) {
        const std::string repeats = "/repeats:" + std::to_string(kRepetitions);
        const double *w = results.Find(work + repeats), *b = results.Find(baseline + repeats);
        if (!w || !b) {
            std::cout << work << " / " << baseline << ": no figure for " << (w ? baseline : work)
                      << "\n";
            ok = false;
            continue;
        }
        const double ratio = *w / *b;
        std::cout << work << " / " << baseline << " = " << ratio << "x (" << *w << " ns against "
                  << *b << " ns)" << (ratio > kLimit ? "  (over 1.5x)" : "") << "\n";
        ok &= ratio <= kLimit;
    }
    return results.check && !ok ? 1 : 0;
}
