// A fresh machine and a headless front end for each window test, with helpers
// to wait for what another thread or process does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_machine.h"
#include "windows.h"
#include "winport/clock.h"
#include "winport/frontend.h"
#include "winport/window_registry.h"

namespace winport::testing {

// Polls pred in real time until it holds or timeoutMs pass.
template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Handles this thread's messages until pred holds or timeoutMs pass.
template <typename Pred>
bool PumpUntil(Pred pred, int timeoutMs = 10000) {
    return WaitFor(
        [&] {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            return pred();
        },
        timeoutMs);
}

// The first top-level window of the machine with this title once it is
// shown (a dialog is shown when its controls stand), or nullptr.
inline HWND WaitForWindow(const char* title, int timeoutMs = 10000) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            found = FindWindowA(nullptr, title);
            return found && IsWindowVisible(found);
        },
        timeoutMs);
    return found && IsWindowVisible(found) ? found : nullptr;
}

class WindowTest : public ::testing::Test {
protected:
    explicit WindowTest(MachineOptions options = {}) : m_machine(options) {
        SetFrontend(&m_frontend);
    }
    ~WindowTest() override {
        for (const WindowInfo& w : MachineWindows())
            if (!w.parent && w.pid == getpid()) DestroyWindow(w.hwnd);
        SetFrontend(nullptr);
        SetMachineClock(nullptr);
    }
    void UseManualClock() { SetMachineClock(&m_clock); }

    TempMachine m_machine;
    HeadlessFrontend m_frontend;
    ManualClock m_clock;
};

}  // namespace winport::testing
