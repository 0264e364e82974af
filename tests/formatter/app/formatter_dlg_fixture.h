// The formatter's main dialog in this process, on the headless front end with
// a manual clock, over a machine with one emulated controller on drive E:.
// A test's script runs inside the modal loop, right after the dialog's own
// initialisation; message boxes are answered from a list.
#pragma once

#include <functional>
#include <string>

#include "formatter_dlg.h"
#include "support/device_fixture.h"
#include "winport/clock.h"
#include "winport/frontend.h"

namespace tolvane::testing {

class CTestDlg : public CFormatterDlg {
public:
    std::function<void(CTestDlg&)> script;
    // Called before each message the run pumps, with the pump's number from 1.
    std::function<void(CTestDlg&, int)> onPump;
    int m_nPumps = 0;

    std::string Text(int nID) const;
    bool IsOn(int nID) const;
    bool Checked(int nID) const;
    // A press of the button as the user makes it (auto buttons check themselves).
    void Click(int nID);
    void Notify(UINT nEvent) { SendMessage(WM_DEVICECHANGE, nEvent, 0); }
    void Exit() { SendMessage(WM_COMMAND, IDCANCEL, 0); }
    // Handles the messages waiting now, timers that are due among them.
    void PumpWaiting();

    void PumpOneMessage() override;

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override {
        m_bEnded = true;
        CFormatterDlg::OnCancel();
    }
    bool m_bEnded = false;
};

class FormatterDlgTest : public ::testing::Test {
protected:
    FormatterDlgTest() = default;
    ~FormatterDlgTest() override;
    // The machine, its controller made by flashdev with these options, its
    // units on the letters from E:.
    void MakeMachine(const std::string& options, const char* os = "98se");
    // The machine's user interface language (1033, 1028, 2052).
    void SetLanguage(int nLanguage);
    // flashdev on the controller's image; its exit status.
    int Flashdev(const std::string& command);
    // Plugs or unplugs the controller without any device-change notice, so a
    // test sends the notices itself in the order it wants.
    void SetPluggedQuietly(bool plugged);
    // Runs the dialog modally with the script; the transport is opened first,
    // as the application does.
    void Run(CTestDlg& dlg);

    std::unique_ptr<DeviceMachine> m_machine;
    winport::HeadlessFrontend m_headless;
    winport::ManualClock m_clock;
};

// The host folder of a fresh scratch directory made the current directory
// for the test's life, so "Tolvane.ini" and "tolvane.log" land there.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string& Path() const { return m_dir; }
    void Write(const std::string& name, const std::string& text) const;
    // The file's content, or "<missing>".
    std::string Read(const std::string& name) const;

private:
    std::string m_dir, m_previous;
};

}  // namespace tolvane::testing
