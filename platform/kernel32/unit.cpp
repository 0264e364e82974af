// Files on the FAT volume of a unit's drive letter, and the drive queries
// (type, free space, volume information) for every letter.
#include <sys/statvfs.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <winbase.h>

#include "winport/errors.h"
#include "winport/ini.h"
#include "winport/machine.h"
#include "winport/scsi.h"
#include "winport/unit.h"

namespace winport {

namespace {

// Masks what callers see, so other bits of a directory entry, such as the volume label bit 0x08,
// stay hidden.
constexpr DWORD kShownAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                   FILE_ATTRIBUTE_ARCHIVE;
// DIRECTORY is left out, so neither a create nor an attribute change can turn a file into a folder
// through the caller's bits.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// A resolved path looked up on its volume, the volume locked meanwhile.
struct OnUnit {
    std::shared_ptr<fatfs::Volume> volume;
    // Declared after volume, so it is destroyed first: the mutex is released before the reference
    // that keeps it alive goes. The mutex is recursive because one thread may hold two OnUnit
    // values for the same volume, as in MoveUnitFile.
    std::unique_lock<std::recursive_mutex> lock;
    // A missing last component is not an error: error stays 0 and exists is false, with parent and
    // name filled in for a create. Callers test error first, then exists.
    DWORD error = 0;
    bool exists = false;
    bool isRoot = false;
    fatfs::Entry entry, parent;
    std::string name;
};

// The result carries the volume lock out to the caller, so what was looked up still holds while
// the caller acts on it, until the OnUnit goes out of scope.
OnUnit Locate(const ResolvedPath& r) {
    OnUnit u;
    u.volume = fatfs::VolumeOfDrive(r.drive, u.error);
    if (!u.volume) return u;
    u.lock = std::unique_lock<std::recursive_mutex>(u.volume->mutex);
    // The root has no parent or name to look up, so a directory entry is made up for it. The
    // return also protects the end() - 1 below, which needs at least one part.
    if (r.parts.empty()) {
        u.isRoot = u.exists = true;
        u.entry.attributes = FILE_ATTRIBUTE_DIRECTORY;
        return u;
    }
    // The folder part alone: for A\B\C this is {A, B}, and C becomes name.
    const std::vector<std::string> up(r.parts.begin(), r.parts.end() - 1);
    DWORD e = u.volume->Lookup(up, u.parent);
    if (e || !u.parent.IsDirectory()) {
        // A missing folder on the way and a file used as a folder (e is 0 there) both become
        // ERROR_PATH_NOT_FOUND. Other errors, such as a failed read, pass through unchanged.
        u.error = e == ERROR_FILE_NOT_FOUND || !e ? ERROR_PATH_NOT_FOUND : e;
        return u;
    }
    u.name = r.parts.back();
    e = u.volume->Lookup(r.parts, u.entry);
    if (e == 0)
        u.exists = true;
    else if (e != ERROR_FILE_NOT_FOUND)
        u.error = e;
    return u;
}

// NORMAL is valid only on its own, so it stands in when no shown bit is set.
DWORD Reported(const fatfs::Entry& e) {
    const DWORD bits = e.attributes & kShownAttributes;
    return bits ? bits : FILE_ATTRIBUTE_NORMAL;
}

// 100-ns intervals since 1601 of a date and time, taken as UTC.
uint64_t Ticks(int year, int month, int day, int hour, int minute, int second) {
    // Days from 1601-01-01 by the civil-from-days method, shifted to March years.
    const int y = year - (month <= 2);
    // The year starts in March, so the leap day falls at its end and (153 * m + 2) / 5 gives the
    // days before month m. For 1601-01-01, y is 1600, era 4, yoe 0 and doy 306, so days is 4 *
    // 146097 + 306 - 584694 = 0.
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = int64_t(yoe) * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = int64_t(era) * 146097 + doe - 584694;  // 584694: 0000-03-01 to 1601-01-01
    return uint64_t(((days * 24 + hour) * 60 + minute) * 60 + second) * 10000000ULL;
}

uint64_t TicksOf(const SYSTEMTIME& t) {
    return Ticks(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

// A FAT time is local time; Windows reports it in UTC.
FILETIME FileTimeOf(uint16_t date, uint16_t time) {
    // A zero date field means no date was recorded, and a zero FILETIME passes that on instead of
    // a made-up day in 1980.
    if (date == 0) return {0, 0};
    SYSTEMTIME local, utc;
    GetLocalTime(&local);
    GetSystemTime(&utc);
    // Both readings go through the same tick formula, so their difference is the zone offset: two
    // hours east of UTC gives 72000000000.
    const int64_t offset = int64_t(TicksOf(local)) - int64_t(TicksOf(utc));
    // The date packs years since 1980, month and day into 7, 4 and 5 bits: 0x5A21 gives 45, 1 and
    // 1, so 2025-01-01. The time counts seconds in steps of two. Month and day are forced into
    // range because the fields can hold 0 or 13 to 15. A negative offset still works, since
    // unsigned subtraction wraps.
    const uint64_t t =
        Ticks(1980 + (date >> 9), std::clamp((date >> 5) & 15, 1, 12), std::max(date & 31, 1),
              time >> 11, (time >> 5) & 63, (time & 31) * 2) -
        uint64_t(offset);
    return {DWORD(t & 0xFFFFFFFF), DWORD(t >> 32)};
}

}  // namespace

// Flush checks the medium first, so closing a handle after the volume was swapped writes nothing
// to the new one.
UnitFile::~UnitFile() {
    Flush();
}

uint64_t UnitFile::Id() const {
    return m_node->entry.Id();
}

DWORD UnitFile::Check() {
    DWORD error = 0;
    const auto current = fatfs::VolumeOfDrive(m_letter, error);
    // Pointer identity tells whether this is still the volume the file was opened on. If another
    // volume now answers for the letter, the lookup leaves error at 0 and ERROR_NOT_READY is used.
    if (current != m_volume) return error ? error : ERROR_NOT_READY;
    if (m_node->deleted) return ERROR_ACCESS_DENIED;
    return 0;
}

DWORD UnitFile::Read(void* buffer, DWORD size, DWORD& done) {
    done = 0;
    if (DWORD e = Check()) return e;
    std::lock_guard<std::recursive_mutex> lock(m_volume->mutex);
    // Reading at or past the end succeeds with done at 0, which is how ReadFile signals end of
    // file.
    if (position >= m_node->entry.size) return 0;
    uint32_t got = 0;
    const DWORD e = m_volume->ReadData(m_node->entry, uint32_t(position), size,
                                       static_cast<uint8_t*>(buffer), got);
    done = got;
    // Advances by what actually arrived, even when ReadData also reports an error, so position and
    // done agree.
    position += got;
    return e;
}

DWORD UnitFile::Write(const void* buffer, DWORD size, DWORD& done) {
    done = 0;
    if (DWORD e = Check()) return e;
    // A FAT file size is a 32-bit field, so 0xFFFFFFFF bytes is the limit: at that position even
    // one more byte is refused. This also keeps the cast of position below from losing bits.
    if (position + size > 0xFFFFFFFFull) return ERROR_DISK_FULL;
    std::lock_guard<std::recursive_mutex> lock(m_volume->mutex);
    // Set before the write, so that a write failing midway still gets its FAT and entry changes
    // committed by a later Flush.
    m_dirty = true;
    // On failure done stays 0 and position does not move.
    if (DWORD e = m_volume->WriteData(m_node->entry, uint32_t(position), size,
                                      static_cast<const uint8_t*>(buffer), false))
        return e;
    done = size;
    position += size;
    return 0;
}

DWORD UnitFile::SetEnd() {
    if (DWORD e = Check()) return e;
    // Needed before the cast to 32 bits, which would otherwise cut the file at a wrong, smaller
    // size.
    if (position > 0xFFFFFFFFull) return ERROR_DISK_FULL;
    std::lock_guard<std::recursive_mutex> lock(m_volume->mutex);
    m_dirty = false;  // the truncation writes the FAT and the entry
    return m_volume->Truncate(m_node->entry, uint32_t(position));
}

DWORD UnitFile::Size(uint64_t& size) {
    // Answers from the node in memory without checking the medium; the lock keeps a write on
    // another thread from changing the size during the read.
    std::lock_guard<std::recursive_mutex> lock(m_volume->mutex);
    size = m_node->entry.size;
    return 0;
}

DWORD UnitFile::Flush() {
    // The data reached the unit with each write; the FAT and the entry follow.
    if (DWORD e = Check()) return e;
    // A handle that wrote nothing since the last commit causes no disk writes.
    if (!m_dirty) return 0;
    std::lock_guard<std::recursive_mutex> lock(m_volume->mutex);
    m_dirty = false;
    return m_volume->Commit(m_node->entry);
}

// The checks run before anything on the volume changes, so a refused open leaves an existing file
// as it was. The lock inside u spans the lookup, the checks and the create or truncation, so no
// other thread using that lock can slip in between.
DWORD OpenUnitFile(const ResolvedPath& r, DWORD access, DWORD share, DWORD disposition,
                   DWORD attributes, std::unique_ptr<UnitFile>& out, bool& existed) {
    OnUnit u = Locate(r);
    if (u.error) return u.error;
    // Set ahead of the remaining checks, so the caller learns it even when the open is then
    // refused.
    existed = u.exists;
    // This also covers the root, whose made-up entry carries the directory bit.
    if (u.exists && u.entry.IsDirectory()) return ERROR_ACCESS_DENIED;
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    fatfs::Entry entry = u.entry;
    if (u.exists) {
        if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
        // A read-only file can still be opened for reading, but a truncating disposition is
        // refused even without GENERIC_WRITE.
        if ((entry.attributes & FILE_ATTRIBUTE_READONLY) && ((access & GENERIC_WRITE) || truncates))
            return ERROR_ACCESS_DENIED;
        const DWORD kept = entry.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        // Replacing a hidden or system file requires the caller to name those same bits. With both
        // set on the file and only HIDDEN passed, attributes & kept is HIDDEN, which differs from
        // kept, so access is denied.
        if (disposition == CREATE_ALWAYS && (attributes & kept) != kept) return ERROR_ACCESS_DENIED;
        if (!UnitSharingAllows(u.volume.get(), entry.Id(), access, share))
            return ERROR_SHARING_VIOLATION;
    } else {
        // The other dispositions, CREATE_NEW, CREATE_ALWAYS and OPEN_ALWAYS, go on to create the
        // file.
        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
            return ERROR_FILE_NOT_FOUND;
        if (DWORD e =
                u.volume->Create(u.parent, u.name,
                                 uint8_t((attributes & kSettable) | FILE_ATTRIBUTE_ARCHIVE), entry))
            return e;
    }
    // From here on changes go through node->entry, not the local copy, because the UnitFile reads
    // its size and Id from the node.
    auto node = u.volume->NodeOf(entry);
    if (u.exists && truncates) {
        if (DWORD e = u.volume->Truncate(node->entry, 0)) return e;
        // TRUNCATE_EXISTING empties the file but keeps its attributes; only CREATE_ALWAYS replaces
        // them.
        if (disposition == CREATE_ALWAYS)
            if (DWORD e = u.volume->SetAttributes(
                    node->entry, uint8_t((attributes & kSettable) | FILE_ATTRIBUTE_ARCHIVE)))
                return e;
    }
    out = std::make_unique<UnitFile>(r.drive, u.volume, std::move(node));
    return 0;
}

DWORD DeleteUnitFile(const ResolvedPath& r) {
    OnUnit u = Locate(r);
    if (u.error) return u.error;
    if (!u.exists) return ERROR_FILE_NOT_FOUND;
    // The directory test stops the root as well, so Remove is never reached with its made-up
    // entry.
    if (u.entry.IsDirectory() || (u.entry.attributes & FILE_ATTRIBUTE_READONLY))
        return ERROR_ACCESS_DENIED;
    // The request offers every share mode, so a refusal comes from what the open handles allow.
    if (!UnitSharingAllows(u.volume.get(), u.entry.Id(), DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return ERROR_SHARING_VIOLATION;
    return u.volume->Remove(u.entry);
}

DWORD MoveUnitFile(const ResolvedPath& from, const ResolvedPath& to) {
    OnUnit src = Locate(from);
    if (src.error) return src.error;
    if (!src.exists) return ERROR_FILE_NOT_FOUND;
    if (src.isRoot) return ERROR_ACCESS_DENIED;
    // For two paths on one volume this locks the same mutex a second time, which works only
    // because it is recursive.
    OnUnit dst = Locate(to);
    if (dst.error) return dst.error;
    if (dst.volume != src.volume) return ERROR_NOT_READY;
    if (dst.isRoot) return ERROR_ACCESS_DENIED;
    // Finding the source itself under the new name is allowed, so a rename that changes only case,
    // such as readme.txt to README.TXT, goes through.
    if (dst.exists && dst.entry.Id() != src.entry.Id()) return ERROR_ALREADY_EXISTS;
    if (!UnitSharingAllows(src.volume.get(), src.entry.Id(), DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return ERROR_SHARING_VIOLATION;
    fatfs::Entry moved;
    return src.volume->Rename(src.entry, dst.parent, dst.name, moved);
}

DWORD CreateUnitDirectory(const ResolvedPath& r) {
    OnUnit u = Locate(r);
    if (u.error) return u.error;
    // The root counts as existing, so creating it ends here; so does a file of the same name.
    if (u.exists) return ERROR_ALREADY_EXISTS;
    fatfs::Entry made;
    return u.volume->Create(u.parent, u.name, FILE_ATTRIBUTE_DIRECTORY, made);
}

DWORD RemoveUnitDirectory(const ResolvedPath& r) {
    OnUnit u = Locate(r);
    if (u.error) return u.error;
    if (!u.exists) return ERROR_FILE_NOT_FOUND;
    // Checked before the read-only bit, so a plain file gives ERROR_DIRECTORY whatever its
    // attributes.
    if (!u.entry.IsDirectory()) return ERROR_DIRECTORY;
    if (u.isRoot || (u.entry.attributes & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
    return u.volume->Remove(u.entry);
}

DWORD UnitAttributes(const ResolvedPath& r, DWORD& attributes) {
    OnUnit u = Locate(r);
    if (u.error) return u.error;
    if (!u.exists) return ERROR_FILE_NOT_FOUND;
    attributes = Reported(u.entry);
    return 0;
}

DWORD SetUnitAttributes(const ResolvedPath& r, DWORD attributes) {
    OnUnit u = Locate(r);
    if (u.error) return u.error;
    if (!u.exists) return ERROR_FILE_NOT_FOUND;
    if (u.isRoot) return ERROR_ACCESS_DENIED;
    // NORMAL is not in the mask, so passing it alone stores 0 and clears all the settable bits.
    return u.volume->SetAttributes(u.entry, uint8_t(attributes & kSettable));
}

DWORD ListUnitFolder(const ResolvedPath& r, const std::string& pattern,
                     std::vector<WIN32_FIND_DATAA>& out) {
    OnUnit u = Locate(r);
    if (u.error) return u.error;
    if (!u.exists || !u.entry.IsDirectory()) return ERROR_PATH_NOT_FOUND;
    std::vector<fatfs::Entry> entries;
    if (DWORD e = u.volume->List(u.entry.cluster, entries)) return e;
    for (const fatfs::Entry& e : entries) {
        if (e.attributes & 0x08) continue;  // the volume label
        // Either name may match, so a long-named file is also found by its short name.
        if (!MatchWildcard(pattern, e.name) && !MatchWildcard(pattern, e.shortName)) continue;
        WIN32_FIND_DATAA data;
        // The zero fill supplies the terminators: the copies below stop one byte short of each
        // name field and add none themselves.
        std::memset(&data, 0, sizeof data);
        data.dwFileAttributes = Reported(e);
        data.ftCreationTime = FileTimeOf(e.createDate, e.createTime);
        // FAT keeps only a date for the last access, so the time is taken as midnight, local time.
        data.ftLastAccessTime = FileTimeOf(e.accessDate, 0);
        data.ftLastWriteTime = FileTimeOf(e.writeDate, e.writeTime);
        data.nFileSizeLow = e.IsDirectory() ? 0 : e.size;
        std::memcpy(data.cFileName, e.name.data(), std::min(e.name.size(), size_t(MAX_PATH - 1)));
        // The alternate name stays empty when the entry has only a short name, since cFileName
        // already holds it.
        if (e.hasLongName)
            std::memcpy(data.cAlternateFileName, e.shortName.data(),
                        std::min(e.shortName.size(), size_t(13)));
        out.push_back(data);
    }
    return 0;
}

}  // namespace winport

namespace {

// The letter of a root path ("D:\", "d:"), or the current drive for null.
char DriveOfRoot(LPCSTR root) {
    // The current directory is a full path such as D:\WORK, so its first character is the letter.
    if (!root) return winport::CurrentDirectory()[0];
    // Testing root[0] first keeps an empty string from being read past its terminator. Paths
    // without a drive, such as \\server\share, give 0, which callers treat as no drive.
    if (root[0] && root[1] == ':') return winport::ToUpperAscii(root[0]);
    return 0;
}

}  // namespace

extern "C" UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName) {
    const char letter = DriveOfRoot(lpRootPathName);
    const winport::DriveMapping* drive =
        letter ? winport::Machine::Current().Drive(letter) : nullptr;
    if (!drive) return DRIVE_NO_ROOT_DIR;
    // Folder drives need no device lookup; the letters left belong to units and depend on the
    // device being plugged in.
    if (drive->kind == winport::DriveKind::Folder) return DRIVE_FIXED;
    uint8_t lun = 0;
    auto device = winport::scsi::DeviceOfDrive(letter, lun);
    // The flash disk and the card slots are removable media; an unplugged
    // device takes its letters with it.
    return device && device->Plugged() ? DRIVE_REMOVABLE : DRIVE_NO_ROOT_DIR;
}

extern "C" BOOL WINAPI GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                                         LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                                         LPDWORD lpTotalNumberOfClusters) {
    using namespace winport;
    const char letter = DriveOfRoot(lpRootPathName);
    const DriveMapping* drive = letter ? Machine::Current().Drive(letter) : nullptr;
    if (!drive) return FailWith(ERROR_PATH_NOT_FOUND);
    DWORD spc, bps = 512, free, total;
    if (drive->kind == DriveKind::Folder) {
        struct statvfs st;
        if (statvfs(drive->hostPath.c_str(), &st) != 0) return FailWith(ErrorOfErrno(errno));
        // Clusters of 32 KB, at most what a 32-bit count can hold.
        spc = 64;
        const uint64_t unit = uint64_t(spc) * bps;
        // The bytes are counted in units of 64 * 512 = 32768, so 100 GiB free gives 3276800
        // clusters. The minimum caps the count where the cast would wrap to a small number.
        free = DWORD(std::min<uint64_t>(uint64_t(st.f_bavail) * st.f_frsize / unit, 0xFFFFFFFF));
        total = DWORD(std::min<uint64_t>(uint64_t(st.f_blocks) * st.f_frsize / unit, 0xFFFFFFFF));
    } else {
        DWORD error = 0;
        auto volume = fatfs::VolumeOfDrive(letter, error);
        if (!volume) return FailWith(error);
        // Held across the queries so that free and total describe the same state of the volume.
        std::lock_guard<std::recursive_mutex> lock(volume->mutex);
        spc = volume->SectorsPerCluster();
        free = volume->FreeClusters();
        total = volume->TotalClusters();
    }
    // Each output pointer is optional, and none is written unless the query succeeded.
    if (lpSectorsPerCluster) *lpSectorsPerCluster = spc;
    if (lpBytesPerSector) *lpBytesPerSector = bps;
    if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = free;
    if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = total;
    return TRUE;
}

extern "C" BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer,
                                             DWORD nVolumeNameSize, LPDWORD lpVolumeSerialNumber,
                                             LPDWORD lpMaximumComponentLength,
                                             LPDWORD lpFileSystemFlags,
                                             LPSTR lpFileSystemNameBuffer,
                                             DWORD nFileSystemNameSize) {
    using namespace winport;
    const char letter = DriveOfRoot(lpRootPathName);
    const DriveMapping* drive = letter ? Machine::Current().Drive(letter) : nullptr;
    if (!drive) return FailWith(ERROR_PATH_NOT_FOUND);
    std::string label, system = "FAT";
    DWORD serial = 0;
    // A folder drive has no FAT volume to ask, so its label stays empty and its serial 0.
    if (drive->kind != DriveKind::Folder) {
        DWORD error = 0;
        auto volume = fatfs::VolumeOfDrive(letter, error);
        if (!volume) return FailWith(error);
        label = volume->Label();
        serial = volume->Serial();
    } else {
        system = "FAT32";  // what a 98 or XP system drive of the era reports
    }
    if (lpVolumeNameBuffer) {
        // The test is <= because the terminator needs a byte too: an 11-character label takes a
        // buffer of 12. The name is refused, not cut short.
        if (nVolumeNameSize <= label.size()) return FailWith(ERROR_BAD_LENGTH);
        std::memcpy(lpVolumeNameBuffer, label.c_str(), label.size() + 1);
    }
    if (lpFileSystemNameBuffer) {
        if (nFileSystemNameSize <= system.size()) return FailWith(ERROR_BAD_LENGTH);
        std::memcpy(lpFileSystemNameBuffer, system.c_str(), system.size() + 1);
    }
    // The numeric outputs are written only after both buffers proved large enough.
    if (lpVolumeSerialNumber) *lpVolumeSerialNumber = serial;
    if (lpMaximumComponentLength) *lpMaximumComponentLength = 255;
    if (lpFileSystemFlags) *lpFileSystemFlags = FS_CASE_IS_PRESERVED;
    return TRUE;
}
