// Drive letters of units: the unit's sectors through READ(10)/WRITE(10) on
// the backend the pass-through uses, and the volume mounted again whenever
// the unit's change count moved past what this file system wrote itself.
#include <cstring>
#include <map>

#include <winbase.h>

#include "winport/fatfs.h"
#include "winport/hooks.h"
#include "winport/machine.h"
#include "winport/scsi.h"

namespace winport::fatfs {

namespace {

constexpr uint8_t kRead10 = 0x28, kWrite10 = 0x2A, kReadCapacity10 = 0x25;
constexpr int kAttentionRetries = 4;

class UnitSectors : public SectorDevice {
public:
    UnitSectors(std::shared_ptr<scsi::Device> device, uint8_t lun)
        : m_device(std::move(device)), m_lun(lun) {}

    DWORD Read(uint32_t lba, uint32_t count, uint8_t* out) override {
        return Transfer(kRead10, lba, count, out, scsi::Direction::In);
    }
    DWORD Write(uint32_t lba, uint32_t count, const uint8_t* in) override {
        const DWORD e =
            Transfer(kWrite10, lba, count, const_cast<uint8_t*>(in), scsi::Direction::Out);
        // Our own write moved the count: it is no change to the volume we hold.
        if (!e) known = m_device->ContentStamp();
        return e;
    }
    DWORD Capacity(uint32_t& sectors) override {
        uint8_t cdb[10] = {kReadCapacity10};
        uint8_t data[8] = {};
        const DWORD e = Run(cdb, data, sizeof data, scsi::Direction::In);
        if (e) return e;
        const uint32_t last =
            (uint32_t(data[0]) << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
        const uint32_t block =
            (uint32_t(data[4]) << 24) | (data[5] << 16) | (data[6] << 8) | data[7];
        if (block != kSectorSize) return ERROR_UNRECOGNIZED_VOLUME;
        sectors = last + 1;
        return 0;
    }

    const std::shared_ptr<scsi::Device>& Unit() const { return m_device; }
    uint8_t Lun() const { return m_lun; }
    uint64_t known = 0;  // the change count as our own writes left it

private:
    DWORD Transfer(uint8_t opcode, uint32_t lba, uint32_t count, uint8_t* data,
                   scsi::Direction dir) {
        const uint8_t cdb[10] = {
            opcode,       0, uint8_t(lba >> 24),  uint8_t(lba >> 16), uint8_t(lba >> 8),
            uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count),     0};
        return Run(cdb, data, count * kSectorSize, dir);
    }

    DWORD Run(const uint8_t* cdb, uint8_t* data, uint32_t length, scsi::Direction dir) {
        scsi::Request request;
        request.cdb = cdb;
        request.cdbLength = 10;
        request.direction = dir;
        request.data = data;
        request.length = length;
        request.timeoutSeconds = 30;
        for (int attempt = 0;; ++attempt) {
            const scsi::Result r = m_device->Execute(m_lun, request);
            switch (r.outcome) {
                case scsi::Outcome::Done:
                    break;
                case scsi::Outcome::NoDevice:
                    return ERROR_NOT_READY;
                case scsi::Outcome::Busy:
                    return ERROR_BUSY;
                case scsi::Outcome::Timeout:
                    return ERROR_SEM_TIMEOUT;
                case scsi::Outcome::Failed:
                    return ERROR_GEN_FAILURE;
            }
            if (r.status == scsi::kStatusGood)
                return r.transferred == length ? 0 : ERROR_GEN_FAILURE;
            if (r.status != scsi::kStatusCheckCondition || r.senseLength < 3)
                return ERROR_GEN_FAILURE;
            switch (r.sense[2] & 0x0F) {
                case 0x02:  // NOT READY
                    return ERROR_NOT_READY;
                case 0x06:  // UNIT ATTENTION: the medium changed; the command may be sent again
                    if (attempt < kAttentionRetries) continue;
                    return ERROR_NOT_READY;
                case 0x07:  // DATA PROTECT
                    return ERROR_WRITE_PROTECT;
                case 0x03:  // MEDIUM ERROR
                    return dir == scsi::Direction::Out ? ERROR_WRITE_FAULT : ERROR_CRC;
                case 0x05:  // ILLEGAL REQUEST: past the end, most likely
                    return ERROR_SECTOR_NOT_FOUND;
                default:
                    return ERROR_GEN_FAILURE;
            }
        }
    }

    const std::shared_ptr<scsi::Device> m_device;
    const uint8_t m_lun;
};

struct Mounted {
    std::shared_ptr<UnitSectors> sectors;
    std::shared_ptr<Volume> volume;
};

std::mutex g_mutex;
std::map<char, Mounted> g_mounted;

void ForgetVolumes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_mounted.clear();
}

const bool g_hookRegistered = (RegisterMachineResetHook(&ForgetVolumes), true);

}  // namespace

bool IsUnitDrive(char letter) {
    const DriveMapping* drive = Machine::Current().Drive(letter);
    return drive && drive->kind != DriveKind::Folder;
}

std::shared_ptr<Volume> VolumeOfDrive(char letter, DWORD& error) {
    uint8_t lun = 0;
    std::shared_ptr<scsi::Device> device = scsi::DeviceOfDrive(letter, lun);
    // An unplugged device takes its letter with it.
    if (!device || !device->Plugged()) {
        error = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    Mounted& m = g_mounted[letter];
    if (m.volume && m.sectors->Unit() == device && m.sectors->Lun() == lun) {
        std::lock_guard<std::recursive_mutex> volumeLock(m.volume->mutex);
        if (device->ContentStamp() == m.sectors->known) {
            error = 0;
            return m.volume;
        }
    }
    // Changed, or never read: nothing cached may reach the unit again.
    m.volume.reset();
    m.sectors = std::make_shared<UnitSectors>(device, lun);
    m.sectors->known = device->ContentStamp();
    m.volume = Volume::Mount(m.sectors, error);
    // The mount's own reads may have met a unit attention.
    m.sectors->known = device->ContentStamp();
    return m.volume;
}

}  // namespace winport::fatfs
