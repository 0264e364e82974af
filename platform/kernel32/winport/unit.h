// Files on drive letters of units: the kernel32 calls on the FAT volume of
// the unit, reached through path resolution (ResolvedPath::onUnit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <winbase.h>

#include "winport/fatfs.h"
#include "winport/path.h"

namespace winport {

// Whether a use of a file of a unit's volume can coexist with the process's
// open handles (file.cpp keeps them); volume and id name the file.
bool UnitSharingAllows(const void* volume, uint64_t id, DWORD access, DWORD share);

// An open file of a unit's volume, behind a file handle.
class UnitFile {
public:
    UnitFile(char letter, std::shared_ptr<fatfs::Volume> volume, std::shared_ptr<fatfs::Node> node)
        : m_letter(letter), m_volume(std::move(volume)), m_node(std::move(node)) {}
    // The FAT and the entry go to the disk at the latest when the handle closes.
    ~UnitFile();
    DWORD Read(void* buffer, DWORD size, DWORD& done);
    DWORD Write(const void* buffer, DWORD size, DWORD& done);
    DWORD SetEnd();
    DWORD Size(uint64_t& size);
    DWORD Flush();
    const void* VolumeKey() const { return m_volume.get(); }
    uint64_t Id() const;
    uint64_t position = 0;

private:
    // Fails when the medium changed since the file was opened: nothing this
    // handle caches may be written over another volume.
    DWORD Check();
    const char m_letter;
    const std::shared_ptr<fatfs::Volume> m_volume;
    const std::shared_ptr<fatfs::Node> m_node;
    bool m_dirty = false;  // written since the last commit
};

// CreateFileA on a unit. existed: the name was there before.
DWORD OpenUnitFile(const ResolvedPath& r, DWORD access, DWORD share, DWORD disposition,
                   DWORD attributes, std::unique_ptr<UnitFile>& out, bool& existed);
DWORD DeleteUnitFile(const ResolvedPath& r);
DWORD MoveUnitFile(const ResolvedPath& from, const ResolvedPath& to);
DWORD CreateUnitDirectory(const ResolvedPath& r);
DWORD RemoveUnitDirectory(const ResolvedPath& r);
DWORD UnitAttributes(const ResolvedPath& r, DWORD& attributes);
DWORD SetUnitAttributes(const ResolvedPath& r, DWORD attributes);
// The entries of folder r that pattern matches, in the order they are stored.
DWORD ListUnitFolder(const ResolvedPath& r, const std::string& pattern,
                     std::vector<WIN32_FIND_DATAA>& out);

}  // namespace winport
