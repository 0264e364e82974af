// Windows paths: parsing against the current directory, the drive map, and
// the case-insensitive match of each component against the host.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <winbase.h>

#include "winport/errors.h"
#include "winport/fatfs.h"
#include "winport/hooks.h"
#include "winport/host_path.h"
#include "winport/ini.h"
#include "winport/machine.h"
#include "winport/path.h"
#include "winport/unit.h"

namespace winport {

namespace {

// Turns Windows path strings into host paths in two stages. ParsePath folds a path onto the
// current directory of its drive and checks the names. ResolvePath then walks the host tree from
// the drive's folder, matching one component at a time, and returns either an error or both
// spellings. OpenBeneathDrive opens such a result without letting links lead out of the drive. The
// current directories are shared state, learned on first use and guarded by one mutex that is not
// recursive, so code that holds it must not call ParsePath or ResolvePath.
struct CurrentDirectories {
    std::mutex mutex;
    bool known = false;
    std::string current;                   // "C:\WINDOWS", no trailing separator but on a root
    std::map<char, std::string> perDrive;  // the last current directory of each drive
};

// The object is never destroyed, so paths can still be parsed while static destructors run.
CurrentDirectories& Cwd() {
    static CurrentDirectories* c = new CurrentDirectories;
    return *c;
}

// The comma expression yields a bool only so that the registration can run as a static
// initializer.
const bool g_resetHookRegistered = (RegisterMachineResetHook(&ResetCurrentDirectory), true);

std::string DriveRoot(char drive) {
    return std::string(1, drive) + ":\\";
}

// Caller holds the mutex.
void LearnCurrentDirectory(CurrentDirectories& c) {
    if (c.known) return;
    std::string windows;
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) windows = Machine::Current().WindowsPathOfHost(buf);
    // An empty string, as when getcwd fails, or one too short for a root becomes "C:\". ParsePath
    // relies on this: it reads current[0] and cuts three characters off the front.
    if (windows.size() < 3) windows = "C:\\";
    while (windows.size() > 3 && windows.back() == '\\') windows.pop_back();
    c.current = windows;
    c.perDrive[windows[0]] = windows;
    c.known = true;
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A path taken apart without looking at the host.
struct LexicalPath {
    // When this is not 0, the other fields may be only partly filled.
    DWORD error = 0;
    bool isDevice = false;
    std::string device;
    char drive = 0;
    std::vector<std::string> parts;
    // The parts can't show a final separator, so it is kept here for GetFullPathNameA to put back.
    bool trailingSeparator = false;

    // Not for device paths, whose drive stays 0. Parts "A" and "B" on drive C give "C:\A\B"; no
    // parts give "C:\".
    std::string WindowsPath() const {
        std::string s = DriveRoot(drive);
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i) s += '\\';
            s += parts[i];
        }
        return s;
    }
};

// Adds the components of rest to parts: empty ones and "." vanish, ".." goes
// up but never above the root, and trailing dots and spaces drop off as
// Windows drops them.
void AppendComponents(std::string_view rest, std::vector<std::string>& parts) {
    size_t i = 0;
    // The bound is inclusive because i may equal the size after a final separator; that pass sees
    // an empty component and skips it. The last component sets i to size + 1, which ends the loop.
    while (i <= rest.size()) {
        size_t j = rest.find('\\', i);
        if (j == std::string_view::npos) j = rest.size();
        std::string_view c = rest.substr(i, j - i);
        i = j + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        // Only an exact ".." climbs. A component such as "..." arrives here, is trimmed to nothing
        // and vanishes.
        std::string s(c);
        while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
        if (!s.empty()) parts.push_back(std::move(s));
    }
}

