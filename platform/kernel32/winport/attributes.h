// The Windows attributes of host files: read-only, hidden, system and archive
// persist across processes. They live in an extended attribute of the file
// where the file system has them, else in a side file of its folder.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <winbase.h>

namespace winport {

// The ':' makes it a name Windows cannot have, so it is never listed or matched.
inline constexpr char kAttributeSideFile[] = ".winport:attributes";
inline constexpr char kAttributeXattr[] = "user.winport.attributes";
// The bits that are stored; DIRECTORY and NORMAL are derived.
inline constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

enum class AttributeStore {
    Automatic,  // extended attributes, the side file where they are not supported
    SideFile,   // always the side file
};

// Default: WINPORT_ATTRIBUTE_STORE=sidefile selects the side file, else Automatic.
AttributeStore CurrentAttributeStore();
void SetAttributeStore(AttributeStore store);

// The stored bits of a file or folder, or nullopt when it has no record.
std::optional<DWORD> StoredAttributes(const std::string& hostPath, bool isDirectory);
// Replaces the record; false with a Windows error.
bool StoreAttributes(const std::string& hostPath, bool isDirectory, DWORD bits, DWORD& error);

// What Windows reports: the stored bits (ARCHIVE for a file without a record),
// DIRECTORY for a folder, NORMAL for a file with no other bit.
DWORD ReportedAttributes(const std::string& hostPath, bool isDirectory);

// After a file was deleted: drops its side-file record, so a new file of the
// same name starts fresh. (Extended attributes go with the file.)
void ForgetAttributes(const std::string& hostPath);
// After a file was renamed on the host: carries a side-file record along.
void MoveAttributes(const std::string& fromHostPath, const std::string& toHostPath);

// The side-file records of one folder, read once, for listing it.
class FolderAttributes {
public:
    explicit FolderAttributes(const std::string& hostDir);
    DWORD Reported(const std::string& name, bool isDirectory) const;

private:
    std::string m_dir;
    std::map<std::string, DWORD> m_sideRecords;
};

}  // namespace winport
