#include "emulator/nand.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace emulator {

namespace {

// The loops below run at memory speed on the host's widest vector unit: each
// is built for several and the loader picks the best the processor has.
#if defined(__x86_64__) && !defined(__clang__)
#define KIT_WIDEST __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define KIT_WIDEST
#endif

// 64 bytes at a time: one register of the widest unit, two or four of the others.
typedef uint8_t Vec __attribute__((vector_size(64), aligned(1), may_alias));
typedef uint8_t Vec16 __attribute__((vector_size(16), aligned(1), may_alias));
constexpr size_t kVec = sizeof(Vec);

KIT_WIDEST void CopyInverted(uint8_t* out, const uint8_t* cells, size_t count) {
    size_t i = 0;
    for (; i + kVec <= count; i += kVec)
        *reinterpret_cast<Vec*>(out + i) = ~*reinterpret_cast<const Vec*>(cells + i);
    for (; i + sizeof(Vec16) <= count; i += sizeof(Vec16))
        *reinterpret_cast<Vec16*>(out + i) = ~*reinterpret_cast<const Vec16*>(cells + i);
    for (; i < count; ++i) out[i] = uint8_t(~cells[i]);
}

// count pages' bytes, each from its own page of kRawPageSize bytes.
KIT_WIDEST void CopyInvertedPages(uint8_t* out, const uint8_t* cells, uint32_t count, size_t each) {
    for (uint32_t p = 0; p < count; ++p, out += each, cells += kRawPageSize) {
        size_t i = 0;
        for (; i + 4 * kVec <= each; i += 4 * kVec) {
            const Vec a = *reinterpret_cast<const Vec*>(cells + i);
            const Vec b = *reinterpret_cast<const Vec*>(cells + i + kVec);
            const Vec c = *reinterpret_cast<const Vec*>(cells + i + 2 * kVec);
            const Vec d = *reinterpret_cast<const Vec*>(cells + i + 3 * kVec);
            *reinterpret_cast<Vec*>(out + i) = ~a;
            *reinterpret_cast<Vec*>(out + i + kVec) = ~b;
            *reinterpret_cast<Vec*>(out + i + 2 * kVec) = ~c;
            *reinterpret_cast<Vec*>(out + i + 3 * kVec) = ~d;
        }
        for (; i + kVec <= each; i += kVec)
            *reinterpret_cast<Vec*>(out + i) = ~*reinterpret_cast<const Vec*>(cells + i);
        for (; i + sizeof(Vec16) <= each; i += sizeof(Vec16))
            *reinterpret_cast<Vec16*>(out + i) = ~*reinterpret_cast<const Vec16*>(cells + i);
        for (; i < each; ++i) out[i] = uint8_t(~cells[i]);
    }
}

// Stored inverted, so clearing a bit of the value sets the stored bit.
KIT_WIDEST void AndInto(uint8_t* cells, const uint8_t* value, size_t count) {
    size_t i = 0;
    for (; i + kVec <= count; i += kVec)
        *reinterpret_cast<Vec*>(cells + i) |= ~*reinterpret_cast<const Vec*>(value + i);
    for (; i + sizeof(Vec16) <= count; i += sizeof(Vec16))
        *reinterpret_cast<Vec16*>(cells + i) |= ~*reinterpret_cast<const Vec16*>(value + i);
    for (; i < count; ++i) cells[i] |= uint8_t(~value[i]);
}

KIT_WIDEST void OrByte(uint8_t* cells, uint8_t bits, size_t count) {
    const Vec v = Vec{} + bits;
    size_t i = 0;
    for (; i + 4 * kVec <= count; i += 4 * kVec) {
        const Vec a = *reinterpret_cast<const Vec*>(cells + i) | v;
        const Vec b = *reinterpret_cast<const Vec*>(cells + i + kVec) | v;
        const Vec c = *reinterpret_cast<const Vec*>(cells + i + 2 * kVec) | v;
        const Vec d = *reinterpret_cast<const Vec*>(cells + i + 3 * kVec) | v;
        *reinterpret_cast<Vec*>(cells + i) = a;
        *reinterpret_cast<Vec*>(cells + i + kVec) = b;
        *reinterpret_cast<Vec*>(cells + i + 2 * kVec) = c;
        *reinterpret_cast<Vec*>(cells + i + 3 * kVec) = d;
    }
    for (; i + kVec <= count; i += kVec) *reinterpret_cast<Vec*>(cells + i) |= v;
    for (; i < count; ++i) cells[i] |= bits;
}

KIT_WIDEST bool AllZero(const uint8_t* p, size_t count) {
    size_t i = 0;
    for (; i + 4 * kVec <= count; i += 4 * kVec) {
        const Vec acc = *reinterpret_cast<const Vec*>(p + i) |
                        *reinterpret_cast<const Vec*>(p + i + kVec) |
                        *reinterpret_cast<const Vec*>(p + i + 2 * kVec) |
                        *reinterpret_cast<const Vec*>(p + i + 3 * kVec);
        uint64_t words[kVec / 8];
        std::memcpy(words, &acc, sizeof words);
        uint64_t any = 0;
        for (uint64_t w : words) any |= w;
        if (any) return false;
    }
    uint8_t rest = 0;
    for (; i < count; ++i) rest |= p[i];
    return rest == 0;
}

constexpr uint64_t kFilePage = 4096;

}  // namespace

