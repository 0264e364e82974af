// Files: CreateFileA and the handle operations, delete, move, copy and folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <winbase.h>

#include "winport/attributes.h"
#include "winport/device.h"
#include "winport/errors.h"
#include "winport/handles.h"
#include "winport/host_path.h"
#include "winport/path.h"
#include "winport/unit.h"

namespace winport {

namespace {

// Implements the Win32 file calls twice over: on host files through POSIX descriptors, and on
// files of a unit's volume through UnitFile. Each call resolves its Windows path or looks up its
// handle, then takes one of the two branches; CreateFileA also hands device names to OpenVolume.
// An open file is a FileObject that lists itself in g_openFiles, and opens, deletes, moves and
// copies of host files are checked against that list for sharing conflicts. The check and the
// action it permits must run under one hold of g_openMutex. Failures are reported through the
// last-error value.
constexpr DWORD kReadAccess = GENERIC_READ;
constexpr DWORD kWriteAccess = GENERIC_WRITE;
// The sharing passed by operations that put no limit on others, so that just the sharing modes of
// the handles already open can refuse them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Identifies a file by device and inode rather than by name, so handles opened through different
// names or hard links of one file still meet in the sharing check.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// Takes a stat result that must come from a successful call. stat follows symbolic links, so the
// identity is that of the file behind a link.
FileId IdOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

class FileObject;

// Every open file of the process, for the sharing rules. Recursive, because a
// FileObject that dies while the lock is held unregisters itself.
std::recursive_mutex g_openMutex;
// Plain pointers that own nothing: the constructor adds an object and the destructor removes it,
// both under g_openMutex. Keep that lock for as long as a pointer from here is in use.
std::vector<FileObject*> g_openFiles;

// The object behind a file handle. It holds either a host descriptor or a UnitFile, and the handle
// functions test unit first because fd is -1 when unit is set. While it lives, its access and
// share values limit what other opens of the same file may do.
class FileObject : public KernelObject {
public:
    // Takes over fd, which the destructor closes. The access passed in must already be normalized,
    // since SharingAllows and the handle functions test just the reduced bits.
    FileObject(int fd, FileId id, DWORD access, DWORD share, std::string hostPath,
               std::unique_ptr<UnitFile> unit = nullptr)
        : fd(fd),
          id(id),
          access(access),
          share(share),
          hostPath(std::move(hostPath)),
          unit(std::move(unit)) {
        std::lock_guard<std::recursive_mutex> lock(g_openMutex);
        g_openFiles.push_back(this);
    }
    // Leaves the list first, so no sharing check can meet an object that is being destroyed. The
    // inner block ends this function's hold on the lock before close, which may take a while on
    // some file systems.
    ~FileObject() override {
        {
            std::lock_guard<std::recursive_mutex> lock(g_openMutex);
            g_openFiles.erase(std::find(g_openFiles.begin(), g_openFiles.end(), this));
        }
        if (fd >= 0) close(fd);
    }

    // A write sets ARCHIVE, once per handle, as long as the name still
    // belongs to this file (it may have been deleted or replaced meanwhile).
    void MarkWritten() {
        if (unit) return;  // the volume sets it with the entry
        std::lock_guard<std::recursive_mutex> lock(g_openMutex);
        if (archived) return;
        // Set before the attempt, so a handle tries once even when the name has gone or the store
        // fails. Later writes then return early without another stat.
        archived = true;
        struct stat st;
        // The path is compared by identity. If the file was deleted and another created under its
        // name, the new file has a different id and its attributes stay untouched.
        if (stat(hostPath.c_str(), &st) != 0 || !(IdOf(st) == id)) return;
        std::optional<DWORD> bits = StoredAttributes(hostPath, false);
        DWORD error = 0;
        if (bits && !(*bits & FILE_ATTRIBUTE_ARCHIVE))
            StoreAttributes(hostPath, false, *bits | FILE_ATTRIBUTE_ARCHIVE, error);
    }

