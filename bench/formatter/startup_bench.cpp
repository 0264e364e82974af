// Start-up of the formatter program: from the start of the process to its
// first status report in the main dialog, read from outside as winport-ctl
// does, on a machine made like the demo one (Windows 98 SE, one emulated
// flash disk). With --check-100ms the mean of 20 start-ups must stay under
// 100 ms in the best of three such runs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/run_benchmarks.h"
#include "winport/machine.h"
#include "winport/window_registry.h"

namespace {

std::string g_program;
const char kTitle[] = "Tolvane Utility";

// The status text of the formatter's dialog, or "" while it is not up.
std::string StatusText() {
    bool inDialog = false;
    for (const winport::WindowInfo& w : winport::MachineWindows()) {
        if (w.className == "#32770") inDialog = w.text == kTitle;
        if (inDialog && w.id == 1000) return w.text;
    }
    return "";
}

void BM_FirstStatusReport(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            execl(g_program.c_str(), g_program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        bool seen = false;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            if (StatusText().find("sectors") != std::string::npos) {
                seen = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const auto end = std::chrono::steady_clock::now();
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        if (!seen) {
            state.SkipWithError("no status report within 10 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_FirstStatusReport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    g_program = TOLVANE_PROGRAM;
    char tmpl[] = "/tmp/tolvane-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    const std::string dir = root + "/machine";
    winport::MachineOptions options;
    options.os = "98se";
    options.disks = 1;
    std::string error;
    if (!winport::Machine::Create(dir, options, error) || !winport::Machine::UseForProcess(dir, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    setenv("WINPORT_MACHINE", dir.c_str(), 1);
    setenv("WINPORT_FRONTEND", "headless", 1);
    unsetenv("WINPORT_CLOCK_SPEED");

    const bench::Results results = bench::RunBenchmarks(argc, argv, "--check-100ms", 3);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    // In the benchmark's unit, milliseconds.
    const double* ms = results.Find("BM_FirstStatusReport/iterations:20/manual_time");
    if (!ms) {
        fprintf(stderr, "no figure for the first status report\n");
        return 1;
    }
    printf("first status report: %.1f ms after the start\n", *ms);
    if (results.check && *ms >= 100) {
        fprintf(stderr, "the first status report took %.1f ms, more than 100 ms\n", *ms);
        return 1;
    }
    return 0;
}
