// Message boxes: a real "#32770" dialog built on the fly (icon, the text in
// static 0xFFFF, the buttons under their standard ids) that runs its own
// modal loop, so that it can be read and answered like any other dialog.
#include <algorithm>
#include <string>
#include <vector>

#include "user32_internal.h"
#include "winport/machine.h"

namespace winport::user32 {

namespace {

constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 0x0014;

struct Caption {
    int id;
    const char* english;
    const char* traditional;  // 1028
    const char* simplified;   // 2052
};

// The system's own button captions, in the machine's UI language.
constexpr Caption kCaptions[] = {
    {IDOK, "OK", "確定", "确定"},
    {IDCANCEL, "Cancel", "取消", "取消"},
    {IDABORT, "&Abort", "異常終止(&A)", "终止(&A)"},
    {IDRETRY, "&Retry", "重試(&R)", "重试(&R)"},
    {IDIGNORE, "&Ignore", "略過(&I)", "忽略(&I)"},
    {IDYES, "&Yes", "是(&Y)", "是(&Y)"},
    {IDNO, "&No", "否(&N)", "否(&N)"},
};

const char* ButtonCaption(int id) {
    const uint16_t language = Machine::Current().Language();
    for (const Caption& c : kCaptions)
        if (c.id == id)
            return language == 1028 ? c.traditional : language == 2052 ? c.simplified : c.english;
    return "";
}

std::vector<int> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        default:
            return {IDOK};
    }
}

LPCSTR IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return IDI_HAND;
        case MB_ICONQUESTION:
            return IDI_QUESTION;
        case MB_ICONEXCLAMATION:
            return IDI_EXCLAMATION;
        case MB_ICONASTERISK:
            return IDI_ASTERISK;
    }
    return nullptr;
}

// Width of text in average characters: a wide (CJK) character counts two.
int TextColumns(const std::string& line) {
    return DisplayColumns(line);
}

struct Box {
    UINT type;
    std::vector<int> buttons;
    MessageBoxShown shown;
};

INT_PTR CALLBACK MessageBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Box* box = reinterpret_cast<Box*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            box = reinterpret_cast<Box*>(lParam);
            SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
            size_t def = ((box->type & MB_DEFMASK) >> 8);
            if (def >= box->buttons.size()) def = 0;
            SetFocus(GetDlgItem(hwnd, box->buttons[def]));
            box->shown.box = hwnd;
            if (box->type & MB_ICONMASK) MessageBeep(box->type & MB_ICONMASK);
            CurrentFrontend().MessageBoxOpened(box->shown);
            return FALSE;
        }
        case WM_COMMAND: {
            if (!box) return FALSE;
            int id = LOWORD(wParam);
            const auto& b = box->buttons;
            if (std::find(b.begin(), b.end(), id) != b.end()) {
                EndDialog(hwnd, id);
            } else if (id == IDCANCEL && b.size() == 1 && b[0] == IDOK) {
                // Escape or Close on a box with only OK answers OK.
                EndDialog(hwnd, IDOK);
            }
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

}  // namespace winport::user32

using namespace winport::user32;

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    Box box;
    box.type = type;
    box.buttons = ButtonsOf(type);
    box.shown.owner = owner;
    box.shown.text = text ? text : "";
    box.shown.caption = caption ? caption : "Error";
    box.shown.type = type;
    box.shown.buttons = box.buttons;

    // Layout in dialog units: the icon, the text beside it, the buttons in a row below.
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        size_t nl = box.shown.text.find('\n', start);
        lines.push_back(box.shown.text.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    int columns = 0;
    for (const std::string& l : lines) columns = std::max(columns, TextColumns(l));
    const bool icon = IconOf(type) != nullptr;
    const int textX = icon ? 40 : 10;
    // As wide as the longest line, up to the front end's limit for a box
    // (Windows': five eighths of the screen), in dialog units of the box's font.
    winport::Frontend& frontend = winport::CurrentFrontend();
    const SIZE base = frontend.DialogBaseUnits("MS Sans Serif", 8);
    const int maxBoxWidth = base.cx > 0 ? frontend.MessageBoxMaxWidth() * 4 / int(base.cx) : 280;
    const int maxTextWidth = std::max(40, maxBoxWidth - textX - 10);
    int textWidth = std::min(maxTextWidth, std::max(40, columns * 4));
    int textLines = 0;
    for (const std::string& l : lines)
        textLines += std::max(1, (TextColumns(l) * 4 + maxTextWidth - 1) / maxTextWidth);
    const int textHeight = textLines * 8;
    const int buttonsWidth = int(box.buttons.size()) * 50 + (int(box.buttons.size()) - 1) * 6;
    const int width = std::max(textX + textWidth + 10, buttonsWidth + 20);
    const int buttonY = std::max(icon ? 34 : 10, 10 + textHeight + 8);
    const int height = buttonY + 14 + 8;

    std::vector<std::string> captions;
    for (int id : box.buttons) captions.push_back(ButtonCaption(id));
    std::vector<winport::res::DialogControl> controls;
    if (icon)
        controls.push_back({kIconId, "Static", "", 0, DWORD(WS_CHILD | WS_VISIBLE | SS_ICON), 0, 0,
                            10, 10, 21, 20});
    controls.push_back({kTextId, "Static", box.shown.text.c_str(), 0,
                        DWORD(WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX), 0, 0,
                        int16_t(textX), 10, int16_t(textWidth), int16_t(textHeight)});
    size_t def = (type & MB_DEFMASK) >> 8;
    if (def >= box.buttons.size()) def = 0;
    int x = (width - buttonsWidth) / 2;
    for (size_t i = 0; i < box.buttons.size(); ++i, x += 56) {
        DWORD style =
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        if (i == 0) style |= WS_GROUP;
        controls.push_back({box.buttons[i], "Button", captions[i].c_str(), 0, style, 0, 0,
                            int16_t(x), int16_t(buttonY), 50, 14});
    }
    winport::res::DialogTemplate t{};
    t.style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.exStyle = (type & MB_TOPMOST) ? WS_EX_TOPMOST : 0;
    t.cx = int16_t(width);
    t.cy = int16_t(height);
    t.caption = box.shown.caption.c_str();
    t.fontName = "MS Sans Serif";
    t.fontPointSize = 8;
    t.controls = controls.data();
    t.controlCount = uint32_t(controls.size());

    HWND disabledOwner = DisableModalOwner(owner);
    HWND dialog = CreateDialogFromTemplate(t, nullptr, owner, MessageBoxProc,
                                           reinterpret_cast<LPARAM>(&box), true);
    if (!dialog) {
        if (disabledOwner) EnableWindow(disabledOwner, TRUE);
        return 0;
    }
    if (icon)
        SendDlgItemMessageA(dialog, kIconId, STM_SETICON,
                            reinterpret_cast<WPARAM>(LoadIconA(nullptr, IconOf(type))), 0);
    INT_PTR r = RunModal(dialog, disabledOwner);
    return r < 0 ? 0 : int(r);
}
