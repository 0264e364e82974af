// The process's view of the machine: Windows and system folders, the
// command line, the version, the program's own file.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "winport/machine.h"
#include "winport/process.h"

namespace winport {

std::string ExecutableHostPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    return buf;
}

std::string ExecutableWindowsPath() {
    return Machine::Current().WindowsPathOfHost(ExecutableHostPath());
}

UINT CopyOut(const std::string& text, LPSTR buffer, UINT size) {
    // Windows: the length without the zero when it fits, else the size needed with it.
    if (!buffer || size <= text.size()) return UINT(text.size() + 1);
    memcpy(buffer, text.c_str(), text.size() + 1);
    return UINT(text.size());
}

namespace {

// A Windows-style command line from the host argv: the program as its
// Windows path, arguments quoted where they hold blanks.
std::string BuildCommandLine() {
    std::vector<std::string> args;
    if (FILE* f = fopen("/proc/self/cmdline", "rb")) {
        std::string cur;
        int c;
        while ((c = fgetc(f)) != EOF) {
            if (c == 0) {
                args.push_back(cur);
                cur.clear();
            } else {
                cur += char(c);
            }
        }
        fclose(f);
    }
    auto quote = [](const std::string& a) {
        if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
        std::string q = "\"";
        for (char c : a) {
            if (c == '"') q += '\\';
            q += c;
        }
        return q + "\"";
    };
    std::string exe = ExecutableWindowsPath();
    std::string line = quote(exe.empty() && !args.empty() ? args[0] : exe);
    for (size_t i = 1; i < args.size(); ++i) line += " " + quote(args[i]);
    return line;
}

}  // namespace

}  // namespace winport

using winport::CopyOut;
using winport::Machine;

extern "C" {

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return CopyOut(Machine::Current().WindowsDir(), lpBuffer, uSize);
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return CopyOut(Machine::Current().SystemDir(), lpBuffer, uSize);
}

LPSTR WINAPI GetCommandLineA(void) {
    static std::once_flag once;
    static std::string line;
    std::call_once(once, [] { line = winport::BuildCommandLine(); });
    return line.data();
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const winport::WindowsVersion& v = Machine::Current().Version();
    // The extended record exists only on the NT family; 95/98/ME refuse it.
    const bool ex = v.IsNt() && info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA);
    if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) && !ex) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    // 95/98/ME repeat major and minor in the high word of the build number.
    info->dwBuildNumber = v.IsNt() ? v.build : (v.major << 24) | (v.minor << 16) | (v.build & 0xFFFF);
    info->dwPlatformId = v.platformId;
    memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    strncpy(info->szCSDVersion, v.csd.c_str(), sizeof info->szCSDVersion - 1);
    if (ex) {
        auto* x = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
        unsigned sp = 0;
        sscanf(v.csd.c_str(), "Service Pack %u", &sp);
        x->wServicePackMajor = WORD(sp);
        x->wServicePackMinor = 0;
        x->wSuiteMask = 0;
        x->wProductType = 1;  // workstation
        x->wReserved = 0;
    }
    return TRUE;
}

DWORD WINAPI GetVersion(void) {
    const winport::WindowsVersion& v = Machine::Current().Version();
    DWORD low = (v.major & 0xFF) | ((v.minor & 0xFF) << 8);
    DWORD high = v.IsNt() ? (v.build & 0x7FFF) : 0x8000;
    return low | (high << 16);
}

}  // extern "C"