    const int fd;
    const FileId id;
    const DWORD access;
    const DWORD share;
    // MoveFileA changes this when it renames the file, so that MarkWritten still finds it. For a
    // unit's file it holds the Windows path, which MarkWritten never passes to stat because it
    // returns early for units.
    std::string hostPath;  // guarded by g_openMutex
    // Goes from false to true once and is read and set under g_openMutex.
    bool archived = false;
    const std::unique_ptr<UnitFile> unit;  // a file of a unit's volume; fd is -1
};

// The identity of a file of a unit's volume, beside host files: the volume
// object's address never equals a device number of a live host file system
// that the process could meet among its open files.
FileId IdOfUnitFile(const void* volume, uint64_t id) {
    // User-space addresses leave bit 63 clear, so setting it loses nothing and different live
    // volumes keep different values. A volume object at 0x7f0000001000 gives device
    // 0x80007f0000001000.
    return {dev_t(reinterpret_cast<uintptr_t>(volume)) | (dev_t(1) << 63), ino_t(id)};
}

// Reduces an access mask to the three bits the sharing rules and handle checks use. GENERIC_ALL
// turns into all three; other bits are dropped. A result of 0 marks an attribute-only handle,
// which can neither read nor write and takes no part in sharing.
DWORD NormalizeAccess(DWORD access) {
    if (access & GENERIC_ALL) access |= kReadAccess | kWriteAccess | DELETE;
    return access & (kReadAccess | kWriteAccess | DELETE);
}

// Whether a new use of the file with this access and sharing can coexist with
// the handles the process has open on it. Caller holds g_openMutex.
bool SharingAllows(FileId id, DWORD access, DWORD share) {
    // Both directions must pass: the new access against each open handle's sharing, then each open
    // handle's access against the new sharing. With a reader open that shares just
    // FILE_SHARE_READ, a new GENERIC_WRITE request fails whatever it shares. With a writer open
    // that shares everything, a new reader passing just FILE_SHARE_READ fails too, as it does not
    // tolerate the writer.
    constexpr DWORD kDataAccess = kReadAccess | kWriteAccess | DELETE;
    if (!(access & kDataAccess)) return true;  // an attribute-only handle neither asks nor limits
    for (const FileObject* f : g_openFiles) {
        // Handles on other files and attribute-only handles cannot conflict, so they are passed
        // over.
        if (!(f->id == id) || !(f->access & kDataAccess)) continue;
        if ((access & kReadAccess) && !(f->share & FILE_SHARE_READ)) return false;
        if ((access & kWriteAccess) && !(f->share & FILE_SHARE_WRITE)) return false;
        if ((access & DELETE) && !(f->share & FILE_SHARE_DELETE)) return false;
        if ((f->access & kReadAccess) && !(share & FILE_SHARE_READ)) return false;
        if ((f->access & kWriteAccess) && !(share & FILE_SHARE_WRITE)) return false;
        if ((f->access & DELETE) && !(share & FILE_SHARE_DELETE)) return false;
    }
    return true;
}

// Finds the identity from the name. When stat fails, nothing can be matched against the open
// handles, so the answer is yes and the operation that follows reports the real error. The caller
// holds g_openMutex here as well.
bool SharingAllows(const std::string& hostPath, DWORD access, DWORD share) {
    struct stat st;
    if (stat(hostPath.c_str(), &st) != 0) return true;
    return SharingAllows(IdOf(st), access, share);
}

}  // namespace

// The same sharing check for files of a unit's volume, with the raw access mask accepted. It takes
// the lock itself; the mutex being recursive, that also works below CreateFileA, DeleteFileA and
// MoveFileA, which hold it around their unit calls.
bool UnitSharingAllows(const void* volume, uint64_t id, DWORD access, DWORD share) {
    std::lock_guard<std::recursive_mutex> lock(g_openMutex);
    return SharingAllows(IdOfUnitFile(volume, id), NormalizeAccess(access), share);
}

namespace {

// The counterpart of FailWith for calls whose failure value is INVALID_HANDLE_VALUE instead of
// FALSE.
HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Resolves a path that must name an existing file or folder.
bool ResolveExisting(LPCSTR name, ResolvedPath& r) {
    // The last error is set on each failing path, so callers just return FALSE. A device name
    // counts as not found, because the callers work on files and folders.
    if (!name) return FailWith(ERROR_INVALID_PARAMETER);
    r = ResolvePath(name);
    if (r.error) return FailWith(r.error);
    if (r.isDevice || !r.exists) return FailWith(ERROR_FILE_NOT_FOUND);
    return TRUE;
}

// write may accept fewer bytes than asked, so the loop goes on with the rest, and an interrupted
// call is repeated. With n of 0 it succeeds without writing.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Copies the contents, the last-write time and the attributes of a host file
// (a copy also gets ARCHIVE; a move keeps the bits as they are). A failed copy
// leaves no partial target behind.
enum class CopyKind { Copy, Move };

// Copies in 64 KiB blocks, then carries over the time and the attributes. With exclusive set, an
// existing target is refused; otherwise it is truncated. On failure the result is false and error
// holds the Windows code, leaving SetLastError to the caller. The sharing checks are the caller's
// task as well.
bool CopyHostFile(const std::string& from, const ResolvedPath& toPath, const std::string& to,
                  bool exclusive, CopyKind kind, DWORD& error) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = ErrorOfErrno(errno);
        return false;
    }
    struct stat st;
    fstat(in, &st);
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (exclusive ? O_EXCL : 0);
    // The target asks for read and write permission for all plus the source's execute bits: a
    // source with mode 0755 gives 0777, one with 0644 gives 0666.
    int out = OpenBeneathDrive(toPath, to, flags, 0666 | (st.st_mode & 0111));
    if (out < 0) {
        // errno has to be read before close(in), which may change it.
        error = errno == EEXIST ? ERROR_FILE_EXISTS : ErrorOfErrno(errno);
        close(in);
        return false;
    }
    std::vector<char> buf(1 << 16);
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !WriteAll(out, buf.data(), size_t(n)))) {
            error = ErrorOfErrno(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
    }
    if (ok) {
        // Comes after the last write, because each write moves the modification time. The access
        // time becomes the current time and the modification time is the source's.
        struct timespec times[2] = {{0, UTIME_NOW}, st.st_mtim};
        futimens(out, times);
    }
    // Some file systems report a delayed write error only at close, so a failure here fails the
    // copy. An error found earlier is kept, not replaced.
    if (close(out) != 0 && ok) {
        error = ErrorOfErrno(errno);
        ok = false;
    }
    close(in);
    if (!ok) {
        unlink(to.c_str());
        return false;
    }
    // Attributes follow once the contents are complete. Failing to store them does not fail the
    // copy, hence the ignored code.
    DWORD bits = ReportedAttributes(from, false) & kStoredAttributes;
    if (kind == CopyKind::Copy) bits |= FILE_ATTRIBUTE_ARCHIVE;
    DWORD ignored = 0;
    StoreAttributes(to, false, bits, ignored);
    return true;
}

