// FindFirstFileA / FindNextFileA / FindClose: a sorted snapshot of a folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <winbase.h>

#include "winport/attributes.h"
#include "winport/errors.h"
#include "winport/handles.h"
#include "winport/host_path.h"
#include "winport/ini.h"
#include "winport/path.h"
#include "winport/unit.h"

namespace winport {

namespace {

// Serves a folder search from a list built in full up front. FindFirstFileA splits the path,
// gathers matching entries from a unit or host folder, returns the first and registers this object
// in the handle table. FindNextFileA then copies out one entry per call, and FindClose drops the
// table's reference. Files created or deleted after the first call therefore don't alter a running
// search.
class FindObject : public KernelObject {
public:
    // Makes CloseHandle refuse a search handle with ERROR_INVALID_HANDLE and leave it in the
    // table; FindClose removes it.
    bool ClosesWithCloseHandle() const override { return false; }

    // Guards next in FindNextFileA. FindFirstFileA fills the object without locking because no
    // other thread can reach it before AddHandle.
    std::mutex mutex;
    std::vector<WIN32_FIND_DATAA> entries;
    // Index of the entry the next FindNextFileA returns; it equals entries.size() once the search
    // is exhausted.
    size_t next = 0;
};

// Predicate for RemoveHandle, which runs it under the table lock and keeps the handle if it
// returns false.
bool IsFindObject(const KernelObject& object) {
    return dynamic_cast<const FindObject*>(&object) != nullptr;
}

// 100-ns intervals since 1601-01-01 UTC.
FILETIME FileTimeOf(const struct statx_timestamp& t) {
    constexpr int64_t kEpochDifference = 11644473600LL;  // seconds from 1601 to 1970
    // Each tick is 100 ns, so 0 s and 250 ns after 1970 gives 116444736000000000 + 2.
    const uint64_t ticks =
        uint64_t((int64_t(t.tv_sec) + kEpochDifference) * 10000000LL + t.tv_nsec / 100);
    return {DWORD(ticks & 0xFFFFFFFF), DWORD(ticks >> 32)};
}

bool Describe(const std::string& hostPath, std::string_view name, DWORD attributes,
              WIN32_FIND_DATAA& data) {
    struct statx sx;
    if (statx(AT_FDCWD, hostPath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;  // a dangling link, or gone since it was listed
    // Zeroing first leaves a directory's size at 0 and guarantees the terminator that the bounded
    // memcpy of the name doesn't write.
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = attributes;
    // Not every filesystem records a birth time; the mask tells whether it was filled in, and the
    // modification time stands in otherwise.
    data.ftCreationTime = FileTimeOf((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime);
    data.ftLastAccessTime = FileTimeOf(sx.stx_atime);
    data.ftLastWriteTime = FileTimeOf(sx.stx_mtime);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // A 5 GiB file, 5368709120 bytes, is stored as high 1 and low 1073741824.
        data.nFileSizeHigh = DWORD(sx.stx_size >> 32);
        data.nFileSizeLow = DWORD(sx.stx_size & 0xFFFFFFFF);
    }
    std::memcpy(data.cFileName, name.data(), std::min(name.size(), size_t(MAX_PATH - 1)));
    return true;
}

bool IsDotEntry(const char* name) {
    return !std::strcmp(name, ".") || !std::strcmp(name, "..");
}

// "." and ".." first, as Windows lists them; then by upper-case name.
bool ListedBefore(const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
    const bool da = IsDotEntry(a.cFileName), db = IsDotEntry(b.cFileName);
    if (da != db) return da;
    const std::string ua = ToUpperAscii(a.cFileName), ub = ToUpperAscii(b.cFileName);
    if (ua != ub) return ua < ub;
    // Names equal but for case, possible on a host folder, still get a fixed order: "A" comes
    // before "a".
    return std::strcmp(a.cFileName, b.cFileName) < 0;
}

// Wildcards * and ? pass. The control-character test comes first, so strchr never sees 0, which
// would match its terminator.
bool IsValidPattern(std::string_view pattern) {
    for (unsigned char c : pattern)
        if (c < 0x20 || std::strchr("\\/:\"<>|", c)) return false;
    return true;
}

}  // namespace

}  // namespace winport

using namespace winport;

extern "C" HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    auto fail = [](DWORD error) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    };
    if (!lpFileName || !lpFindFileData) return fail(ERROR_INVALID_PARAMETER);
    const std::string spec = lpFileName;
    // At most 259 characters pass, leaving room for the terminator within MAX_PATH.
    if (spec.size() >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
    // The pattern is split off before the folder is resolved, so that its
    // wildcards and a trailing dot keep their meaning.
    std::string folder, pattern;
    const size_t sep = spec.find_last_of("\\/");
    if (sep != std::string::npos) {
        // The separator stays with the folder: "C:\a\*.txt" gives "C:\a\" and "*.txt", and "C:\*"
        // keeps "C:\" rather than a bare "C:".
        folder = spec.substr(0, sep + 1);
        pattern = spec.substr(sep + 1);
    } else if (spec.size() >= 2 && spec[1] == ':') {
        // A drive without a separator, as in "C:*.txt", gives "C:" and "*.txt".
        folder = spec.substr(0, 2);
        pattern = spec.substr(2);
    } else {
        folder = ".";
        pattern = spec;
    }
    // A path ending in a separator, such as "C:\a\", names no entry to look for.
    if (pattern.empty()) return fail(ERROR_FILE_NOT_FOUND);
    if (!IsValidPattern(pattern)) return fail(ERROR_INVALID_NAME);

    const ResolvedPath dir = ResolvePath(folder);
    if (dir.error) return fail(dir.error);
    if (dir.onUnit) {
        // A FAT folder lists in the order its entries are stored, as Windows does.
        auto find = std::make_shared<FindObject>();
        if (DWORD e = ListUnitFolder(dir, pattern, find->entries)) return fail(e);
        if (find->entries.empty()) return fail(ERROR_FILE_NOT_FOUND);
        *lpFindFileData = find->entries[0];
        find->next = 1;
        return AddHandle(std::move(find));
    }
    if (dir.isDevice || !dir.exists || !dir.isDirectory) return fail(ERROR_PATH_NOT_FOUND);

    auto find = std::make_shared<FindObject>();
    const FolderAttributes attributes(dir.hostPath);
    // A drive root gets no dot entries; elsewhere they must match the pattern like other names, so
    // "*.txt" leaves them out.
    if (!IsDriveRoot(dir)) {
        const std::pair<const char*, std::string> dots[] = {{".", dir.hostPath},
                                                            {"..", HostParent(dir.hostPath)}};
        for (const auto& [name, host] : dots) {
            WIN32_FIND_DATAA data;
            if (MatchWildcard(pattern, name) &&
                Describe(host, name, ReportedAttributes(host, true), data))
                find->entries.push_back(data);
        }
    }
    DIR* d = opendir(dir.hostPath.c_str());
    if (!d) return fail(ErrorOfErrno(errno));
    while (dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        // Host names that Windows couldn't express are left out of the listing.
        if (!IsValidWindowsName(name) || !MatchWildcard(pattern, name)) continue;
        const std::string host = HostJoin(dir.hostPath, name);
        struct stat st;
        // stat follows links, so a link to a folder is reported as a folder and a dangling one is
        // skipped.
        if (stat(host.c_str(), &st) != 0) continue;
        WIN32_FIND_DATAA data;
        if (Describe(host, name, attributes.Reported(std::string(name), S_ISDIR(st.st_mode)), data))
            find->entries.push_back(data);
    }
    closedir(d);
    if (find->entries.empty()) return fail(ERROR_FILE_NOT_FOUND);

    std::sort(find->entries.begin(), find->entries.end(), ListedBefore);
    *lpFindFileData = find->entries[0];
    // Entry 0 has just been handed out, so FindNextFileA starts at 1.
    find->next = 1;
    return AddHandle(std::move(find));
}

extern "C" BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    // The shared pointer keeps the object alive through this call even if another thread closes
    // the handle meanwhile.
    auto find = HandleObjectAs<FindObject>(hFindFile);
    if (!find) return FailWith(ERROR_INVALID_HANDLE);
    if (!lpFindFileData) return FailWith(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(find->mutex);
    // The index doesn't move here, so further calls fail the same way and leave the caller's
    // buffer untouched.
    if (find->next >= find->entries.size()) return FailWith(ERROR_NO_MORE_FILES);
    *lpFindFileData = find->entries[find->next++];
    return TRUE;
}

extern "C" BOOL WINAPI FindClose(HANDLE hFindFile) {
    // Fails for an unknown or already closed handle, and for one belonging to another kind of
    // object, which stays open.
    if (!RemoveHandle(hFindFile, IsFindObject)) return FailWith(ERROR_INVALID_HANDLE);
    return TRUE;
}
