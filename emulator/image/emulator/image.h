// The image file of one emulated device: a fixed header (geometry, units,
// switches, faults, state) followed by the flash banks, the per-block fault
// bytes and the card slots, all mapped shared so that the firmware sees the
// switches that flashdev flips while it runs.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "emulator/device_facts.h"
#include "emulator/nand.h"

namespace emulator {

inline constexpr char kImageMagic[8] = {'F', 'L', 'S', 'H', 'E', 'M', 'U', '1'};
inline constexpr uint32_t kImageVersion = 1;
inline constexpr uint32_t kImageHeaderSize = 4096;
inline constexpr int kMaxUnits = 4;
inline constexpr uint8_t kMaxReportedBanks = 255;
// The USB ids of the controller as its identity block ships them.
inline constexpr uint16_t kDefaultUsbVendor = 0x0F7A, kDefaultUsbProduct = 0x6620;
// The product text the device's USB descriptor carries unless told otherwise.
inline constexpr char kDefaultUsbDescription[] = "USB Mass Storage Controller";
inline constexpr size_t kUsbSerialSize = 32, kUsbDescriptionSize = 64;  // with the NUL

enum class UnitKind : uint8_t { Disk = 0, CompactFlash = 1, SmartMedia = 2, Mmc = 3, Unknown = 4 };
// Card slots, and the sector store behind a second disk unit.
enum class SlotId : uint8_t { CompactFlash = 0, SmartMedia = 1, Mmc = 2, SecondDisk = 3 };
inline constexpr int kSlotCount = 4;

// The two letters a unit of this kind reports at INQUIRY bytes 38-39.
const char* UnitKindCode(UnitKind kind);

struct SlotRecord {
    uint32_t fitted;        // the slot has a card region in the image
    uint32_t present;       // switch: a card is inserted
    uint32_t generation;    // bumped on every insert or eject
    uint32_t writeProtect;  // switch (the CompactFlash one is the slot's)
    uint32_t sectors;       // CF/MMC: card size in sectors
    uint32_t deviceCode;    // SmartMedia: the card's chip
    uint64_t dataOffset;
    uint64_t dataSize;
    uint64_t faultOffset;  // SmartMedia: one fault byte per block
    uint64_t faultSize;
};
static_assert(sizeof(SlotRecord) == 56);

// The firmware's RAM that every process running the device shares: it lives
// in the header, read and written only under the command lock.
struct FirmwareUnit {
    uint8_t attention;                      // a unit attention is pending
    uint8_t attentionAsc;                   // and its additional sense code
    uint8_t stopped;                        // STOP UNIT: not ready until the next power-up
    uint8_t senseKey, senseAsc, senseAscq;  // what REQUEST SENSE answers
    uint8_t selectedBank;
    uint8_t reserved;
    uint32_t seenCardGeneration;
};
static_assert(sizeof(FirmwareUnit) == 12);

struct FirmwareState {
    uint32_t poweredUp;            // 0: the next command powers the firmware up first
    uint32_t seenPowerGeneration;  // the power-up it last went through
    // Bumped when the tables of the disk (CIS, vendor page, sector map) or of
    // the SmartMedia card change, so another process reloads its copy.
    uint32_t diskTables;
    uint32_t cardTables;
    uint8_t mediaMode;
    uint8_t reserved[3];
    uint32_t plugSeen;  // the host's plug-in that the firmware last powered up for
    FirmwareUnit units[kMaxUnits];
    pthread_mutex_t commandLock;  // held for the length of one command
};

inline constexpr uint32_t kUnplugged = 0xFFFFFFFF;

struct ImageHeader {
    char magic[8];
    uint32_t version;
    uint32_t headerSize;
    uint64_t fileSize;

    uint8_t bankCount;      // banks stored, 1 to 8
    uint8_t reportedBanks;  // what the controller answers; may deliberately differ
    uint8_t unitCount;      // 1 to 4
    uint8_t timing;         // TimingMode
    uint8_t deviceCodes[kMaxBanks];
    uint8_t unitKinds[kMaxUnits];
    char signature[2];        // "Z7" or "JX"
    uint8_t controllerInfo0;  // ReadControllerInfo byte 0
    uint8_t unitsAlike;       // every logical unit answers as unit 0
    uint32_t seed;
    uint64_t bankOffset[kMaxBanks];
    uint64_t faultOffset;  // one fault byte per block, banks in order
    uint64_t faultSize;

