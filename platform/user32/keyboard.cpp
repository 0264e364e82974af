// The keyboard beyond what a test injects: the key state a program reads
// with GetKeyState (as of the input it last retrieved, as on Windows), the
// dialog manager's Shift+Tab, arrow keys within a group and Alt+letter
// mnemonics, the controls a dialog's keys walk (into its pages), and the
// keys a drawing front end hands in.
#include <cctype>

#include "user32_internal.h"

namespace winport::user32 {

namespace {

struct KeyState {
    bool down[256] = {};
};

thread_local KeyState t_keys;

bool Held(UINT vk) {
    return vk < 256 && t_keys.down[vk];
}

DWORD StyleOf(HWND h) {
    return DWORD(GetWindowLongPtrA(h, GWL_STYLE));
}

bool Usable(HWND h) {
    DWORD style = StyleOf(h);
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

bool IsAutoRadio(HWND h) {
    WindowInfo info;
    return Describe(h, info) && LowerAscii(info.className) == "button" &&
           (info.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
}

// The letter after a single '&' of text, lower-case, or 0.
char Mnemonic(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(text[i + 1]);
        return c < 0x80 ? char(std::tolower(c)) : 0;
    }
    return 0;
}

// Alt+letter: a button with that mnemonic is pressed (a radio or check box
// takes the focus too); a static's mnemonic moves the focus to the control
// that follows it.
bool PressMnemonic(HWND dialog, char letter) {
    if (!IsWindow(dialog)) return false;
    const std::vector<HWND> children = DialogControls(dialog);
    for (size_t i = 0; i < children.size(); ++i) {
        HWND c = children[i];
        WindowInfo child;
        if (!Describe(c, child) || Mnemonic(child.text) != letter) continue;
        if (child.style & SS_NOPREFIX && LowerAscii(child.className) == "static") continue;
        if (LowerAscii(child.className) == "static" ||
            (child.style & BS_TYPEMASK) == BS_GROUPBOX) {
            for (size_t k = i + 1; k < children.size(); ++k)
                if ((StyleOf(children[k]) & WS_TABSTOP) && Usable(children[k])) {
                    SetFocus(children[k]);
                    if (IsAutoRadio(children[k])) SendMessageA(children[k], BM_CLICK, 0, 0);
                    return true;
                }
            continue;
        }
        if (!Usable(c)) continue;
        if (!IsPushButtonStyle(child.style)) SetFocus(c);
        SendMessageA(c, BM_CLICK, 0, 0);
        return true;
    }
    MessageBeep(0);
    return true;
}

void CollectControls(HWND parent, std::vector<HWND>& out) {
    WindowInfo info;
    if (!Describe(parent, info)) return;
    for (HWND c : info.children) {
        WindowInfo child;
        if (!Describe(c, child)) continue;
        if (!(child.exStyle & WS_EX_CONTROLPARENT)) {
            out.push_back(c);
            continue;
        }
        // A page's controls stand in its place; a hidden or disabled page
        // takes no keys at all.
        if (child.visible && child.enabled) CollectControls(c, out);
    }
}

}  // namespace

std::vector<HWND> DialogControls(HWND dialog) {
    std::vector<HWND> out;
    CollectControls(dialog, out);
    return out;
}

void NoteKeyState(const MSG& msg) {
    if (msg.wParam >= 256) return;
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) t_keys.down[msg.wParam] = true;
    if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) t_keys.down[msg.wParam] = false;
}

bool DialogNavigationKey(HWND dialog, const MSG& msg) {
    if (msg.message == WM_SYSCHAR) {
        if (!TakesInput(msg.hwnd)) return true;
        unsigned char c = static_cast<unsigned char>(msg.wParam);
        return c < 0x80 && std::isalnum(c) ? PressMnemonic(dialog, char(std::tolower(c))) : false;
    }
    if (msg.message != WM_KEYDOWN || !TakesInput(msg.hwnd)) return false;
    HWND focus = GetFocus();
    switch (msg.wParam) {
        case VK_TAB:
            if (!Held(VK_SHIFT)) return false;
            if (HWND previous = GetNextDlgTabItem(dialog, focus, TRUE)) SetFocus(previous);
            return true;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            if (!focus || !IsChild(dialog, focus)) return false;
            if (SendMessageA(focus, WM_GETDLGCODE, msg.wParam, 0) & DLGC_WANTARROWS) return false;
            const bool back = msg.wParam == VK_LEFT || msg.wParam == VK_UP;
            HWND next = GetNextDlgGroupItem(dialog, focus, back);
            if (next && next != focus) {
                SetFocus(next);
                // Moving within radio buttons chooses the one reached.
                if (IsAutoRadio(next)) SendMessageA(next, BM_CLICK, 0, 0);
            }
            return true;
        }
    }
    return false;
}

}  // namespace winport::user32

using namespace winport::user32;

SHORT WINAPI GetKeyState(int key) {
    return Held(UINT(key)) ? SHORT(0x8000) : 0;
}

namespace winport {

bool PostUserKey(HWND top, UINT message, UINT vk) {
    std::lock_guard<std::mutex> lock(S().mutex);
    HWND target = KeyTargetLocked(top);
    if (!target) return false;
    const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
    PostInputLocked(target, message, vk, up ? LPARAM(0xC0000001u) : 1);
    return true;
}

}  // namespace winport
