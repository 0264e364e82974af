#include "emulator/nand.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace emulator {

namespace {

// Sixteen bytes at a time: the byte loops below run at memcpy speed.
typedef uint8_t Vec __attribute__((vector_size(16), aligned(1), may_alias));
constexpr size_t kVec = sizeof(Vec);

void CopyInverted(uint8_t* out, const uint8_t* cells, size_t count) {
    size_t i = 0;
    for (; i + 4 * kVec <= count; i += 4 * kVec) {
        const Vec a = *reinterpret_cast<const Vec*>(cells + i);
        const Vec b = *reinterpret_cast<const Vec*>(cells + i + kVec);
        const Vec c = *reinterpret_cast<const Vec*>(cells + i + 2 * kVec);
        const Vec d = *reinterpret_cast<const Vec*>(cells + i + 3 * kVec);
        *reinterpret_cast<Vec*>(out + i) = ~a;
        *reinterpret_cast<Vec*>(out + i + kVec) = ~b;
        *reinterpret_cast<Vec*>(out + i + 2 * kVec) = ~c;
        *reinterpret_cast<Vec*>(out + i + 3 * kVec) = ~d;
    }
    for (; i + kVec <= count; i += kVec)
        *reinterpret_cast<Vec*>(out + i) = ~*reinterpret_cast<const Vec*>(cells + i);
    for (; i < count; ++i) out[i] = uint8_t(~cells[i]);
}

// Stored inverted, so clearing a bit of the value sets the stored bit.
void AndInto(uint8_t* cells, const uint8_t* value, size_t count) {
    size_t i = 0;
    for (; i + kVec <= count; i += kVec)
        *reinterpret_cast<Vec*>(cells + i) |= ~*reinterpret_cast<const Vec*>(value + i);
    for (; i < count; ++i) cells[i] |= uint8_t(~value[i]);
}

void OrByte(uint8_t* cells, uint8_t bits, size_t count) {
    Vec v;
    for (size_t k = 0; k < kVec; ++k) v[k] = bits;
    size_t i = 0;
    for (; i + 4 * kVec <= count; i += 4 * kVec) {
        *reinterpret_cast<Vec*>(cells + i) |= v;
        *reinterpret_cast<Vec*>(cells + i + kVec) |= v;
        *reinterpret_cast<Vec*>(cells + i + 2 * kVec) |= v;
        *reinterpret_cast<Vec*>(cells + i + 3 * kVec) |= v;
    }
    for (; i + kVec <= count; i += kVec) *reinterpret_cast<Vec*>(cells + i) |= v;
    for (; i < count; ++i) cells[i] |= bits;
}

bool AllZero(const uint8_t* p, size_t count) {
    size_t i = 0;
    for (; i + 4 * kVec <= count; i += 4 * kVec) {
        const Vec acc = *reinterpret_cast<const Vec*>(p + i) |
                        *reinterpret_cast<const Vec*>(p + i + kVec) |
                        *reinterpret_cast<const Vec*>(p + i + 2 * kVec) |
                        *reinterpret_cast<const Vec*>(p + i + 3 * kVec);
        uint64_t halves[2];
        std::memcpy(halves, &acc, sizeof halves);
        if (halves[0] | halves[1]) return false;
    }
    uint8_t rest = 0;
    for (; i < count; ++i) rest |= p[i];
    return rest == 0;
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

bool NandChip::Reserve(uint32_t block) const {
    if (!m_reserved || (*m_reserved)[block]) return true;
    const uint64_t blockBytes = uint64_t(PagesPerBlock()) * kRawPageSize;
    // A store into a hole that the file system cannot fill would end the
    // process with SIGBUS; taken here, a full disk is a failed program.
    if (::fallocate(m_fd, 0, off_t(m_fileOffset + block * blockBytes), off_t(blockBytes)) != 0 &&
        errno != EOPNOTSUPP)
        return false;
    (*m_reserved)[block] = true;
    return true;
}

// Some file systems (tmpfs) take room even to read a hole through the
// mapping. The mapping is used where the block's room is taken; a block of
// holes only, or one whose room the file system no longer has, is read
// through read(), which takes none.
bool NandChip::Mapped(uint32_t block) const {
    if (!m_guardHoles || (*m_reserved)[block]) return true;
    return NextBlockWithData(block) == block && Reserve(block);
}

void NandChip::LoadInverted(uint32_t page, size_t offset, uint8_t* out, size_t count) const {
    if (Mapped(page / PagesPerBlock())) return CopyInverted(out, Cells(page) + offset, count);
    const off_t at = off_t(m_fileOffset + uint64_t(page) * kRawPageSize + offset);
    if (::pread(m_fd, out, count, at) != ssize_t(count)) std::memset(out, 0, count);
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t(~out[i]);
}

void NandChip::ReadPage(uint32_t page, uint8_t* raw) const {
    Read();
    LoadInverted(page, 0, raw, kRawPageSize);
}

void NandChip::ReadData(uint32_t page, uint8_t* data) const {
    Read();
    LoadInverted(page, 0, data, kPageDataSize);
}

void NandChip::ReadSpare(uint32_t page, uint8_t* spare, size_t count) const {
    Read();
    LoadInverted(page, kPageDataSize, spare, count);
}

bool NandChip::IsPageErased(uint32_t page) const {
    if (Mapped(page / PagesPerBlock())) return AllZero(Cells(page), kRawPageSize);
    RawPageBytes raw;
    LoadInverted(page, 0, raw.data(), raw.size());
    return std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0xFF; });
}

