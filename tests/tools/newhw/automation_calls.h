// The window calls automation uses on Windows to find and press the
// new-hardware wizard from its own process, and a wait on the host's clock.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace winport::testing {

constexpr int kNext = 12324;
constexpr int kFinish = 12325;
constexpr int kContinueAnyway = 5303;
constexpr int kStopInstall = 5304;

inline std::string TextOf(HWND hwnd) {
    char text[255];
    int n = GetWindowTextA(hwnd, text, sizeof text);
    return std::string(text, size_t(n > 0 ? n : 0));
}

inline std::vector<HWND> ChildrenOf(HWND parent, LPCSTR className = NULL) {
    std::vector<HWND> children;
    for (HWND c = FindWindowExA(parent, NULL, className, NULL); c;
         c = FindWindowExA(parent, c, className, NULL))
        children.push_back(c);
    return children;
}

inline bool HasChildWithText(HWND parent, const std::string& text) {
    for (HWND c : ChildrenOf(parent))
        if (TextOf(c).find(text) != std::string::npos) return true;
    return false;
}

// The wizard as automation finds it: a top-level dialog one of whose child
// dialogs (a page) has a control naming the device.
inline HWND FindWizard(const std::string& desc) {
    for (HWND top = FindWindowExA(NULL, NULL, WC_DIALOG, NULL); top;
         top = FindWindowExA(NULL, top, WC_DIALOG, NULL))
        for (HWND page : ChildrenOf(top, "#32770"))
            if (HasChildWithText(page, desc)) return top;
    return NULL;
}

// A top-level dialog with a direct child naming the device: what automation
// answers with 5303.
inline HWND FindDialogNaming(const std::string& desc) {
    for (HWND top : ChildrenOf(NULL, "#32770"))
        if (HasChildWithText(top, desc)) return top;
    return NULL;
}

inline HWND ChildById(HWND parent, int id) {
    for (HWND c : ChildrenOf(parent))
        if (GetDlgCtrlID(c) == id) return c;
    return NULL;
}

inline bool Usable(HWND button) {
    return button && IsWindowEnabled(button) && IsWindowVisible(button);
}

inline void Press(HWND dialog, int id) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

inline bool WaitUntil(const std::function<bool()>& done, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace winport::testing
