// The FAT12/FAT16 volume on a unit's sectors, as the drive letter of the unit
// serves it: an MBR with one FAT partition or a volume from sector 0. Every
// sector goes through a SectorDevice; errors are Windows error codes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windef.h>

namespace winport::fatfs {

inline constexpr uint32_t kSectorSize = 512;

class SectorDevice {
public:
    virtual ~SectorDevice() = default;
    // 0, or ERROR_NOT_READY, ERROR_WRITE_PROTECT, ERROR_CRC, ...
    virtual DWORD Read(uint32_t lba, uint32_t count, uint8_t* out) = 0;
    virtual DWORD Write(uint32_t lba, uint32_t count, const uint8_t* in) = 0;
    virtual DWORD Capacity(uint32_t& sectors) = 0;
};

// One directory entry as read from the disk.
struct Entry {
    std::string name;       // the long name, or the short one when there is none
    std::string shortName;  // "NAME.EXT"
    bool hasLongName = false;
    uint8_t attributes = 0;
    uint32_t size = 0;
    uint16_t cluster = 0;
    uint16_t createTime = 0, createDate = 0, writeTime = 0, writeDate = 0, accessDate = 0;
    uint16_t dirCluster = 0;  // the folder that holds it; 0: the root
    uint32_t slot = 0;        // its short entry in that folder
    uint32_t firstSlot = 0;   // its first long-name entry (slot when none)
    bool IsDirectory() const { return attributes & 0x10; }
    // Stable while the entry stays where it is: tells open files apart.
    uint64_t Id() const { return (uint64_t(dirCluster) << 32) | slot; }
};

class Volume;

// What open handles of one file share: its entry, size and chain.
struct Node {
    Entry entry;
    bool deleted = false;
};

class Volume : public std::enable_shared_from_this<Volume> {
public:
    // Reads the boot sector (or the MBR and the partition's boot sector) and
    // the FAT; null with ERROR_NOT_READY, ERROR_UNRECOGNIZED_VOLUME, ...
    static std::shared_ptr<Volume> Mount(std::shared_ptr<SectorDevice> device, DWORD& error);

    // The entry a path names (components below the root); error
    // ERROR_FILE_NOT_FOUND for the last one, ERROR_PATH_NOT_FOUND on the way.
    // An empty path is the root: a folder entry with cluster 0.
    DWORD Lookup(const std::vector<std::string>& parts, Entry& out);
    // The entries of a folder in the order they are stored ("." and ".." too).
    DWORD List(uint16_t dirCluster, std::vector<Entry>& out);

    // A new empty file or folder (with its "." and "..") named name in dir.
    DWORD Create(const Entry& dir, const std::string& name, uint8_t attributes, Entry& out);
    // Frees the clusters and the entries of a file or an empty folder.
    DWORD Remove(const Entry& entry);
    // Moves an entry to another name, possibly in another folder of the volume.
    DWORD Rename(const Entry& entry, const Entry& toDir, const std::string& toName, Entry& out);
    DWORD SetAttributes(Entry& entry, uint8_t attributes);

    // File contents: offset and size in bytes. A write that does not fit
    // fails with ERROR_DISK_FULL and changes nothing.
    DWORD ReadData(const Entry& entry, uint32_t offset, uint32_t size, uint8_t* out,
                   uint32_t& done);
    // commit false leaves the FAT and the entry to Commit (a handle's close
    // or flush): the data goes first, so a cut leaves at worst lost clusters.
    DWORD WriteData(Entry& entry, uint32_t offset, uint32_t size, const uint8_t* in,
                    bool commit = true);
    // Writes the FAT's changes and the entry.
    DWORD Commit(const Entry& entry);
    DWORD Truncate(Entry& entry, uint32_t size);
    // Rewrites the short entry (size, first cluster, time, attributes).
    DWORD Store(const Entry& entry);

    // The open file of an entry, shared by every handle on it.
    std::shared_ptr<Node> NodeOf(const Entry& entry);

    uint32_t FreeClusters() const;
    uint32_t TotalClusters() const { return m_clusters; }
    uint32_t SectorsPerCluster() const { return m_sectorsPerCluster; }
    uint32_t Serial() const { return m_serial; }
    std::string Label() const { return m_label; }
    int FatBits() const { return m_fatBits; }
    SectorDevice& Device() { return *m_device; }

