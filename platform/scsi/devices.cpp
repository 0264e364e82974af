// The machine's SCSI devices: emulated controllers of the profile and the
// host's generic devices that its drives name.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "winport/devices.h"
#include "winport/hooks.h"
#include "winport/hotplug.h"
#include "winport/machine.h"
#include "winport/scsi.h"
#include "winport/sg.h"

namespace winport::scsi {

namespace {

constexpr uint8_t kSenseUnitAttention = 0x06;

// Commands that leave every stored sector as it was; any other one (writes,
// formats, the vendor's flash commands unless the backend knows them) may
// change the medium.
bool IsReadOnlyCommand(const Request& request) {
    if (!request.cdb || request.cdbLength == 0) return true;
    switch (request.cdb[0]) {
        case 0x00:  // TEST UNIT READY
        case 0x03:  // REQUEST SENSE
        case 0x12:  // INQUIRY
        case 0x1A:  // MODE SENSE(6)
        case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
        case 0x23:  // READ FORMAT CAPACITIES
        case 0x25:  // READ CAPACITY(10)
        case 0x08:  // READ(6)
        case 0x28:  // READ(10)
        case 0x2F:  // VERIFY(10)
        case 0x5A:  // MODE SENSE(10)
            return true;
        default:
            return false;
    }
}

}  // namespace

Device::Device(std::string name, Kind kind, std::string path, std::shared_ptr<PlugState> plug)
    : m_name(std::move(name)), m_kind(kind), m_path(std::move(path)), m_plug(std::move(plug)) {
    if (m_plug) m_generation = m_plug->Generation();
}

Device::~Device() = default;

bool Device::Plugged() const {
    if (m_plug) return m_plug->Plugged();
    struct stat st;  // a host device is there while its node is
    return stat(m_path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

Outcome Device::Attach() {
    if (m_plug) {
        if (!m_plug->Plugged()) {
            // Let go of the image while the device is away, as the cable would.
            m_backend.reset();
            return Outcome::NoDevice;
        }
        // Unplugged and back since the last command: the firmware starts afresh.
        if (const uint32_t g = m_plug->Generation(); g != m_generation) {
            m_backend.reset();
            m_generation = g;
        }
    }
    if (!m_backend) {
        std::string error;
        Outcome why = Outcome::Failed;
        m_backend =
            m_kind == Kind::Emulated ? OpenEmulated(m_path, error, why) : OpenGeneric(m_path);
        if (!m_backend) return why;
        // Other processes may run the device too: one power-up for each plug-in.
        if (m_plug) m_backend->PluggedIn(m_generation);
    }
    return Outcome::Done;
}

Result Device::Execute(uint8_t unit, const Request& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const Outcome why = Attach(); why != Outcome::Done) {
        Result result;
        result.outcome = why;
        return result;
    }
    const Result result = m_backend->Execute(unit, request);
    const bool attention = result.outcome == Outcome::Done &&
                           result.status == kStatusCheckCondition && result.senseLength > 2 &&
                           (result.sense[2] & 0x0F) == kSenseUnitAttention;
    // A command that failed on the way may still have reached the medium.
    if (attention || result.outcome != Outcome::Done ||
        !(IsReadOnlyCommand(request) || m_backend->OnlyReads(request)))
        m_backend->NoteContentChange();
    return result;
}

uint64_t Device::ContentStamp() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Attach() != Outcome::Done) return 0;
    return (uint64_t(m_generation) << 32) | m_backend->ContentChanges();
}

