// Modules: a DLL of the machine is an ELF shared object under a Windows
// name. LoadLibraryA looks for it where Windows would, matching names without
// regard to case, and dlopens the file it finds.
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "winport/ini.h"
#include "winport/machine.h"
#include "winport/path.h"
#include "winport/process.h"

namespace winport {

namespace {

struct LoadedModule {
    void* handle = nullptr;
    std::string hostPath;
    std::string windowsPath;
    int count = 0;
};

std::mutex g_modulesMutex;
std::vector<LoadedModule> g_modules;

std::string BaseName(const std::string& windowsPath) {
    size_t slash = windowsPath.find_last_of('\\');
    return slash == std::string::npos ? windowsPath : windowsPath.substr(slash + 1);
}

std::string FolderOf(const std::string& windowsPath) {
    size_t slash = windowsPath.find_last_of('\\');
    if (slash == std::string::npos) return {};
    return windowsPath.substr(0, slash == 2 ? 3 : slash);
}

// "wnaspi32" -> "wnaspi32.DLL"; "name." keeps no extension, as Windows reads it.
std::string WithDefaultExtension(std::string name) {
    size_t slash = name.find_last_of("\\/");
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!last.empty() && last.back() == '.') {
        name.pop_back();
        return name;
    }
    if (last.find('.') == std::string::npos) name += ".DLL";
    return name;
}

bool HasFolder(const std::string& name) {
    return name.find_first_of("\\/:") != std::string::npos;
}

}  // namespace

std::vector<std::string> ModuleSearchFolders() {
    // The program's folder, the system folder, the Windows folder; the NT
    // family also has the 16-bit system folder between the last two. The
    // current directory is not searched, so a file dropped beside a
    // document can never be loaded in place of a system module.
    const Machine& m = Machine::Current();
    std::vector<std::string> folders;
    std::string program = FolderOf(ExecutableWindowsPath());
    if (!program.empty()) folders.push_back(program);
    folders.push_back(m.SystemDir());
    if (m.Version().IsNt()) folders.push_back(m.WindowsDir() + "\\SYSTEM");
    folders.push_back(m.WindowsDir());
    return folders;
}

// Finds the file LoadLibraryA would load, or sets error.
bool FindModuleFile(const std::string& name, ResolvedPath& found) {
    if (HasFolder(name)) {
        found = ResolvePath(name);
        return found.error == 0 && found.exists && !found.isDirectory;
    }
    for (const std::string& folder : ModuleSearchFolders()) {
        ResolvedPath p = ResolvePath(folder + "\\" + name);
        if (p.error == 0 && p.exists && !p.isDirectory) {
            found = p;
            return true;
        }
    }
    return false;
}

}  // namespace winport

using winport::g_modules;
using winport::g_modulesMutex;
using winport::LoadedModule;

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name = winport::WithDefaultExtension(lpLibFileName);
    winport::ResolvedPath file;
    if (!winport::FindModuleFile(name, file)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    void* handle = dlopen(file.hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The file is there but is not a module this machine can run.
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    for (LoadedModule& m : g_modules)
        if (m.handle == handle) {
            ++m.count;
            return static_cast<HMODULE>(handle);
        }
    g_modules.push_back({handle, file.hostPath, file.windowsPath, 1});
    return static_cast<HMODULE>(handle);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    void* handle = hModule;
    {
        std::lock_guard<std::mutex> lock(g_modulesMutex);
        bool known = false;
        for (const LoadedModule& m : g_modules) known |= m.handle == handle;
        if (!known && hModule != GetModuleHandleA(nullptr)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    // Ordinals (a "name" below 64K) have no meaning for ELF objects.
    if (!lpProcName || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* sym = dlsym(handle, lpProcName);
    if (!sym) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    for (size_t i = 0; i < g_modules.size(); ++i) {
        if (g_modules[i].handle != hLibModule) continue;
        dlclose(g_modules[i].handle);
        if (--g_modules[i].count == 0) g_modules.erase(g_modules.begin() + long(i));
        return TRUE;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName) {
        static void* self = dlopen(nullptr, RTLD_NOW);
        return static_cast<HMODULE>(self);
    }
    std::string want = winport::WithDefaultExtension(lpModuleName);
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    for (const LoadedModule& m : g_modules) {
        bool match = winport::HasFolder(want)
                         ? winport::EqualsNoCase(m.windowsPath, winport::ResolvePath(want).windowsPath)
                         : winport::EqualsNoCase(winport::BaseName(m.windowsPath), want);
        if (match) return static_cast<HMODULE>(m.handle);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    if (!hModule || hModule == GetModuleHandleA(nullptr)) {
        path = winport::ExecutableWindowsPath();
    } else {
        std::lock_guard<std::mutex> lock(g_modulesMutex);
        for (const LoadedModule& m : g_modules)
            if (m.handle == hModule) path = m.windowsPath;
        if (path.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Windows truncates to the buffer and reports the truncated length.
    DWORD n = DWORD(path.size()) < nSize ? DWORD(path.size()) : nSize - 1;
    memcpy(lpFilename, path.data(), n);
    lpFilename[n] = 0;
    if (n < path.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return n;
}

}  // extern "C"