    // Held by the caller around every call on the volume.
    std::recursive_mutex mutex;

private:
    Volume() = default;
    DWORD ReadSector(uint32_t lba, uint8_t* out);
    DWORD WriteSector(uint32_t lba, const uint8_t* in);
    uint32_t ClusterSector(uint16_t cluster) const;
    uint16_t Next(uint16_t cluster) const;
    void SetNext(uint16_t cluster, uint16_t value);
    bool IsEnd(uint16_t value) const;
    uint16_t EndMark() const { return m_fatBits == 12 ? 0xFFF : 0xFFFF; }
    DWORD FlushFat();
    DWORD Allocate(uint32_t count, std::vector<uint16_t>& out);
    void FreeChain(uint16_t first);
    std::vector<uint16_t> Chain(uint16_t first) const;
    DWORD SlotSector(uint16_t dirCluster, uint32_t slot, bool extend, uint32_t& lba);
    DWORD ReadSlot(uint16_t dirCluster, uint32_t slot, uint8_t* out32);
    DWORD WriteSlot(uint16_t dirCluster, uint32_t slot, const uint8_t* in32);
    DWORD FindInDir(uint16_t dirCluster, const std::string& name, Entry& out);
    DWORD AddEntries(uint16_t dirCluster, const std::string& name, const uint8_t shortEntry[32],
                     Entry& out);
    DWORD ZeroCluster(uint16_t cluster);
    // The short name a new name takes in a folder (exact: the name is one
    // already); existsError when another entry has the name. moving is left
    // out: the entry being renamed.
    DWORD ShortNameFor(uint16_t dirCluster, const std::string& name, const Entry* moving,
                       DWORD existsError, std::string& shortName, bool& exact);
    // The chain of the file last read or written, out of the cache and back.
    std::vector<uint16_t> TakeChain(uint16_t first);
    void KeepChain(uint16_t first, std::vector<uint16_t> chain);
    DWORD ReadChain(const std::vector<uint16_t>& chain, uint32_t offset, uint32_t size,
                    uint8_t* out, uint32_t& done);
    // Sectors of one transfer at byte pos of a file with this chain, at most bytes.
    uint32_t RunLength(const std::vector<uint16_t>& chain, uint32_t pos, uint32_t bytes) const;
    // The entry as an open file has it, which may be ahead of the disk.
    Entry Current(const Entry& entry) const;

    std::shared_ptr<SectorDevice> m_device;
    uint32_t m_start = 0;  // the volume's first sector on the unit
    uint32_t m_totalSectors = 0;
    uint32_t m_sectorsPerCluster = 1;
    uint32_t m_reserved = 1;
    uint32_t m_fatCount = 2;
    uint32_t m_fatSectors = 0;
    uint32_t m_rootEntries = 0;
    uint32_t m_rootStart = 0, m_dataStart = 0;
    uint32_t m_clusters = 0;  // data clusters: numbers 2 .. m_clusters + 1
    int m_fatBits = 12;
    uint32_t m_serial = 0;
    std::string m_label;
    std::vector<uint8_t> m_fat;  // the first FAT, as on the disk
    std::vector<bool> m_fatDirty;
    uint16_t m_freeHint = 2;
    // The chain last written to, kept until the FAT changes elsewhere.
    uint16_t m_chainFirst = 0;
    std::vector<uint16_t> m_chain;
    std::map<uint32_t, std::vector<uint8_t>> m_dirCache;  // directory sectors, written through
    std::map<uint64_t, std::weak_ptr<Node>> m_nodes;
};

// Names: the 8.3 form of a name when it is one ("README.TXT"), else "".
std::string ShortFormOf(const std::string& name);
// The alias a long name gets among existing short names: "LONGFI~1.TXT".
std::string MakeAlias(const std::string& name, const std::vector<std::string>& taken);
uint8_t AliasChecksum(const uint8_t shortName[11]);
// Whether name (long or short) names entry, without regard to case.
bool Names(const Entry& entry, const std::string& name);

// The volume behind a drive letter that maps to a unit, mounted again when
// the unit's contents may have changed. Null with ERROR_PATH_NOT_FOUND when
// the letter has no plugged device, ERROR_NOT_READY without a medium,
// ERROR_UNRECOGNIZED_VOLUME without a FAT volume.
std::shared_ptr<Volume> VolumeOfDrive(char letter, DWORD& error);
// Whether the letter maps to a unit (emulated or host) rather than a folder.
bool IsUnitDrive(char letter);
// Whether the unit is removable to Windows (every unit we serve is).

}  // namespace winport::fatfs
