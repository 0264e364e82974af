// Runs the registered benchmarks and keeps each one's time per iteration, so a
// benchmark's main can compare work against a baseline measured in the same
// run. checkFlag is removed from the arguments; Results::check tells whether
// it was given (the test suite passes it, a person running by hand need not).
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Results {
    std::map<std::string, double> times;  // adjusted real time per iteration, in ns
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
            for (const Run& r : runs)
                if (r.iterations > 0 && !r.error_occurred)
                    m_results.times[r.benchmark_name()] = r.GetAdjustedRealTime();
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