namespace {

std::mutex g_setMutex;
std::shared_ptr<const DeviceSet> g_set;
uint32_t g_setHostGeneration = 0;  // of the host's letters g_set was made from
bool g_hookRegistered = false;

void ForgetDevices() {
    std::lock_guard<std::mutex> lock(g_setMutex);
    g_set.reset();
}

// The set of the machine's devices. Remade after the host's nodes changed,
// it keeps its emulated devices as they run; the host's are made afresh, as
// a node of the same name may now be another device (handles opened before
// keep the device they had).
std::shared_ptr<const DeviceSet> BuildSet(const Machine& machine,
                                          const std::shared_ptr<const DeviceSet>& previous) {
    auto set = std::make_shared<DeviceSet>();
    // Eight targets to an adapter, as a program scanning targets 0 to 7 expects.
    constexpr int kTargetsPerAdapter = 8;
    auto kept = [&](const std::string& image) -> std::shared_ptr<Device> {
        if (previous)
            for (const auto& d : previous->devices)
                if (d->GetKind() == Device::Kind::Emulated && d->Path() == image) return d;
        return nullptr;
    };
    int index = 0;
    for (const DeviceEntry& entry : machine.Devices()) {
        if (auto device = kept(entry.imagePath)) {
            ++index;
            set->devices.push_back(device);
            continue;
        }
        std::string error;
        auto plug = PlugState::Open(machine, entry, error);
        if (!plug) {
            fprintf(stderr, "winport: device %s: %s\n", entry.name.c_str(), error.c_str());
            continue;
        }
        auto device = std::make_shared<Device>(entry.name, Device::Kind::Emulated, entry.imagePath,
                                               std::move(plug));
        device->adapter = uint8_t(index / kTargetsPerAdapter);
        device->target = uint8_t(index % kTargetsPerAdapter);
        ++index;
        set->devices.push_back(device);
    }
    const int emulatedAdapters = (index + kTargetsPerAdapter - 1) / kTargetsPerAdapter;

    // Host devices keep their own numbers; their hosts follow the emulated adapters.
    std::map<int, int> adapterOfHost;
    for (const auto& [letter, drive] : machine.Drives()) {
        if (drive.kind != DriveKind::Generic) continue;
        bool known = false;
        for (const auto& d : set->devices) known |= d->Path() == drive.device;
        if (known) continue;
        auto device =
            std::make_shared<Device>(drive.device, Device::Kind::Generic, drive.device, nullptr);
        SgAddress address;
        if (QuerySgAddress(drive.device, HostSgSystem(), address)) {
            auto [it, fresh] = adapterOfHost.try_emplace(address.host, 0);
            if (fresh) it->second = emulatedAdapters + int(adapterOfHost.size()) - 1;
            device->adapter = uint8_t(it->second);
            device->target = uint8_t(address.target);
            device->lun = uint8_t(address.lun);
        } else {
            device->adapter = 0xFF;  // not reachable through ASPI
        }
        set->devices.push_back(device);
    }
    set->adapterCount = emulatedAdapters + int(adapterOfHost.size());
    return set;
}

}  // namespace

std::shared_ptr<const DeviceSet> MachineDevices() {
    std::lock_guard<std::mutex> lock(g_setMutex);
    if (!g_hookRegistered) {
        RegisterMachineResetHook(ForgetDevices);
        g_hookRegistered = true;
    }
    const Machine& machine = Machine::Current();
    if (!g_set) {
        g_setHostGeneration = machine.HostDrivesGeneration();
        g_set = BuildSet(machine, nullptr);
        StartHostDeviceMonitor();
    } else if (machine.HostScsi() && machine.HostDrivesGeneration() != g_setHostGeneration) {
        g_setHostGeneration = machine.HostDrivesGeneration();
        g_set = BuildSet(machine, g_set);
    }
    return g_set;
}

std::shared_ptr<Device> DeviceOfDrive(char letter, uint8_t& lun) {
    auto set = MachineDevices();
    const DriveMapping* drive = Machine::Current().Drive(letter);
    if (!drive || drive->kind == DriveKind::Folder) return nullptr;
    for (const auto& d : set->devices) {
        if (drive->kind == DriveKind::Unit && d->GetKind() == Device::Kind::Emulated &&
            EqualsNoCase(d->Name(), drive->device)) {
            lun = drive->unit;
            return d;
        }
        if (drive->kind == DriveKind::Generic && d->Path() == drive->device) {
            lun = 0;
            return d;
        }
    }
    return nullptr;
}

}  // namespace winport::scsi
