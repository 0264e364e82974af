// advapi32: the registry functions on the machine's registry file.
#include "winport/registry.h"

#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "winport/ini.h"
#include "winport/machine.h"

namespace winport {

namespace {

// Ties a predefined HKEY constant to a stored root and a path below it. The path is empty for a
// handle that is itself a root; HKEY_CLASSES_ROOT has no stored root and resolves to Software,
// Classes under LocalMachine.
struct Predefined {
    HKEY handle;
    RegRoot root;
    std::vector<std::string> path;
};

// Built on the first call and shared from then on, so Lookup and IsPredefined agree on which
// handles exist without an entry in m_handles.
const std::vector<Predefined>& PredefinedKeys() {
    static const std::vector<Predefined> keys = {
        {HKEY_LOCAL_MACHINE, RegRoot::LocalMachine, {}},
        {HKEY_CURRENT_USER, RegRoot::CurrentUser, {}},
        {HKEY_USERS, RegRoot::Users, {}},
        {HKEY_CURRENT_CONFIG, RegRoot::CurrentConfig, {}},
        {HKEY_DYN_DATA, RegRoot::DynData, {}},
        {HKEY_CLASSES_ROOT, RegRoot::LocalMachine,
         std::vector<std::string>(kClassesRootPath.begin(), kClassesRootPath.end())},
    };
    return keys;
}

bool IsPredefined(HKEY key) {
    for (const Predefined& p : PredefinedKeys())
        if (p.handle == key) return true;
    return false;
}

// "A\B\C" into its names; a trailing backslash is allowed, an empty name
// elsewhere (a leading or doubled backslash) is not.
LONG SplitKeyPath(LPCSTR subKey, std::vector<std::string>& parts) {
    parts.clear();
    // Null and "" both name the key of the handle itself, so they succeed with an empty list.
    if (!subKey || !*subKey) return ERROR_SUCCESS;
    std::string_view s(subKey);
    // Only one trailing backslash is dropped. A second one stays and leads to an empty last name,
    // which fails below, as does a path that is a lone backslash.
    if (s.back() == '\\') s.remove_suffix(1);
    for (size_t start = 0;;) {
        size_t bs = s.find('\\', start);
        // With no backslash left, bs is npos and substr takes the rest of the text. "A\B" gives
        // "A" from position 0 and, with start at 2, "B".
        std::string_view part = s.substr(start, bs == std::string_view::npos ? bs : bs - start);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        parts.emplace_back(part);
        if (bs == std::string_view::npos) break;
        start = bs + 1;
    }
    return ERROR_SUCCESS;
}

// RegKey holds no time of change, so EnumKey has only a zero time to report.
FILETIME NoFileTime() {
    return FILETIME{0, 0};
}

}  // namespace

// The fields together tell one state of the file from another: a replaced file shows in the inode,
// an edit in place in the size or the times. A default FileStamp, with exists false, stands for a
// missing file.
Registry::FileStamp Registry::StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = uint64_t(st.st_dev);
    stamp.inode = uint64_t(st.st_ino);
    stamp.size = uint64_t(st.st_size);
    // Seconds and nanoseconds become one number, so 2 s and 5 ns is 2000000005 and two writes
    // within the same second can still differ.
    stamp.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

Registry::Registry(std::string path) : m_path(std::move(path)) {}

// The result of Refresh can be dropped here because each of its failures leaves its text in
// m_error and a good load clears it.
std::string Registry::LoadError() {
    std::lock_guard<std::mutex> guard(m_mutex);
    Refresh();
    return m_error;
}

// Compares with the last text printed only, so a caller polling a malformed file prints one line.
// Refresh empties m_reported after a good load, which lets the same error be printed again if it
// returns.
void Registry::Report(const std::string& error) {
    if (error == m_reported) return;
    fprintf(stderr, "winport: registry: %s\n", error.c_str());
    m_reported = error;
}

LONG Registry::CheckHeld(const FileLock& lock) {
    if (lock.Held()) return ERROR_SUCCESS;
    Report(lock.Error());
    return ERROR_CANTWRITE;
}

// Expects m_mutex to be held. It opens the file on every call but parses it only when the stamp
// differs from m_stamp or m_loaded is false. A reload replaces m_tree, so RegKey pointers obtained
// before a call must not be used after it.
LONG Registry::Refresh() {
    int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file is no error: fd stays negative, the stamp stays at its default and the empty
    // text is parsed as an empty registry.
    if (fd < 0 && errno != ENOENT) {
        m_error = m_path + ": cannot open: " + std::strerror(errno);
        m_loaded = false;
        Report(m_error);
        return ERROR_CANTREAD;
    }
    FileStamp stamp;
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            m_error = m_path + ": cannot stat: " + std::strerror(errno);
            close(fd);
            m_loaded = false;
            Report(m_error);
            return ERROR_CANTREAD;
        }
        stamp = StampOf(st);
    }
    // An unchanged malformed file gives ERROR_BADDB again from the kept m_error, without another
    // parse.
    if (m_loaded && stamp == m_stamp) {
        if (fd >= 0) close(fd);
        return m_error.empty() ? ERROR_SUCCESS : ERROR_BADDB;
    }

    // Read through the descriptor just stamped, so the text and the stamp agree.
    std::string text;
    if (fd >= 0) {
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                m_error = m_path + ": read error: " + std::strerror(errno);
                close(fd);
                m_loaded = false;
                Report(m_error);
                return ERROR_CANTREAD;
            }
            if (n == 0) break;
            text.append(buf, size_t(n));
        }
        close(fd);
    }

    // Parsing goes into a local tree because a failed parse leaves its tree unspecified; m_tree
    // takes over only a complete one.
    RegTree tree;
    std::string error;
    // The stamp is recorded before the parse result is known, so a malformed file also counts as
    // loaded and is not parsed again until it changes.
    m_stamp = stamp;
    m_loaded = true;
    if (!ParseRegistryText(text, m_path, tree, error)) {
        m_tree = RegTree();
        m_error = error;
        Report(m_error);
        return ERROR_BADDB;
    }
    m_tree = std::move(tree);
    // HKEY_CLASSES_ROOT stands for this key, which Windows always has.
    RegKey* classes = &m_tree.Root(RegRoot::LocalMachine);
    // AddSubkey returns a key that is already there, so this adds only what the file lacks. The
    // additions live in memory until some change saves the tree.
    for (const char* name : kClassesRootPath) classes = &classes->AddSubkey(name);
    m_error.clear();
    m_reported.clear();
    return ERROR_SUCCESS;
}