void NandChip::ApplyStuckBits(uint32_t page) {
    if (m_faults[page / PagesPerBlock()] & kFaultStuckBits)
        Cells(page)[kStuckByte] &= uint8_t(~kStuckMask);
}

bool NandChip::ProgramPage(uint32_t page, const uint8_t* raw) {
    Program();
    if (m_faults[page / PagesPerBlock()] & kFaultProgramFails) return false;
    if (!Reserve(page / PagesPerBlock())) return false;
    AndInto(Cells(page), raw, kRawPageSize);
    ApplyStuckBits(page);
    return true;
}

bool NandChip::ProgramSpare(uint32_t page, size_t offset, const uint8_t* bytes, size_t count) {
    Program();
    if (m_faults[page / PagesPerBlock()] & kFaultProgramFails) return false;
    if (!Reserve(page / PagesPerBlock())) return false;
    AndInto(Cells(page) + kPageDataSize + offset, bytes, count);
    return true;
}

bool NandChip::FillPage(uint32_t page, uint8_t value) {
    Program();
    if (m_faults[page / PagesPerBlock()] & kFaultProgramFails) return false;
    if (!Reserve(page / PagesPerBlock())) return false;
    uint8_t* cells = Cells(page);
    const uint8_t inverted = uint8_t(~value);
    if (inverted != 0) OrByte(cells, inverted, kRawPageSize);
    ApplyStuckBits(page);
    return true;
}

bool NandChip::FillPages(uint32_t first, uint32_t count, uint8_t value) {
    const uint32_t ppb = PagesPerBlock();
    bool clean = true;  // no fault that acts on programming in the range
    for (uint32_t b = first / ppb; count && b <= (first + count - 1) / ppb; ++b) {
        clean &= (m_faults[b] & (kFaultProgramFails | kFaultStuckBits)) == 0;
        if (clean && !Reserve(b)) return false;
    }
    if (!clean) {
        for (uint32_t i = 0; i < count; ++i)
            if (!FillPage(first + i, value)) return false;
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) Program();
    const uint8_t inverted = uint8_t(~value);
    if (inverted != 0) OrByte(Cells(first), inverted, size_t(count) * kRawPageSize);
    return true;
}

bool NandChip::EraseBlock(uint32_t block) {
    if (m_timing) m_timing->BlockErase();
    if (m_faults[block] & kFaultEraseFails) return false;
    uint8_t* cells = Cells(block * PagesPerBlock());
    const size_t bytes = size_t(PagesPerBlock()) * kRawPageSize;
    // Writing zeros over a hole would allocate it; an erased block stays a hole.
    if (Mapped(block)) {
        if (!AllZero(cells, bytes)) std::memset(cells, 0, bytes);
        return true;
    }
    // No room to map it: punching the block out zeroes it and takes none.
    for (uint32_t p = block * PagesPerBlock(); p < (block + 1) * PagesPerBlock(); ++p)
        if (!IsPageErased(p))
            return ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                               off_t(m_fileOffset + uint64_t(block) * bytes), off_t(bytes)) == 0;
    return true;
}

bool NandChip::MarkBad(uint32_t block) {
    Program();
    // A block that fails to program still takes its mark; only this fault stops it.
    if (m_faults[block] & kFaultMarkBadFails) return true;
    if (!Reserve(block)) return false;
    // Block status (spare byte 5) and data status (spare byte 4) both cleared.
    uint8_t* spare = Cells(block * PagesPerBlock()) + kPageDataSize;
    spare[4] = 0xFF;
    spare[5] = 0xFF;
    return true;
}

}  // namespace emulator