    // Switches and state, changed while the firmware runs (accessed atomically).
    uint32_t powerOn;
    uint32_t powerGeneration;  // bumped on every power-on: the firmware resets
    uint32_t diskWriteProtect;
    // Switch: 0 off; N: the device goes away before its N-th command from
    // now; kUnplugged: it has (every unit fails) until the next power-on.
    uint32_t unplugCountdown;
    SlotRecord slots[kSlotCount];
    FirmwareState firmware;
    // Bumped after every command that may change what a unit stores, so that
    // every process that caches a unit's file system sees the change.
    uint32_t contentChanges;
    // The USB ids the device enumerates with; 0 in an image made before them.
    uint16_t usbVendor, usbProduct;
    // The USB serial number and product text; empty in an image made before them.
    char usbSerial[kUsbSerialSize];
    char usbDescription[kUsbDescriptionSize];
    // Bumped when a block of a bank (then of the SmartMedia card) begins or
    // stops holding data, so every process that keeps which blocks do reads
    // the file's holes again; zero in an image made before them.
    uint32_t blockChanges[kMaxBanks + 1];
};
static_assert(sizeof(ImageHeader) <= kImageHeaderSize);

// What a new image holds, before any content is written.
struct ImageLayout {
    uint8_t bankCount = 1;
    uint8_t reportedBanks = 1;
    uint8_t deviceCodes[kMaxBanks] = {0x75};
    uint8_t unitCount = 1;
    UnitKind unitKinds[kMaxUnits] = {UnitKind::Disk};
    char signature[2] = {'Z', '7'};
    uint8_t controllerInfo0 = kControllerInfoId;
    bool unitsAlike = false;
    TimingMode timing = TimingMode::Off;
    uint32_t seed = 1;
    uint32_t cfSectors = 0;          // 0: no CompactFlash slot
    uint32_t secondDiskSectors = 0;  // size of a second disk unit, when the units have two
    uint32_t mmcSectors = 0;         // 0: no MMC slot
    uint8_t smDeviceCode = 0;        // 0: no SmartMedia slot
    uint16_t usbVendor = kDefaultUsbVendor, usbProduct = kDefaultUsbProduct;
    std::string usbSerial;       // empty: made from the seed
    std::string usbDescription;  // empty: kDefaultUsbDescription
};

// The USB ids of a device; an image made before they were kept has the defaults.
inline uint16_t UsbVendorOf(const ImageHeader& h) {
    return h.usbVendor ? h.usbVendor : kDefaultUsbVendor;
}
inline uint16_t UsbProductOf(const ImageHeader& h) {
    return h.usbProduct ? h.usbProduct : kDefaultUsbProduct;
}

// The serial number of a device: its own, or one made from its seed (also for
// an image made before serials were kept), so it is the same on every read.
std::string UsbSerialOf(const ImageHeader& h);
std::string UsbDescriptionOf(const ImageHeader& h);
// A serial a USB device may report and a host may put in a device path:
// 1 to 31 characters, letters, digits, '-', '_' and '.'.
bool IsValidUsbSerial(const std::string& serial);
// A product text: 1 to 63 printable ASCII characters.
bool IsValidUsbDescription(const std::string& text);

// Checks a header against the file it came from. Every field the firmware or
// flashdev trusts is checked, so a corrupt or truncated image is refused.
bool ValidateHeader(const uint8_t* bytes, size_t size, uint64_t fileLength, std::string& error);

class Image {
public:
    enum class Access {
        ReadOnly,   // look only
        Switches,   // flip switches and fault bytes of a device that may be running
        Device,     // run the firmware: several processes may, one command at a time
        Private,    // run the firmware on a private copy: nothing reaches the file
        Exclusive,  // rewrite the device: refused while another process runs or holds it
    };

