// The window's system menu: the standard items of its style, and what the
// program appends. Choosing an item is WM_SYSCOMMAND with its id.
#include <cstring>

#include "user32_internal.h"

namespace winport::user32 {
namespace {

Menu* MenuOf(HMENU handle) {
    // A menu handle is the Menu record of the window that owns it.
    std::lock_guard<std::mutex> lock(S().mutex);
    for (auto& [h, w] : S().windows)
        if (w->systemMenu && reinterpret_cast<HMENU>(w->systemMenu.get()) == handle)
            return w->systemMenu.get();
    return nullptr;
}

std::unique_ptr<Menu> StandardMenu(DWORD style) {
    auto m = std::make_unique<Menu>();
    if (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) {
        m->items.push_back({MF_STRING, SC_RESTORE, "&Restore"});
    }
    m->items.push_back({MF_STRING, SC_MOVE, "&Move"});
    if (style & WS_THICKFRAME) m->items.push_back({MF_STRING, SC_SIZE, "&Size"});
    if (style & WS_MINIMIZEBOX) m->items.push_back({MF_STRING, SC_MINIMIZE, "Mi&nimize"});
    if (style & WS_MAXIMIZEBOX) m->items.push_back({MF_STRING, SC_MAXIMIZE, "Ma&ximize"});
    m->items.push_back({MF_SEPARATOR, 0, ""});
    m->items.push_back({MF_STRING, SC_CLOSE, "&Close\tAlt+F4"});
    return m;
}

// An item by position or by command; the caller holds the lock.
Menu::Item* FindItem(Menu& m, UINT item, UINT flags) {
    if (flags & MF_BYPOSITION) return item < m.items.size() ? &m.items[item] : nullptr;
    for (Menu::Item& i : m.items)
        if (!(i.flags & MF_SEPARATOR) && i.id == item) return &i;
    return nullptr;
}

constexpr UINT kStateFlags = MF_GRAYED | MF_DISABLED;

}  // namespace
}  // namespace winport::user32

using namespace winport::user32;

HMENU WINAPI GetSystemMenu(HWND hwnd, BOOL revert) {
    std::lock_guard<std::mutex> lock(S().mutex);
    WindowPtr w = FindLocked(hwnd);
    if (!w || !(w->style & WS_SYSMENU)) return nullptr;
    if (revert) {
        w->systemMenu.reset();
        return nullptr;
    }
    if (!w->systemMenu) w->systemMenu = StandardMenu(w->style);
    return reinterpret_cast<HMENU>(w->systemMenu.get());
}

BOOL WINAPI AppendMenuA(HMENU handle, UINT flags, UINT_PTR id, LPCSTR text) {
    Menu* m = MenuOf(handle);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    m->items.push_back(
        {flags, (flags & MF_SEPARATOR) ? 0 : id, (flags & MF_SEPARATOR) || !text ? "" : text});
    return TRUE;
}

int WINAPI GetMenuItemCount(HMENU handle) {
    Menu* m = MenuOf(handle);
    if (!m) return -1;
    std::lock_guard<std::mutex> lock(S().mutex);
    return int(m->items.size());
}

UINT WINAPI GetMenuItemID(HMENU handle, int pos) {
    Menu* m = MenuOf(handle);
    if (!m) return UINT(-1);
    std::lock_guard<std::mutex> lock(S().mutex);
    if (pos < 0 || size_t(pos) >= m->items.size()) return UINT(-1);
    return (m->items[size_t(pos)].flags & MF_SEPARATOR) ? 0 : UINT(m->items[size_t(pos)].id);
}

int WINAPI GetMenuStringA(HMENU handle, UINT item, LPSTR buffer, int max, UINT flags) {
    Menu* m = MenuOf(handle);
    if (!m) return 0;
    std::lock_guard<std::mutex> lock(S().mutex);
    const Menu::Item* found = FindItem(*m, item, flags);
    if (!found) return 0;
    if (!buffer || max <= 0) return int(found->text.size());
    size_t n = WholeCharacters(found->text, size_t(max) - 1);
    std::memcpy(buffer, found->text.data(), n);
    buffer[n] = '\0';
    return int(n);
}

UINT WINAPI EnableMenuItem(HMENU handle, UINT item, UINT enable) {
    Menu* m = MenuOf(handle);
    if (!m) return UINT(-1);
    std::lock_guard<std::mutex> lock(S().mutex);
    Menu::Item* found = FindItem(*m, item, enable);
    if (!found) return UINT(-1);
    const UINT previous = found->flags & kStateFlags;
    found->flags = (found->flags & ~kStateFlags) | (enable & kStateFlags);
    return previous;
}

UINT WINAPI GetMenuState(HMENU handle, UINT item, UINT flags) {
    Menu* m = MenuOf(handle);
    if (!m) return UINT(-1);
    std::lock_guard<std::mutex> lock(S().mutex);
    const Menu::Item* found = FindItem(*m, item, flags);
    return found ? found->flags & (kStateFlags | MF_SEPARATOR) : UINT(-1);
}