// Gives null for a handle that is no file, such as a volume handle. The shared pointer keeps the
// object and its descriptor alive until the calling function returns, even if another thread
// closes the handle meanwhile.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
    return HandleObjectAs<FileObject>(h);
}

// The attribute side file and temporary copies of it left by a crash: the
// store's own files, which Windows never sees.
std::vector<std::string> StoreFilesIfOnlyThose(const std::string& dir, bool& onlyThose) {
    // Lists the folder without deleting anything. The scan stops at the first foreign entry, so
    // the list is complete only when onlyThose is true. A folder that cannot be opened gives
    // false, which makes RemoveDirectoryA keep it.
    std::vector<std::string> own;
    onlyThose = false;
    DIR* d = opendir(dir.c_str());
    if (!d) return own;
    onlyThose = true;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        // Compares the beginning of the name, which also catches copies with a suffix. sizeof
        // counts the terminating zero, so 1 is taken off.
        if (n.substr(0, sizeof kAttributeSideFile - 1) == kAttributeSideFile) {
            own.push_back(HostJoin(dir, n));
            continue;
        }
        onlyThose = false;  // names Windows cannot see are still data
        break;
    }
    closedir(d);
    return own;
}

}  // namespace

}  // namespace winport

using namespace winport;

namespace {

// A copy where either side is on a unit's volume: through the file calls, so
// each side takes its own rules. A failed copy leaves no partial target.
BOOL CopyThroughHandles(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    // Source and target are checked by their attributes before anything is opened, so a refused
    // copy leaves an existing target unchanged.
    const DWORD attributes = GetFileAttributesA(from);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FailWith(ERROR_ACCESS_DENIED);
    const DWORD target = GetFileAttributesA(to);
    if (target != INVALID_FILE_ATTRIBUTES) {
        if (failIfExists) return FailWith(ERROR_FILE_EXISTS);
        if (target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            return FailWith(ERROR_ACCESS_DENIED);
    }
    HANDLE in =
        CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return FALSE;
    const DWORD bits = (attributes & kStoredAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    // Share mode 0 keeps other handles of the process off the unfinished copy. The read-only bit
    // is held back until the end; with it set, DeleteFileA would refuse to clear away a failed
    // copy on a host path.
    HANDLE out =
        CreateFileA(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                    bits & ~DWORD(FILE_ATTRIBUTE_READONLY), nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        // Saved before CloseHandle, which may set a last error of its own.
        const DWORD error = GetLastError();
        CloseHandle(in);
        return FailWith(error);
    }
    std::vector<char> buf(1 << 16);
    DWORD error = 0;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(in, buf.data(), DWORD(buf.size()), &got, nullptr)) {
            error = GetLastError();
            break;
        }
        // A successful read of no bytes is the end of the file.
        if (got == 0) break;
        if (!WriteFile(out, buf.data(), got, &put, nullptr)) {
            error = GetLastError();
            break;
        }
    }
    // The close cannot report what the flush can.
    if (!error && !FlushFileBuffers(out)) error = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    if (error) {
        // Works only after both handles are closed: the target was opened without
        // FILE_SHARE_DELETE, so on a host path DeleteFileA would otherwise fail with a sharing
        // violation.
        DeleteFileA(to);
        return FailWith(error);
    }
    // Read-only last: the copy had to be written first.
    if ((bits & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesA(to, bits)) return FALSE;
    return TRUE;
}

}  // namespace

// Checks the arguments, resolves the name and goes to one of three branches: device, unit file or
// host file. For host files the order is attributes, sharing, open, attribute store, registration.
// Security attributes and the template handle are ignored. Success also sets the last error, as
// callers learn from it whether the file was there before.
extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName || dwCreationDisposition < CREATE_NEW ||
        dwCreationDisposition > TRUNCATE_EXISTING)
        return FailHandle(ERROR_INVALID_PARAMETER);
    const DWORD access = NormalizeAccess(dwDesiredAccess);
    const DWORD disposition = dwCreationDisposition;
    // Truncating needs write access, so a read-only request is refused before the path is even
    // resolved.
    if (disposition == TRUNCATE_EXISTING && !(access & kWriteAccess))
        return FailHandle(ERROR_INVALID_PARAMETER);

    const ResolvedPath r = ResolvePath(lpFileName);
    if (r.error) return FailHandle(r.error);
    if (r.isDevice) return OpenVolume(r.device);
    if (r.onUnit) {
        // Held from the open until the FileObject is registered; otherwise two threads could both
        // pass the sharing check before either shows up in the list.
        std::lock_guard<std::recursive_mutex> lock(g_openMutex);
        std::unique_ptr<UnitFile> unit;
        bool existed = false;
        if (DWORD e = OpenUnitFile(r, access, dwShareMode, disposition, dwFlagsAndAttributes, unit,
                                   existed))
            return FailHandle(e);
        // Worked out beforehand, because unit is moved away in the next statement.
        const FileId id = IdOfUnitFile(unit->VolumeKey(), unit->Id());
        HANDLE h = AddHandle(std::make_shared<FileObject>(-1, id, access, dwShareMode,
                                                          r.windowsPath, std::move(unit)));
        SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                         ? ERROR_ALREADY_EXISTS
                         : ERROR_SUCCESS);
        return h;
    }
    if (r.exists && r.isDirectory) return FailHandle(ERROR_ACCESS_DENIED);
    // Each disposition but OPEN_EXISTING may create or truncate, so it counts as writing even with
    // GENERIC_READ alone. Such opens are refused when the path leaves the drive and otherwise go
    // through OpenBeneathDrive.
    const bool writes = (access & kWriteAccess) || disposition != OPEN_EXISTING;
    if (writes && r.leavesDrive) return FailHandle(ERROR_ACCESS_DENIED);

    // Covers the sharing check, the open and the registration in one hold, for the same reason as
    // in the unit branch.
    std::lock_guard<std::recursive_mutex> lock(g_openMutex);
    const bool existed = r.exists;
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (existed) {
        if (disposition == CREATE_NEW) return FailHandle(ERROR_FILE_EXISTS);
        const DWORD attrs = ReportedAttributes(r.hostPath, false);
        if ((attrs & FILE_ATTRIBUTE_READONLY) && ((access & kWriteAccess) || truncates))
            return FailHandle(ERROR_ACCESS_DENIED);
        // Replacing a hidden or system file needs the caller to ask for those bits.
        const DWORD kept = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        // CREATE_ALWAYS on a hidden file fails when the caller passes just FILE_ATTRIBUTE_NORMAL,
        // and goes on when FILE_ATTRIBUTE_HIDDEN is among the flags.
        if (disposition == CREATE_ALWAYS && (dwFlagsAndAttributes & kept) != kept)
            return FailHandle(ERROR_ACCESS_DENIED);
        // Must come before the open, since O_TRUNC would already have emptied a file that another
        // handle is using.
        if (!SharingAllows(r.hostPath, access, dwShareMode))
            return FailHandle(ERROR_SHARING_VIOLATION);
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        return FailHandle(ERROR_FILE_NOT_FOUND);
    }

    // An attribute-only request still gets a read-only descriptor, which GetFileSize needs.
    // ReadFile and WriteFile go by the recorded access, not by what the descriptor would permit.
    int flags = O_CLOEXEC;
    if ((access & kReadAccess) && (access & kWriteAccess))
        flags |= O_RDWR;
    else if (access & kWriteAccess)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (!existed)
        flags |= O_CREAT | O_EXCL;  // a name that appeared meanwhile is not clobbered
    else if (truncates)
        flags |= O_TRUNC;
    const int fd = writes ? OpenBeneathDrive(r, r.hostPath, flags, 0666)
                          : open(r.hostPath.c_str(), flags, 0666);
    if (fd < 0) return FailHandle(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorOfErrno(errno));
    struct stat st;
    fstat(fd, &st);

    // OPEN_ALWAYS and OPEN_EXISTING leave the attributes of an existing file alone, and so does
    // TRUNCATE_EXISTING apart from ARCHIVE, which MarkWritten adds below.
    if (!existed || disposition == CREATE_ALWAYS) {
        // A created or replaced file takes the caller's attributes, always with ARCHIVE.
        DWORD ignored = 0;
        StoreAttributes(r.hostPath, false,
                        (dwFlagsAndAttributes & kStoredAttributes) | FILE_ATTRIBUTE_ARCHIVE,
                        ignored);
    }
    auto object = std::make_shared<FileObject>(fd, IdOf(st), access, dwShareMode, r.hostPath);
    if (disposition == TRUNCATE_EXISTING) object->MarkWritten();
    HANDLE h = AddHandle(std::move(object));
    // The handle is valid in both cases. ERROR_ALREADY_EXISTS tells the caller that CREATE_ALWAYS
    // replaced a file or that OPEN_ALWAYS found one.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return h;
}

