// The built-in controls: buttons (push, default push, auto check box, auto
// radio button, group box), statics (text and icon), the progress bar and a
// plain edit field. Drawing is the front end's; these keep the state.
#include <algorithm>

#include "user32_internal.h"

namespace winport::user32 {

namespace {

DWORD ButtonType(DWORD style) {
    return style & BS_TYPEMASK;
}

bool IsRadio(DWORD style) {
    DWORD t = ButtonType(style);
    return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
}

bool IsCheckable(DWORD style) {
    switch (ButtonType(style)) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE:
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return true;
    }
    return false;
}

// The other automatic radio buttons of button's group: from the last sibling
// at or before it with WS_GROUP up to the next one with WS_GROUP.
std::vector<HWND> GroupMatesLocked(const Window& button) {
    std::vector<HWND> mates;
    WindowPtr parent = button.parent ? FindLocked(button.parent) : nullptr;
    if (!parent) return mates;
    const auto& c = parent->children;
    auto self = std::find(c.begin(), c.end(), button.hwnd);
    if (self == c.end()) return mates;
    auto first = self;
    while (first != c.begin()) {
        WindowPtr w = FindLocked(*first);
        if (w && (w->style & WS_GROUP)) break;
        --first;
    }
    for (auto it = first; it != c.end(); ++it) {
        WindowPtr w = FindLocked(*it);
        if (!w) continue;
        if (it != first && (w->style & WS_GROUP)) break;
        if (w->hwnd != button.hwnd && w->kind == Kind::Button &&
            ButtonType(w->style) == BS_AUTORADIOBUTTON)
            mates.push_back(w->hwnd);
    }
    return mates;
}

void SetCheck(HWND hwnd, int check) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        WindowPtr w = FindLocked(hwnd);
        if (!w || !IsCheckable(w->style)) return;
        if (ButtonType(w->style) != BS_3STATE && ButtonType(w->style) != BS_AUTO3STATE && check > 1)
            check = BST_CHECKED;
        changed = w->check != check;
        w->check = check;
        // As on Windows, the checked radio button of a group is its tab stop,
        // so Tab into the group lands on the user's choice.
        if (IsRadio(w->style)) w->style = check ? w->style | WS_TABSTOP : w->style & ~DWORD(WS_TABSTOP);
    }
    if (changed) Changed(hwnd, WindowChange::Check);
}

void NotifyParent(HWND hwnd, WORD code) {
    WindowInfo info;
    if (!Describe(hwnd, info) || !info.parent) return;
    SendMessageA(info.parent, WM_COMMAND, MAKEWPARAM(WORD(info.id), code),
                 reinterpret_cast<LPARAM>(hwnd));
}

// What a press and release of the button does: the automatic state change,
// then BN_CLICKED to the parent.
void Click(HWND hwnd) {
    WindowPtr w = Find(hwnd);
    if (!w) return;
    DWORD style;
    int check;
    std::vector<HWND> mates;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        style = w->style;
        check = w->check;
        if (ButtonType(style) == BS_AUTORADIOBUTTON) mates = GroupMatesLocked(*w);
    }
    if (ButtonType(style) == BS_GROUPBOX) return;
    switch (ButtonType(style)) {
        case BS_AUTOCHECKBOX:
            SetCheck(hwnd, check ? BST_UNCHECKED : BST_CHECKED);
            break;
        case BS_AUTO3STATE:
            SetCheck(hwnd, (check + 1) % 3);
            break;
        case BS_AUTORADIOBUTTON:
            SetCheck(hwnd, BST_CHECKED);
            for (HWND m : mates) SetCheck(m, BST_UNCHECKED);
            break;
    }
    NotifyParent(hwnd, BN_CLICKED);
}

}  // namespace