// Writes the whole tree, so the caller must hold the file lock and have called Refresh under it;
// otherwise changes made by another process would be overwritten.
LONG Registry::Save() {
    std::string error;
    if (!WriteFileAtomically(m_path, FormatRegistryText(m_tree), error)) {
        Report(error);
        m_loaded = false;  // the tree is ahead of the file: read the file again next time
        return ERROR_CANTWRITE;
    }
    // The write gave the file a new stamp. Taking it over here keeps the next Refresh from reading
    // back what this process just wrote.
    struct stat st;
    if (stat(m_path.c_str(), &st) != 0) {
        // The data is written, so the call still succeeds; only the stamp is unknown, and the next
        // Refresh reads the file again.
        m_loaded = false;
        return ERROR_SUCCESS;
    }
    m_stamp = StampOf(st);
    return ERROR_SUCCESS;
}

// Copies the opened key out, so a caller such as OpenKey can extend the path without altering the
// entry of the original handle. Predefined handles get KEY_ALL_ACCESS and pass the access checks
// of the other methods.
LONG Registry::Lookup(HKEY key, OpenedKey& opened) const {
    for (const Predefined& p : PredefinedKeys())
        if (p.handle == key) {
            opened = {p.root, p.path, KEY_ALL_ACCESS};
            return ERROR_SUCCESS;
        }
    auto it = m_handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == m_handles.end()) return ERROR_INVALID_HANDLE;
    opened = it->second;
    return ERROR_SUCCESS;
}

