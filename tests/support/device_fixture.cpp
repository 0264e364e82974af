/*
 * Puts recorders between the transport and the system calls it sends through, and builds the
 * emulated machines it runs on. Both recorders append to one process-wide vector before they
 * forward: RecordingSend sits in the transport's ASPI function pointer, and the DeviceIoControl
 * defined at the end takes the pass-through calls. DeviceMachine methods change the profile on
 * disk and then call Use to make it current. A test builds its machine first, then calls Open,
 * then Discover, whose requests are dropped from the record. TearDown closes the transport and
 * resets the record and the refusal flag for the next test.
 */
#include "support/device_fixture.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "commands.h"
#include "discovery.h"
#include "winport/handles.h"
#include "winport/ini.h"
#include "winport/machine.h"

namespace tolvane::testing {
namespace {

std::vector<Sent> g_sent;
bool g_refuseDirect = false;
// Null until RecordAspiRequests has saved the pointer it replaces, so RecordingSend depends on
// that call.
ASPI_SEND_COMMAND_PROC g_realSend = nullptr;

DWORD RecordingSend(LPVOID pBlock) {
    const auto* srb = static_cast<const SRB_ExecSCSICmd*>(pBlock);
    Sent s;
    if (srb->SRB_Cmd == SC_ABORT_SRB) {  // a smaller block: no CDB to read
        s.dir = 'A';
        g_sent.push_back(s);
        return g_realSend(pBlock);
    }
    std::memcpy(s.cdb.data(), srb->CDBByte, 12);
    s.length = srb->SRB_BufLen;
    // The in flag wins if both are set.
    s.dir = srb->SRB_Flags & SRB_DIR_IN ? 'I' : srb->SRB_Flags & SRB_DIR_OUT ? 'O' : '-';
    s.lun = srb->SRB_Lun;
    g_sent.push_back(s);
    return g_realSend(pBlock);
}

}  // namespace

std::vector<Sent>& SentRequests() {
    return g_sent;
}

void RefuseDirectForm(bool refuse) {
    g_refuseDirect = refuse;
}

bool DirectFormRefused() {
    return g_refuseDirect;
}

void RecordAspiRequests() {
    // Installing twice would save RecordingSend as the real function, and it would then call
    // itself without end.
    if (g_transport.pfnSendASPI32Command == RecordingSend) return;
    g_realSend = g_transport.pfnSendASPI32Command;
    g_transport.pfnSendASPI32Command = RecordingSend;
}

// Looks at the first CDB byte only. Entries recorded without a CDB, such as aborts, hold zeros
// there and so count for opcode 0x00.
int CountSent(uint8_t opcode) {
    int n = 0;
    for (const Sent& s : g_sent) n += s.cdb[0] == opcode;
    return n;
}

int Shell(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // A shell that a signal ended has no exit status; -1 keeps it apart from success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DeviceMachine::DeviceMachine(Path path, int disks, const char* os) {
    winport::MachineOptions o;
    o.os = os;
    o.disks = disks;
    o.aspi = path == Path::Aspi;
    m_tm = std::make_unique<winport::testing::TempMachine>(o);
}

// A failed ASSERT returns from this method only, so the calling test runs on unless it checks for
// the failure.
void DeviceMachine::AddDevice(const std::string& name, const std::string& options,
                              const std::string& letters) {
    ASSERT_EQ(Shell(std::string(FLASHDEV_TOOL) + " create " + Image(name) + " " + options), 0);
    std::string error;
    ASSERT_TRUE(winport::AddDeviceEntry(Dir(), name, name + ".img", error)) << error;
    // Letters "EF" on device "a" give E the entry "a:0" and F the entry "a:1".
    for (size_t unit = 0; unit < letters.size(); ++unit)
        ASSERT_TRUE(
            winport::AddDriveEntry(Dir(), letters[unit], name + ":" + std::to_string(unit), error))
            << error;
    Use();
}

void DeviceMachine::AddFolderDrive(char letter) {
    std::string error;
    ASSERT_TRUE(winport::AddDriveEntry(Dir(), letter, "drive_c", error)) << error;
    Use();
}

void DeviceMachine::SetAspi(const std::string& key, const std::string& value) {
    winport::IniFile ini;
    std::string error;
    const std::string path = Dir() + "/machine.ini";
    ASSERT_TRUE(ini.Load(path, error)) << error;
    ini.Set("aspi", key, value);
    ASSERT_TRUE(ini.Save(path, error)) << error;
    Use();
}

void DeviceMachine::Use() {
    std::string error;
    ASSERT_TRUE(winport::Machine::UseForProcess(Dir(), error)) << error;
}

std::string DeviceMachine::SystemFolder() const {
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_tm->DriveC()))
        if (e.path().filename() == "WNASPI32.DLL") return e.path().parent_path();
    std::string sys = winport::Machine::Current().SystemDir();  // "C:\WINDOWS\SYSTEM"
    for (char& c : sys) c = c == '\\' ? '/' : c;
    // Dropping the two characters of "C:" leaves "/WINDOWS/SYSTEM" to append to the host folder of
    // the drive.
    return m_tm->DriveC() + sys.substr(2);
}

