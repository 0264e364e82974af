// What the setup dialog lends the device and wizard steps of a procedure:
// its progress bar and its timed message pump.
#pragma once

#include <windows.h>

class CSetupHost {
public:
    // The progress bar, 0 to 100.
    virtual void SetProgress(int pos) = 0;
    // Handles the dialog's messages for ms milliseconds.
    virtual void PumpMessages(DWORD ms) = 0;

protected:
    ~CSetupHost() = default;
};
