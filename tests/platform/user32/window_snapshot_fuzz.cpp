// A snapshot file is written by another process of the machine: whatever it
// holds, reading it must not crash, must give a forest of that process's
// windows that no walk can loop in, and must read the same once written back.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "remote_wire.h"

using namespace winport;
using namespace winport::user32;

namespace {

bool Same(const WindowInfo& a, const WindowInfo& b) {
    auto sameRect = [](const RECT& x, const RECT& y) {
        return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
    };
    return a.hwnd == b.hwnd && a.parent == b.parent && a.owner == b.owner && a.pid == b.pid &&
           a.process == b.process && a.className == b.className && a.text == b.text &&
           a.id == b.id && a.style == b.style && a.exStyle == b.exStyle && a.enabled == b.enabled &&
           a.visible == b.visible && a.checked == b.checked && a.progressPos == b.progressPos &&
           a.progressMin == b.progressMin && a.progressMax == b.progressMax &&
           a.messageBox == b.messageBox && a.zorder == b.zorder && sameRect(a.rect, b.rect) &&
           sameRect(a.dialogUnits, b.dialogUnits) && a.children == b.children;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The process the file claims to be, so that its own handles count.
    int pid = 1;
    const size_t at = text.find("\nprocess ");
    if (at != std::string::npos) sscanf(text.c_str() + at + 9, "%d", &pid);
    const std::vector<WindowInfo> windows = ParseSnapshot(text, pid);
    std::set<HWND> before;
    for (const WindowInfo& w : windows) {
        if (!before.insert(w.hwnd).second) __builtin_trap();        // each window once
        if (w.parent && !before.count(w.parent)) __builtin_trap();  // after its parent
    }
    if (OrderWindows(windows).size() != windows.size()) __builtin_trap();
    const std::string process = windows.empty() ? "" : windows.front().process;
    const std::vector<WindowInfo> again = ParseSnapshot(FormatSnapshot(pid, process, windows), pid);
    if (again.size() != windows.size()) __builtin_trap();
    for (size_t i = 0; i < windows.size(); ++i)
        if (!Same(windows[i], again[i])) __builtin_trap();
    return 0;
}
