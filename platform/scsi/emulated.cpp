// The emulator backend: commands go straight to the controller's firmware.
#include <algorithm>
#include <cstring>

#include "emulator/controller.h"
#include "winport/scsi.h"

namespace winport::scsi {

namespace {

class EmulatedBackend : public Backend {
public:
    explicit EmulatedBackend(std::unique_ptr<emulator::Controller> controller)
        : m_controller(std::move(controller)) {}

    Result Execute(uint8_t lun, const Request& r) override {
        const emulator::DataDirection dir =
            r.direction == Direction::In    ? emulator::DataDirection::In
            : r.direction == Direction::Out ? emulator::DataDirection::Out
                                            : emulator::DataDirection::None;
        const emulator::CommandResult c =
            m_controller->Execute(lun, r.cdb, r.cdbLength, dir, r.data, r.data ? r.length : 0);
        Result result;
        if (m_controller->Unplugged()) {
            result.outcome = Outcome::NoDevice;
            return result;
        }
        result.status = c.status;
        result.transferred = uint32_t(std::min<size_t>(c.transferred, r.length));
        if (c.status == kStatusCheckCondition) {
            result.senseLength = uint8_t(std::min(sizeof result.sense, c.sense.size()));
            std::memcpy(result.sense, c.sense.data(), result.senseLength);
        }
        return result;
    }

    void PluggedIn(uint32_t plugCount) override { m_controller->PluggedIn(plugCount); }

    uint32_t ContentChanges() override {
        const emulator::Image& image = m_controller->GetImage();
        const emulator::ImageHeader& h = image.Header();
        uint32_t sum = emulator::Image::Load(h.contentChanges) +
                       emulator::Image::Load(h.powerGeneration) +
                       emulator::Image::Load(h.firmware.diskTables) +
                       emulator::Image::Load(h.firmware.cardTables);
        for (const emulator::SlotRecord& slot : h.slots)
            sum += emulator::Image::Load(slot.generation);
        return sum;
    }
    void NoteContentChange() override {
        const emulator::Image& image = m_controller->GetImage();
        image.Bump(image.Header().contentChanges);
    }
    // The firmware's reads of flash move no count: a bump is a write to the
    // image that every process shares, on each of a format's many reads.
    bool OnlyReads(const Request& r) const override {
        return r.cdb && r.cdbLength > 0 && emulator::Controller::OnlyReads(r.cdb[0]);
    }

private:
    std::unique_ptr<emulator::Controller> m_controller;
};

}  // namespace

std::unique_ptr<Backend> OpenEmulated(const std::string& imagePath, std::string& error,
                                      Outcome& why) {
    emulator::Image::Failure failure = emulator::Image::Failure::None;
    auto controller = emulator::Controller::Open(imagePath, error, &failure);
    if (!controller) {
        why = failure == emulator::Image::Failure::Busy      ? Outcome::Busy
              : failure == emulator::Image::Failure::Missing ? Outcome::NoDevice
                                                             : Outcome::Failed;
        return nullptr;
    }
    return std::make_unique<EmulatedBackend>(std::move(controller));
}

}  // namespace winport::scsi

namespace winport::scsi {

bool SetCard(const std::string& imagePath, const std::string& slotName, bool insert,
             std::string& error) {
    using emulator::Image;
    using emulator::SlotId;
    SlotId slot;
    if (slotName == "cf")
        slot = SlotId::CompactFlash;
    else if (slotName == "sm")
        slot = SlotId::SmartMedia;
    else if (slotName == "mmc")
        slot = SlotId::Mmc;
    else {
        error = "slot must be cf, sm or mmc, not '" + slotName + "'";
        return false;
    }
    auto image = Image::Open(imagePath, Image::Access::Switches, error);
    if (!image) return false;
    const emulator::SlotRecord& record = image->Header().slots[int(slot)];
    if (!record.fitted) {
        error = "the device has no " + slotName + " slot";
        return false;
    }
    const uint32_t want = insert ? 1 : 0;
    if (Image::Load(record.present) != want) {
        image->Store(record.present, want);
        image->Bump(record.generation);  // the firmware's sign of a card change
    }
    return true;
}

}  // namespace winport::scsi
