// SCSI commands to the machine's devices: one request and its result, the
// backends that carry it (an emulated controller, a host SCSI generic
// device), and the machine's devices as kernel32 and the ASPI module see them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace winport {
class PlugState;
}

namespace winport::scsi {

enum class Direction : uint8_t { None, In, Out };

inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;
inline constexpr size_t kMaxCdb = 16;
inline constexpr size_t kSenseSize = 18;

struct Request {
    const uint8_t* cdb = nullptr;
    size_t cdbLength = 0;
    Direction direction = Direction::None;
    uint8_t* data = nullptr;  // length bytes: read for Out, written (at most length) for In
    uint32_t length = 0;
    uint32_t timeoutSeconds = 0;
};

enum class Outcome : uint8_t {
    Done,      // the target answered: status holds its SCSI status
    NoDevice,  // nothing there any more (unplugged, or the host lost it)
    Busy,      // another process holds the device (an emulated one while it is rewritten)
    Timeout,   // the target did not answer in time
    Failed,    // the host or its driver failed the request
};

struct Result {
    Outcome outcome = Outcome::Done;
    uint8_t status = kStatusGood;
    uint8_t hostStatus = 0;
    uint32_t transferred = 0;
    uint8_t senseLength = 0;  // sense bytes valid after CHECK CONDITION
    uint8_t sense[kSenseSize] = {};
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual Result Execute(uint8_t lun, const Request& request) = 0;
    // The device's plug-in count when the backend was opened.
    virtual void PluggedIn(uint32_t /*plugCount*/) {}
    // A count that moves whenever the stored contents may have changed: a
    // write, a card change, a power cycle (for emulated devices, in the image,
    // so every process sees it).
    virtual uint32_t ContentChanges() { return m_changes; }
    virtual void NoteContentChange() { ++m_changes; }
    // A command of the device's own set that the backend knows changes
    // nothing stored; a host device's vendor commands are never taken as such.
    virtual bool OnlyReads(const Request& /*request*/) const { return false; }

private:
    uint32_t m_changes = 0;  // a host device: what this process saw
};

// The emulated controller of an image file, opened for I/O now; null with
// error and why (Busy: another process is rewriting it; NoDevice: the image is gone;
// Failed: it cannot be read) otherwise.
std::unique_ptr<Backend> OpenEmulated(const std::string& imagePath, std::string& error,
                                      Outcome& why);
// A host SCSI generic device (/dev/sgN), opened on its first command.
std::unique_ptr<Backend> OpenGeneric(const std::string& devicePath);

// A device of the machine. Commands are carried one at a time.
class Device {
public:
    enum class Kind : uint8_t { Emulated, Generic };
    Device(std::string name, Kind kind, std::string path, std::shared_ptr<PlugState> plug);
    ~Device();

    const std::string& Name() const { return m_name; }
    Kind GetKind() const { return m_kind; }
    const std::string& Path() const { return m_path; }  // image, or /dev/sgN
    bool Plugged() const;  // emulated: its plug; host: its device node exists
    Result Execute(uint8_t lun, const Request& request);
    // Moves whenever the contents of the device's units may have changed
    // since: a write or format command, a unit attention, a replug, a card
    // change or a power cycle. 0 while the device cannot be reached.
    uint64_t ContentStamp();

    // Where ASPI finds it.
    uint8_t adapter = 0, target = 0, lun = 0;  // lun: Generic devices are one unit each

private:
    // Opens the backend when there is none (after a replug, afresh); the
    // caller holds m_mutex.
    Outcome Attach();
    const std::string m_name;
    const Kind m_kind;
    const std::string m_path;
    const std::shared_ptr<PlugState> m_plug;
    std::mutex m_mutex;
    std::unique_ptr<Backend> m_backend;
    uint32_t m_generation = 0;
};

// The devices of the current machine, made on first use and again after the
// process switches machines: emulated devices in profile order on targets 0
// to 7 of host adapter 0, then of adapter 1, ...; host devices by their own
// host and target numbers after those.
struct DeviceSet {
    std::vector<std::shared_ptr<Device>> devices;
    int adapterCount = 0;
};
std::shared_ptr<const DeviceSet> MachineDevices();

// The device of a drive letter and the unit it names; null when the letter
// is not a device.
std::shared_ptr<Device> DeviceOfDrive(char letter, uint8_t& lun);

// Inserts or ejects the card of a slot (cf, sm, mmc) of an emulated device,
// live: the firmware sees it at the unit's next command.
bool SetCard(const std::string& imagePath, const std::string& slot, bool insert,
             std::string& error);

}  // namespace winport::scsi
