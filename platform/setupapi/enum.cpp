// Re-enumeration: the pass of the Plug and Play manager over the device
// tree, and the processes it starts.
//
// A plug or CM_Reenumerate_DevNode returns at once; the pass runs in a
// process of the machine of its own (winport-pnp), so that it takes its
// modelled time on the machine clock while the caller goes on, and a
// "Files Needed" question is a top-level window of its own that waits until
// someone answers it. One pass runs at a time per machine; a request made
// meanwhile runs after it.
#include <windows.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "winport/clock.h"
#include "winport/devtree.h"
#include "winport/ini.h"
#include "winport/machine.h"
#include "winport/pnp.h"

extern char** environ;

namespace winport::pnp {

namespace {

// Modelled time from the request to the first look at the tree.
constexpr uint32_t kSettleMs = 1000;

bool IsXpOrLater(const WindowsVersion& v) {
    return v.IsNt() && (v.major > 5 || (v.major == 5 && v.minor >= 1));
}

std::mutex g_devInstMutex;
std::map<std::string, DWORD>& DevInsts() {
    static std::map<std::string, DWORD> table;
    return table;
}

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The build tree's program, else the installed one.
std::string ProgramPath(const char* built, const char* installed) {
    return Executable(built) ? built : installed;
}

std::string MarkerName(const std::string& instanceId) {
    uint32_t h = 2166136261u;
    for (char c : instanceId) h = (h ^ uint8_t(ToUpperAscii(c))) * 16777619u;
    char name[32];
    std::snprintf(name, sizeof name, "/newhw-%08X.pid", h);
    return name;
}

// True while a wizard started for the node still runs.
bool WizardRunning(const Machine& machine, const std::string& instanceId) {
    std::string text, error;
    if (!ReadWholeFile(machine.RuntimeDir() + MarkerName(instanceId), text, error)) return false;
    const pid_t pid = pid_t(atol(text.c_str()));
    if (pid <= 0) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;  // ours, and it has ended
    return kill(pid, 0) == 0;
}

void StartWizard(const Machine& machine, const std::string& instanceId) {
    if (auto open = machine.Ini().Get("newhw", "open"); open && EqualsNoCase(*open, "never")) {
        fprintf(stderr, "winport: [newhw] open = never: %s stays without a driver\n",
                instanceId.c_str());
        return;
    }
    if (WizardRunning(machine, instanceId)) return;
    const std::string program = NewHardwareProgramPath();
    if (!Executable(program)) {
        fprintf(stderr, "winport: no new-hardware wizard at %s: %s stays without a driver\n",
                program.c_str(), instanceId.c_str());
        return;
    }
    const int pid = SpawnProgram(program, {"--instance", instanceId});
    std::string error;
    if (pid > 0)
        WriteFileAtomically(machine.RuntimeDir() + MarkerName(instanceId), std::to_string(pid),
                            error);
}

}  // namespace

DWORD DevInstOf(const std::string& instanceId) {
    if (EqualsNoCase(instanceId, kRootInstanceId)) return kRootDevInst;
    std::lock_guard<std::mutex> lock(g_devInstMutex);
    auto& table = DevInsts();
    const std::string key = ToUpperAscii(instanceId);
    auto it = table.find(key);
    if (it != table.end()) return it->second;
    const DWORD handle = DWORD(kRootDevInst + 1 + table.size());
    table[key] = handle;
    return handle;
}

std::string InstanceOfDevInst(DWORD devInst) {
    if (devInst == kRootDevInst) return kRootInstanceId;
    std::lock_guard<std::mutex> lock(g_devInstMutex);
    for (const auto& [id, handle] : DevInsts())
        if (handle == devInst) {
            // The spelling the tree keeps.
            for (const DevNode& n : ListDeviceNodes(Machine::Current()))
                if (SameInstanceId(n.instanceId, id)) return n.instanceId;
            return id;
        }
    return {};
}

std::string PnpProgramPath() {
    return ProgramPath(WINPORT_PNP_PROGRAM_BUILT, WINPORT_PNP_PROGRAM_INSTALLED);
}

std::string NewHardwareProgramPath() {
    return ProgramPath(WINPORT_NEWHW_PROGRAM_BUILT, WINPORT_NEWHW_PROGRAM_INSTALLED);
}

int SpawnProgram(const std::string& program, const std::vector<std::string>& args) {
    const Machine& machine = Machine::Current();
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (strncmp(*e, "WINPORT_MACHINE=", 16) != 0) env.push_back(*e);
    env.push_back("WINPORT_MACHINE=" + machine.Dir());
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Its output goes to a log of the machine, not to whoever started us,
    // so a caller that waits for its own output to end does not wait for it.
    const char* base = strrchr(program.c_str(), '/');
    const std::string log = machine.RuntimeDir() + "/" + (base ? base + 1 : program) + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        fprintf(stderr, "winport: cannot start %s: %s\n", program.c_str(), strerror(rc));
        return -1;
    }
    return int(pid);
}

bool StartReenumeration() {
    const std::string program = PnpProgramPath();
    if (!Executable(program)) {
        fprintf(stderr, "winport: no Plug and Play manager at %s\n", program.c_str());
        return false;
    }
    return SpawnProgram(program, {}) > 0;
}

EnumerationResult Reenumerate(HWND owner) {
    const Machine& machine = Machine::Current();
    EnumerationResult result;
    FileLock lock(machine.RuntimeDir() + "/pnp.lock");
    MachineClock().SleepMs(kSettleMs);
    result.nodesMade = AddNodesOfPresentDevices(machine);
    const bool xp = IsXpOrLater(machine.Version());
    for (const DevNode& node : ListDeviceNodes(machine)) {
        if (!node.present || !node.driver.empty() || !EqualsNoCase(node.classGuid, kUsbClassGuidText))
            continue;
        const std::vector<std::string> files = SearchedInfFiles();
        DriverMatch match;
        bool found = false;
        if (xp) {
            // XP installs silently from its own INF files; one that only a
            // vendor's INF fits is for the Found New Hardware wizard.
            std::vector<std::string> system, oem;
            for (const std::string& f : files) (IsOemInf(f) ? oem : system).push_back(f);
            found = BestDriverIn(node.instanceId, system, &match);
            if (!found && BestDriverIn(node.instanceId, oem, nullptr)) {
                result.wizard.push_back(node.instanceId);
                StartWizard(machine, node.instanceId);
                continue;
            }
        } else {
            found = BestDriverIn(node.instanceId, files, &match);
        }
        if (!found) {
            result.noDriver.push_back(node.instanceId);
            continue;
        }
        const DWORD rc = InstallDriver(node.instanceId, match, owner);
        if (rc == ERROR_SUCCESS) {
            result.installed.push_back(node.instanceId);
        } else {
            fprintf(stderr, "winport: %s from %s: not installed (error %u)\n",
                    node.instanceId.c_str(), match.infPath.c_str(), unsigned(rc));
            result.noDriver.push_back(node.instanceId);
        }
    }
    return result;
}

}  // namespace winport::pnp
