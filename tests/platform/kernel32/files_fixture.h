// A fresh machine per test, with helpers to lay out and inspect host files
// under its C: drive.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <windows.h>

#include "support/temp_machine.h"

namespace winport::testing {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetCurrentDirectoryA("C:\\")); }

    // Host path of a path relative to drive C:, '/'-separated.
    std::string HostC(const std::string& rel) const { return machine.DriveC() + "/" + rel; }

    void WriteHost(const std::string& hostPath, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
        std::ofstream(hostPath, std::ios::binary) << content;
    }
    void WriteC(const std::string& rel, const std::string& content) const {
        WriteHost(HostC(rel), content);
    }
    void MakeDirC(const std::string& rel) const { std::filesystem::create_directories(HostC(rel)); }
    static std::string ReadHost(const std::string& hostPath) {
        std::ifstream in(hostPath, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static bool HostExists(const std::string& hostPath) {
        struct stat st;
        return lstat(hostPath.c_str(), &st) == 0;
    }
    // The Windows name of a host path outside the drives' folders (Z:).
    static std::string OnZ(const std::string& hostPath) {
        std::string s = "Z:" + hostPath;
        for (char& c : s)
            if (c == '/') c = '\\';
        return s;
    }

    TempMachine machine;
};

}  // namespace winport::testing
