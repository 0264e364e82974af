#include "emulator/translation.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "emulator/spare.h"

namespace emulator {

void BlockTranslation::Build(std::vector<TranslationZone> zones, uint64_t sectorCount) {
    m_zones.clear();
    m_sectorCount = sectorCount;
    std::sort(zones.begin(), zones.end(), [](const TranslationZone& a, const TranslationZone& b) {
        return a.firstSector < b.firstSector;
    });
    for (const TranslationZone& shape : zones) {
        if (shape.logicalBlocks == 0) continue;
        Zone z;
        z.shape = shape;
        z.sectorsPerBlock = shape.chip->PagesPerBlock() / shape.pagesPerSector;
        z.map.assign(shape.logicalBlocks, kNone);
        NandChip& chip = *shape.chip;
        const uint32_t end = std::min(shape.firstBlock + shape.blockCount, chip.Blocks());
        uint32_t withData = chip.NextBlockWithData(shape.firstBlock);
        for (uint32_t block = std::max(shape.firstBlock, shape.excludeBelow); block < end;
             ++block) {
            if (int64_t(block) == shape.excludeBlock) continue;
            if (block > withData) withData = chip.NextBlockWithData(block);
            if (block < withData) {
                z.free.push_back(block);  // a hole of the image: erased
                continue;
            }
            std::array<uint8_t, kPageSpareSize> spare;
            chip.ReadSpare(block * chip.PagesPerBlock(), spare.data(), spare.size());
            if (!SpareShowsGood(spare.data())) continue;
            const auto lba = DecodeBlockAddress(spare.data());
            if (lba && *lba < shape.logicalBlocks && z.map[*lba] == kNone)
                z.map[*lba] = block;
            else
                z.free.push_back(block);  // erased, or stale: erased again before use
        }
        m_zones.push_back(std::move(z));
    }
}

const BlockTranslation::Zone* BlockTranslation::FindZone(uint64_t lba) const {
    auto it = std::upper_bound(m_zones.begin(), m_zones.end(), lba,
                               [](uint64_t v, const Zone& z) { return v < z.shape.firstSector; });
    if (it == m_zones.begin()) return nullptr;
    --it;
    const uint64_t end =
        it->shape.firstSector + uint64_t(it->shape.logicalBlocks) * it->sectorsPerBlock;
    return lba < end ? &*it : nullptr;
}

void BlockTranslation::ReadSector(const Zone& z, uint32_t block, uint32_t sector,
                                  uint8_t* out) const {
    NandChip& chip = *z.shape.chip;
    const uint32_t page = block * chip.PagesPerBlock() + sector * z.shape.pagesPerSector;
    if (z.shape.pagesPerSector == 1) {
        chip.ReadData(page, out);
        return;
    }
    std::array<uint8_t, kPageDataSize> data;
    const size_t part = kSectorSize / z.shape.pagesPerSector;
    for (uint32_t i = 0; i < z.shape.pagesPerSector; ++i) {
        chip.ReadData(page + i, data.data());
        std::memcpy(out + i * part, data.data(), part);
    }
}

BlockTranslation::Status BlockTranslation::Read(uint64_t lba, uint32_t count, uint8_t* out) const {
    if (lba > m_sectorCount || count > m_sectorCount - lba) return Status::OutOfRange;
    for (uint32_t i = 0; i < count; ++i, ++lba, out += kSectorSize) {
        const Zone* z = FindZone(lba);
        if (!z) {
            std::memset(out, 0xFF, kSectorSize);
            continue;
        }
        const uint64_t offset = lba - z->shape.firstSector;
        const uint32_t block = z->map[offset / z->sectorsPerBlock];
        if (block == kNone)
            std::memset(out, 0xFF, kSectorSize);
        else
            ReadSector(*z, block, uint32_t(offset % z->sectorsPerBlock), out);
    }
    return Status::Ok;
}

// Erased pages, or a first page that holds only the block address.
bool BlockTranslation::SectorPagesBlank(const Zone& z, uint32_t block, uint32_t lb,
                                        uint32_t sector) const {
    NandChip& chip = *z.shape.chip;
    const uint32_t page = block * chip.PagesPerBlock() + sector * z.shape.pagesPerSector;
    std::array<uint8_t, kRawPageSize> blank;
    std::memset(blank.data(), 0xFF, kPageDataSize);
    FillDataSpare(blank.data() + kPageDataSize, lb);
    for (uint32_t i = 0; i < z.shape.pagesPerSector; ++i) {
        if (chip.IsPageErased(page + i)) continue;
        std::array<uint8_t, kRawPageSize> raw;
        chip.ReadPage(page + i, raw.data());
        if (raw != blank) return false;
    }
    return true;
}

bool BlockTranslation::SectorHasData(const Zone& z, uint32_t block, uint32_t sector) const {
    NandChip& chip = *z.shape.chip;
    const uint32_t page = block * chip.PagesPerBlock() + sector * z.shape.pagesPerSector;
    for (uint32_t i = 0; i < z.shape.pagesPerSector; ++i)
        if (!chip.IsPageErased(page + i)) return true;
    return false;
}

bool BlockTranslation::ProgramSector(Zone& z, uint32_t block, uint32_t lb, uint32_t sector,
                                     const uint8_t* in) {
    NandChip& chip = *z.shape.chip;
    const uint32_t page = block * chip.PagesPerBlock() + sector * z.shape.pagesPerSector;
    const size_t part = kSectorSize / z.shape.pagesPerSector;
    std::array<uint8_t, kRawPageSize> raw;
    std::memset(raw.data(), 0xFF, kPageDataSize);
    FillDataSpare(raw.data() + kPageDataSize, lb);
    for (uint32_t i = 0; i < z.shape.pagesPerSector; ++i) {
        std::memcpy(raw.data(), in + i * part, part);
        if (!chip.ProgramPage(page + i, raw.data())) return false;
    }
    return true;
}

uint32_t BlockTranslation::TakeFreeBlock(Zone& z) {
    while (!z.free.empty()) {
        const size_t index = z.cursor++ % z.free.size();
        const uint32_t block = z.free[index];
        z.free[index] = z.free.back();
        z.free.pop_back();
        if (z.shape.chip->EraseBlock(block)) return block;
        z.shape.chip->MarkBad(block);
    }
    return kNone;
}

BlockTranslation::Status BlockTranslation::WriteInBlock(Zone& z, uint32_t lb, uint32_t first,
                                                        uint32_t count, const uint8_t* in) {
    NandChip& chip = *z.shape.chip;
    const uint32_t old = z.map[lb];

    // Sectors never written since the block was taken can be programmed where they are.
    if (old != kNone) {
        bool blank = true;
        for (uint32_t s = first; s < first + count && blank; ++s)
            blank = SectorPagesBlank(z, old, lb, s);
        if (blank) {
            bool ok = true;
            for (uint32_t s = 0; s < count && ok; ++s)
                ok = ProgramSector(z, old, lb, first + s, in + size_t(s) * kSectorSize);
            if (ok) return Status::Ok;
        }
    }

    std::array<uint8_t, kSectorSize> copy;
    for (;;) {
        const uint32_t fresh = TakeFreeBlock(z);
        if (fresh == kNone) return Status::MediumError;
        bool ok = true;
        bool firstPageWritten = false;
        for (uint32_t s = 0; s < z.sectorsPerBlock && ok; ++s) {
            const uint8_t* source = nullptr;
            if (s >= first && s < first + count) {
                source = in + size_t(s - first) * kSectorSize;
            } else if (old != kNone && SectorHasData(z, old, s)) {
                ReadSector(z, old, s, copy.data());
                source = copy.data();
            }
            if (!source) continue;
            ok = ProgramSector(z, fresh, lb, s, source);
            firstPageWritten |= s == 0;
        }
        if (ok && !firstPageWritten) {
            // The map is rebuilt from the first page: it always names the block.
            std::array<uint8_t, kPageSpareSize> spare;
            FillDataSpare(spare.data(), lb);
            ok = chip.ProgramSpare(fresh * chip.PagesPerBlock(), 0, spare.data(), spare.size());
        }
        if (!ok) {
            chip.MarkBad(fresh);
            continue;
        }
        z.map[lb] = fresh;
        if (old != kNone) {
            if (chip.EraseBlock(old))
                z.free.push_back(old);
            else
                chip.MarkBad(old);
        }
        return Status::Ok;
    }
}

BlockTranslation::Status BlockTranslation::Write(uint64_t lba, uint32_t count, const uint8_t* in) {
    if (lba > m_sectorCount || count > m_sectorCount - lba) return Status::OutOfRange;
    while (count > 0) {
        const Zone* found = FindZone(lba);
        if (!found) return Status::MediumError;  // the table promised sectors no zone holds
        Zone& z = const_cast<Zone&>(*found);
        const uint64_t offset = lba - z.shape.firstSector;
        const uint32_t lb = uint32_t(offset / z.sectorsPerBlock);
        const uint32_t first = uint32_t(offset % z.sectorsPerBlock);
        const uint32_t n = std::min(count, z.sectorsPerBlock - first);
        if (Status s = WriteInBlock(z, lb, first, n, in); s != Status::Ok) return s;
        lba += n;
        count -= n;
        in += size_t(n) * kSectorSize;
    }
    return Status::Ok;
}

uint32_t BlockTranslation::MappedBlocks() const {
    uint32_t n = 0;
    for (const Zone& z : m_zones)
        n += uint32_t(
            std::count_if(z.map.begin(), z.map.end(), [](uint32_t b) { return b != kNone; }));
    return n;
}

uint32_t BlockTranslation::FreeBlocks() const {
    uint32_t n = 0;
    for (const Zone& z : m_zones) n += uint32_t(z.free.size());
    return n;
}

}  // namespace emulator
