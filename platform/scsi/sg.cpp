// The SG_IO backend: one command block to a host SCSI generic device, with
// every status the kernel gives checked.
#include "winport/sg.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace winport::scsi {

namespace {

// host_status and driver_status values of the kernel's SCSI layer.
constexpr uint16_t kHostOk = 0x00;
constexpr uint16_t kHostNoConnect = 0x01;
constexpr uint16_t kHostTimeOut = 0x03;
constexpr uint16_t kHostBadTarget = 0x04;
constexpr uint16_t kDriverTimeout = 0x06;
constexpr uint16_t kDriverSense = 0x08;
constexpr uint8_t kRequestSense = 0x03;

int HostOpen(const char* path, int flags) {
    return ::open(path, flags);
}
int HostIoctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}
int HostClose(int fd) {
    return ::close(fd);
}

bool DeviceGone(int err) {
    return err == ENODEV || err == ENXIO || err == ENOENT;
}

class GenericBackend : public Backend {
public:
    GenericBackend(std::string path, const SgSystem& system)
        : m_path(std::move(path)), m_sys(system) {}
    ~GenericBackend() override {
        if (m_fd >= 0) m_sys.close(m_fd);
    }

    Result Execute(uint8_t, const Request& request) override {
        Result failed;
        // The kernel filters vendor commands on block devices; sg nodes take them all.
        if (m_fd < 0) m_fd = m_sys.open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            failed.outcome = DeviceGone(errno) ? Outcome::NoDevice
                             : errno == EBUSY  ? Outcome::Busy
                                               : Outcome::Failed;
            return failed;
        }
        // The kernel fetches the sense of a CHECK CONDITION at once, so the
        // device has none left for the REQUEST SENSE that a Windows program
        // sends next: that one is answered from what the kernel fetched.
        const bool requestSense = request.cdbLength > 4 && request.cdb[0] == kRequestSense;
        if (requestSense && m_senseLength) return SavedSense(request);
        m_senseLength = 0;
        uint8_t sense[kSenseSize] = {};
        sg_io_hdr_t hdr;
        BuildSgRequest(request, sense, hdr);
        const int rc = m_sys.ioctl(m_fd, SG_IO, &hdr);
        const int err = errno;
        Result result = ReadSgResult(hdr, sense, rc, err);
        if (result.outcome == Outcome::Done && result.status == kStatusCheckCondition) {
            std::memcpy(m_sense, result.sense, result.senseLength);
            m_senseLength = result.senseLength;
        }
        if (result.outcome == Outcome::NoDevice) {
            // A device that went away takes its node with it; look again next time.
            m_sys.close(m_fd);
            m_fd = -1;
        }
        return result;
    }

private:
    Result SavedSense(const Request& request) {
        Result result;
        if (request.direction == Direction::In && request.data) {
            result.transferred =
                std::min<uint32_t>({request.length, request.cdb[4], m_senseLength});
            std::memcpy(request.data, m_sense, result.transferred);
        }
        m_senseLength = 0;
        return result;
    }

    const std::string m_path;
    const SgSystem m_sys;
    int m_fd = -1;
    uint8_t m_sense[kSenseSize] = {};
    uint8_t m_senseLength = 0;
};

}  // namespace

SgSystem HostSgSystem() {
    return {HostOpen, HostIoctl, HostClose};
}

void BuildSgRequest(const Request& r, uint8_t* sense, sg_io_hdr_t& hdr) {
    std::memset(&hdr, 0, sizeof hdr);
    hdr.interface_id = 'S';
    const bool data = r.length > 0 && r.data && r.direction != Direction::None;
    hdr.dxfer_direction = !data                          ? SG_DXFER_NONE
                          : r.direction == Direction::In ? SG_DXFER_FROM_DEV
                                                         : SG_DXFER_TO_DEV;
    hdr.cmd_len = uint8_t(std::min(r.cdbLength, kMaxCdb));
    hdr.cmdp = const_cast<unsigned char*>(r.cdb);
    hdr.dxfer_len = data ? r.length : 0;
    hdr.dxferp = data ? r.data : nullptr;
    hdr.mx_sb_len = kSenseSize;
    hdr.sbp = sense;
    const uint32_t seconds = r.timeoutSeconds ? r.timeoutSeconds : kDefaultTimeoutSeconds;
    hdr.timeout = seconds > UINT32_MAX / 1000 ? UINT32_MAX : seconds * 1000;
}

Result ReadSgResult(const sg_io_hdr_t& hdr, const uint8_t* sense, int ioctlResult, int err) {
    Result result;
    if (ioctlResult < 0) {
        result.outcome = DeviceGone(err) ? Outcome::NoDevice : Outcome::Failed;
        return result;
    }
    result.hostStatus = uint8_t(hdr.host_status);
    if (hdr.host_status == kHostNoConnect || hdr.host_status == kHostBadTarget) {
        result.outcome = Outcome::NoDevice;
        return result;
    }
    const uint16_t driver = hdr.driver_status & 0x0F;
    if (hdr.host_status == kHostTimeOut || driver == kDriverTimeout) {
        result.outcome = Outcome::Timeout;
        return result;
    }
    if (hdr.host_status != kHostOk || (driver != 0 && driver != kDriverSense)) {
        result.outcome = Outcome::Failed;
        return result;
    }
    result.status = hdr.status;
    const int resid = std::clamp<int>(hdr.resid, 0, int(hdr.dxfer_len));
    result.transferred = hdr.dxfer_len - uint32_t(resid);
    if (hdr.status == kStatusCheckCondition || driver == kDriverSense) {
        result.senseLength = std::min<uint8_t>(hdr.sb_len_wr, kSenseSize);
        std::memcpy(result.sense, sense, result.senseLength);
    }
    return result;
}

std::unique_ptr<Backend> OpenGeneric(const std::string& devicePath, const SgSystem& system) {
    return std::make_unique<GenericBackend>(devicePath, system);
}

std::unique_ptr<Backend> OpenGeneric(const std::string& devicePath) {
    return OpenGeneric(devicePath, HostSgSystem());
}

bool QuerySgAddress(const std::string& devicePath, const SgSystem& system, SgAddress& address) {
    const int fd = system.open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    sg_scsi_id id{};
    const bool ok = system.ioctl(fd, SG_GET_SCSI_ID, &id) == 0;
    system.close(fd);
    if (!ok) return false;
    address = {id.host_no, id.channel, id.scsi_id, id.lun};
    return true;
}

}  // namespace winport::scsi