// With "C:\WORK\A" current, "..\B.TXT" starts from the parts WORK and A, drops A and ends as
// "C:\WORK\B.TXT". Nothing here checks that the file exists.
LexicalPath ParsePath(std::string_view path) {
    LexicalPath lp;
    // MAX_PATH counts the terminating null, so a path of 259 characters is the longest accepted.
    if (path.size() >= MAX_PATH) {
        lp.error = ERROR_FILENAME_EXCED_RANGE;
        return lp;
    }
    if (path.empty()) {
        lp.error = ERROR_PATH_NOT_FOUND;
        return lp;
    }
    std::string p(path);
    for (char& c : p)
        if (c == '/') c = '\\';

    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
        // Only the prefixes "\\.\" and "\\?\" go on; a share such as "\\server\share" ends here.
        // The size test comes first so that p[2] and p[3] are there to read.
        if (p.size() < 4 || (p[2] != '.' && p[2] != '?') || p[3] != '\\') {
            lp.error = ERROR_BAD_NETPATH;
            return lp;
        }
        std::string rest = p.substr(4);
        if (rest.empty()) {
            lp.error = ERROR_INVALID_NAME;
            return lp;
        }
        // With no further separator the rest is a device name, so "\\.\c:" yields the device "C:"
        // and not the root of drive C.
        if (rest.find('\\') == std::string::npos) {
            lp.isDevice = true;
            if (rest.size() == 2 && rest[1] == ':' && IsDriveLetter(rest[0]))
                rest[0] = ToUpperAscii(rest[0]);
            lp.device = rest;
            return lp;
        }
        // "\\.\C:\dir" names a file through the device namespace.
        if (rest.size() < 3 || !IsDriveLetter(rest[0]) || rest[1] != ':' || rest[2] != '\\') {
            lp.error = ERROR_PATH_NOT_FOUND;
            return lp;
        }
        // From here the path is an ordinary absolute one, so the code below takes the drive root
        // as its base.
        p = rest;
    }

    std::string base;
    std::string_view rest = p;
    {
        // base receives a copy of the stored string, so the lock can end before the components are
        // worked out.
        CurrentDirectories& c = Cwd();
        std::lock_guard<std::mutex> lock(c.mutex);
        LearnCurrentDirectory(c);
        if (p.size() >= 2 && p[1] == ':' && IsDriveLetter(p[0])) {
            lp.drive = ToUpperAscii(p[0]);
            rest = rest.substr(2);
            if (!rest.empty() && rest[0] == '\\') {
                base = DriveRoot(lp.drive);
            } else {
                // "D:X" is relative to the last directory used on D, or to its root if none is
                // recorded.
                auto it = c.perDrive.find(lp.drive);
                base = it == c.perDrive.end() ? DriveRoot(lp.drive) : it->second;
            }
        } else {
            lp.drive = c.current[0];
            // A leading separator without a drive letter means the root of the current drive.
            base = p[0] == '\\' ? DriveRoot(lp.drive) : c.current;
        }
    }
    // The base goes in first so that a leading ".." in rest can climb out of it. Each base begins
    // with a three-character root, which is cut off here.
    AppendComponents(std::string_view(base).substr(3), lp.parts);
    AppendComponents(rest, lp.parts);
    lp.trailingSeparator = p.back() == '\\';

    for (const std::string& part : lp.parts) {
        // Tested before IsValidWindowsName, which also refuses long names but would lead to
        // ERROR_INVALID_NAME.
        if (part.size() > 255) {
            lp.error = ERROR_FILENAME_EXCED_RANGE;
            return lp;
        }
        if (!IsValidWindowsName(part)) {
            lp.error = ERROR_INVALID_NAME;
            return lp;
        }
    }
    // A short relative path can grow past the limit once it is joined to the current directory, so
    // the length is tested again.
    if (lp.WindowsPath().size() >= MAX_PATH) lp.error = ERROR_FILENAME_EXCED_RANGE;
    return lp;
}

// The host spelling of name in dir: the exact spelling when it exists, else
// the first case-insensitive match in byte order among the names Windows can
// have; "" when there is none.
std::string MatchComponent(const std::string& dir, const std::string& name) {
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as an existing
    // name.
    if (lstat(HostJoin(dir, name).c_str(), &st) == 0) return name;
    DIR* d = opendir(dir.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (!EqualsNoCase(n, name) || !IsValidWindowsName(n)) continue;
        // readdir gives no fixed order; keeping the smallest name makes the choice repeatable. For
        // "readme", "README" wins over "Readme" because 'E' sorts before 'e'.
        if (best.empty() || n < best) best = n;
    }
    closedir(d);
    return best;
}

