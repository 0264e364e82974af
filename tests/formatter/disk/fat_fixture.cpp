/*
 * Sets up an emulated card reader and reads its card back, with helpers for files and shell
 * commands. The constructor opens the transport and finds the card's unit; Dump closes it again,
 * so commands to the card must come before the dump. The destructor closes whatever is still open
 * and empties the shared request log for the next test.
 */
#include "fat_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "commands.h"
#include "discovery.h"
#include "transport.h"

namespace tolvane::testing {

CardMachine::CardMachine(int cardMB, Path path) {
    m_machine = std::make_unique<DeviceMachine>(path, 0);
    m_machine->AddDevice("reader", "--units cf --cf " + std::to_string(cardMB), "D");
    EXPECT_TRUE(OpenTransport());
    BYTE nCount = 0, abMedia[MAX_MEDIA] = {};
    DiscoverDevices(&nCount, abMedia);
    EXPECT_EQ(nCount, 1);
    // Stays 0 when discovery finds nothing, as the array starts zeroed.
    m_nMedia = abMedia[0];
    EXPECT_EQ(m_nMedia, MEDIA_CF);
    TestUnitReady(m_nMedia);  // the power-up attention
}

CardMachine::~CardMachine() {
    while (g_transport.nOpenCount > 0) CloseTransport();
    SentRequests().clear();
}

std::string CardMachine::Dump() {
    while (g_transport.nOpenCount > 0) CloseTransport();
    m_machine->Use();  // lets go of the emulated device, so flashdev may open it
    const std::string out = m_machine->Dir() + "/card.raw";
    const std::string image = m_machine->Image("reader");
    if (Shell(std::string(FLASHDEV_TOOL) + " dump " + image + " --unit cf " + out) != 0) return "";
    return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string Capture(const std::string& command, int* pStatus) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        *pStatus = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    // pclose returns a wait status, not the exit code; a command killed by a signal is reported as
    // -1.
    const int status = pclose(p);
    *pStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace tolvane::testing
