#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <windows.h>

#include "support/temp_machine.h"
#include "winport/process.h"

namespace {

namespace fs = std::filesystem;
using winport::testing::TempMachine;

typedef int (*ProbeFn)(void);

// Which copy of the probe module LoadLibraryA picked, 0 when none loaded.
int LoadedCopy(const char* name, DWORD* error = nullptr) {
    SetLastError(0);
    HMODULE m = LoadLibraryA(name);
    if (error) *error = GetLastError();
    if (!m) return 0;
    auto fn = reinterpret_cast<ProbeFn>(reinterpret_cast<void*>(GetProcAddress(m, "ProbeModuleId")));
    int id = fn ? fn() : -1;
    EXPECT_TRUE(FreeLibrary(m));
    return id;
}

class ModuleSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // Unique per process: ctest runs the cases of this file in parallel.
        m_name = "PROBE" + std::to_string(getpid());
        m_program = fs::path(winport::ExecutableHostPath()).parent_path();
        m_system = m_tm.DriveC() + "/WINDOWS/SYSTEM";
        m_windows = m_tm.DriveC() + "/WINDOWS";
    }
    void TearDown() override {
        for (const fs::path& p : m_placed) fs::remove(p);
    }
    // Places copy `id` of the probe in folder under file name `file`.
    void Place(const fs::path& folder, const std::string& file, int id) {
        fs::path to = folder / file;
        fs::copy_file(std::string(PROBE_MODULE_DIR) + "/libprobe" + std::to_string(id) + ".so", to,
                      fs::copy_options::overwrite_existing);
        m_placed.push_back(to);
    }

    TempMachine m_tm;
    std::string m_name;
    fs::path m_program, m_system, m_windows;
    std::vector<fs::path> m_placed;
};

TEST_F(ModuleSearch, ProgramFolderThenSystemFolderThenWindowsFolder) {
    struct Case {
        bool inProgram, inSystem, inWindows;
        int expected;
    } cases[] = {{true, true, true, 1}, {false, true, true, 2}, {false, false, true, 3},
                 {true, false, true, 1}, {false, false, false, 0}};
    for (const Case& c : cases) {
        for (const fs::path& p : m_placed) fs::remove(p);
        m_placed.clear();
        if (c.inProgram) Place(m_program, m_name + ".dll", 1);
        if (c.inSystem) Place(m_system, m_name + ".DLL", 2);
        if (c.inWindows) Place(m_windows, m_name + ".Dll", 3);
        DWORD error = 0;
        EXPECT_EQ(LoadedCopy((m_name + ".DLL").c_str(), &error), c.expected)
            << c.inProgram << c.inSystem << c.inWindows;
        if (c.expected == 0) {
            EXPECT_EQ(error, DWORD(ERROR_MOD_NOT_FOUND));
        }
    }
}

TEST_F(ModuleSearch, NamesMatchWithoutRegardToCaseAndGetTheDefaultExtension) {
    Place(m_system, "WnAsPi" + m_name.substr(5) + ".dll", 2);
    EXPECT_EQ(LoadedCopy(("wnaspi" + m_name.substr(5) + ".DLL").c_str()), 2);
    EXPECT_EQ(LoadedCopy(("WNASPI" + m_name.substr(5)).c_str()), 2);
    // "name." means a name without an extension.
    EXPECT_EQ(LoadedCopy(("WNASPI" + m_name.substr(5) + ".").c_str()), 0);
}

TEST_F(ModuleSearch, AFullPathLoadsThatFileOnly) {
    Place(m_windows, m_name + ".DLL", 3);
    Place(m_system, m_name + ".DLL", 2);
    EXPECT_EQ(LoadedCopy(("c:\\windows\\" + m_name + ".dll").c_str()), 3);
    EXPECT_EQ(LoadedCopy(("C:\\NOWHERE\\" + m_name + ".dll").c_str()), 0);
}

TEST_F(ModuleSearch, TheCurrentDirectoryIsNotSearched) {
    Place(m_tm.DriveC(), m_name + ".DLL", 1);
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
    DWORD error = 0;
    EXPECT_EQ(LoadedCopy((m_name + ".DLL").c_str(), &error), 0);
    EXPECT_EQ(error, DWORD(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModuleSearch, FailuresGiveTheWindowsCodes) {
    std::ofstream(m_system / (m_name + ".DLL")) << "MZ not an ELF object";
    m_placed.push_back(m_system / (m_name + ".DLL"));
    DWORD error = 0;
    EXPECT_EQ(LoadedCopy((m_name + ".DLL").c_str(), &error), 0);
    EXPECT_EQ(error, DWORD(ERROR_BAD_EXE_FORMAT));

    Place(m_system, m_name + "B.DLL", 2);
    HMODULE m = LoadLibraryA((m_name + "B.DLL").c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetModuleHandleA((m_name + "b.dll").c_str()), m);
    char path[MAX_PATH];
    EXPECT_GT(GetModuleFileNameA(m, path, sizeof path), 0u);
    EXPECT_STRCASEEQ(path, ("C:\\WINDOWS\\SYSTEM\\" + m_name + "B.DLL").c_str());
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(m));
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetModuleHandleA((m_name + "B.DLL").c_str()), nullptr);
}

}  // namespace
