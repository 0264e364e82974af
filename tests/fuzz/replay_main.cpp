// Runs a fuzz target without libFuzzer: every file of the seed folder, then a
// bounded, seeded series of mutations of them (byte flips, inserts, deletes,
// splices), so every build, the sanitizer one included, exercises the parser
// with hostile input. With clang, build with -DWINPORT_FUZZ=ON for real fuzzing.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Defined by the fuzz target linked in beside this file. The targets report a failure by trapping,
// which ends the process, so the return value carries nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A folder that cannot be opened gives an empty list, the same as a folder with no seeds, and main
// refuses both.
std::vector<std::string> ReadSeeds(const std::string& dir) {
    std::vector<std::string> seeds;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order. Without the sort, the same random index could pick a different
    // seed on another machine, and a failing run would not repeat.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::ifstream in(dir + "/" + n, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        seeds.push_back(s.str());
    }
    return seeds;
}

void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SEED_DIR [ITERATIONS]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> seeds = ReadSeeds(argv[1]);
    if (seeds.empty()) {
        fprintf(stderr, "%s: no seeds in %s\n", argv[0], argv[1]);
        return 2;
    }
    const long iterations = argc > 2 ? strtol(argv[2], nullptr, 10) : 20000;
    for (const std::string& s : seeds) Run(s);
    // The fixed seed, and the use of raw rng() output with no library distribution, make each run
    // over the same seeds repeat the same mutations.
    std::mt19937 rng(12345);
    // The \0 inside the literal is one of the 13 candidates. The terminator the compiler adds is
    // not, hence the "sizeof - 1" below.
    const char interesting[] = "[]=\"\\;:,@\n\r\0\xff";
    for (long i = 0; i < iterations; ++i) {
        std::string s = seeds[rng() % seeds.size()];
        int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, so that inserts can append. The cases that
            // overwrite, erase or cut need a byte there and do nothing at the end.
            size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
            switch (rng() % 5) {
                case 0:
                    if (at < s.size()) s[at] = char(rng());
                    break;
                case 1:
                    s.insert(at, 1, interesting[rng() % (sizeof interesting - 1)]);
                    break;
                case 2:
                    if (at < s.size()) s.erase(at, 1 + rng() % 16);
                    break;
                case 3: {
                    const std::string& other = seeds[rng() % seeds.size()];
                    // An empty seed must not reach the modulo, which would divide by zero. Offset
                    // 0 is valid for substr even on an empty string.
                    size_t from = other.empty() ? 0 : rng() % other.size();
                    s.insert(at, other.substr(from, rng() % 64));
                    break;
                }
                case 4:
                    if (at < s.size()) s.resize(at);
                    break;
            }
        }
        Run(s);
    }
    printf("%zu seeds and %ld mutations ran clean\n", seeds.size(), iterations);
    return 0;
}
