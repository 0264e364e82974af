// A throw-away machine profile for a test: created in a fresh temporary
// folder, made the process's machine, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "winport/machine.h"

namespace winport::testing {

class TempMachine {
public:
    explicit TempMachine(MachineOptions options = {}) {
        char tmpl[] = "/tmp/winport-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        m_root = made;
        m_dir = m_root + "/machine";
        std::string error;
        if (!Machine::Create(m_dir, options, error)) ADD_FAILURE() << error;
        if (!Machine::UseForProcess(m_dir, error)) ADD_FAILURE() << error;
    }
    ~TempMachine() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    const std::string& Dir() const { return m_dir; }
    // Host folder of drive C:.
    std::string DriveC() const { return Machine::Current().HostPathOfDrive('C'); }
    // A scratch host folder outside the profile (reachable as Z:).
    std::string Scratch() const { return m_root; }

private:
    std::string m_root;
    std::string m_dir;
};

}  // namespace winport::testing
