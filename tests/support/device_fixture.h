// A machine with emulated controllers for the formatter's device code, on the
// ASPI path or the pass-through path, and a record of every request the
// transport hands to ASPI or to DeviceIoControl.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_machine.h"
#include "transport.h"

namespace tolvane::testing {

enum class Path { Aspi, PassThrough };

inline std::string PathName(const ::testing::TestParamInfo<Path>& info) {
    return info.param == Path::Aspi ? "Aspi" : "PassThrough";
}

// One request as it reached ASPI or the pass-through driver.
struct Sent {
    std::array<uint8_t, 12> cdb{};
    DWORD length = 0;   // SRB_BufLen, or DataTransferLength
    char dir = '-';     // 'I' in, 'O' out, '-' none, 'A' an ASPI abort
    BYTE lun = 0;       // ASPI only
    DWORD timeout = 0;  // pass-through only (ASPI waits in polls)
    DWORD code = 0;     // pass-through control code
    DWORD inSize = 0, outSize = 0;
};

// What the transport sent since the last Clear; the pass-through record is
// taken from DeviceIoControl, the ASPI one from SendASPI32Command.
std::vector<Sent>& SentRequests();
// Makes DeviceIoControl refuse the direct form (ERROR_INVALID_FUNCTION).
void RefuseDirectForm(bool refuse);
bool DirectFormRefused();
// Puts the recorder between the transport and the ASPI library it loaded.
void RecordAspiRequests();

// Counts of the opcodes of the requests sent.
int CountSent(uint8_t opcode);

class DeviceMachine {
public:
    DeviceMachine(Path path, int disks, const char* os = "98se");
    // An emulated device made by flashdev with these options; its logical
    // units on the given drive letters, unit 0 first.
    void AddDevice(const std::string& name, const std::string& options, const std::string& letters);
    // A letter that is a folder of the profile, not a device.
    void AddFolderDrive(char letter);
    void SetAspi(const std::string& key, const std::string& value);
    void Use();
    const std::string& Dir() const { return m_tm->Dir(); }
    std::string SystemFolder() const;  // host folder of the Windows system folder
    std::string Image(const std::string& name) const { return Dir() + "/" + name + ".img"; }

private:
    std::unique_ptr<winport::testing::TempMachine> m_tm;
};

int Shell(const std::string& command);

// Every test starts with the transport closed and ends by closing it.
class TransportFixture : public ::testing::TestWithParam<Path> {
protected:
    void TearDown() override;
    bool Aspi() const { return GetParam() == Path::Aspi; }
    // Opens the transport on the machine and records what it sends.
    void Open();
    // Discovers, then clears each recorded unit's power-up attention.
    void Discover();
    BYTE m_nCount = 0;
    BYTE m_abMedia[3] = {0xEE, 0xEE, 0xEE};
};

// Every value that is a live handle between two handles opened around a step.
std::vector<HANDLE> HandlesOpenBetween(HANDLE from, HANDLE to);
HANDLE MarkerHandle();  // a fresh handle, closed again; marks a point in the sequence

}  // namespace tolvane::testing