bool IsHostDirectory(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string HostJoin(const std::string& dir, std::string_view name) {
    std::string s = dir;
    // The test avoids a double slash when dir is "/".
    if (s.empty() || s.back() != '/') s += '/';
    s += name;
    return s;
}

// Never returns an empty string: the parent of "/a" is "/".
std::string HostParent(const std::string& hostPath) {
    size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return hostPath.substr(0, slash);
}

std::string LastWindowsComponent(const std::string& windowsPath) {
    // Three characters or fewer is a bare root such as "C:\", which has no last component.
    if (windowsPath.size() <= 3) return {};
    return windowsPath.substr(windowsPath.find_last_of('\\') + 1);
}

bool IsDriveRoot(const ResolvedPath& path) {
    return !path.isDevice && path.windowsPath.size() == 3;
}

// Keeps the matched host folder but takes the last name as the caller spelled it: if "new.txt" was
// matched to "NEW.TXT", the result ends in "new.txt".
std::string HostPathAsGiven(const ResolvedPath& path) {
    if (IsDriveRoot(path)) return path.hostPath;
    return HostJoin(HostParent(path.hostPath), LastWindowsComponent(path.windowsPath));
}

namespace {

// The real location of a host path, or of its deepest existing folder.
std::string RealLocation(const std::string& hostPath, bool exists) {
    // realpath needs a path that exists, so a file yet to be created is judged by its parent
    // folder.
    std::string at = exists ? hostPath : HostParent(hostPath);
    char* real = realpath(at.c_str(), nullptr);
    if (!real) return {};
    std::string out = real;
    free(real);
    return out;
}

// Compares real locations, with links followed on both sides. If either one can't be worked out,
// the answer is true, so a failure counts as leaving.
bool LeavesFolder(const std::string& hostPath, bool exists, const std::string& folder) {
    if (folder == "/") return false;
    char* realRoot = realpath(folder.c_str(), nullptr);
    if (!realRoot) return true;
    const std::string root = realRoot;
    free(realRoot);
    const std::string real = RealLocation(hostPath, exists);
    if (real.empty()) return true;
    // The added slash keeps a sibling out: "/data/c2" begins with "/data/c" but not with
    // "/data/c/".
    return !(real == root || real.compare(0, root.size() + 1, root + "/") == 0);
}

}  // namespace

// Returns a descriptor, or -1 with errno set.
int OpenBeneathDrive(const ResolvedPath& path, const std::string& hostPath, int flags,
                     unsigned mode) {
    const std::string& root = path.driveHost;
    if (root.empty() || root == "/") return open(hostPath.c_str(), flags, mode);
    // This compares text only, and relies on driveHost having no trailing slash. The drive's own
    // folder is refused too, since nothing follows it.
    if (hostPath.compare(0, root.size() + 1, root + "/") != 0) {
        errno = EACCES;
        return -1;
    }
    // O_PATH gives a descriptor that serves only as the starting point for the lookup, so read
    // permission on the folder is not needed.
    const int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    struct open_how how = {};
    how.flags = uint64_t(flags);
    // openat2 fails with EINVAL if a mode is given without a creating flag.
    how.mode = (flags & O_CREAT) ? mode : 0;
    // The kernel applies these rules to each link while it opens the file. RESOLVE_BENEATH also
    // refuses absolute links, even ones that point back inside.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string below = hostPath.substr(root.size() + 1);
    int fd = int(syscall(SYS_openat2, dir, below.c_str(), &how, sizeof how));
    // EXDEV is how openat2 reports a step out of the folder; callers get EACCES, as for the other
    // refusals here.
    if (fd < 0 && errno == EXDEV) errno = EACCES;
    if (fd < 0 && errno == ENOSYS) {
        // An older kernel: the links checked first, then an ordinary open.
        struct stat st;
        // A dangling link counts as existing, so realpath fails on it and LeavesFolder refuses the
        // open.
        const bool exists = lstat(hostPath.c_str(), &st) == 0;
        fd = LeavesFolder(hostPath, exists, root) ? (errno = EACCES, -1)
                                                  : open(hostPath.c_str(), flags, mode);
    }
    // close may change errno, which still has to describe the open.
    const int saved = errno;
    close(dir);
    errno = saved;
    return fd;
}

// A missing last component is not an error: error stays 0, exists stays false and hostPath names
// the place where the file could be created. A missing folder before it is ERROR_PATH_NOT_FOUND.
ResolvedPath ResolvePath(std::string_view path) {
    ResolvedPath r;
    LexicalPath lp = ParsePath(path);
    if (lp.error) {
        r.error = lp.error;
        return r;
    }
    if (lp.isDevice) {
        r.isDevice = true;
        r.device = lp.device;
        r.windowsPath = "\\\\.\\" + lp.device;
        return r;
    }
    r.drive = lp.drive;
    r.windowsPath = lp.WindowsPath();
    // For these drives hostPath and driveHost stay empty and exists stays false, so callers must
    // test onUnit before they use those fields.
    if (fatfs::IsUnitDrive(lp.drive)) {
        r.onUnit = true;
        r.parts = lp.parts;
        return r;
    }

    std::string host = Machine::Current().HostPathOfDrive(lp.drive);
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    if (host.empty() || !IsHostDirectory(host)) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    // Stored without trailing slashes, because the prefix tests append their own.
    r.driveHost = host;
    for (size_t i = 0; i < lp.parts.size(); ++i) {
        const bool last = i + 1 == lp.parts.size();
        std::string name = MatchComponent(host, lp.parts[i]);
        if (name.empty()) {
            if (!last) {
                r.error = ERROR_PATH_NOT_FOUND;
                return r;
            }
            // No host spelling exists yet, so the caller's spelling is kept.
            r.hostPath = HostJoin(host, lp.parts[i]);
            r.leavesDrive = LeavesFolder(r.hostPath, false, r.driveHost);
            return r;
        }
        host = HostJoin(host, name);
        if (!last && !IsHostDirectory(host)) {
            r.error = ERROR_PATH_NOT_FOUND;
            return r;
        }
    }
    r.hostPath = host;
    r.exists = true;
    r.isDirectory = IsHostDirectory(host);
    // Leaving the drive is only recorded here, not turned into an error; callers have to look at
    // leavesDrive.
    r.leavesDrive = LeavesFolder(r.hostPath, true, r.driveHost);
    return r;
}

std::string CurrentDirectory() {
    CurrentDirectories& c = Cwd();
    std::lock_guard<std::mutex> lock(c.mutex);
    LearnCurrentDirectory(c);
    return c.current;
}

// Changes only the stored strings; the working directory of the host process stays as it was.
bool ChangeCurrentDirectory(std::string_view path, DWORD& error) {
    ResolvedPath r = ResolvePath(path);
    if (r.error) {
        error = r.error;
        return false;
    }
    if (r.isDevice) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    if (r.onUnit) {
        DWORD attributes = 0;
        // The assignment is intended: a nonzero code is both the test and the value handed back.
        if ((error = UnitAttributes(r, attributes))) return false;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error = ERROR_DIRECTORY;
            return false;
        }
    } else if (!r.exists) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    } else if (!r.isDirectory) {
        error = ERROR_DIRECTORY;
        return false;
    }
    // Room must stay for the separator that callers append.
    if (r.windowsPath.size() + 1 >= MAX_PATH) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    // Locked only now, because ResolvePath above takes the same mutex through ParsePath and would
    // deadlock.
    CurrentDirectories& c = Cwd();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.current = r.windowsPath;
    // Recorded per drive as well, so that a later "D:X" finds this directory after the current
    // drive has changed.
    c.perDrive[r.drive] = r.windowsPath;
    c.known = true;
    return true;
}