// For a host file it reads until the count is reached or the file ends, and the end is no error.
// Asking for 100 bytes with 30 left returns TRUE with a count of 30, and the next call returns
// TRUE with 0, which is what ends the loop in CopyThroughHandles.
extern "C" BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    auto f = FileOf(hFile);
    if (!f) return FailWith(ERROR_INVALID_HANDLE);
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead))
        return FailWith(ERROR_INVALID_PARAMETER);
    if (!(f->access & kReadAccess)) return FailWith(ERROR_ACCESS_DENIED);
    if (f->unit) {
        DWORD done = 0;
        const DWORD e = f->unit->Read(lpBuffer, nNumberOfBytesToRead, done);
        if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
        return e ? FailWith(e) : TRUE;
    }
    char* p = static_cast<char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToRead) {
        ssize_t n = read(f->fd, p + done, nNumberOfBytesToRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Bytes read before the failure are still reported, since the file position has
            // already moved past them.
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
            return FailWith(ErrorOfErrno(errno));
        }
        if (n == 0) break;
        done += DWORD(n);
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    return TRUE;
}

// Repeats short writes until the whole count is written. On an error the count says how many bytes
// did reach the file. Writing zero bytes succeeds and does not set ARCHIVE.
extern "C" BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    auto f = FileOf(hFile);
    if (!f) return FailWith(ERROR_INVALID_HANDLE);
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite))
        return FailWith(ERROR_INVALID_PARAMETER);
    if (!(f->access & kWriteAccess)) return FailWith(ERROR_ACCESS_DENIED);
    if (f->unit) {
        DWORD done = 0;
        const DWORD e = f->unit->Write(lpBuffer, nNumberOfBytesToWrite, done);
        if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
        return e ? FailWith(e) : TRUE;
    }
    const char* p = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = write(f->fd, p + done, nNumberOfBytesToWrite - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            if (done) f->MarkWritten();
            return FailWith(n == 0 ? ERROR_DISK_FULL : ErrorOfErrno(errno));
        }
        done += DWORD(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    if (done) f->MarkWritten();
    return TRUE;
}