// Handles keep names rather than RegKey pointers because Refresh can replace the tree at any call.
// Walking the names again also shows when another process has deleted the key: the result is then
// null, which callers turn into ERROR_KEY_DELETED.
RegKey* Registry::Find(const OpenedKey& opened) {
    RegKey* key = &m_tree.Root(opened.root);
    for (const std::string& name : opened.path) {
        key = key->Subkey(name);
        if (!key) return nullptr;
    }
    return key;
}

// Values rise by 4 from 0x1000 (0x1000, 0x1004, and so on) and are not reused after CloseKey, so a
// closed handle does not come to mean another key.
HKEY Registry::AddHandle(OpenedKey opened) {
    uintptr_t value = m_nextHandle;
    m_nextHandle += 4;
    m_handles.emplace(value, std::move(opened));
    return reinterpret_cast<HKEY>(value);
}

// Walks from the handle's key through the names of subKey. A missing starting key gives
// ERROR_KEY_DELETED, a missing name below it ERROR_FILE_NOT_FOUND. The result is null on failure.
LONG Registry::OpenKey(HKEY key, LPCSTR subKey, REGSAM access, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard<std::mutex> guard(m_mutex);
    OpenedKey opened;
    std::vector<std::string> parts;
    if (LONG e = Lookup(key, opened)) return e;
    if (LONG e = SplitKeyPath(subKey, parts)) return e;
    if (LONG e = Refresh()) return e;
    RegKey* at = Find(opened);
    if (!at) return ERROR_KEY_DELETED;
    for (const std::string& name : parts) {
        at = at->Subkey(name);
        if (!at) return ERROR_FILE_NOT_FOUND;
        // The stored spelling goes into the path, not the caller's.
        opened.path.push_back(at->name);
    }
    // The requested access is stored as given and tested by later calls: a handle opened with
    // KEY_QUERY_VALUE alone gets ERROR_ACCESS_DENIED from SetValue.
    opened.access = access;
    *result = AddHandle(std::move(opened));
    return ERROR_SUCCESS;
}

