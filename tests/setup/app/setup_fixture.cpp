/*
 * Gives each test a throw-away machine and access to its files by Windows path. MakeMachine comes
 * first: it creates the machine, moves the process into the scratch source folder and fills config
 * and nOsKind. The file helpers then turn Windows paths into host paths and work on the host's
 * files directly. The destructor moves the process back to where it started.
 */
#include "setup_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "winport/machine.h"
#include "winport/path.h"

namespace setup::testing {

// The colon is part of the match, so a kind that merely begins with the same letters is left out.
// For "bar", the event "bar:40" gives "40".
std::vector<std::string> RecordingUi::Only(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& e : events)
        if (e.compare(0, kind.size() + 1, kind + ":") == 0)
            out.push_back(e.substr(kind.size() + 1));
    return out;
}

// An empty m_previous means MakeMachine never ran. The body runs before the members are destroyed,
// so the process has left the scratch folder when m_machine goes.
SetupMachineTest::~SetupMachineTest() {
    if (!m_previous.empty()) {
        std::filesystem::current_path(m_previous);
        winport::ResetCurrentDirectory();
    }
}

void SetupMachineTest::MakeMachine(const char* os) {
    winport::MachineOptions options;
    options.os = os;
    m_machine = std::make_unique<winport::testing::TempMachine>(options);
    m_source = m_machine->Scratch() + "/source";
    std::filesystem::create_directories(m_source);
    // Only the first call saves the directory; on a second call the process already stands in the
    // previous machine's source folder.
    if (m_previous.empty()) m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_source);
    winport::ResetCurrentDirectory();

    const std::string& version = os;
    // "98" is tested as a prefix, so "98se" gives the same kind. The others must match whole; "95"
    // and "nt4" end as SETUP_OS_NONE.
    nOsKind = version.rfind("98", 0) == 0 ? SETUP_OS_WIN98
              : version == "me"           ? SETUP_OS_WINME
              : version == "2000"         ? SETUP_OS_WIN2000
              : version == "xp"           ? SETUP_OS_WINXP
                                          : SETUP_OS_NONE;
    config = SetupConfig{};
    GetWindowsDirectoryA(config.WindowsDir, sizeof config.WindowsDir);
    // Depends on the directory change above. Both folders are filled in before LoadSetupConfig
    // gets the config.
    GetCurrentDirectoryA(sizeof config.SourceDir, config.SourceDir);
    LoadSetupConfig(config);
}

std::string SetupMachineTest::HostPath(const std::string& windowsPath) {
    return winport::ResolvePath(windowsPath).hostPath;
}

std::string SetupMachineTest::Read(const std::string& windowsPath) {
    const winport::ResolvedPath r = winport::ResolvePath(windowsPath);
    // A folder counts as missing too, while an empty file gives an empty string.
    if (!r.exists || r.isDirectory) return "<missing>";
    std::ifstream in(r.hostPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The search starts past the drive's "C:\", so "C:\A\B\f.txt" creates C:\A and then C:\A\B, but no
// folder for the file name.
void SetupMachineTest::Write(const std::string& windowsPath, const std::string& content) {
    // Every folder on the way, as the system would have it (existing ones stay).
    for (size_t at = windowsPath.find('\\', 3); at != std::string::npos;
         at = windowsPath.find('\\', at + 1))
        CreateDirectoryA(windowsPath.substr(0, at).c_str(), NULL);
    std::ofstream(winport::ResolvePath(windowsPath).hostPath, std::ios::binary) << content;
}

bool SetupMachineTest::Exists(const std::string& windowsPath) {
    return winport::ResolvePath(windowsPath).exists;
}

void SetupMachineTest::WriteSource(const std::string& name, const std::string& content) const {
    std::ofstream(m_source + "/" + name, std::ios::binary) << content;
}

std::vector<std::string> SetupMachineTest::List(const std::string& windowsFolder) {
    std::vector<std::string> names;
    const winport::ResolvedPath r = winport::ResolvePath(windowsFolder);
    // A folder that does not exist lists the same as an empty one.
    if (!r.exists) return names;
    for (const auto& entry : std::filesystem::directory_iterator(r.hostPath)) {
        std::string name = entry.path().filename().string();
        // Upper case and sorting make two listings comparable whatever the host's letter case and
        // directory order.
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace setup::testing