// The transport counts its opens, so a test that opened twice needs two closes. The record is
// emptied last, so nothing sent while closing can reach the next test.
void TransportFixture::TearDown() {
    while (g_transport.nOpenCount > 0) CloseTransport();
    RefuseDirectForm(false);
    g_sent.clear();
}

// The machine must have been built for the same Path as the test parameter. The recorder comes
// after OpenTransport because it needs the loaded library's function pointer.
void TransportFixture::Open() {
    ASSERT_TRUE(OpenTransport());
    ASSERT_EQ(IsAspiPath(), Aspi());
    if (Aspi()) RecordAspiRequests();
}

void TransportFixture::Discover() {
    DiscoverDevices(&m_nCount, m_abMedia);
    for (int i = 0; i < m_nCount; ++i) TestUnitReady(m_abMedia[i]);
    g_sent.clear();
}

// The returned handle is already closed: use its value as a number only.
HANDLE MarkerHandle() {
    HANDLE h = CreateFileA("\\\\.\\C:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    return h;
}

// Steps by 4 from one handle value to the next, leaving out both ends: from 16 to 28 it looks at
// 20 and 24. This relies on values that rise and are not reused.
std::vector<HANDLE> HandlesOpenBetween(HANDLE from, HANDLE to) {
    std::vector<HANDLE> open;
    for (uintptr_t v = reinterpret_cast<uintptr_t>(from) + 4; v < reinterpret_cast<uintptr_t>(to);
         v += 4)
        if (winport::HandleObject(reinterpret_cast<HANDLE>(v)))
            open.push_back(reinterpret_cast<HANDLE>(v));
    return open;
}

}  // namespace tolvane::testing

// The pass-through driver as the transport calls it: recorded, then the real one.
extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped) {
    using Fn = BOOL (*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    // RTLD_NEXT looks past this definition, which would otherwise find itself; the lookup runs
    // once.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "DeviceIoControl"));
    using tolvane::testing::Sent;
    Sent s;
    s.code = dwIoControlCode;
    s.inSize = nInBufferSize;
    s.outSize = nOutBufferSize;
    // A smaller input cannot hold a CDB, so such a call is recorded by its code and sizes alone.
    if (lpInBuffer && nInBufferSize >= sizeof(SCSI_PASS_THROUGH)) {
        if (dwIoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
            const auto* d = static_cast<const SCSI_PASS_THROUGH_DIRECT*>(lpInBuffer);
            std::memcpy(s.cdb.data(), d->Cdb, 12);
            s.length = d->DataTransferLength;
            s.dir = d->DataIn == SCSI_IOCTL_DATA_IN ? 'I' : d->DataTransferLength ? 'O' : '-';
            s.timeout = d->TimeOutValue;
        } else {
            const auto* b = static_cast<const SCSI_PASS_THROUGH*>(lpInBuffer);
            std::memcpy(s.cdb.data(), b->Cdb, 12);
            s.length = b->DataTransferLength;
            s.dir = b->DataIn == SCSI_IOCTL_DATA_IN ? 'I' : b->DataTransferLength ? 'O' : '-';
            s.timeout = b->TimeOutValue;
        }
    }
    tolvane::testing::SentRequests().push_back(s);
    // The refused request is already recorded, so a test can see both the direct try and what the
    // transport sends after it.
    if (tolvane::testing::DirectFormRefused() &&
        dwIoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return real(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                lpBytesReturned, lpOverlapped);
}