LONG Registry::CreateKey(HKEY key, LPCSTR subKey, REGSAM access, PHKEY result,
                         LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard<std::mutex> guard(m_mutex);
    OpenedKey opened;
    std::vector<std::string> parts;
    if (LONG e = Lookup(key, opened)) return e;
    if (LONG e = SplitKeyPath(subKey, parts)) return e;
    // Names are checked before anything is created, so a bad last name does not leave the first
    // ones behind.
    for (const std::string& name : parts)
        if (!IsStorableRegistryName(name)) return ERROR_INVALID_PARAMETER;
    if (opened.path.size() + parts.size() > kMaxRegistryDepth) return ERROR_INVALID_PARAMETER;

    // Open what exists without touching the file; create the rest under the lock.
    std::optional<FileLock> lock;
    // The first pass has no lock and stops at the first missing name. The second runs under the
    // lock on a refreshed tree, where another process may have created the key meanwhile; it is
    // then opened and reported as existing.
    for (int pass = 0; pass < 2; ++pass) {
        if (LONG e = Refresh()) return e;
        RegKey* at = Find(opened);
        if (!at) return ERROR_KEY_DELETED;
        OpenedKey target = opened;
        bool created = false;
        for (const std::string& name : parts) {
            RegKey* next = at->Subkey(name);
            if (!next) {
                if (!lock) break;
                next = &at->AddSubkey(name);
                created = true;
            }
            at = next;
            target.path.push_back(at->name);
        }
        // Equal lengths mean that each name was found or created. For a handle two levels deep and
        // subKey "A\B" that is 4.
        if (target.path.size() == opened.path.size() + parts.size()) {
            if (created) {
                if (LONG e = Save()) return e;
            }
            if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            target.access = access;
            *result = AddHandle(std::move(target));
            return ERROR_SUCCESS;
        }
        // Reached only when a name is missing, so opening an existing key needs no
        // KEY_CREATE_SUB_KEY.
        if (!(opened.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        lock.emplace(LockPath());
        if (LONG e = CheckHeld(*lock)) return e;
    }
    return ERROR_CANTWRITE;  // not reached: the second pass creates what is missing
}

// The index counts subkeys in the order of their upper-case names. It is a position in the current
// tree, so adding or deleting keys between calls shifts what it refers to.
LONG Registry::EnumKey(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPSTR className,
                       LPDWORD classChars, PFILETIME lastWriteTime) {
    std::lock_guard<std::mutex> guard(m_mutex);
    OpenedKey opened;
    if (LONG e = Lookup(key, opened)) return e;
    if (!(opened.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    if (!name || !nameChars || (className && !classChars)) return ERROR_INVALID_PARAMETER;
    if (LONG e = Refresh()) return e;
    RegKey* at = Find(opened);
    if (!at) return ERROR_KEY_DELETED;
    if (index >= at->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = at->subkeys.begin();
    std::advance(it, index);
    // "Software" has 8 characters: the caller must pass a count of at least 9 and gets 8 back.
    const std::string& found = it->second->name;
    // The counts include the terminating zero going in and exclude it coming out;
    // a buffer that is too small leaves both buffer and count as they were.
    if (found.size() + 1 > *nameChars) return ERROR_MORE_DATA;
    if (className && *classChars < 1) return ERROR_MORE_DATA;
    memcpy(name, found.c_str(), found.size() + 1);
    *nameChars = DWORD(found.size());
    if (className) {
        className[0] = '\0';  // keys here carry no class
        *classChars = 0;
    }
    if (lastWriteTime) *lastWriteTime = NoFileTime();
    return ERROR_SUCCESS;
}

// Null data with a dataBytes pointer asks for the size alone. A buffer that is too small gets
// ERROR_MORE_DATA with the needed size, and the type is set by then as well. A null valueName
// means the default value.
LONG Registry::QueryValue(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data,
                          LPDWORD dataBytes) {
    std::lock_guard<std::mutex> guard(m_mutex);
    OpenedKey opened;
    if (LONG e = Lookup(key, opened)) return e;
    if (!(opened.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
    if (LONG e = Refresh()) return e;
    RegKey* at = Find(opened);
    if (!at) return ERROR_KEY_DELETED;
    const RegValue* v = at->Value(valueName ? valueName : "");
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    if (!dataBytes) return ERROR_SUCCESS;
    const DWORD size = DWORD(v->data.size());
    if (data && *dataBytes < size) {
        *dataBytes = size;
        return ERROR_MORE_DATA;
    }
    if (data) memcpy(data, v->data.data(), size);
    *dataBytes = size;
    return ERROR_SUCCESS;
}

// Shows the order that changes follow: mutex, handle and argument checks, file lock, Refresh,
// edit, Save. Refreshing before the lock would let another process change the file in between, and
// Save would then undo that change.
LONG Registry::SetValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* data, DWORD dataBytes) {
    std::lock_guard<std::mutex> guard(m_mutex);
    OpenedKey opened;
    if (LONG e = Lookup(key, opened)) return e;
    if (!(opened.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!data && dataBytes != 0) return ERROR_INVALID_PARAMETER;
    const char* name = valueName ? valueName : "";
    if (!IsStorableRegistryName(name)) return ERROR_INVALID_PARAMETER;
    FileLock lock(LockPath());
    if (LONG e = CheckHeld(lock)) return e;
    if (LONG e = Refresh()) return e;
    RegKey* at = Find(opened);
    if (!at) return ERROR_KEY_DELETED;
    at->SetValue(name, type, std::string(reinterpret_cast<const char*>(data), dataBytes));
    return Save();
}

LONG Registry::DeleteValue(HKEY key, LPCSTR valueName) {
    std::lock_guard<std::mutex> guard(m_mutex);
    OpenedKey opened;
    if (LONG e = Lookup(key, opened)) return e;
    if (!(opened.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    FileLock lock(LockPath());
    if (LONG e = CheckHeld(lock)) return e;
    if (LONG e = Refresh()) return e;
    RegKey* at = Find(opened);
    if (!at) return ERROR_KEY_DELETED;
    // Nothing was changed, so the file is not written.
    if (!at->DeleteValue(valueName ? valueName : "")) return ERROR_FILE_NOT_FOUND;
    return Save();
}

// Deletes one key without subkeys. The full path is the handle's path plus subKey; the walk stops
// at the parent because the entry has to be erased from the parent's map.
LONG Registry::DeleteKey(HKEY key, LPCSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(m_mutex);
    OpenedKey opened;
    std::vector<std::string> parts;
    if (LONG e = Lookup(key, opened)) return e;
    if (LONG e = SplitKeyPath(subKey, parts)) return e;
    // "" deletes the key of the handle itself; a root or HKEY_CLASSES_ROOT cannot go.
    std::vector<std::string> full = opened.path;
    full.insert(full.end(), parts.begin(), parts.end());
    if (full.empty() || (parts.empty() && IsPredefined(key))) return ERROR_ACCESS_DENIED;
    FileLock lock(LockPath());
    if (LONG e = CheckHeld(lock)) return e;
    if (LONG e = Refresh()) return e;
    RegKey* parent = &m_tree.Root(opened.root);
    for (size_t i = 0; i + 1 < full.size(); ++i) {
        parent = parent->Subkey(full[i]);
        // With a handle at A\B and subKey "C\D", a missing A or B means that the handle's key is
        // gone, while a missing C is a wrong path from the caller.
        if (!parent) return i < opened.path.size() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    }
    RegKey* victim = parent->Subkey(full.back());
    if (!victim) return parts.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    if (!victim->subkeys.empty()) return ERROR_ACCESS_DENIED;
    // The map is keyed by the upper-case name, so the name is converted before erasing.
    parent->subkeys.erase(ToUpperAscii(full.back()));
    return Save();
}

LONG Registry::CloseKey(HKEY key) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Predefined handles have no entry in m_handles; closing one succeeds and changes nothing, so
    // it stays usable.
    if (IsPredefined(key)) return ERROR_SUCCESS;
    return m_handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Keeps one Registry for the current machine's file and builds a new one, with an empty handle
// table, when the path changes.
Registry& ProcessRegistry() {
    static std::mutex mutex;
    static std::unique_ptr<Registry> registry;
    const std::string path = Machine::Current().RegistryFile();
    std::lock_guard<std::mutex> guard(mutex);
    // A test or tool that switched machines gets the new machine's registry.
    if (!registry || registry->Path() != path) registry = std::make_unique<Registry>(path);
    return *registry;
}

}  // namespace winport

using winport::ProcessRegistry;

// This and the functions below only forward to the Registry of the current machine. Parameters
// without a name are ignored.
LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return ProcessRegistry().OpenKey(hKey, lpSubKey, samDesired, phkResult);
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    return ProcessRegistry().CreateKey(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition);
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                          LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    return ProcessRegistry().EnumKey(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass,
                                     lpftLastWriteTime);
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
    return ProcessRegistry().QueryValue(hKey, lpValueName, lpType, lpData, lpcbData);
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                           DWORD cbData) {
    return ProcessRegistry().SetValue(hKey, lpValueName, dwType, lpData, cbData);
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return ProcessRegistry().DeleteValue(hKey, lpValueName);
}

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    return ProcessRegistry().DeleteKey(hKey, lpSubKey);
}

LONG WINAPI RegCloseKey(HKEY hKey) {
    return ProcessRegistry().CloseKey(hKey);
}
