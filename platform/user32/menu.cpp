// The window's system menu: the standard items of its style, and what the
// program appends. Choosing an item is WM_SYSCOMMAND with its id.
#include <algorithm>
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

// Grayed as Windows has them when the menu opens: by the window's state.
bool GrayedByState(UINT_PTR id, DWORD style) {
    const bool minimized = style & WS_MINIMIZE, maximized = style & WS_MAXIMIZE;
    switch (id & 0xFFF0) {
        case SC_RESTORE:
            return !minimized && !maximized;
        case SC_MOVE:
            return maximized;
        case SC_SIZE:
            return minimized || maximized;
        case SC_MINIMIZE:
            return minimized;
        case SC_MAXIMIZE:
            return maximized;
    }
    return false;
}

}  // namespace

bool SystemMenuLocal(HWND hwnd, std::vector<MenuItemInfo>& items) {
    // A person opens the menu of a top-level window, which Windows makes on first use.
    if (GetParent(hwnd) || !GetSystemMenu(hwnd, FALSE)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    WindowPtr w = FindLocked(hwnd);
    if (!w || !w->systemMenu) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    items.clear();
    for (const Menu::Item& i : w->systemMenu->items) {
        MenuItemInfo item;
        item.separator = (i.flags & MF_SEPARATOR) != 0;
        if (!item.separator) {
            item.id = UINT(i.id);
            item.text = i.text;
            item.grayed = (i.flags & (MF_GRAYED | MF_DISABLED)) || GrayedByState(i.id, w->style);
        }
        items.push_back(std::move(item));
    }
    return true;
}

bool SysCommandLocal(HWND hwnd, UINT id) {
    std::vector<MenuItemInfo> items;
    if (!SystemMenuLocal(hwnd, items)) return false;
    const auto found = std::find_if(items.begin(), items.end(), [id](const MenuItemInfo& i) {
        return !i.separator && i.id == id;
    });
    if (found == items.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Nor can a person open the menu of a window under its modal box.
    if (found->grayed || !IsWindowEnabled(hwnd)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return PostMessageA(hwnd, WM_SYSCOMMAND, WPARAM(id), 0);
}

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
