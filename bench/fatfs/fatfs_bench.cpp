// A 16 MB file copied with CopyFileA onto the FAT16 volume of an emulated
// CompactFlash card, beside the same bytes written straight to the card's
// sectors with WRITE(10) through the same backend, measured in the same run.
// With --check-ratio the best of fifteen copies must stay within 1.5x of
// the best of fifteen raw writes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <windows.h>

#include "commands.h"
#include "discovery.h"
#include "emulator/factory.h"
#include "fat_writer.h"
#include "support/run_benchmarks.h"
#include "support/scratch_folder.h"
#include "transport.h"
#include "winport/machine.h"
#include "winport/scsi.h"

namespace {

constexpr uint32_t kCardSectors = 65536;  // 32 MB: FAT16 as the formatter lays it
constexpr size_t kFileBytes = 16u << 20;
constexpr uint32_t kChunkSectors = 128;  // what one transfer of the file system carries
constexpr double kMaxRatio = 1.5;

[[noreturn]] void Fail(const std::string& why) {
    std::cerr << "fatfs_bench: " << why << "\n";
    std::exit(1);
}

struct Rig {
    bench::ScratchFolder scratch{"fatfs-bench"};
    const std::string& root = scratch.Path();
    Rig() {
        std::string error;
        emulator::FactoryOptions factory;
        factory.layout.unitCount = 1;
        factory.layout.unitKinds[0] = emulator::UnitKind::CompactFlash;
        factory.layout.cfSectors = kCardSectors;
        const std::string dir = root + "/machine";
        if (!winport::Machine::Create(dir, winport::MachineOptions{}, error) ||
            !emulator::CreateDevice(dir + "/reader.img", factory, error) ||
            !winport::AddDeviceEntry(dir, "reader", "reader.img", error) ||
            !winport::AddDriveEntry(dir, 'D', "reader:0", error) ||
            !winport::Machine::UseForProcess(dir, error))
            Fail(error);
        BYTE nCount = 0, abMedia[3] = {};
        if (!OpenTransport()) Fail("no transport");
        DiscoverDevices(&nCount, abMedia);
        if (nCount < 1 || abMedia[0] != MEDIA_CF) Fail("no card found");
        TestUnitReady(abMedia[0]);
        if (!WriteFatVolume(kCardSectors, abMedia[0], 32)) Fail("the volume was not written");
        while (g_transport.nOpenCount > 0) CloseTransport();
        std::vector<char> bytes(kFileBytes);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 2654435761u >> 24);
        std::ofstream(dir + "/drive_c/big.bin", std::ios::binary)
            .write(bytes.data(), long(bytes.size()));
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_CopyFileOntoFat16(benchmark::State& state) {
    TheRig();
    for (auto _ : state) {
        if (!CopyFileA("C:\\big.bin", "D:\\BIG.BIN", FALSE)) state.SkipWithError("the copy failed");
        state.PauseTiming();
        if (!DeleteFileA("D:\\BIG.BIN")) state.SkipWithError("the delete failed");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kFileBytes));
}

// The same bytes to the sectors after the volume's first 4 MB, in the
// transfers the file system makes; the bytes are read from the same host file.
void BM_RawSectorWrites(benchmark::State& state) {
    TheRig();
    uint8_t lun = 0;
    auto device = winport::scsi::DeviceOfDrive('D', lun);
    if (!device) Fail("no device behind D:");
    std::vector<uint8_t> chunk(kChunkSectors * 512);
    for (auto _ : state) {
        std::ifstream in(TheRig().root + "/machine/drive_c/big.bin", std::ios::binary);
        for (uint32_t lba = 8192; lba < 8192 + kFileBytes / 512; lba += kChunkSectors) {
            in.read(reinterpret_cast<char*>(chunk.data()), long(chunk.size()));
            const uint8_t cdb[10] = {0x2A,
                                     0,
                                     uint8_t(lba >> 24),
                                     uint8_t(lba >> 16),
                                     uint8_t(lba >> 8),
                                     uint8_t(lba),
                                     0,
                                     0,
                                     uint8_t(kChunkSectors),
                                     0};
            winport::scsi::Request r;
            r.cdb = cdb;
            r.cdbLength = 10;
            r.direction = winport::scsi::Direction::Out;
            r.data = chunk.data();
            r.length = uint32_t(chunk.size());
            const winport::scsi::Result result = device->Execute(lun, r);
            if (result.outcome != winport::scsi::Outcome::Done || result.status != 0)
                state.SkipWithError("a write failed");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kFileBytes));
}

BENCHMARK(BM_RawSectorWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1);
BENCHMARK(BM_CopyFileOntoFat16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1);

}  // namespace

int main(int argc, char** argv) {
    const bench::Results results = bench::RunBenchmarks(argc, argv, "--check-ratio", 15);
    const double* copy = results.Find("BM_CopyFileOntoFat16/min_time:0.100/real_time");
    const double* raw = results.Find("BM_RawSectorWrites/min_time:0.100/real_time");
    if (!copy || !raw) {
        std::cerr << "fatfs_bench: a benchmark did not run\n";
        return results.check ? 1 : 0;
    }
    const double ratio = *copy / *raw;
    std::cout << "CopyFileA onto FAT16 / raw sector writes: " << ratio << "x (at most " << kMaxRatio
              << "x)\n";
    return results.check && ratio > kMaxRatio ? 1 : 0;
}