// Turns the request into an absolute position and then sets it. With a high part, the two halves
// form a signed 64-bit distance whose low half is unsigned: high 1 and low 0 is 4294967296, high
// -1 and low 0xFFFFFFFF is -1. Moving past the end of the file is allowed.
extern "C" DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                                       PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    auto fail = [](DWORD error) {
        SetLastError(error);
        return INVALID_SET_FILE_POINTER;
    };
    auto f = FileOf(hFile);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    // Without a high part the distance is a signed 32-bit value.
    const int64_t distance = lpDistanceToMoveHigh ? int64_t(*lpDistanceToMoveHigh) * 4294967296LL +
                                                        int64_t(uint32_t(lDistanceToMove))
                                                  : int64_t(lDistanceToMove);
    int64_t base = 0;
    switch (dwMoveMethod) {
        case FILE_BEGIN:
            break;
        case FILE_CURRENT:
            // A unit file keeps its position in the object, a host file in its descriptor; lseek
            // by 0 reads the latter without moving it.
            base = f->unit ? int64_t(f->unit->position) : lseek(f->fd, 0, SEEK_CUR);
            break;
        case FILE_END: {
            if (f->unit) {
                uint64_t size = 0;
                f->unit->Size(size);
                base = int64_t(size);
                break;
            }
            struct stat st;
            if (fstat(f->fd, &st) != 0) return fail(ErrorOfErrno(errno));
            base = st.st_size;
            break;
        }
        default:
            return fail(ERROR_INVALID_PARAMETER);
    }
    if (base < 0) return fail(ErrorOfErrno(errno));
    const int64_t target = base + distance;
    if (target < 0) return fail(ERROR_NEGATIVE_SEEK);
    // Without a high part the caller could not be told a position beyond 32 bits. The test comes
    // before the move, so a refused call leaves the position where it was.
    if (!lpDistanceToMoveHigh && target > int64_t(0xFFFFFFFF)) return fail(ERROR_INVALID_PARAMETER);
    if (f->unit)
        f->unit->position = uint64_t(target);
    else if (lseek(f->fd, off_t(target), SEEK_SET) < 0)
        return fail(ErrorOfErrno(errno));
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = LONG(target >> 32);
    SetLastError(ERROR_SUCCESS);  // tells a position of 0xFFFFFFFF from a failure
    return DWORD(uint64_t(target) & 0xFFFFFFFF);
}

