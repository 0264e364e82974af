// Referee tests judge our output with outside tools (fsck.fat, mtools, QEMU,
// windres). Where a tool is missing they skip, except under CI (CI=true):
// scripts/deps.sh installs every referee there, so a missing one is a broken
// machine, and a skip would be counted as a pass.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace kit::testing {

// Whether tool can be run: a path as given, a bare name through PATH.
inline bool HaveTool(const std::string& tool) {
    auto runnable = [](const std::string& file) {
        struct stat st;
        return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               access(file.c_str(), X_OK) == 0;
    };
    if (tool.find('/') != std::string::npos) return runnable(tool);
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    for (size_t start = 0;;) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end - start);
        if (runnable((dir.empty() ? "." : dir) + "/" + tool)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// "" when every tool can be run, else a message naming the first missing one.
inline std::string MissingTool(std::initializer_list<std::string> tools) {
    for (const std::string& tool : tools)
        if (!HaveTool(tool)) return tool + " is not installed";
    return "";
}

inline bool UnderCi() {
    const char* ci = std::getenv("CI");
    const std::string value = ci ? ci : "";
    return !value.empty() && value != "0" && value != "false";
}

}  // namespace kit::testing

// In a test body or SetUp: a referee that cannot run skips the test, or
// fails it under CI.
#define REFEREE_UNAVAILABLE(message)                                                      \
    do {                                                                                  \
        if (::kit::testing::UnderCi())                                                    \
            FAIL() << (message) << " (under CI=true, where scripts/deps.sh installs it)"; \
        GTEST_SKIP() << (message);                                                        \
    } while (0)

#define REQUIRE_TOOLS(...)                                                        \
    do {                                                                          \
        const std::string kit_missing = ::kit::testing::MissingTool({__VA_ARGS__}); \
        if (!kit_missing.empty()) REFEREE_UNAVAILABLE(kit_missing);               \
    } while (0)
