// Runs the registered benchmarks and keeps each one's time per iteration (the
// best of its repetitions, when it has several), so a benchmark's main can
// compare work against a baseline measured in the same run. checkFlag is removed from the
// arguments; Results::check tells whether it was given (the test suite passes it, a person running
// by hand need not).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Results {
    std::map<std::string, double>
        times;  // adjusted real time per iteration, in the benchmark's unit
    bool check = false;

    // The time of a benchmark, or nullptr when it did not run cleanly.
    const double* Find(const std::string& name) const {
        auto it = times.find(name);
        return it == times.end() ? nullptr : &it->second;
    }
};

inline Results RunBenchmarks(int argc, char** argv, const char* checkFlag) {
    class Collector : public benchmark::ConsoleReporter {
    public:
        explicit Collector(Results& results) : m_results(results) {}
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& r : runs) {
                if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred)
                    continue;
                // The best repetition: the others lost time to the rest of the machine.
                auto [it, added] =
                    m_results.times.emplace(r.benchmark_name(), r.GetAdjustedRealTime());
                if (!added) it->second = std::min(it->second, r.GetAdjustedRealTime());
            }
            ConsoleReporter::ReportRuns(runs);
        }

    private:
        Results& m_results;
    };

    Results results;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], checkFlag) == 0)
            results.check = true;
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    Collector collector(results);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    return results;
}

}  // namespace bench
