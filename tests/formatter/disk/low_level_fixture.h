// The low-level format on an emulated device: a stand-in for the dialog that
// keeps the log and answers message boxes from a script, and a machine with
// one controller made by flashdev.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/device_fixture.h"
#include "format_host.h"
#include "low_level_format.h"

namespace tolvane::testing {

// The dialog as the format sees it.
class CStandInHost : public CFormatHost {
public:
    CStandInHost() {
        m_bRunning = TRUE;
        m_strTitle = "Tolvane Utility";
    }
    void AppendLog(LPCSTR pszFormat, int nArg1, int nArg2, int nArg3) override;
    void PumpOneMessage() override;
    void ResetProgress() override { ++m_nResets; }
    void SetProgressPos(int nPos) override { m_nProgressPos = nPos; }
    int ShowMessageBox(LPCSTR pszText, LPCSTR pszCaption, UINT nType) override;
    // "<string N>": the dialog loads the texts from its string table.
    CString LoadText(UINT nID) override;
    void ShowStatus() override { m_shownStatus = std::string(m_strStatus); }
    void SetItemText(int nID, LPCSTR pszText) override { m_itemTexts[nID] = pszText; }
    void EnableCommand(int nID, BOOL bEnable) override { m_commandStates[nID] = bEnable != FALSE; }

    struct Box {
        std::string text, caption;
        UINT type;
    };
    std::string m_log;
    std::vector<Box> m_boxes;
    std::deque<int> m_answers;  // buttons pressed, in order; IDOK when none is left
    std::function<void(CStandInHost&)> m_onPump;
    int m_nPumps = 0;
    int m_nResets = 0;
    int m_nProgressPos = -1;
    std::string m_shownStatus = "<none>";  // what ShowStatus last put in the status text
    std::map<int, std::string> m_itemTexts;
    std::map<int, bool> m_commandStates;
};

std::string StringText(UINT nID);  // what the stand-in's LoadText gives

// One controller on drive E:, its units discovered and their attention cleared.
class FormatMachine {
public:
    FormatMachine(Path path, const std::string& options, const char* os = "98se");
    ~FormatMachine();
    BYTE Media(int index = 0) const { return m_abMedia[index]; }
    // Runs flashdev on the image with the transport closed, then opens and
    // discovers again; its output, or "" with a failure.
    std::string Flashdev(const std::string& command);
    std::string Show() { return Flashdev("show"); }
    // Closes the transport and dumps the unit's logical disk; the file, or "".
    std::string Dump(const std::string& unit);
    // Power-cycles the device, then checks that the unit serves sectors
    // through READ CAPACITY and READ(10) with a FAT volume on them.
    void ExpectWorksAsDisk(BYTE nMedia, DWORD dwSectors);
    std::string Image() const { return m_machine->Image("ctl"); }
    DeviceMachine& Devices() { return *m_machine; }
    void Reopen();

private:
    Path m_path;
    std::unique_ptr<DeviceMachine> m_machine;
    BYTE m_nCount = 0;
    BYTE m_abMedia[3] = {};
};

// "0:1,0:2,..." for the blocks first to last of a bank, or "sm:..." on the card.
std::string BlockList(const std::string& bank, int first, int last);

}  // namespace tolvane::testing
