// MODE SENSE(6) and (10), what a host's disk driver asks before it uses a
// unit: the write-protect bit, and a caching page that says writes go
// straight to the medium. No block descriptors; no page can be changed.
#include "emulator/mode_sense.h"

#include <algorithm>

#include "emulator/byte_order.h"

namespace emulator {

size_t ModeSenseAnswer(const uint8_t* cdb, bool writeProtected, uint8_t* answer, uint8_t& asc) {
    const bool ten = cdb[0] == op::kModeSense10;
    const uint8_t page = cdb[2] & 0x3F;
    const uint8_t control = cdb[2] >> 6;  // 0 current, 1 changeable, 2 default, 3 saved
    if (control == 3) {
        asc = sense::kSavingNotSupported;
        return 0;
    }
    if (page != kModePageCaching && page != kModePageAll) {
        asc = sense::kInvalidField;
        return 0;
    }
    const size_t header = ten ? 8 : 4;
    std::fill(answer, answer + kModeSenseMaxSize, uint8_t(0));
    uint8_t* caching = answer + header;
    caching[0] = kModePageCaching;
    caching[1] = kModePageCachingSize - 2;  // every bit 0: no write cache, and nothing changeable
    const size_t total = header + kModePageCachingSize;
    const uint8_t deviceSpecific = writeProtected ? 0x80 : 0x00;
    if (ten) {
        PutBe16(answer, uint16_t(total - 2));
        answer[3] = deviceSpecific;
    } else {
        answer[0] = uint8_t(total - 1);
        answer[2] = deviceSpecific;
    }
    const size_t allocation = ten ? Be16(cdb + 7) : cdb[4];
    return std::min(total, allocation);
}

}  // namespace emulator