// The next use learns the directory again from getcwd and the machine of that moment. The
// per-drive entries go too, as they may name folders of the earlier drive map.
void ResetCurrentDirectory() {
    CurrentDirectories& c = Cwd();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.known = false;
    c.current.clear();
    c.perDrive.clear();
}

bool IsValidWindowsName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    // As unsigned char, bytes above 0x7F don't turn negative and fail the test against 0x20. That
    // test also stops a null byte before strchr, which would find its own terminator.
    for (unsigned char c : name) {
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
    }
    return true;
}

namespace {

// A dot followed by an ordinary character is a Literal; Dot is only the kind that may also match
// the end of the name.
enum class WildKind { Literal, Star, StarBeforeDot, Question, Dot };

struct WildToken {
    WildKind kind;
    char upper = 0;
};

// The pattern in the file system's terms: a "*" before a dot may not eat the
// name's last dot, "?" may match nothing at a dot or the end, and a dot before
// a wildcard or at the end may match the end of the name.
std::vector<WildToken> CompileWildcard(std::string_view pattern) {
    std::vector<WildToken> tokens;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c == '?') {
            tokens.push_back({WildKind::Question});
        } else if (c == '*') {
            // "*.*" becomes StarBeforeDot, Dot, Star and so matches "README": the first star takes
            // the whole name, the dot matches its end and the last star matches nothing.
            tokens.push_back({next == '.' ? WildKind::StarBeforeDot : WildKind::Star});
        } else if (c == '.' && (next == '\0' || next == '*' || next == '?')) {
            tokens.push_back({WildKind::Dot});
        } else {
            tokens.push_back({WildKind::Literal, ToUpperAscii(c)});
        }
    }
    return tokens;
}

}  // namespace

