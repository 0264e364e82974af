// The bulk-only transport takes packets from the host's side: any sequence of
// bulk-out packets (command wrappers or data), bulk-in reads and endpoint-0
// requests must get an answer within what was asked, and never fault. The
// input is a series of records: kind, two bytes of length (little-endian),
// then for bulk-out that many bytes, for control 8 setup bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "emulator/bulk_only.h"

using namespace emulator;
using namespace emulator::usb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A firmware that answers up to 700 bytes in and takes any data out.
    BulkOnlyDevice dev({0x0F7A, 0x6620, 0x0100, "S", "D"}, 3,
                       [](uint8_t lun, const uint8_t* cdb, size_t n, DataDirection dir,
                          uint8_t* buf, size_t length) {
                           CommandResult r;
                           if (lun > 3 || n < 1 || n > 16) __builtin_trap();
                           if (cdb[0] & 1) r.status = 0x02;
                           if (dir == DataDirection::In) {
                               r.transferred = std::min<size_t>(length, cdb[0] * 3u);
                               std::memset(buf, 0xA5, r.transferred);
                           }
                           return r;
                       });
    size_t at = 0;
    std::vector<uint8_t> in;
    while (at + 3 <= size) {
        const uint8_t kind = data[at] % 4;
        const size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        switch (kind) {
            case 0: {
                const size_t n = std::min(length, size - at);
                dev.BulkOut(data + at, n);
                at += n;
                break;
            }
            case 1:
                dev.BulkIn(length, in);
                if (in.size() > length) __builtin_trap();
                break;
            case 2: {
                if (at + 8 > size) return 0;
                const uint8_t* s = data + at;
                Setup setup{s[0], s[1], uint16_t(s[2] | s[3] << 8), uint16_t(s[4] | s[5] << 8),
                            uint16_t(s[6] | s[7] << 8)};
                at += 8;
                dev.Control(setup, nullptr, 0, in);
                if (in.size() > setup.length) __builtin_trap();
                break;
            }
            default:
                dev.BusReset();
        }
    }
    return 0;
}