    // Makes a blank device (every bank erased, cards blank) in a new file beside
    // path; content is written afterwards and Publish puts the file at path,
    // replacing an existing one only when overwrite. An image never published
    // is removed when it is closed, and the old one is left as it was.
    static std::unique_ptr<Image> Create(const std::string& path, const ImageLayout& layout,
                                         bool overwrite, std::string& error);
    bool Publish(std::string& error);
    // Why an open failed, for callers that answer with an error code of their own.
    enum class Failure { None, Missing, Busy, Corrupt, System };
    static std::unique_ptr<Image> Open(const std::string& path, Access access, std::string& error,
                                       Failure* failure = nullptr);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    const ImageHeader& Header() const { return *reinterpret_cast<const ImageHeader*>(m_base); }
    bool Writable() const { return m_access != Access::ReadOnly; }
    // The shared firmware state; only under the command lock.
    FirmwareState& Firmware() const { return MutableHeader().firmware; }

    // Held while one command runs: the processes that run the device, and the
    // threads of each, take turns.
    class CommandLock {
    public:
        explicit CommandLock(const Image& image);
        ~CommandLock();
        CommandLock(const CommandLock&) = delete;
        CommandLock& operator=(const CommandLock&) = delete;

    private:
        pthread_mutex_t* m_lock;
    };

    NandChip Bank(int bank, Timing* timing) const;
    NandChip SmartMediaCard(Timing* timing) const;  // invalid chip when there is no slot
    uint8_t* CardData(SlotId slot) const;
    // Takes the file's space for bytes about to be stored through the mapping:
    // false when the file system has none (a store would end in SIGBUS).
    bool Reserve(uint64_t offset, uint64_t size) const;
    // Copies stored bytes out without a fault where the file system has no room.
    void ReadStored(uint64_t offset, uint8_t* out, uint64_t size) const;

    // Switches are read and written atomically: another process may change them.
    static uint32_t Load(const uint32_t& field) {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field)).load();
    }
    void Store(const uint32_t& field, uint32_t value) const {
        std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field)).store(value);
    }
    void Bump(const uint32_t& field) const {
        std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field)).fetch_add(1);
    }
    // The timing switch, like the others, may change while the firmware runs.
    TimingMode TimingSwitch() const {
        const uint8_t mode =
            std::atomic_ref<uint8_t>(const_cast<uint8_t&>(Header().timing)).load();
        return mode <= uint8_t(TimingMode::Usb20) ? TimingMode(mode) : TimingMode::Off;
    }
    void SetTiming(TimingMode mode) const {
        std::atomic_ref<uint8_t>(MutableHeader().timing).store(uint8_t(mode));
    }

    // The switches a person flips on the device; safe while the firmware runs.
    // False when the device has no such slot or switch.
    bool SetCardPresent(SlotId slot, bool present) const;
    bool SetWriteProtect(UnitKind unit, bool on) const;
    // Off: the disk stops answering. On after off, or a cycle: the firmware powers up again.
    void SetPower(bool on) const;
    void CyclePower() const { Bump(Header().powerGeneration); }

    // Gives the room of erased blocks back to the file system and writes the
    // mapping out.
    void Sync() const;

private:
    Image() = default;
    ImageHeader& MutableHeader() const { return *reinterpret_cast<ImageHeader*>(m_base); }
    bool StoresIntoFile() const {
        return m_access != Access::ReadOnly && m_access != Access::Private;
    }
    bool Map(std::string& error);
    void StartFirmware() const;
    // What the file holds of a bank's or the card's cells, read at first use.
    std::shared_ptr<BlockMap> MapOf(int region, uint64_t offset, const DeviceRow& row) const;

    int m_fd = -1;
    Access m_access = Access::ReadOnly;
    std::string m_path;
    std::string m_tempPath;  // a created image not yet published
    bool m_overwrite = false;
    bool m_holesTakeRoom = false;  // tmpfs: a read of a hole through the mapping takes a page
    uint8_t* m_base = nullptr;
    uint64_t m_size = 0;
    mutable std::shared_ptr<BlockMap> m_maps[kMaxBanks + 1];  // the banks, then the card
};

}  // namespace emulator