// Fills a table from the ends of pattern and name backwards. A cell needs only the row below it
// and the next cell of its own row, so both loops run down, and the work is bounded by tokens
// times name length.
bool MatchWildcard(std::string_view pattern, std::string_view name) {
    const std::vector<WildToken> tokens = CompileWildcard(pattern);
    const size_t m = tokens.size();
    const size_t n = name.size();
    const size_t lastDot = name.find_last_of('.');
    // match[i * (n + 1) + j]: tokens from i match the name from j.
    std::vector<char> match((m + 1) * (n + 1), 0);
    auto at = [&](size_t i, size_t j) -> char& { return match[i * (n + 1) + j]; };
    // An exhausted pattern matches only an exhausted name; the rest of this row stays 0.
    at(m, n) = 1;
    for (size_t i = m; i-- > 0;) {
        for (size_t j = n + 1; j-- > 0;) {
            const bool more = j < n;
            const char ch = more ? name[j] : '\0';
            bool ok = false;
            switch (tokens[i].kind) {
                case WildKind::Literal:
                    ok = more && ToUpperAscii(ch) == tokens[i].upper && at(i + 1, j + 1);
                    break;
                case WildKind::Star:
                    ok = at(i + 1, j) || (more && at(i, j + 1));
                    break;
                case WildKind::StarBeforeDot:
                    // For "*.TXT" and "A.B.TXT" the star may pass the first dot but must stop at
                    // the second. With "*." the name "A.B" fails, since the B after its last dot
                    // is left over.
                    ok = at(i + 1, j) || (more && (ch != '.' || j != lastDot) && at(i, j + 1));
                    break;
                case WildKind::Question:
                    // "A?.TXT" matches "A.TXT", because the question mark takes nothing when it
                    // meets the dot.
                    ok = (more && ch != '.' && at(i + 1, j + 1)) ||
                         ((!more || ch == '.') && at(i + 1, j));
                    break;
                case WildKind::Dot:
                    ok = (more && ch == '.' && at(i + 1, j + 1)) || (!more && at(i + 1, j));
                    break;
            }
            at(i, j) = ok;
        }
    }
    return at(0, 0);
}

}  // namespace winport

using winport::FailWith;

extern "C" DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    const std::string dir = winport::CurrentDirectory();
    // "C:\WINDOWS" has 10 characters: a buffer of 10 is left untouched and 11 is returned, the
    // size with the null. A buffer of 11 is filled and 10 is returned, the length without it.
    if (!lpBuffer || nBufferLength <= dir.size()) return DWORD(dir.size() + 1);
    std::memcpy(lpBuffer, dir.c_str(), dir.size() + 1);
    return DWORD(dir.size());
}

extern "C" BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName) return FailWith(ERROR_INVALID_PARAMETER);
    DWORD error = 0;
    if (!winport::ChangeCurrentDirectory(lpPathName, error)) return FailWith(error);
    return TRUE;
}

// Works on the text alone through ParsePath, so the file and its drive need not exist.
extern "C" DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                                         LPSTR* lpFilePart) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    winport::LexicalPath lp = winport::ParsePath(lpFileName);
    if (lp.error) {
        SetLastError(lp.error);
        return 0;
    }
    std::string full;
    if (lp.isDevice) {
        full = "\\\\.\\" + lp.device;
    } else {
        full = lp.WindowsPath();
        // A root already ends in a separator, so one is added only after a component.
        if (lp.trailingSeparator && !lp.parts.empty()) full += '\\';
    }
    if (!lpBuffer || nBufferLength <= full.size()) return DWORD(full.size() + 1);
    std::memcpy(lpBuffer, full.c_str(), full.size() + 1);
    // Points into the caller's buffer: at "B.TXT" for "C:\A\B.TXT", and null when the path ends in
    // a separator. When the buffer is too small, the function has returned before this and the
    // pointer is not written.
    if (lpFilePart)
        *lpFilePart = full.back() == '\\' ? nullptr : lpBuffer + full.find_last_of('\\') + 1;
    return DWORD(full.size());
}
