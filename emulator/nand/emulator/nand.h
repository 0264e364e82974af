// One NAND chip over a region of the image file. Cells are stored inverted,
// so an erased chip is all zero bytes and costs no disk space in a sparse file;
// the process keeps which blocks hold data, so that flash never written costs
// no memory, no file space and no time to read or erase.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/device_facts.h"
#include "emulator/timing.h"

namespace emulator {

// Per-block faults, one byte per block in the image.
enum FaultFlag : uint8_t {
    kFaultFactoryBad = 0x01,    // shipped with a bad mark
    kFaultEraseFails = 0x02,    // erase reports failure and changes nothing
    kFaultProgramFails = 0x04,  // programming reports failure and changes nothing
    kFaultStuckBits = 0x08,     // programming succeeds but one bit of each page stays 1
    kFaultMarkBadFails = 0x10,  // marking bad succeeds but the mark does not take
};
inline constexpr uint8_t kFaultMask = 0x1F;

// The bit that a block with stuck bits cannot clear: data byte 0, bit 0.
inline constexpr size_t kStuckByte = 0;
inline constexpr uint8_t kStuckMask = 0x01;

// Which blocks of one chip's region of the image file hold data: read once
// from the file's holes, then kept as the chip is programmed and erased. The
// header's change count tells another process that runs the device to read it
// again. An erased block's room goes back to the file system (a hole punched):
// at once, or when the device is closed for a block this process wrote.
class BlockMap {
public:
    enum class Use {
        Look,     // nothing is written
        Private,  // written into a private copy of the file: no room taken or given back
        Stores,   // written into the file: room taken before a block's first program
    };
    // changes: the image's shared count of blocks that began or stopped holding data.
    BlockMap(int fd, uint64_t offset, const DeviceRow& row, Use use, bool guardHoles,
             uint32_t* changes);
    // Gives back the room of the erased blocks still waiting for it.
    void GiveBack();
    // The file is going away: room given back, nothing touched after.
    void Close();

private:
    friend class NandChip;
    enum : uint8_t {
        kData = 0x01,     // the cells may hold programmed bytes
        kRoom = 0x02,     // the file has room for the whole block
        kPending = 0x04,  // erased, its room to be given back
        kListed = 0x08,   // in the list of blocks erased since the last give-back
    };
    void Scan();
    // Another process changed which blocks hold data: read the holes again.
    void CatchUp();
    uint8_t& State(uint32_t block) {
        if (m_changes && Load() != m_seen) CatchUp();
        return m_state[block];
    }
    uint32_t Load() const {
        return std::atomic_ref<uint32_t>(*m_changes).load(std::memory_order_acquire);
    }
    void Changed();
    // A pending block written again keeps its entry in the list.
    static void Rewritten(uint8_t& state) { state = uint8_t((state | kData) & ~kPending); }
    bool Reserve(uint32_t block);
    // Blocks [first, end) become holes of the file; false when it has no holes.
    bool Punch(uint32_t first, uint32_t end);
    void Erased(uint32_t block, uint8_t* cells);

    int m_fd;
    uint64_t m_offset;
    uint64_t m_blockBytes;
    uint32_t m_blocks;
    Use m_use;
    bool m_guardHoles;
    uint32_t* m_changes;
    uint32_t m_seen = 0;
    std::vector<uint8_t> m_state;
    std::vector<uint32_t> m_pending;  // blocks listed: erased since the last give-back
};

class NandChip {
public:
    NandChip() = default;
    NandChip(const DeviceRow& row, uint8_t* cells, uint8_t* faults, Timing* timing)
        : m_row(&row), m_cells(cells), m_faults(faults), m_timing(timing) {}

    static uint64_t CellBytes(const DeviceRow& row) {
        return uint64_t(row.blocks) * row.pagesPerBlock * kRawPageSize;
    }

    bool Valid() const { return m_row != nullptr; }
    const DeviceRow& Row() const { return *m_row; }
    uint32_t Blocks() const { return m_row->blocks; }
    uint32_t PagesPerBlock() const { return m_row->pagesPerBlock; }
    uint32_t Pages() const { return Blocks() * PagesPerBlock(); }

    // Reads never fail; pages are addressed within the chip.
    // count pages from first, each's bytes [offset, offset + each) in turn.
    void ReadPages(uint32_t first, uint32_t count, size_t offset, size_t each, uint8_t* out) const;
    void ReadPage(uint32_t page, uint8_t* raw) const;
    void ReadData(uint32_t page, uint8_t* data) const;
    void ReadSpare(uint32_t page, uint8_t* spare, size_t count) const;
    bool IsPageErased(uint32_t page) const;

    // Programming ANDs the bytes into the cells, as real NAND only clears bits.
    bool ProgramPage(uint32_t page, const uint8_t* raw);
    bool ProgramSpare(uint32_t page, size_t offset, const uint8_t* bytes, size_t count);
    bool FillPage(uint32_t page, uint8_t value);
    // Fills count pages from first; stops at the first page that fails.
    bool FillPages(uint32_t first, uint32_t count, uint8_t value);
    bool EraseBlock(uint32_t block);
    // Clears the block status byte of the block's first page.
    bool MarkBad(uint32_t block);

    // The first block from this one on that may hold data; scans skip the
    // rest, which is erased. Blocks() when none.
    uint32_t NextBlockWithData(uint32_t block) const;
    // What the image file holds of the cells; a chip without one is plain memory.
    void SetBacking(std::shared_ptr<BlockMap> map) { m_map = std::move(map); }

    uint8_t Faults(uint32_t block) const { return m_faults[block]; }
    void SetFaults(uint32_t block, uint8_t flags) { m_faults[block] = flags & kFaultMask; }

private:
    uint8_t* Cells(uint32_t page) const { return m_cells + uint64_t(page) * kRawPageSize; }
    // Whether the block may hold programmed bytes; else it reads erased.
    bool HasData(uint32_t block) const { return !m_map || (m_map->State(block) & BlockMap::kData); }
    // What a block held before bytes are stored into it: programmed bytes,
    // erased cells the file has room for, or a hole of the file.
    enum class Held { Data, Zeros, Hole };
    // Before bytes are stored into the block: false when the file system has
    // no room for it (the program fails).
    bool Prepare(uint32_t block, Held& held);
    void Stored(uint32_t block, Held held);
    // Whether the block's cells are read through the mapping.
    bool Mapped(uint32_t block) const;
    using RawPageBytes = std::array<uint8_t, kRawPageSize>;
    void ApplyStuckBits(uint32_t page);
    void Read() const {
        if (m_timing) m_timing->PageRead();
    }
    void Program() const {
        if (m_timing) m_timing->PageProgram();
    }

    const DeviceRow* m_row = nullptr;
    uint8_t* m_cells = nullptr;
    uint8_t* m_faults = nullptr;
    Timing* m_timing = nullptr;
    std::shared_ptr<BlockMap> m_map;
};

}  // namespace emulator
