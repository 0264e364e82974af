// One NAND chip over a region of the image file. Cells are stored inverted,
// so an erased chip is all zero bytes and costs no disk space in a sparse file.
#pragma once

#include <array>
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

    // The first block from this one on whose cells are not all a hole of the
    // image file; scans skip the rest, which is erased. Blocks() when none.
    uint32_t NextBlockWithData(uint32_t block) const;
    // The image file behind the cells; reserveSpace when programs store into
    // it, so each block's space is taken before its first program; guardHoles
    // where even a read of a hole through the mapping takes room (tmpfs).
    void SetBacking(int fd, uint64_t offset, bool reserveSpace, bool guardHoles) {
        m_fd = fd;
        m_fileOffset = offset;
        m_guardHoles = reserveSpace && guardHoles;
        m_reserved.reset();
        if (reserveSpace) m_reserved = std::make_shared<std::vector<bool>>(Blocks());
    }

    uint8_t Faults(uint32_t block) const { return m_faults[block]; }
    void SetFaults(uint32_t block, uint8_t flags) { m_faults[block] = flags & kFaultMask; }

private:
    uint8_t* Cells(uint32_t page) const { return m_cells + uint64_t(page) * kRawPageSize; }
    // False when the file system has no room for the block: the program fails.
    bool Reserve(uint32_t block) const;
    // Whether the block's cells are read through the mapping.
    bool Mapped(uint32_t block) const;
    void LoadInverted(uint32_t page, size_t offset, uint8_t* out, size_t count) const;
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
    int m_fd = -1;
    uint64_t m_fileOffset = 0;
    std::shared_ptr<std::vector<bool>> m_reserved;  // blocks whose space is taken
    bool m_guardHoles = false;
};

}  // namespace emulator
