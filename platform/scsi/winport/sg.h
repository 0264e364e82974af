// The SG_IO backend in parts that tests can run without hardware: the
// request block built for the kernel, and the kernel's answer read back.
#pragma once

#include <scsi/sg.h>

#include "winport/scsi.h"

namespace winport::scsi {

// What the backend calls; tests put their own in place of ioctl and open.
struct SgSystem {
    int (*open)(const char* path, int flags) = nullptr;
    int (*ioctl)(int fd, unsigned long request, void* arg) = nullptr;
    int (*close)(int fd) = nullptr;
};
SgSystem HostSgSystem();

// Requests without a timeout of their own (ASPI has none) get this one.
inline constexpr uint32_t kDefaultTimeoutSeconds = 30;

void BuildSgRequest(const Request& request, uint8_t* sense, sg_io_hdr_t& hdr);
// ioctlResult and err are SG_IO's return value and errno.
Result ReadSgResult(const sg_io_hdr_t& hdr, const uint8_t* sense, int ioctlResult, int err);

std::unique_ptr<Backend> OpenGeneric(const std::string& devicePath, const SgSystem& system);

// Host, channel, target and unit of a generic device (SG_GET_SCSI_ID).
struct SgAddress {
    int host = 0, channel = 0, target = 0, lun = 0;
};
bool QuerySgAddress(const std::string& devicePath, const SgSystem& system, SgAddress& address);

}  // namespace winport::scsi
