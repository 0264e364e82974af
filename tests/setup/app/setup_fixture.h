// The driver utility's steps on a throw-away machine of one Windows version:
// files read and written by their Windows paths, a scratch source folder as
// the current directory, and a stand-in for the dialog that records every
// status text, bar position and pump.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "setup_config.h"
#include "setup_steps.h"
#include "support/temp_machine.h"

namespace setup::testing {

// What a step showed, in order: "status:<text>", "bar:<pos>", "pump:<ms>".
class RecordingUi : public CSetupUi {
public:
    void SetStatus(LPCSTR pszText) override { events.push_back(std::string("status:") + pszText); }
    void SetProgress(int pos) override { events.push_back("bar:" + std::to_string(pos)); }
    void PumpMessages(DWORD ms) override { events.push_back("pump:" + std::to_string(ms)); }
    std::vector<std::string> Only(const std::string& kind) const;
    std::vector<std::string> events;
};

class SetupMachineTest : public ::testing::Test {
protected:
    ~SetupMachineTest() override;
    // A fresh machine ("98se", "me", "2000", "xp") and a fresh current
    // directory outside it; config gets the defaults with both folders set.
    void MakeMachine(const char* os);

    // By Windows path: whole content, or "<missing>"; write creates folders.
    static std::string Read(const std::string& windowsPath);
    static void Write(const std::string& windowsPath, const std::string& content);
    static bool Exists(const std::string& windowsPath);
    static std::string HostPath(const std::string& windowsPath);
    // A file of the current directory (the driver's source folder).
    void WriteSource(const std::string& name, const std::string& content) const;
    // Names in a Windows folder, sorted upper-case.
    static std::vector<std::string> List(const std::string& windowsFolder);
    std::string Win(const std::string& below) const {
        return std::string(config.WindowsDir) + below;
    }

    std::unique_ptr<winport::testing::TempMachine> m_machine;
    std::string m_source, m_previous;
    SetupConfig config{};
    BYTE nOsKind = SETUP_OS_NONE;
};

}  // namespace setup::testing