BlockMap::BlockMap(int fd, uint64_t offset, const DeviceRow& row, Use use, bool guardHoles,
                   uint32_t* changes)
    : m_fd(fd),
      m_offset(offset),
      m_blockBytes(uint64_t(row.pagesPerBlock) * kRawPageSize),
      m_blocks(row.blocks),
      m_use(use),
      m_guardHoles(use == Use::Stores && guardHoles),
      m_changes(use == Use::Private ? nullptr : changes) {
    if (m_changes) m_seen = Load();
    Scan();
}

void BlockMap::Changed() {
    if (!m_changes || m_use != Use::Stores) return;
    const uint32_t before = std::atomic_ref<uint32_t>(*m_changes).fetch_add(1);
    // Another process's change in between is still to be caught up with.
    if (before == m_seen) m_seen = before + 1;
}

// Two system calls for each run of data in the region, none for each block.
// Blocks share file pages at their edges: a block that a run of data only
// reaches with such a page holds data only if its part of the page does.
void BlockMap::Scan() {
    m_state.assign(m_blocks, 0);
    const uint64_t end = m_offset + m_blockBytes * m_blocks;
    auto reaches = [&](uint64_t from, uint64_t to) {
        if (to - from >= kFilePage) return true;
        uint8_t bytes[kFilePage];
        if (::pread(m_fd, bytes, to - from, off_t(from)) != ssize_t(to - from)) return true;
        return !AllZero(bytes, to - from);
    };
    uint64_t at = m_offset;
    while (at < end) {
        const off_t data = ::lseek(m_fd, off_t(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // holes to the end of the file
            std::fill(m_state.begin() + (at - m_offset) / m_blockBytes, m_state.end(), kData);
            break;
        }
        if (uint64_t(data) >= end) break;
        off_t hole = ::lseek(m_fd, data, SEEK_HOLE);
        if (hole < 0) hole = off_t(end);
        const uint64_t first = std::max<uint64_t>(uint64_t(data), m_offset);
        const uint64_t last = std::min<uint64_t>(uint64_t(hole), end);
        for (uint64_t b = (first - m_offset) / m_blockBytes;
             b < (last - m_offset + m_blockBytes - 1) / m_blockBytes; ++b) {
            const uint64_t from = std::max(first, m_offset + b * m_blockBytes);
            const uint64_t to = std::min(last, m_offset + (b + 1) * m_blockBytes);
            if (reaches(from, to)) m_state[b] = kData;
        }
        at = last;
    }
}

void BlockMap::CatchUp() {
    m_seen = Load();
    GiveBack();
    Scan();
}

bool BlockMap::Reserve(uint32_t block) {
    if (m_use != Use::Stores || (m_state[block] & kRoom)) return true;
    // A store into a hole that the file system cannot fill would end the
    // process with SIGBUS; taken here, a full disk is a failed program.
    if (::fallocate(m_fd, 0, off_t(m_offset + block * m_blockBytes), off_t(m_blockBytes)) != 0 &&
        errno != EOPNOTSUPP)
        return false;
    m_state[block] |= kRoom;
    return true;
}

bool BlockMap::Punch(uint32_t first, uint32_t end) {
    uint64_t from = m_offset + first * m_blockBytes, to = m_offset + end * m_blockBytes;
    // The file's pages that the run shares with erased neighbours go too.
    if (from % kFilePage && first > 0 && !(m_state[first - 1] & kData)) {
        from -= from % kFilePage;
        m_state[first - 1] &= uint8_t(~kRoom);
    }
    if (to % kFilePage && end < m_blocks && !(m_state[end] & kData)) {
        to += kFilePage - to % kFilePage;
        m_state[end] &= uint8_t(~kRoom);
    }
    if (::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(from),
                    off_t(to - from)) != 0)
        return false;
    for (uint32_t b = first; b < end; ++b) m_state[b] = 0;
    return true;
}

