// A machine with one card reader whose CompactFlash card takes a volume, and
// the card's sectors read back from a flashdev dump.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/device_fixture.h"
#include "referee.h"

namespace tolvane::testing {

class CardMachine {
public:
    // A card of cardMB megabytes; the transport opened and the card's unit found.
    explicit CardMachine(int cardMB, Path path = Path::PassThrough);
    ~CardMachine();
    BYTE Media() const { return m_nMedia; }
    DeviceMachine& Machine() { return *m_machine; }
    // Closes the transport and dumps the card with flashdev; "" on failure.
    std::string Dump();

private:
    std::unique_ptr<DeviceMachine> m_machine;
    BYTE m_nMedia = 0;
};

std::vector<uint8_t> ReadFile(const std::string& path);
// A command's standard output and error, and its exit status.
std::string Capture(const std::string& command, int* pStatus);

}  // namespace tolvane::testing