// Makes the current position the end. For a host file of 100 bytes, position 40 cuts it to 40,
// while position 200 extends it with zero bytes. Either way it counts as a write for ARCHIVE.
extern "C" BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    auto f = FileOf(hFile);
    if (!f) return FailWith(ERROR_INVALID_HANDLE);
    if (!(f->access & kWriteAccess)) return FailWith(ERROR_ACCESS_DENIED);
    if (f->unit) {
        const DWORD e = f->unit->SetEnd();
        return e ? FailWith(e) : TRUE;
    }
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0) return FailWith(ErrorOfErrno(errno));
    f->MarkWritten();
    return TRUE;
}

// Splits the size into two halves: 5368709120 bytes give a high part of 1 and return 1073741824. A
// low half of 0xFFFFFFFF equals INVALID_FILE_SIZE, so the last error is cleared on success to tell
// the two apart. No access right is needed.
extern "C" DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto f = FileOf(hFile);
    if (f && f->unit) {
        uint64_t size = 0;
        f->unit->Size(size);
        if (lpFileSizeHigh) *lpFileSizeHigh = DWORD(size >> 32);
        SetLastError(ERROR_SUCCESS);
        return DWORD(size & 0xFFFFFFFF);
    }
    struct stat st;
    if (!f || fstat(f->fd, &st) != 0) {
        SetLastError(f ? ErrorOfErrno(errno) : ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    const uint64_t size = uint64_t(st.st_size);
    if (lpFileSizeHigh) *lpFileSizeHigh = DWORD(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return DWORD(size & 0xFFFFFFFF);
}

// Needs write access. CopyThroughHandles calls it before closing its target, to learn of write
// errors while the copy can still be reported as failed.
extern "C" BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    auto f = FileOf(hFile);
    if (!f) return FailWith(ERROR_INVALID_HANDLE);
    if (!(f->access & kWriteAccess)) return FailWith(ERROR_ACCESS_DENIED);
    if (f->unit) {
        const DWORD e = f->unit->Flush();
        return e ? FailWith(e) : TRUE;
    }
    if (fsync(f->fd) != 0) return FailWith(ErrorOfErrno(errno));
    return TRUE;
}

extern "C" BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    if (lpFileName) {
        const ResolvedPath u = ResolvePath(lpFileName);
        // A name that does not resolve falls through to ResolveExisting, which sets the error.
        if (u.onUnit && !u.error) {
            std::lock_guard<std::recursive_mutex> lock(g_openMutex);
            const DWORD e = DeleteUnitFile(u);
            return e ? FailWith(e) : TRUE;
        }
    }
    ResolvedPath r;
    if (!ResolveExisting(lpFileName, r)) return FALSE;
    if (r.isDirectory || r.leavesDrive) return FailWith(ERROR_ACCESS_DENIED);
    if (ReportedAttributes(r.hostPath, false) & FILE_ATTRIBUTE_READONLY)
        return FailWith(ERROR_ACCESS_DENIED);
    std::lock_guard<std::recursive_mutex> lock(g_openMutex);
    // Asks for DELETE while sharing everything, so the file goes only if each data handle open on
    // it was opened with FILE_SHARE_DELETE.
    if (!SharingAllows(r.hostPath, DELETE, kShareAll)) return FailWith(ERROR_SHARING_VIOLATION);
    if (unlink(r.hostPath.c_str()) != 0) return FailWith(ErrorOfErrno(errno));
    // Done after the unlink has succeeded: a failed delete keeps the attributes, and a later file
    // of the same name does not inherit them.
    ForgetAttributes(r.hostPath);
    return TRUE;
}

