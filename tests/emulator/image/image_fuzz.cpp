// The image header comes from a file anyone can edit: any bytes are either
// refused with a message, or describe a device the firmware can run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "emulator/controller.h"
#include "emulator/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace emulator;
    if (size < sizeof(ImageHeader)) {
        std::string error;
        if (ValidateHeader(data, size, size, error) || error.empty()) __builtin_trap();
        return 0;
    }
    ImageHeader h;
    std::memcpy(&h, data, sizeof h);
    std::string error;
    if (!ValidateHeader(data, size, h.fileSize, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (h.fileSize > (uint64_t(2) << 30)) return 0;

    // Accepted: the device must power up and answer without faults.
    const int fd = memfd_create("image", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, off_t(h.fileSize)) == 0 &&
        pwrite(fd, data, std::min<size_t>(size, kImageHeaderSize), 0) >= 0) {
        auto controller = Controller::Open("/proc/self/fd/" + std::to_string(fd), error);
        if (!controller) __builtin_trap();
        uint8_t buffer[4096];
        const uint8_t commands[][12] = {{0x12, 0, 0, 0, 0x38},
                                        {0x00},
                                        {0x25},
                                        {0x28, 0, 0, 0, 0, 0, 0, 0, 1},
                                        {0xC2},
                                        {0xF7},
                                        {0xC3},
                                        {0xE8, 0, 0, 0, 0, 1},
                                        {0xFF, 0x02}};
        for (uint8_t lun = 0; lun < 4; ++lun)
            for (const auto& cdb : commands)
                controller->Execute(lun, cdb, sizeof cdb, DataDirection::In, buffer, sizeof buffer);
    }
    close(fd);
    return 0;
}
