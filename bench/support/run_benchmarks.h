// Runs the registered benchmarks and keeps each one's time per iteration, so a
// benchmark's main can compare work against a baseline measured in the same
// run. checkFlag is removed from the arguments; Results::check tells whether
// it was given (the test suite passes it, a person running by hand need not).
//
// With repetitions above 1 every benchmark runs that many times, the
// repetitions of all of them interleaved in a random order, and each keeps its
// best (least) time: a busy host only ever stretches a run, so the best of
// several is the figure least disturbed by it, and interleaving lets a burst of
// load fall on the work and its baseline alike. A benchmark of which any
// repetition failed has no figure.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

struct Results {
    std::map<std::string, double> times;  // best adjusted real time per iteration, in ns
    bool check = false;

    // The time of a benchmark, or nullptr when it did not run cleanly.
    const double* Find(const std::string& name) const {
        auto it = times.find(name);
        return it == times.end() ? nullptr : &it->second;
    }
};

inline Results RunBenchmarks(int argc, char** argv, const char* checkFlag, int repetitions = 1) {
    class Collector : public benchmark::ConsoleReporter {
    public:
        explicit Collector(Results& results) : m_results(results) {}
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& r : runs) {
                if (r.run_type != Run::RT_Iteration) continue;  // mean, median and the like
                const std::string name = r.benchmark_name();
                if (m_failed.count(name)) continue;
                if (r.iterations <= 0 || r.error_occurred) {
                    m_failed.insert(name);
                    m_results.times.erase(name);
                    continue;
                }
                const double t = r.GetAdjustedRealTime();
                auto [it, fresh] = m_results.times.emplace(name, t);
                if (!fresh) it->second = std::min(it->second, t);
            }
            ConsoleReporter::ReportRuns(runs);
        }

    private:
        Results& m_results;
        std::set<std::string> m_failed;
    };

    Results results;
    std::vector<char*> args;
    // Before the caller's own arguments, which may set other numbers.
    std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], checkFlag) == 0)
            results.check = true;
        else
            args.push_back(argv[i]);
        if (i == 0 && repetitions > 1) {
            args.push_back(repeat.data());
            args.push_back(interleave.data());
        }
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    Collector collector(results);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    return results;
}

}  // namespace bench
