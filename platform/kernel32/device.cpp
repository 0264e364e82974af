// Volume handles and DeviceIoControl with the SCSI pass-through codes.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include <windows.h>

#include <ntddscsi.h>

#include "winport/device.h"
#include "winport/errors.h"
#include "winport/handles.h"
#include "winport/hotplug.h"
#include "winport/machine.h"
#include "winport/scsi.h"

namespace winport {

namespace {

class VolumeObject final : public KernelObject {
public:
    VolumeObject(std::shared_ptr<scsi::Device> device, uint8_t lun)
        : device(std::move(device)), lun(lun) {}
    const std::shared_ptr<scsi::Device> device;  // null: a folder drive, no SCSI behind it
    const uint8_t lun;
};

// The fields both records share, whatever the form.
struct PassThrough {
    UCHAR* scsiStatus;
    UCHAR cdbLength, senseLength, dataIn;
    ULONG* transferLength;
    ULONG timeout;
    ULONG senseOffset;
    const UCHAR* cdb;
};

template <class Record>
PassThrough FieldsOf(Record& r) {
    return {&r.ScsiStatus,         r.CdbLength,    r.SenseInfoLength, r.DataIn,
            &r.DataTransferLength, r.TimeOutValue, r.SenseInfoOffset, r.Cdb};
}

DWORD ErrorOf(scsi::Outcome outcome) {
    switch (outcome) {
        case scsi::Outcome::Done:
            return ERROR_SUCCESS;
        case scsi::Outcome::NoDevice:
            return ERROR_DEV_NOT_EXIST;
        case scsi::Outcome::Busy:
            return ERROR_BUSY;
        case scsi::Outcome::Timeout:
            return ERROR_SEM_TIMEOUT;
        case scsi::Outcome::Failed:
            break;
    }
    return ERROR_GEN_FAILURE;
}

// Runs the command of a checked record; data is where its data phase is.
BOOL Run(VolumeObject& volume, const PassThrough& f, UCHAR* data, UCHAR* record, DWORD outSize) {
    scsi::Request request;
    request.cdb = f.cdb;
    request.cdbLength = f.cdbLength;
    const ULONG length = *f.transferLength;
    request.direction = length == 0                      ? scsi::Direction::None
                        : f.dataIn == SCSI_IOCTL_DATA_IN ? scsi::Direction::In
                                                         : scsi::Direction::Out;
    request.data = length ? data : nullptr;
    request.length = length;
    request.timeoutSeconds = f.timeout;
    const scsi::Result result = volume.device->Execute(volume.lun, request);
    if (result.outcome != scsi::Outcome::Done) return FailWith(ErrorOf(result.outcome));
    *f.scsiStatus = result.status;
    *f.transferLength = result.transferred;
    if (f.senseLength && result.senseLength && f.senseOffset + f.senseLength <= outSize) {
        const UCHAR n = std::min<UCHAR>(f.senseLength, result.senseLength);
        std::memcpy(record + f.senseOffset, result.sense, n);
    }
    return TRUE;
}

// What the port driver checks of every record before it takes the command.
bool RecordFieldsValid(const PassThrough& f, USHORT length, size_t expected) {
    return length == expected && f.cdbLength > 0 && f.cdbLength <= scsi::kMaxCdb &&
           f.dataIn <= SCSI_IOCTL_DATA_UNSPECIFIED;
}

// Both forms work on one system buffer of the larger of the two sizes, as the
// system hands a buffered control code to its driver: the input copied in,
// the answer copied out, up to the count returned.
BOOL Buffered(VolumeObject& volume, UCHAR* sys, DWORD inSize, DWORD outSize, DWORD& returned) {
    constexpr DWORD kRecord = sizeof(SCSI_PASS_THROUGH);
    if (inSize < kRecord || outSize < kRecord) return FailWith(ERROR_INVALID_PARAMETER);
    auto* spt = reinterpret_cast<SCSI_PASS_THROUGH*>(sys);
    const PassThrough f = FieldsOf(*spt);
    if (!RecordFieldsValid(f, spt->Length, kRecord)) return FailWith(ERROR_INVALID_PARAMETER);
    const uint64_t length = spt->DataTransferLength;
    const uint64_t offset = spt->DataBufferOffset;
    const bool in = spt->DataIn == SCSI_IOCTL_DATA_IN;
    // The data area lies after the record, inside the buffer the direction
    // reads (input) or fills (output).
    if (length && (offset < kRecord || offset + length > (in ? outSize : inSize)))
        return FailWith(ERROR_INVALID_PARAMETER);
    if (spt->SenseInfoLength && (spt->SenseInfoOffset < kRecord ||
                                 uint64_t(spt->SenseInfoOffset) + spt->SenseInfoLength > outSize))
        return FailWith(ERROR_INVALID_PARAMETER);
    if (!Run(volume, f, sys + offset, sys, outSize)) return FALSE;
    uint64_t size = kRecord;
    if (spt->SenseInfoLength)
        size = std::max<uint64_t>(size, spt->SenseInfoOffset + spt->SenseInfoLength);
    if (in && spt->DataTransferLength) size = std::max(size, offset + spt->DataTransferLength);
    returned = DWORD(std::min<uint64_t>(size, outSize));
    return TRUE;
}

BOOL Direct(VolumeObject& volume, UCHAR* sys, DWORD inSize, DWORD outSize, DWORD& returned) {
    constexpr DWORD kRecord = sizeof(SCSI_PASS_THROUGH_DIRECT);
    if (inSize < kRecord || outSize < kRecord) return FailWith(ERROR_INVALID_PARAMETER);
    auto* sptd = reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(sys);
    const PassThrough f = FieldsOf(*sptd);
    if (!RecordFieldsValid(f, sptd->Length, kRecord)) return FailWith(ERROR_INVALID_PARAMETER);
    if (sptd->DataTransferLength && !sptd->DataBuffer) return FailWith(ERROR_INVALID_PARAMETER);
    if (sptd->SenseInfoLength &&
        (sptd->SenseInfoOffset < kRecord ||
         uint64_t(sptd->SenseInfoOffset) + sptd->SenseInfoLength > outSize))
        return FailWith(ERROR_INVALID_PARAMETER);
    if (!Run(volume, f, static_cast<UCHAR*>(sptd->DataBuffer), sys, outSize)) return FALSE;
    uint64_t size = kRecord;
    if (sptd->SenseInfoLength)
        size = std::max<uint64_t>(size, sptd->SenseInfoOffset + sptd->SenseInfoLength);
    returned = DWORD(std::min<uint64_t>(size, outSize));
    return TRUE;
}

}  // namespace

HANDLE OpenVolume(const std::string& device) {
    if (device.size() != 2 || device[1] != ':') {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A program that looks for volumes on the host's machine hears of the
    // nodes that come and go from then on, also when none is there yet.
    if (Machine::Current().HostScsi()) StartHostDeviceMonitor();
    const DriveMapping* drive = Machine::Current().Drive(device[0]);
    if (!drive) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    uint8_t lun = 0;
    std::shared_ptr<scsi::Device> scsiDevice;
    if (drive->kind != DriveKind::Folder) {
        scsiDevice = scsi::DeviceOfDrive(drive->letter, lun);
        // An unplugged device takes its drive letter with it.
        if (!scsiDevice || !scsiDevice->Plugged()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    HANDLE h = AddHandle(std::make_shared<VolumeObject>(std::move(scsiDevice), lun));
    SetLastError(ERROR_SUCCESS);
    return h;
}

}  // namespace winport

extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped) {
    using namespace winport;
    auto volume = HandleObjectAs<VolumeObject>(hDevice);
    if (!volume) {
        // A file handle is a handle, but not one that takes control codes.
        return FailWith(HandleObject(hDevice) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    }
    // Without an overlapped structure the count is where the call reports.
    if (lpOverlapped || !lpBytesReturned) return FailWith(ERROR_INVALID_PARAMETER);
    *lpBytesReturned = 0;
    if (dwIoControlCode != IOCTL_SCSI_PASS_THROUGH &&
        dwIoControlCode != IOCTL_SCSI_PASS_THROUGH_DIRECT)
        return FailWith(ERROR_INVALID_FUNCTION);
    if (!volume->device) return FailWith(ERROR_INVALID_FUNCTION);
    if ((!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize))
        return FailWith(ERROR_INVALID_PARAMETER);
    auto run = dwIoControlCode == IOCTL_SCSI_PASS_THROUGH ? Buffered : Direct;
    DWORD returned = 0;
    BOOL ok;
    if (lpInBuffer == lpOutBuffer) {
        // One buffer both ways (as callers pass it): the system buffer is that one.
        ok = run(*volume, static_cast<UCHAR*>(lpInBuffer), nInBufferSize, nOutBufferSize, returned);
    } else {
        std::vector<UCHAR> sys(std::max(nInBufferSize, nOutBufferSize));
        if (nInBufferSize) std::memcpy(sys.data(), lpInBuffer, nInBufferSize);
        ok = run(*volume, sys.data(), nInBufferSize, nOutBufferSize, returned);
        if (ok && returned) std::memcpy(lpOutBuffer, sys.data(), returned);
    }
    if (ok) *lpBytesReturned = returned;
    return ok;
}
