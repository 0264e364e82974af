// Windows paths on the host: drive letters through the machine's drive map,
// the current directory, and case-insensitive matching of every component.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <windef.h>

namespace winport {

struct ResolvedPath {
    DWORD error = 0;          // 0, or the Windows error for the whole path
    bool isDevice = false;    // "\\.\NAME": device, name in `device`
    std::string device;       // "D:" for "\\.\D:"
    char drive = 0;           // upper-case letter
    std::string windowsPath;  // full and normalised: "C:\WINDOWS\INF\OTHER"
    std::string hostPath;     // existing components in their host spelling; a missing
                              // last component as given
    bool exists = false;      // hostPath names an existing file or folder
    bool isDirectory = false;
    // The drive is a unit's: the path is on its FAT volume (winport/unit.h),
    // parts are its components below the root, and host fields stay empty.
    bool onUnit = false;
    std::vector<std::string> parts;
    // The host folder of the drive ("/" for Z:, the whole host), and whether
    // the path, its links followed, leads out of it: such a path is read but
    // never written through (a link in a profile must not reach the host).
    std::string driveHost;
    bool leavesDrive = false;
};

// Resolves path against the current directory. error is ERROR_PATH_NOT_FOUND
// for a missing folder on the way or an unmapped drive, ERROR_INVALID_NAME for
// illegal characters, ERROR_FILENAME_EXCED_RANGE above MAX_PATH.
ResolvedPath ResolvePath(std::string_view path);

// Opens the resolved host path for a write: beneath the drive's folder only,
// links included (openat2 with RESOLVE_BENEATH where the kernel has it, so
// an absolute link is refused even when it points inside). -1 with errno
// EACCES for a path that would leave it.
int OpenBeneathDrive(const ResolvedPath& path, const std::string& hostPath, int flags,
                     unsigned mode);

// The process's Windows current directory ("C:\", "Z:\home\user"); starts as
// the host working directory as the machine maps it.
std::string CurrentDirectory();
// Changes it; false with a Windows error code in error.
bool ChangeCurrentDirectory(std::string_view path, DWORD& error);
// Forgets the current directory so the next use takes it from the host again
// (after Machine::UseForProcess).
void ResetCurrentDirectory();

// A host file name that Windows can name: no \ / : * ? " < > | or control
// characters, not empty, not ending in a dot or a space, at most 255 bytes.
bool IsValidWindowsName(std::string_view name);

// Windows wildcard match of one name (case-insensitive; "*.*" also matches a
// name without a dot; "?" may match nothing at the end or before a dot).
bool MatchWildcard(std::string_view pattern, std::string_view name);

}  // namespace winport
