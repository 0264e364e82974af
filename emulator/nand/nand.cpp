#include "emulator/nand.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace emulator {

namespace {

void CopyInverted(uint8_t* out, const uint8_t* cells, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t(~cells[i]);
}

// Stored inverted, so clearing a bit of the value sets the stored bit.
void AndInto(uint8_t* cells, const uint8_t* value, size_t count) {
    for (size_t i = 0; i < count; ++i) cells[i] |= uint8_t(~value[i]);
}

bool AllZero(const uint8_t* p, size_t count) {
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        acc |= word;
    }
    for (; i < count; ++i) acc |= p[i];
    return acc == 0;
}

}  // namespace

uint32_t NandChip::NextBlockWithData(uint32_t block) const {
    if (block >= Blocks()) return Blocks();
    if (m_fd < 0) return block;
    const uint64_t blockBytes = uint64_t(PagesPerBlock()) * kRawPageSize;
    const off_t at = ::lseek(m_fd, off_t(m_fileOffset + block * blockBytes), SEEK_DATA);
    if (at < 0) return errno == ENXIO ? Blocks() : block;
    const uint64_t next = (uint64_t(at) - m_fileOffset) / blockBytes;
    return uint32_t(std::min<uint64_t>(std::max<uint64_t>(next, block), Blocks()));
}

void NandChip::ReadPage(uint32_t page, uint8_t* raw) const {
    Read();
    CopyInverted(raw, Cells(page), kRawPageSize);
}

void NandChip::ReadData(uint32_t page, uint8_t* data) const {
    Read();
    CopyInverted(data, Cells(page), kPageDataSize);
}

void NandChip::ReadSpare(uint32_t page, uint8_t* spare, size_t count) const {
    Read();
    CopyInverted(spare, Cells(page) + kPageDataSize, count);
}

bool NandChip::IsPageErased(uint32_t page) const {
    return AllZero(Cells(page), kRawPageSize);
}

void NandChip::ApplyStuckBits(uint32_t page) {
    if (m_faults[page / PagesPerBlock()] & kFaultStuckBits)
        Cells(page)[kStuckByte] &= uint8_t(~kStuckMask);
}

bool NandChip::ProgramPage(uint32_t page, const uint8_t* raw) {
    Program();
    if (m_faults[page / PagesPerBlock()] & kFaultProgramFails) return false;
    AndInto(Cells(page), raw, kRawPageSize);
    ApplyStuckBits(page);
    return true;
}

bool NandChip::ProgramSpare(uint32_t page, size_t offset, const uint8_t* bytes, size_t count) {
    Program();
    if (m_faults[page / PagesPerBlock()] & kFaultProgramFails) return false;
    AndInto(Cells(page) + kPageDataSize + offset, bytes, count);
    return true;
}

bool NandChip::FillPage(uint32_t page, uint8_t value) {
    Program();
    if (m_faults[page / PagesPerBlock()] & kFaultProgramFails) return false;
    uint8_t* cells = Cells(page);
    const uint8_t inverted = uint8_t(~value);
    if (inverted != 0)
        for (size_t i = 0; i < kRawPageSize; ++i) cells[i] |= inverted;
    ApplyStuckBits(page);
    return true;
}

bool NandChip::EraseBlock(uint32_t block) {
    if (m_timing) m_timing->BlockErase();
    if (m_faults[block] & kFaultEraseFails) return false;
    uint8_t* cells = Cells(block * PagesPerBlock());
    const size_t bytes = size_t(PagesPerBlock()) * kRawPageSize;
    // Writing zeros over a hole would allocate it; an erased block stays a hole.
    if (!AllZero(cells, bytes)) std::memset(cells, 0, bytes);
    return true;
}

bool NandChip::MarkBad(uint32_t block) {
    Program();
    // A block that fails to program still takes its mark; only this fault stops it.
    if (m_faults[block] & kFaultMarkBadFails) return true;
    // Block status (spare byte 5) and data status (spare byte 4) both cleared.
    uint8_t* spare = Cells(block * PagesPerBlock()) + kPageDataSize;
    spare[4] = 0xFF;
    spare[5] = 0xFF;
    return true;
}

}  // namespace emulator
