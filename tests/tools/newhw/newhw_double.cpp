// The wizard program over a stand-in for the Plug and Play manager, for
// tests that drive the wizard from another process before a device tree is
// needed. Its behaviour comes from the environment:
//   NEWHW_DOUBLE_DESC     the node's description ("" or unset: no such node)
//   NEWHW_DOUBLE_DRIVER   none | signed | unsigned (default unsigned)
//   NEWHW_DOUBLE_INSTALL  the error InstallDriver returns (default 0)
//   NEWHW_DOUBLE_LOG      a file that gets one line per call made
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wizard.h"

namespace {

std::string Env(const char* name, const char* fallback = "") {
    const char* value = getenv(name);
    return value ? value : fallback;
}

void Log(const std::string& line) {
    const std::string path = Env("NEWHW_DOUBLE_LOG");
    if (path.empty()) return;
    if (FILE* f = fopen(path.c_str(), "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

class CScriptedInstaller : public CHardwareInstaller {
public:
    std::string NodeDescription(const std::string& instanceId) override {
        Log("describe " + instanceId);
        return Env("NEWHW_DOUBLE_DESC");
    }
    bool FindDriver(const std::string& instanceId, winport::pnp::DriverMatch* match) override {
        const std::string driver = Env("NEWHW_DOUBLE_DRIVER", "unsigned");
        Log("find " + instanceId);
        if (driver == "none") return false;
        match->infPath = "C:\\WINDOWS\\INF\\oem0.inf";
        match->installSection = "Install.NT";
        match->description = Env("NEWHW_DOUBLE_DESC");
        match->hasSignature = driver == "signed";
        return true;
    }
    DWORD InstallDriver(const std::string& instanceId, const winport::pnp::DriverMatch& match,
                        HWND owner) override {
        const bool ownedByWizard = owner && IsWindow(owner);
        Log("install " + instanceId + " " + match.infPath + " " + match.installSection +
            (ownedByWizard ? " owner" : " no-owner"));
        return DWORD(strtoul(Env("NEWHW_DOUBLE_INSTALL", "0").c_str(), nullptr, 0));
    }
};

class CDoubleApp : public CWinApp {
public:
    BOOL InitInstance() override {
        CScriptedInstaller installer;
        m_nExitCode = RunNewHardwareWizard(installer, m_lpCmdLine);
        return FALSE;
    }
    int ExitInstance() override { return m_nExitCode; }

private:
    int m_nExitCode = NEWHW_BAD_USAGE;
};

CDoubleApp theApp;

}  // namespace
