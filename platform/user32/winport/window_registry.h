// The windows of the whole machine, for tools (winport-ctl, the machine tool)
// and tests: what every process of the machine publishes, and the ways a user
// or the system acts on a window from outside its program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

namespace winport {

struct WindowInfo {
    HWND hwnd = nullptr;
    HWND parent = nullptr;  // child windows
    HWND owner = nullptr;   // top-level windows
    int pid = 0;
    std::string process;  // the owner process's program name
    std::string className;
    std::string text;
    int id = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    bool enabled = true;   // the window's own WS_DISABLED bit, inverted
    bool visible = false;  // the window's own WS_VISIBLE bit
    int checked = 0;       // buttons: BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE
    int progressPos = 0;   // progress bars
    int progressMin = 0;
    int progressMax = 100;
    bool messageBox = false;
    uint64_t zorder = 0;  // larger is nearer the front (top-level windows)
    RECT rect{};          // pixels: children in the parent's client area, top-level on the screen
    RECT dialogUnits{};   // as the dialog template gave it (dialogs and their controls)
    // The font WM_SETFONT gave the window (this process's windows): its
    // CreateFontA height (0: the dialog's font) and weight.
    int fontHeight = 0;
    int fontWeight = 0;
    std::vector<HWND> children;
};

// Every window of every live process of the machine: the top-level windows
// from front to back, each followed by its descendants, depth first in child
// order. Entries of processes that have died are removed on the way.
std::vector<WindowInfo> MachineWindows();
bool QueryWindow(HWND hwnd, WindowInfo& info);

// Sends msg to every top-level window of the machine, front to back, and
// returns how many received it. WM_DEVICECHANGE data (a DEV_BROADCAST_ header
// and what follows it) is carried to other processes.
// timeoutMs bounds the wait for each window of another process (0: as a sent
// message waits).
size_t BroadcastMessage(UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs = 0);

// Input as a user gives it: through the owner thread's input queue, handled
// when that thread next retrieves messages (a modal loop's dialog manager
// sees the keys). A key goes to the window with the focus in window's
// top-level window; a click is a button press and release on control.
// False with ERROR_TIMEOUT when the program does not take the input within
// timeoutMs (it is stopped or hung): it then never carries it out.
enum class UserKey { Escape, Enter, Tab };
constexpr int kInputTimeoutMs = 5000;
bool PressKey(HWND window, UserKey key, int timeoutMs = kInputTimeoutMs);
bool ClickControl(HWND control, int timeoutMs = kInputTimeoutMs);

// One item of a window's system menu as a person opening it sees it: the
// program's own items with their state, and the standard ones grayed as the
// window's state has them (Restore while neither minimised nor maximised).
struct MenuItemInfo {
    UINT id = 0;
    std::string text;
    bool separator = false;
    bool grayed = false;
};
// The system menu of a top-level window, asked of its program; false with
// ERROR_INVALID_MENU_HANDLE for a window without one.
bool QuerySystemMenu(HWND window, std::vector<MenuItemInfo>& items,
                     int timeoutMs = kInputTimeoutMs);
// Chooses an item as a person picking it from the menu: WM_SYSCOMMAND with
// its id reaches the window through its queue. Refused (ERROR_ACCESS_DENIED)
// for a grayed item or a disabled window, and (ERROR_INVALID_PARAMETER) for
// an id the menu does not hold.
bool ChooseSystemMenuItem(HWND window, UINT id, int timeoutMs = kInputTimeoutMs);

}  // namespace winport
