#include "low_level_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "commands.h"
#include "discovery.h"
#include "transport.h"

namespace tolvane::testing {

void CStandInHost::AppendLog(LPCSTR pszFormat, int nArg1, int nArg2, int nArg3) {
    char szLine[1024];
    wsprintfA(szLine, pszFormat, nArg1, nArg2, nArg3);
    m_log += szLine;
}

void CStandInHost::PumpOneMessage() {
    ++m_nPumps;
    if (m_onPump) m_onPump(*this);
}

int CStandInHost::ShowMessageBox(LPCSTR pszText, LPCSTR pszCaption, UINT nType) {
    m_boxes.push_back({pszText, pszCaption ? pszCaption : "", nType});
    if (m_answers.empty()) return IDOK;
    const int nAnswer = m_answers.front();
    m_answers.pop_front();
    return nAnswer;
}

std::string StringText(UINT nID) {
    return "<string " + std::to_string(nID) + ">";
}

CString CStandInHost::LoadText(UINT nID) {
    return CString(StringText(nID).c_str());
}

FormatMachine::FormatMachine(Path path, const std::string& options, const char* os)
    : m_path(path) {
    while (g_transport.nOpenCount > 0) CloseTransport();
    m_machine = std::make_unique<DeviceMachine>(path, 0, os);
    m_machine->AddDevice("ctl", options, "E");
    Reopen();
}

FormatMachine::~FormatMachine() {
    while (g_transport.nOpenCount > 0) CloseTransport();
    SentRequests().clear();
}

void FormatMachine::Reopen() {
    m_machine->Use();
    EXPECT_TRUE(OpenTransport());
    EXPECT_EQ(IsAspiPath(), m_path == Path::Aspi);
    if (m_path == Path::Aspi) RecordAspiRequests();
    DiscoverDevices(&m_nCount, m_abMedia);
    EXPECT_GE(m_nCount, 1);
    for (int i = 0; i < m_nCount; ++i) TestUnitReady(m_abMedia[i]);
    SentRequests().clear();
}

std::string FormatMachine::Flashdev(const std::string& command) {
    while (g_transport.nOpenCount > 0) CloseTransport();
    m_machine->Use();  // lets go of the emulated device, so flashdev may open it
    const std::string out = m_machine->Dir() + "/flashdev.txt";
    const size_t space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : command.substr(space);
    const std::string line =
        std::string(FLASHDEV_TOOL) + " " + verb + " " + Image() + rest + " >" + out + " 2>&1";
    const int status = std::system(line.c_str());
    const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(rc, 0) << command << ": " << text;
    Reopen();
    return rc == 0 ? text : "";
}

std::string FormatMachine::Dump(const std::string& unit) {
    while (g_transport.nOpenCount > 0) CloseTransport();
    m_machine->Use();
    const std::string out = m_machine->Dir() + "/" + unit + ".raw";
    if (Shell(std::string(FLASHDEV_TOOL) + " dump " + Image() + " --unit " + unit + " " + out +
              " >/dev/null") != 0)
        return "";
    return out;
}

void FormatMachine::ExpectWorksAsDisk(BYTE nMedia, DWORD dwSectors) {
    Flashdev("power cycle");
    if (!TestUnitReady(nMedia)) TestUnitReady(nMedia);  // the power-up attention
    BYTE abCapacity[8] = {};
    ASSERT_TRUE(ReadCapacity(nMedia, abCapacity));
    DWORD dwLast = 0;
    memcpy(&dwLast, abCapacity, 4);
    EXPECT_EQ(SwapBytes32(dwLast) + 1, dwSectors);
    BYTE abSector[SECTOR_SIZE];
    ASSERT_TRUE(ReadSectors(nMedia, 0, 1, abSector));
    EXPECT_EQ(abSector[510], 0x55);
    EXPECT_EQ(abSector[511], 0xAA);
    // The first partition's boot sector.
    const DWORD dwStart = DWORD(abSector[0x1C6] | abSector[0x1C7] << 8 | abSector[0x1C8] << 16 |
                                abSector[0x1C9] << 24);
    ASSERT_TRUE(ReadSectors(nMedia, dwStart, 1, abSector));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(abSector) + 0x36, 3), "FAT");
    EXPECT_EQ(abSector[510], 0x55);
    EXPECT_EQ(abSector[511], 0xAA);
}

std::string BlockList(const std::string& bank, int first, int last) {
    std::string list;
    for (int j = first; j <= last; ++j)
        list += (list.empty() ? "" : ",") + bank + ":" + std::to_string(j);
    return list;
}

}  // namespace tolvane::testing
