// A card's sectors come from anyone: any bytes either mount as a volume whose
// folders and files can all be walked and read, or are refused with an error.
#include <cstdint>
#include <cstring>
#include <vector>

#include <winerror.h>

#include "winport/fatfs.h"

namespace {

using namespace winport::fatfs;

class Bytes : public SectorDevice {
public:
    Bytes(const uint8_t* data, size_t size) : m_bytes(data, data + size) {
        m_bytes.resize((size + kSectorSize - 1) / kSectorSize * kSectorSize);
    }
    DWORD Read(uint32_t lba, uint32_t count, uint8_t* out) override {
        if (uint64_t(lba) + count > m_bytes.size() / kSectorSize) return ERROR_SECTOR_NOT_FOUND;
        std::memcpy(out, m_bytes.data() + size_t(lba) * kSectorSize, size_t(count) * kSectorSize);
        return 0;
    }
    DWORD Write(uint32_t, uint32_t, const uint8_t*) override { return ERROR_WRITE_PROTECT; }
    DWORD Capacity(uint32_t& sectors) override {
        sectors = uint32_t(m_bytes.size() / kSectorSize);
        return sectors ? 0 : ERROR_NOT_READY;
    }

private:
    std::vector<uint8_t> m_bytes;
};

// Every entry of a folder, each file read whole, each subfolder walked, to a
// bounded depth (a damaged volume may hold a folder inside itself).
void Walk(Volume& volume, uint16_t dir, std::vector<std::string>& path, int depth) {
    std::vector<Entry> entries;
    if (volume.List(dir, entries) != 0 || depth > 8) return;
    for (const Entry& e : entries) {
        if (e.shortName == "." || e.shortName == ".." || (e.attributes & 0x08)) continue;
        path.push_back(e.name);
        Entry found;
        if (volume.Lookup(path, found) == 0 && found.IsDirectory()) {
            Walk(volume, found.cluster, path, depth + 1);
        } else if (volume.Lookup(path, found) == 0) {
            std::vector<uint8_t> data(std::min<uint32_t>(found.size, 1u << 20));
            uint32_t done = 0;
            volume.ReadData(found, 0, uint32_t(data.size()), data.data(), done);
            if (done > data.size()) __builtin_trap();
        }
        path.pop_back();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DWORD error = 0;
    auto volume = Volume::Mount(std::make_shared<Bytes>(data, size), error);
    if (!volume) {
        if (error == 0) __builtin_trap();
        return 0;
    }
    if (volume->FreeClusters() > volume->TotalClusters()) __builtin_trap();
    std::vector<std::string> path;
    Walk(*volume, 0, path, 0);
    return 0;
}
