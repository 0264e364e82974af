// The registry of a machine: the tree of its registry file, the open key
// handles of this process, and the rules for sharing the file with the
// other processes of the machine.
//
// Every call sees the file's latest state: it is read again whenever it
// changed since the last read (inode, size, times). A change takes an
// exclusive lock on "<file>.lock", re-reads, applies and saves atomically
// before letting go, so changes of several processes never overwrite each
// other. A malformed file makes every call fail with ERROR_BADDB (the file
// is left as it is for its owner to fix) and is reported once on stderr.
#pragma once

#include <windef.h>
#include <winreg.h>

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winport/ini.h"
#include "winport/regfile.h"

namespace winport {

class Registry {
  public:
    explicit Registry(std::string path);
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const std::string& Path() const { return m_path; }
    // The text of the last load error, "" while the file is sound.
    std::string LoadError();

    // The Win32 calls, with their Windows results.
    LONG OpenKey(HKEY key, LPCSTR subKey, REGSAM access, PHKEY result);
    LONG CreateKey(HKEY key, LPCSTR subKey, REGSAM access, PHKEY result, LPDWORD disposition);
    LONG EnumKey(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPSTR className,
                 LPDWORD classChars, PFILETIME lastWriteTime);
    LONG QueryValue(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataBytes);
    LONG SetValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* data, DWORD dataBytes);
    LONG DeleteValue(HKEY key, LPCSTR valueName);
    LONG DeleteKey(HKEY key, LPCSTR subKey);
    LONG CloseKey(HKEY key);

  private:
    struct OpenedKey {
        RegRoot root;
        std::vector<std::string> path;  // components below the root
        REGSAM access;
    };
    struct FileStamp {
        bool exists = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t mtimeNs = 0, ctimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp StampOf(const struct stat& st);

    // Brings the tree up to the file's state; ERROR_SUCCESS, ERROR_BADDB or ERROR_CANTREAD.
    LONG Refresh();
    LONG Save();
    // The opened key behind a handle: a predefined root or one of ours.
    LONG Lookup(HKEY key, OpenedKey& opened) const;
    // The key an opened key names in the current tree, or nullptr.
    RegKey* Find(const OpenedKey& opened);
    HKEY AddHandle(OpenedKey opened);
    void Report(const std::string& error);
    // The lock every change of the file holds: beside the file itself, so that
    // machines whose registry.reg link to one file share it too.
    std::string LockPath() const { return FileBehindLinks(m_path) + ".lock"; }
    // ERROR_SUCCESS when a change may go ahead under lock; else reported, ERROR_CANTWRITE.
    LONG CheckHeld(const FileLock& lock);

    std::string m_path;
    std::mutex m_mutex;
    RegTree m_tree;
    FileStamp m_stamp;
    bool m_loaded = false;
    std::string m_error;     // load error of the file at m_stamp
    std::string m_reported;  // last error printed, so each is printed once
    std::map<uintptr_t, OpenedKey> m_handles;
    uintptr_t m_nextHandle = 0x1000;
};

// The registry of the current machine (Machine::Current().RegistryFile()),
// behind the Reg* functions of advapi32.
Registry& ProcessRegistry();

}  // namespace winport