void BlockMap::GiveBack() {
    if (m_pending.empty()) return;
    std::vector<uint32_t>& p = m_pending;
    std::sort(p.begin(), p.end());
    bool punched = false;
    for (uint32_t block : p) m_state[block] &= uint8_t(~kListed);
    for (size_t i = 0; i < p.size();) {
        if (!(m_state[p[i]] & kPending)) {  // written again since
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < p.size() && p[j] == p[j - 1] + 1 && (m_state[p[j]] & kPending)) ++j;
        // Without holes in the file the zeros stay: the blocks read erased all the same.
        punched |= Punch(p[i], p[j - 1] + 1);
        for (size_t k = i; k < j; ++k) m_state[p[k]] &= uint8_t(~kPending);
        i = j;
    }
    p.clear();
    if (punched) Changed();
}

void BlockMap::Close() {
    GiveBack();
    m_use = Use::Look;
    m_changes = nullptr;
}

// The block's bytes are erased. A block this process has not written is
// punched out of the file at once, without reading or writing its pages. One
// it wrote is zeroed in place and keeps its room until the device is closed:
// such a block is most often written again soon (a surface test, a copy of
// sectors), and giving its pages back to be taken again at the next write
// costs far more than the block's bytes.
void BlockMap::Erased(uint32_t block, uint8_t* cells) {
    uint8_t& state = m_state[block];
    if (m_use == Use::Stores && !(state & kRoom) && Punch(block, block + 1)) {
        Changed();
        return;
    }
    std::memset(cells, 0, m_blockBytes);
    state &= uint8_t(~kData);
    if (m_use != Use::Stores) return;
    state |= kPending;
    if (!(state & kListed)) {
        state |= kListed;
        m_pending.push_back(block);
    }
}

uint32_t NandChip::NextBlockWithData(uint32_t block) const {
    if (block >= Blocks() || !m_map) return std::min(block, Blocks());
    m_map->State(block);  // caught up with the other processes once for the scan
    const std::vector<uint8_t>& state = m_map->m_state;
    while (block < Blocks() && !(state[block] & BlockMap::kData)) ++block;
    return block;
}

bool NandChip::Prepare(uint32_t block, Held& held) {
    held = Held::Data;
    if (!m_map) return true;
    const uint8_t state = m_map->State(block);
    if (!(state & BlockMap::kData)) held = state & BlockMap::kRoom ? Held::Zeros : Held::Hole;
    return m_map->Reserve(block);
}

void NandChip::Stored(uint32_t block, Held held) {
    if (held == Held::Data) return;
    m_map->Rewritten(m_map->State(block));
    // The other processes learn that a hole holds data now; erased cells
    // that kept their room never stopped holding data for them.
    if (held == Held::Hole) m_map->Changed();
}

// Some file systems (tmpfs) take room even to read a hole through the
// mapping. The mapping is used where the block's room is taken; a block
// whose room the file system no longer has is read through read(), which
// takes none.
bool NandChip::Mapped(uint32_t block) const {
    if (!m_map || !m_map->m_guardHoles) return true;
    return m_map->Reserve(block);
}

void NandChip::ReadPages(uint32_t first, uint32_t count, size_t offset, size_t each,
                         uint8_t* out) const {
    const uint32_t ppb = PagesPerBlock();
    for (uint32_t i = 0; i < count; ++i) Read();
    for (uint32_t page = first; page < first + count;) {
        const uint32_t block = page / ppb;
        const uint32_t n = std::min(first + count, (block + 1) * ppb) - page;
        if (!HasData(block)) {
            std::memset(out, 0xFF, n * each);
        } else if (Mapped(block)) {
            CopyInvertedPages(out, Cells(page) + offset, n, each);
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t* to = out + i * each;
                const off_t at =
                    off_t(m_map->m_offset + uint64_t(page + i) * kRawPageSize + offset);
                if (::pread(m_map->m_fd, to, each, at) != ssize_t(each)) std::memset(to, 0, each);
                for (size_t k = 0; k < each; ++k) to[k] = uint8_t(~to[k]);
            }
        }
        out += n * each;
        page += n;
    }
}

void NandChip::ReadPage(uint32_t page, uint8_t* raw) const {
    ReadPages(page, 1, 0, kRawPageSize, raw);
}

void NandChip::ReadData(uint32_t page, uint8_t* data) const {
    ReadPages(page, 1, 0, kPageDataSize, data);
}

void NandChip::ReadSpare(uint32_t page, uint8_t* spare, size_t count) const {
    ReadPages(page, 1, kPageDataSize, count, spare);
}