// Renames where it can and otherwise copies and deletes the original. Folders are never copied, so
// moving one to another volume fails with ERROR_NOT_SAME_DEVICE. An existing target is refused,
// except when it is the source itself under another spelling.
extern "C" BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    if (lpExistingFileName && lpNewFileName) {
        const ResolvedPath from = ResolvePath(lpExistingFileName);
        const ResolvedPath to = ResolvePath(lpNewFileName);
        if ((from.onUnit || to.onUnit) && !from.error && !to.error) {
            if (from.onUnit && to.onUnit && from.drive == to.drive) {
                std::lock_guard<std::recursive_mutex> lock(g_openMutex);
                const DWORD e = MoveUnitFile(from, to);
                return e ? FailWith(e) : TRUE;
            }
            // Another volume: copy, then delete the original.
            const DWORD attributes = GetFileAttributesA(lpExistingFileName);
            if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FailWith(ERROR_NOT_SAME_DEVICE);
            if (GetFileAttributesA(lpNewFileName) != INVALID_FILE_ATTRIBUTES)
                return FailWith(ERROR_ALREADY_EXISTS);
            if (!CopyThroughHandles(lpExistingFileName, lpNewFileName, TRUE)) return FALSE;
            if (!DeleteFileA(lpExistingFileName)) {
                const DWORD error = GetLastError();
                // The copy carries the source's read-only bit, which would block its own removal.
                // For a read-only host file moved to a unit, the copy succeeds, DeleteFileA
                // refuses the source, and the copy is then reset and deleted, with the first error
                // reported.
                SetFileAttributesA(lpNewFileName, FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(lpNewFileName);
                return FailWith(error);
            }
            return TRUE;
        }
    }
    ResolvedPath src;
    if (!ResolveExisting(lpExistingFileName, src)) return FALSE;
    if (!lpNewFileName) return FailWith(ERROR_INVALID_PARAMETER);
    const ResolvedPath dst = ResolvePath(lpNewFileName);
    if (dst.error) return FailWith(dst.error);
    if (dst.isDevice || IsDriveRoot(src) || IsDriveRoot(dst)) return FailWith(ERROR_ACCESS_DENIED);
    if (src.leavesDrive || dst.leavesDrive) return FailWith(ERROR_ACCESS_DENIED);

    struct stat sst;
    if (stat(src.hostPath.c_str(), &sst) != 0) return FailWith(ErrorOfErrno(errno));
    // The spelling the caller asked for, while dst.hostPath names the entry that was found.
    // Renaming a.txt to A.TXT finds the source itself as an existing target, and just this value
    // carries the new case.
    const std::string target = HostPathAsGiven(dst);
    if (dst.exists) {
        // Only the same name in another case may be "overwritten": a rename of itself.
        struct stat dstSt;
        // Identity alone is not enough: two hard links share an id but are separate names, and the
        // second must count as an existing target.
        const bool same = stat(dst.hostPath.c_str(), &dstSt) == 0 && IdOf(dstSt) == IdOf(sst) &&
                          dst.hostPath == src.hostPath;
        if (!same) return FailWith(ERROR_ALREADY_EXISTS);
        if (target == src.hostPath) return TRUE;
    }

    std::lock_guard<std::recursive_mutex> lock(g_openMutex);
    if (!SharingAllows(IdOf(sst), DELETE, kShareAll)) return FailWith(ERROR_SHARING_VIOLATION);
    const bool sameDrive = src.drive == dst.drive;
    // A folder is renamed only within its drive. A file is tried on any drive, because two drives
    // may lie on one host file system, where a rename spares the copy.
    if (sameDrive || !src.isDirectory) {
        // RENAME_NOREPLACE has the kernel refuse a target that appeared after the path was
        // resolved, where a plain rename would overwrite it.
        int rc =
            renameat2(AT_FDCWD, src.hostPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE.
            struct stat tst;
            // lstat looks at the entry itself, so a symbolic link that points nowhere still counts
            // as an existing name.
            if (lstat(target.c_str(), &tst) == 0 && target != src.hostPath)
                return FailWith(ERROR_ALREADY_EXISTS);
            rc = rename(src.hostPath.c_str(), target.c_str());
        }
        if (rc == 0) {
            if (!src.isDirectory) MoveAttributes(src.hostPath, target);
            // Handles open on the moved file get its new path. With the old one, MarkWritten would
            // find no matching file and leave ARCHIVE unset.
            for (FileObject* f : g_openFiles)
                if (f->id == IdOf(sst)) f->hostPath = target;
            return TRUE;
        }
        if (errno == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
        // EXDEV means that the target is on another host file system; this is the one error after
        // which the copy below is tried.
        if (errno != EXDEV) return FailWith(ErrorOfErrno(errno));
    }
    if (src.isDirectory) return FailWith(ERROR_NOT_SAME_DEVICE);
    // Another host file system: copy, then delete the original.
    DWORD error = 0;
    if (!CopyHostFile(src.hostPath, dst, target, true, CopyKind::Move, error)) return FailWith(error);
    if (unlink(src.hostPath.c_str()) != 0) {
        error = ErrorOfErrno(errno);
        // The original could not be removed, so the copy goes instead, and the file does not end
        // up in both places.
        unlink(target.c_str());
        ForgetAttributes(target);
        return FailWith(error);
    }
    ForgetAttributes(src.hostPath);
    return TRUE;
}

extern "C" BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName,
                                 BOOL bFailIfExists) {
    if (lpExistingFileName && lpNewFileName &&
        (ResolvePath(lpExistingFileName).onUnit || ResolvePath(lpNewFileName).onUnit))
        return CopyThroughHandles(lpExistingFileName, lpNewFileName, bFailIfExists);
    ResolvedPath src;
    if (!ResolveExisting(lpExistingFileName, src)) return FALSE;
    if (src.isDirectory) return FailWith(ERROR_ACCESS_DENIED);
    if (!lpNewFileName) return FailWith(ERROR_INVALID_PARAMETER);
    const ResolvedPath dst = ResolvePath(lpNewFileName);
    if (dst.error) return FailWith(dst.error);
    if (dst.isDevice) return FailWith(ERROR_ACCESS_DENIED);

    std::lock_guard<std::recursive_mutex> lock(g_openMutex);
    // Treats the source as if it were opened for reading with FILE_SHARE_READ, so a handle with
    // write or delete access to it blocks the copy.
    if (!SharingAllows(src.hostPath, kReadAccess, FILE_SHARE_READ))
        return FailWith(ERROR_SHARING_VIOLATION);
    if (dst.exists) {
        if (bFailIfExists) return FailWith(ERROR_FILE_EXISTS);
        if (dst.isDirectory) return FailWith(ERROR_ACCESS_DENIED);
        // Compares identities, as two names may lead to one file. Opening that target with O_TRUNC
        // would empty the source before a byte was read.
        struct stat a, b;
        if (stat(src.hostPath.c_str(), &a) == 0 && stat(dst.hostPath.c_str(), &b) == 0 &&
            IdOf(a) == IdOf(b))
            return FailWith(ERROR_SHARING_VIOLATION);  // the source is open for reading
        if (ReportedAttributes(dst.hostPath, false) & FILE_ATTRIBUTE_READONLY)
            return FailWith(ERROR_ACCESS_DENIED);
        // Share 0 tolerates no other user, so any handle with data access to the target blocks its
        // replacement.
        if (!SharingAllows(dst.hostPath, kWriteAccess, 0)) return FailWith(ERROR_SHARING_VIOLATION);
    }
    DWORD error = 0;
    if (dst.leavesDrive) return FailWith(ERROR_ACCESS_DENIED);
    // A target that did not exist is created exclusively. If it appears in the meantime, the copy
    // fails with ERROR_FILE_EXISTS and does not overwrite it.
    if (!CopyHostFile(src.hostPath, dst, dst.hostPath, !dst.exists, CopyKind::Copy, error))
        return FailWith(error);
    return TRUE;
}

