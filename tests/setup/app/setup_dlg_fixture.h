// The setup dialog in this process on the headless front end with a manual
// clock, the machine of the file steps' fixture, and the driver's files in
// the current directory. A test's script runs inside the modal loop, right
// after the dialog's own initialisation; message boxes are answered from a list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "setup_dlg.h"
#include "setup_fixture.h"
#include "winport/clock.h"
#include "winport/frontend.h"
#include "winport/ini.h"
#include "winport/machine.h"

namespace setup::testing {

using Strings = std::vector<std::string>;
using Ints = std::vector<int>;

#define WM_PROBE (WM_APP + 7)

// Records every PBM_SETPOS the bar receives (its window procedure is
// subclassed before the dialog's initialisation) and every status text, and
// whether the dialog was on the screen while they were; a script runs right
// after the dialog's own initialisation, inside its modal loop.
class CTestSetupDlg : public CSetupDlg {
public:
    ~CTestSetupDlg() override;
    std::function<void(CTestSetupDlg&)> script;
    // Runs when WM_PROBE is handled, in whichever modal loop takes it.
    std::function<void()> onProbe;
    Ints bars;
    Strings statuses;
    bool everVisible = false;
    // Whether Start was enabled at each status text.
    std::vector<bool> startOnAtStatus;

    // Called before each pump of a procedure, with its milliseconds.
    std::function<void(CTestSetupDlg&, DWORD)> onPump;
    void PumpMessages(DWORD ms) override {
        if (onPump) onPump(*this, ms);
        CSetupDlg::PumpMessages(ms);
    }
    void SetStatus(LPCSTR pszText) override {
        statuses.push_back(pszText);
        everVisible = everVisible || IsWindowVisible();
        startOnAtStatus.push_back(IsOn(IDC_START));
        CSetupDlg::SetStatus(pszText);
    }
    std::string Text(int nID) const {
        CString text;
        GetDlgItemText(nID, text);
        return std::string(text);
    }
    bool IsOn(int nID) const { return GetDlgItem(nID)->IsWindowEnabled() != FALSE; }
    int Bar() { return int(GetDlgItem(IDC_PROGRESS)->SendMessage(PBM_GETPOS, 0, 0)); }
    void Click(int nID) { SendDlgItemMessage(nID, BM_CLICK, 0, 0); }
    void Exit() { SendMessage(WM_COMMAND, IDCANCEL, 0); }
    // Handles what waits now, without the clock moving.
    void PumpWaitingMessages() {
        MSG msg;
        for (int i = 0; i < 100 && PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE); ++i) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    void ClearRecord() {
        bars.clear();
        statuses.clear();
        startOnAtStatus.clear();
    }

protected:
    void RecordBar();
    afx_msg LRESULT OnProbe(WPARAM, LPARAM) {
        if (onProbe) onProbe();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
    BOOL OnInitDialog() override {
        RecordBar();
        CSetupDlg::OnInitDialog();
        if (script) {
            script(*this);
            EndDialog(IDABORT);
        }
        return TRUE;
    }
};

class SetupDlgTest : public SetupMachineTest {
protected:
    ~SetupDlgTest() override {
        SilentMode = FALSE;
        winport::SetFrontend(nullptr);
        winport::SetMachineClock(nullptr);
    }
    void MakeDialogMachine(const char* os) {
        MakeMachine(os);
        m_headless.Clear();
        winport::SetFrontend(&m_headless);
        winport::SetMachineClock(&m_clock);
        WriteSource("UZ7STOR.INF", "[Manufacturer]\nx=USB\\VID_0D4B\n[UZ7STOR]\nCopyFiles=A\n");
        WriteSource("UZ7MPD.IN_", "[AtapiUSB]\nCopyFiles=B\n");
        WriteSource("UZ7WDMB.SY_", "sys");
        WriteSource("UZ7MPDB.MPD", "mpd");
    }
    // The machine's version as machine.ini gives it.
    void SetVersion(int major, int minor) {
        winport::IniFile ini;
        std::string error;
        const std::string path = m_machine->Dir() + "/machine.ini";
        ASSERT_TRUE(ini.Load(path, error)) << error;
        ini.Set("system", "version", std::to_string(major) + "." + std::to_string(minor) + ".3790");
        ASSERT_TRUE(ini.Save(path, error)) << error;
        ASSERT_TRUE(winport::Machine::UseForProcess(m_machine->Dir(), error)) << error;
    }
    // Runs the dialog with the instruction message answered OK, then the
    // given answers for the boxes that follow.
    INT_PTR Run(CTestSetupDlg& dlg, std::vector<int> answers = {}) {
        answers.insert(answers.begin(), IDOK);
        m_headless.AnswerMessageBoxes(answers);
        return dlg.DoModal();
    }

    winport::HeadlessFrontend m_headless;
    winport::ManualClock m_clock;
};

}  // namespace setup::testing
