// The firmware of the USB mass-storage controller: it takes SCSI command
// blocks for one of its logical units and answers status, data and sense, as
// the device at the far end of a USB cable would. One Controller owns its
// image file for I/O; a second opener is told the device is busy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/cis.h"
#include "emulator/image.h"
#include "emulator/scsi.h"
#include "emulator/timing.h"
#include "emulator/translation.h"

namespace emulator {

enum class DataDirection : uint8_t { None, In, Out };

struct CommandResult {
    uint8_t status = kStatusGood;
    size_t transferred = 0;                   // bytes moved into or out of the buffer
    std::array<uint8_t, kSenseSize> sense{};  // fixed format, when status is CHECK CONDITION

    bool Good() const { return status == kStatusGood; }
    uint8_t SenseKey() const { return sense[2] & 0x0F; }
    uint8_t Asc() const { return sense[12]; }
};

class Controller {
public:
    // Opens the image for I/O and powers the device up.
    static std::unique_ptr<Controller> Open(const std::string& imagePath, std::string& error,
                                            Image::Failure* failure = nullptr);
    explicit Controller(std::unique_ptr<Image> image);

    // Runs one command. cdb may be 6 to 16 bytes; data holds length bytes, read
    // for Out and written (at most length bytes) for In.
    CommandResult Execute(uint8_t lun, const uint8_t* cdb, size_t cdbLength, DataDirection dir,
                          uint8_t* data, size_t length);

    int UnitCount() const { return m_image->Header().unitCount; }
    UnitKind KindOf(uint8_t lun) const;
    // As if the device was unplugged and plugged in again.
    void PowerCycle();

    const Image& GetImage() const { return *m_image; }

private:
    struct Sense {
        uint8_t key = sense::kNoSense, asc = 0, ascq = 0;
    };
    struct Unit {
        bool attention = true;
        uint8_t attentionAsc = sense::kPowerOnReset;
        bool stopped = false;
        Sense sense;
        uint32_t seenCardGeneration = 0;
        uint8_t selectedBank = 0;
        int slot = -1;  // SlotId of the card or sector store behind the unit
    };
    struct Call;  // one command in progress

    void PowerUpLocked();
    void LoadFlashTables();
    void RebuildCard();
    bool CardPresent(SlotId slot) const;
    bool WriteProtected(UnitKind kind) const;
    NandChip* ChipFor(Unit& unit, UnitKind kind);

    void Dispatch(Call& c);
    void Inquiry(Call& c);
    void RequestSense(Call& c);
    void ReadCapacity(Call& c);
    void ReadWrite(Call& c, bool write);
    void FlashCommand(Call& c);

    std::unique_ptr<Image> m_image;
    std::mutex m_mutex;
    Timing m_timing;
    std::vector<NandChip> m_banks;
    NandChip m_card;
    CisPage m_cis;
    RawPage m_vendor{};
    bool m_vendorValid = false;
    BlockTranslation m_disk;
    BlockTranslation m_smartMedia;
    bool m_cardDirty = true;
    std::array<Unit, kMaxUnits> m_units{};
    uint32_t m_seenPowerGeneration = 0;
    uint8_t m_mediaMode = 0;
};

}  // namespace emulator