// Makes one level only; a missing parent is an error. On host paths it takes no lock, because
// CreateFileA opens no folders there and the open list has nothing to compare.
extern "C" BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (!lpPathName) return FailWith(ERROR_INVALID_PARAMETER);
    const ResolvedPath r = ResolvePath(lpPathName);
    if (r.error) return FailWith(r.error);
    if (r.isDevice) return FailWith(ERROR_INVALID_NAME);
    if (r.onUnit) {
        const DWORD e = CreateUnitDirectory(r);
        return e ? FailWith(e) : TRUE;
    }
    if (r.exists) return FailWith(ERROR_ALREADY_EXISTS);
    if (r.leavesDrive) return FailWith(ERROR_ACCESS_DENIED);
    if (mkdir(r.hostPath.c_str(), 0777) != 0) return FailWith(ErrorOfErrno(errno));
    return TRUE;
}

// Removes an empty folder. On a host path, one that holds nothing but the attribute store's files
// also counts as empty, and those are deleted along with it.
extern "C" BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    if (lpPathName) {
        const ResolvedPath u = ResolvePath(lpPathName);
        if (u.onUnit && !u.error) {
            const DWORD e = RemoveUnitDirectory(u);
            return e ? FailWith(e) : TRUE;
        }
    }
    ResolvedPath r;
    if (!ResolveExisting(lpPathName, r)) return FALSE;
    if (!r.isDirectory) return FailWith(ERROR_DIRECTORY);
    if (IsDriveRoot(r) || r.leavesDrive) return FailWith(ERROR_ACCESS_DENIED);
    if (ReportedAttributes(r.hostPath, true) & FILE_ATTRIBUTE_READONLY)
        return FailWith(ERROR_ACCESS_DENIED);
    if (rmdir(r.hostPath.c_str()) == 0) return TRUE;
    // POSIX lets rmdir report a folder with entries by either of these codes. Other errors end the
    // call here.
    if (errno != ENOTEMPTY && errno != EEXIST) return FailWith(ErrorOfErrno(errno));
    // Empty to Windows when only the attribute store's files are left.
    bool onlyThose = false;
    const std::vector<std::string> own = StoreFilesIfOnlyThose(r.hostPath, onlyThose);
    if (!onlyThose) return FailWith(ERROR_DIR_NOT_EMPTY);
    for (const std::string& f : own) unlink(f.c_str());
    // If a new entry appeared after the scan, this second rmdir fails and the entry is kept.
    if (rmdir(r.hostPath.c_str()) != 0) return FailWith(ErrorOfErrno(errno));
    return TRUE;
}