bool IsPushButtonStyle(DWORD style) {
    DWORD t = ButtonType(style);
    return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON;
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(hwnd);
    if (!w) return 0;
    switch (msg) {
        case BM_GETCHECK: {
            std::lock_guard<std::mutex> lock(S().mutex);
            return w->check;
        }
        case BM_SETCHECK:
            // Setting a radio button's check leaves the rest of its group alone;
            // only a click moves the group's choice.
            SetCheck(hwnd, int(wParam));
            return 0;
        case BM_GETSTATE: {
            std::lock_guard<std::mutex> lock(S().mutex);
            return w->check;
        }
        case BM_SETSTYLE: {
            {
                std::lock_guard<std::mutex> lock(S().mutex);
                w->style = (w->style & ~0xFFFFu) | (DWORD(wParam) & 0xFFFF);
            }
            Changed(hwnd, WindowChange::Style);
            return 0;
        }
        case BM_CLICK:
            if (TakesInput(hwnd)) Click(hwnd);
            return 0;
        case WM_LBUTTONUP:
            Click(hwnd);
            return 0;
        case WM_LBUTTONDOWN:
            return 0;
        case WM_KEYUP:
            if (wParam == VK_SPACE) Click(hwnd);
            return 0;
        case WM_GETDLGCODE: {
            std::lock_guard<std::mutex> lock(S().mutex);
            switch (ButtonType(w->style)) {
                case BS_DEFPUSHBUTTON:
                    return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
                case BS_PUSHBUTTON:
                    return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
                case BS_GROUPBOX:
                    return DLGC_STATIC;
            }
            return IsRadio(w->style) ? DLGC_BUTTON | DLGC_RADIOBUTTON : DLGC_BUTTON;
        }
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(hwnd);
    if (!w) return 0;
    switch (msg) {
        case STM_SETICON: {
            HICON old;
            {
                std::lock_guard<std::mutex> lock(S().mutex);
                old = w->icon;
                w->icon = reinterpret_cast<HICON>(wParam);
            }
            Changed(hwnd, WindowChange::Icon);
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETICON: {
            std::lock_guard<std::mutex> lock(S().mutex);
            return reinterpret_cast<LRESULT>(w->icon);
        }
        case WM_GETDLGCODE:
            return DLGC_STATIC;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(hwnd);
    if (!w) return 0;
    LRESULT result = 0;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto clamp = [&](int v) {
            return std::clamp(v, w->rangeMin, std::max(w->rangeMin, w->rangeMax));
        };
        auto setPos = [&](int v) {
            int old = w->pos;
            w->pos = clamp(v);
            changed = old != w->pos;
            return old;
        };
        switch (msg) {
            case PBM_SETPOS:
                result = setPos(int(wParam));
                break;
            case PBM_DELTAPOS:
                result = setPos(w->pos + int(wParam));
                break;
            case PBM_GETPOS:
                return w->pos;
            case PBM_SETSTEP:
                result = w->step, w->step = int(wParam);
                return result;
            case PBM_STEPIT: {
                int next = w->pos + w->step;
                // Stepping past the end starts again from the beginning.
                if (next > w->rangeMax) next = w->rangeMin + (next - w->rangeMax);
                result = setPos(next);
                break;
            }
            case PBM_SETRANGE:
            case PBM_SETRANGE32:
                result = MAKELONG(WORD(w->rangeMin), WORD(w->rangeMax));
                if (msg == PBM_SETRANGE)
                    w->rangeMin = LOWORD(lParam), w->rangeMax = HIWORD(lParam);
                else
                    w->rangeMin = int(wParam), w->rangeMax = int(lParam);
                setPos(w->pos);
                changed = true;
                break;
            case PBM_GETRANGE:
                return wParam ? w->rangeMin : w->rangeMax;
            default:
                goto fallback;
        }
    }
    if (changed) Changed(hwnd, WindowChange::Progress);
    return result;
fallback:
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(hwnd);
    if (!w) return 0;
    switch (msg) {
        case EM_LIMITTEXT: {
            std::lock_guard<std::mutex> lock(S().mutex);
            w->textLimit = int(wParam);
            return 0;
        }
        case EM_GETLIMITTEXT: {
            std::lock_guard<std::mutex> lock(S().mutex);
            return w->textLimit ? w->textLimit : 30000;
        }
        case WM_GETDLGCODE:
            return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace winport::user32

using namespace winport::user32;

void WINAPI InitCommonControls(void) {}

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
    return icc && icc->dwSize == sizeof(INITCOMMONCONTROLSEX);
}
