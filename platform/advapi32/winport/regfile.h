// The registry's file: a tree of keys and values kept in a text file in the
// REGEDIT4 style, so a person can read and edit it:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion]
//   "OtherDevicePath"="C:\\WINDOWS\\INF\\OTHER"
//   "Count"=dword:00000001
//   "Blob"=hex:01,02,ff
//   @="default value"
//
// Values that have no plain form (other types, a REG_SZ that is not one
// zero-terminated text, a REG_DWORD that is not four bytes) are written as
// hex(N):.. so every byte comes back as it was stored.
#pragma once

#include <windef.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace winport {

// The stored roots.
enum class RegRoot { LocalMachine, CurrentUser, Users, CurrentConfig, DynData };
constexpr size_t kRegRootCount = 5;
// HKEY_CLASSES_ROOT is this key of HKEY_LOCAL_MACHINE.
constexpr std::array<const char*, 2> kClassesRootPath = {"Software", "Classes"};

// Levels of keys below a root, as Windows limits them: a file or a call that
// goes deeper is refused.
constexpr size_t kMaxRegistryDepth = 512;

// "HKEY_LOCAL_MACHINE", ... as the file writes them.
const char* RegRootName(RegRoot root);

struct RegValue {
    std::string name;  // "" is the key's default value
    DWORD type = 0;
    std::string data;  // the bytes exactly as stored
};

struct RegKey {
    RegKey() = default;
    RegKey(RegKey&&) = default;
    RegKey& operator=(RegKey&& other) noexcept;
    // Frees the keys below one at a time, so no depth of tree runs out of stack.
    ~RegKey();

    std::string name;              // spelling it was created with
    std::vector<RegValue> values;  // in the order they were first set
    // By the upper-case name: the order in which the keys are enumerated.
    std::map<std::string, std::unique_ptr<RegKey>> subkeys;

    RegKey* Subkey(std::string_view name) const;
    // The existing subkey or a new one spelled as given.
    RegKey& AddSubkey(std::string_view name);
    RegValue* Value(std::string_view name);
    void SetValue(std::string_view name, DWORD type, std::string data);
    bool DeleteValue(std::string_view name);
};

struct RegTree {
    std::array<RegKey, kRegRootCount> roots;

    RegKey& Root(RegRoot root) { return roots[size_t(root)]; }
};

// Parses the text of a registry file. On a malformed line returns false with
// error "FILE:LINE: what was expected"; the tree is then unspecified.
bool ParseRegistryText(std::string_view text, const std::string& fileName, RegTree& tree,
                       std::string& error);
std::string FormatRegistryText(const RegTree& tree);

// Reads and checks the registry file at path (a missing file is an empty
// registry). Returns false with the error text when it cannot be used.
bool ValidateRegistryFile(const std::string& path, std::string& error);

// A key or value name the file can hold: no control characters.
bool IsStorableRegistryName(std::string_view name);

}  // namespace winport