bool NandChip::IsPageErased(uint32_t page) const {
    const uint32_t block = page / PagesPerBlock();
    if (!HasData(block)) return true;
    if (Mapped(block)) return AllZero(Cells(page), kRawPageSize);
    RawPageBytes raw;
    ReadPages(page, 1, 0, raw.size(), raw.data());
    return std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0xFF; });
}

void NandChip::ApplyStuckBits(uint32_t page) {
    if (m_faults[page / PagesPerBlock()] & kFaultStuckBits)
        Cells(page)[kStuckByte] &= uint8_t(~kStuckMask);
}

bool NandChip::ProgramPage(uint32_t page, const uint8_t* raw) {
    Program();
    const uint32_t block = page / PagesPerBlock();
    Held held;
    if (m_faults[block] & kFaultProgramFails) return false;
    if (!Prepare(block, held)) return false;
    // Into erased cells a program is a plain store.
    if (held != Held::Data)
        CopyInverted(Cells(page), raw, kRawPageSize);
    else
        AndInto(Cells(page), raw, kRawPageSize);
    ApplyStuckBits(page);
    Stored(block, held);
    return true;
}

bool NandChip::ProgramSpare(uint32_t page, size_t offset, const uint8_t* bytes, size_t count) {
    Program();
    const uint32_t block = page / PagesPerBlock();
    Held held;
    if (m_faults[block] & kFaultProgramFails) return false;
    if (!Prepare(block, held)) return false;
    AndInto(Cells(page) + kPageDataSize + offset, bytes, count);
    Stored(block, held);
    return true;
}

bool NandChip::FillPage(uint32_t page, uint8_t value) {
    Program();
    const uint32_t block = page / PagesPerBlock();
    Held held;
    if (m_faults[block] & kFaultProgramFails) return false;
    if (!Prepare(block, held)) return false;
    uint8_t* cells = Cells(page);
    const uint8_t inverted = uint8_t(~value);
    if (held != Held::Data)
        std::memset(cells, inverted, kRawPageSize);
    else if (inverted != 0)
        OrByte(cells, inverted, kRawPageSize);
    ApplyStuckBits(page);
    Stored(block, held);
    return true;
}

bool NandChip::FillPages(uint32_t first, uint32_t count, uint8_t value) {
    const uint32_t ppb = PagesPerBlock();
    if (count == 0) return true;
    bool clean = true;  // no fault that acts on programming in the range
    for (uint32_t b = first / ppb; b <= (first + count - 1) / ppb; ++b)
        clean &= (m_faults[b] & (kFaultProgramFails | kFaultStuckBits)) == 0;
    if (!clean) {
        for (uint32_t i = 0; i < count; ++i)
            if (!FillPage(first + i, value)) return false;
        return true;
    }
    const uint8_t inverted = uint8_t(~value);
    for (uint32_t page = first; page < first + count;) {
        const uint32_t block = page / ppb;
        const uint32_t n = std::min(first + count, (block + 1) * ppb) - page;
        Held held;
        if (!Prepare(block, held)) return false;
        for (uint32_t i = 0; i < n; ++i) Program();
        // A fill of erased cells is a plain store.
        if (held != Held::Data)
            std::memset(Cells(page), inverted, size_t(n) * kRawPageSize);
        else if (inverted != 0)
            OrByte(Cells(page), inverted, size_t(n) * kRawPageSize);
        Stored(block, held);
        page += n;
    }
    return true;
}

bool NandChip::EraseBlock(uint32_t block) {
    if (m_timing) m_timing->BlockErase();
    if (m_faults[block] & kFaultEraseFails) return false;
    if (!HasData(block)) return true;  // erased already: nothing to touch
    uint8_t* cells = Cells(block * PagesPerBlock());
    if (m_map) {
        m_map->Erased(block, cells);
        return true;
    }
    const size_t bytes = size_t(PagesPerBlock()) * kRawPageSize;
    if (!AllZero(cells, bytes)) std::memset(cells, 0, bytes);
    return true;
}

bool NandChip::MarkBad(uint32_t block) {
    Program();
    // A block that fails to program still takes its mark; only this fault stops it.
    if (m_faults[block] & kFaultMarkBadFails) return true;
    Held held;
    if (!Prepare(block, held)) return false;
    // Block status (spare byte 5) and data status (spare byte 4) both cleared.
    uint8_t* spare = Cells(block * PagesPerBlock()) + kPageDataSize;
    spare[4] = 0xFF;
    spare[5] = 0xFF;
    Stored(block, held);
    return true;
}

}  // namespace emulator
