// Painting, as far as a program sees it: the paint cycle, the device
// context of a window, DrawIcon and MessageBeep (both reported to the front
// end), and the system metrics of the classic desktop.
#include "user32_internal.h"

namespace winport::user32 {
namespace {

HWND WindowOfDc(HDC dc) {
    std::lock_guard<std::mutex> lock(S().mutex);
    for (auto& [h, w] : S().windows)
        if (reinterpret_cast<HDC>(&w->dc) == dc && !w->destroyed) return h;
    return nullptr;
}

}  // namespace
}  // namespace winport::user32

using namespace winport::user32;

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    std::lock_guard<std::mutex> lock(S().mutex);
    WindowPtr w = FindLocked(hwnd);
    if (!w || !ps) return nullptr;
    w->needsPaint = false;
    *ps = PAINTSTRUCT{};
    ps->hdc = reinterpret_cast<HDC>(&w->dc);
    ps->rcPaint = w->client;
    return ps->hdc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT*) {
    return TRUE;
}

HDC WINAPI GetDC(HWND hwnd) {
    std::lock_guard<std::mutex> lock(S().mutex);
    WindowPtr w = FindLocked(hwnd);
    return w ? reinterpret_cast<HDC>(&w->dc) : nullptr;
}

int WINAPI ReleaseDC(HWND, HDC) {
    return 1;
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    std::lock_guard<std::mutex> lock(S().mutex);
    WindowPtr w = FindLocked(hwnd);
    if (!w) return FALSE;
    w->needsPaint = true;
    Wake(QueueOfLocked(w->thread));
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT*) {
    std::lock_guard<std::mutex> lock(S().mutex);
    WindowPtr w = FindLocked(hwnd);
    if (!w) return FALSE;
    w->needsPaint = false;
    return TRUE;
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
    WindowPtr w = Find(hwnd);
    if (!w) return FALSE;
    bool paint;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        paint = w->needsPaint && IsOwnThread(w);
    }
    if (paint) CallProc(w, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI DrawIcon(HDC dc, int x, int y, HICON icon) {
    HWND hwnd = WindowOfDc(dc);
    if (!hwnd || !icon) return FALSE;
    winport::CurrentFrontend().IconDrawn(hwnd, x, y, icon);
    return TRUE;
}

BOOL WINAPI MessageBeep(UINT type) {
    winport::CurrentFrontend().Beep(type);
    return TRUE;
}

int WINAPI GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
        case SM_CXFULLSCREEN:
            return int(winport::CurrentFrontend().ScreenSize().cx);
        case SM_CYSCREEN:
            return int(winport::CurrentFrontend().ScreenSize().cy);
        case SM_CYFULLSCREEN:
            return int(winport::CurrentFrontend().ScreenSize().cy) - 19 - 28;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return 16;
        case SM_CYCAPTION:
            return 19;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXFRAME:
        case SM_CYFRAME:
            return 4;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR:
            return 32;
        case SM_CYMENU:
            return 19;
        case SM_CXMIN:
            return 112;
        case SM_CYMIN:
            return 27;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
    }
    return 0;
}
