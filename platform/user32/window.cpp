// Windows of this process: classes, creation and destruction, handles,
// properties, and the queries that also reach other processes' windows
// (through what those publish, see remote.cpp).
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "user32_internal.h"

namespace winport::user32 {

namespace {

// Bits of a handle below the owner process id.
constexpr unsigned kSeqBits = sizeof(void*) == 8 ? 24 : 10;
constexpr uint32_t kSeqMask = (1u << kSeqBits) - 1;

std::atomic<State*> g_state{nullptr};

// A forked child starts with no windows of its own: the parent's stay the
// parent's (and their locks and sockets are not the child's to use).
void ForgetStateInChild() {
    g_state = nullptr;
}

const bool g_atfork = (pthread_atfork(nullptr, nullptr, &ForgetStateInChild), true);

void RegisterBuiltinClassesLocked(State& s) {
    struct Builtin {
        const char* name;
        ATOM atom;
        WNDPROC proc;
        Kind kind;
    };
    const Builtin builtins[] = {
        {"#32770", 0x8002, DialogWindowProc, Kind::Dialog},
        {"Button", 0xC001, ButtonProc, Kind::Button},
        {"Static", 0xC002, StaticProc, Kind::Static},
        {"Edit", 0xC003, EditProc, Kind::Edit},
        {PROGRESS_CLASSA, 0xC004, ProgressProc, Kind::Progress},
    };
    for (const Builtin& b : builtins)
        s.classes[LowerAscii(b.name)] = ClassInfo{b.name, b.atom, b.proc, b.kind, nullptr, nullptr};
    s.nextAtom = 0xC010;
}

const ClassInfo* FindClassLocked(LPCSTR name) {
    State& s = S();
    if (IS_INTRESOURCE(name)) {
        ATOM atom = ATOM(reinterpret_cast<uintptr_t>(name));
        for (auto& [key, c] : s.classes)
            if (c.atom == atom) return &c;
        return nullptr;
    }
    auto it = s.classes.find(LowerAscii(name));
    return it == s.classes.end() ? nullptr : &it->second;
}

bool ClassMatches(const std::string& className, LPCSTR wanted) {
    if (!wanted) return true;
    if (IS_INTRESOURCE(wanted)) {
        ATOM atom = ATOM(reinterpret_cast<uintptr_t>(wanted));
        if (atom == 0x8002) return className == "#32770";
        std::lock_guard<std::mutex> lock(S().mutex);
        const ClassInfo* c = FindClassLocked(wanted);
        return c && LowerAscii(c->name) == LowerAscii(className);
    }
    return LowerAscii(className) == LowerAscii(wanted);
}

bool TitleMatches(const std::string& text, LPCSTR wanted) {
    return !wanted || LowerAscii(text) == LowerAscii(wanted);
}

void UnlinkLocked(State& s, const Window& w) {
    if (w.parent) {
        if (WindowPtr p = FindLocked(w.parent)) {
            auto& c = p->children;
            c.erase(std::remove(c.begin(), c.end(), w.hwnd), c.end());
        }
    } else {
        s.topLevel.erase(std::remove(s.topLevel.begin(), s.topLevel.end(), w.hwnd),
                         s.topLevel.end());
    }
    for (auto& [thread, focus] : s.focus)
        if (focus == w.hwnd) focus = nullptr;
    s.windows.erase(w.hwnd);
}

void CollectTree(const WindowPtr& w, std::vector<WindowPtr>& out) {
    out.push_back(w);
    for (HWND c : w->children)
        if (WindowPtr child = FindLocked(c)) CollectTree(child, out);
}

// Sibling list of a window (top level: the machine's, front to back).
std::vector<HWND> SiblingsOf(HWND hwnd) {
    WindowInfo info;
    if (!Describe(hwnd, info)) return {};
    if (info.parent) {
        WindowInfo parent;
        if (!Describe(info.parent, parent)) return {};
        return parent.children;
    }
    std::vector<HWND> top;
    for (const WindowInfo& w : MachineWindows())
        if (!w.parent) top.push_back(w.hwnd);
    return top;
}

std::vector<HWND> ChildrenOf(HWND parent) {
    if (!parent || parent == DesktopHandle()) {
        std::vector<HWND> top;
        for (const WindowInfo& w : MachineWindows())
            if (!w.parent) top.push_back(w.hwnd);
        return top;
    }
    WindowInfo info;
    if (!Describe(parent, info)) return {};
    return info.children;
}

}  // namespace

State& S() {
    // Never destroyed: the accept thread may use it while the process exits.
    State* s = g_state.load();
    if (s) return *s;
    auto* fresh = new State;
    RegisterBuiltinClassesLocked(*fresh);
    if (g_state.compare_exchange_strong(s, fresh)) return *fresh;
    delete fresh;  // another thread was first
    return *s;
}

HWND MakeHandle(uint32_t seq) {
    uintptr_t v = (uintptr_t(getpid()) << kSeqBits) | (seq & kSeqMask);
    return reinterpret_cast<HWND>(v);
}

pid_t OwnerPid(HWND hwnd) {
    return pid_t(reinterpret_cast<uintptr_t>(hwnd) >> kSeqBits);
}

bool IsLocalHandle(HWND hwnd) {
    return hwnd && OwnerPid(hwnd) == getpid();
}

HWND DesktopHandle() {
    return reinterpret_cast<HWND>(uintptr_t(0x10010));
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

size_t WholeCharacters(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

uint64_t NowZorder() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

WindowPtr FindLocked(HWND hwnd) {
    State& s = S();
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end() || it->second->destroyed) return nullptr;
    return it->second;
}

WindowPtr Find(HWND hwnd) {
    if (!IsLocalHandle(hwnd)) return nullptr;
    std::lock_guard<std::mutex> lock(S().mutex);
    return FindLocked(hwnd);
}

bool IsOwnThread(const WindowPtr& w) {
    return w->thread == std::this_thread::get_id();
}

LRESULT CallProc(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        proc = w->proc;
    }
    return proc ? proc(w->hwnd, msg, wParam, lParam) : DefWindowProcA(w->hwnd, msg, wParam, lParam);
}

bool TakesInput(HWND hwnd) {
    std::lock_guard<std::mutex> lock(S().mutex);
    for (WindowPtr w = FindLocked(hwnd); w; w = w->parent ? FindLocked(w->parent) : nullptr)
        if (w->style & WS_DISABLED) return false;
    return FindLocked(hwnd) != nullptr;
}

WindowInfo DescribeLocked(const Window& w) {
    WindowInfo info;
    info.hwnd = w.hwnd;
    info.parent = w.parent;
    info.owner = w.owner;
    info.pid = int(getpid());
    info.className = w.className;
    info.text = w.text;
    info.id = w.id;
    info.style = w.style;
    info.exStyle = w.exStyle;
    info.enabled = !(w.style & WS_DISABLED);
    info.visible = (w.style & WS_VISIBLE) != 0;
    info.checked = w.check;
    info.progressPos = w.pos;
    info.progressMin = w.rangeMin;
    info.progressMax = w.rangeMax;
    info.messageBox = w.messageBox;
    info.zorder = w.zorder;
    info.rect = w.rect;
    info.dialogUnits = w.dialogUnits;
    info.children = w.children;
    DescribeFont(w.font, info.fontHeight, info.fontWeight);
    return info;
}

bool Describe(HWND hwnd, WindowInfo& info) {
    if (!hwnd) return false;
    if (IsLocalHandle(hwnd)) {
        std::lock_guard<std::mutex> lock(S().mutex);
        WindowPtr w = FindLocked(hwnd);
        if (!w) return false;
        info = DescribeLocked(*w);
        return true;
    }
    for (WindowInfo& w : ProcessWindowsOf(OwnerPid(hwnd)))
        if (w.hwnd == hwnd) {
            info = std::move(w);
            return true;
        }
    return false;
}

void MarkDirtyLocked() {
    State& s = S();
    s.publishDirty = true;
    if (s.publishHold == 0) WriteSnapshotLocked();
}

PublishHold::PublishHold() {
    std::lock_guard<std::mutex> lock(S().mutex);
    ++S().publishHold;
}

PublishHold::~PublishHold() {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (--S().publishHold == 0 && S().publishDirty) WriteSnapshotLocked();
}

void Changed(HWND hwnd, WindowChange what) {
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        MarkDirtyLocked();
    }
    CurrentFrontend().WindowChanged(hwnd, what);
}

}  // namespace winport::user32

using namespace winport::user32;
using winport::CurrentFrontend;
using winport::WindowChange;
using winport::WindowInfo;

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string key = LowerAscii(wc->lpszClassName);
    if (s.classes.count(key)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return 0;
    }
    ATOM atom = s.nextAtom++;
    s.classes[key] = ClassInfo{wc->lpszClassName, atom,          wc->lpfnWndProc,
                               Kind::Generic,     wc->hInstance, wc->hIcon};
    return atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    const ClassInfo* c = FindClassLocked(name);
    if (!c || c->atom < 0xC010) return FALSE;
    s.classes.erase(LowerAscii(c->name));
    return TRUE;
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
    State& s = S();
    auto w = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const ClassInfo* c = className ? FindClassLocked(className) : nullptr;
        if (!c) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        WindowPtr p = parent ? FindLocked(parent) : nullptr;
        if ((style & WS_CHILD) && !p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        EnsurePublishedLocked();
        w->className = c->name;
        w->kind = c->kind;
        w->proc = c->proc;
        w->instance = instance;
        w->style = style;
        w->exStyle = exStyle;
        w->text = windowName ? windowName : "";
        w->thread = std::this_thread::get_id();
        w->iconBig = c->icon;
        if (width < 0) width = 0;
        if (height < 0) height = 0;
        w->rect = RECT{x, y, x + width, y + height};
        w->client = RECT{0, 0, width, height};
        do {
            w->hwnd = MakeHandle(s.nextSeq++);
            if ((s.nextSeq & kSeqMask) == 0) s.nextSeq = 1;
        } while (s.windows.count(w->hwnd));
        w->dc.hwnd = w->hwnd;
        if (style & WS_CHILD) {
            w->parent = parent;
            w->id = int(reinterpret_cast<intptr_t>(menu));
            p->children.push_back(w->hwnd);
        } else {
            // A top-level window's "parent" is its owner, whose top-level window owns it.
            while (p && p->parent) p = FindLocked(p->parent);
            w->owner = p ? p->hwnd : nullptr;
            w->zorder = NowZorder();
            s.topLevel.push_back(w->hwnd);
        }
        if (style & WS_VISIBLE) w->needsPaint = true;
        s.windows[w->hwnd] = w;
        QueueOfLocked(w->thread);
    }
    CREATESTRUCTA cs{param, instance, menu,        parent,     height,    width,
                     y,     x,        LONG(style), windowName, className, exStyle};
    if (!CallProc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(w->hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (w->destroyed) return nullptr;
        MarkDirtyLocked();
    }
    CurrentFrontend().WindowCreated(w->hwnd);
    return w->hwnd;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
    WindowPtr w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!IsOwnThread(w)) {
        // Only the owner thread may destroy a window, as on Windows.
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::vector<WindowPtr> tree;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        // Owned top-level windows (an open message box) go first, as on Windows.
        for (auto& [h, other] : S().windows)
            if (other->owner == hwnd && !other->destroyed) tree.push_back(other);
    }
    for (const WindowPtr& owned : tree) DestroyWindow(owned->hwnd);
    tree.clear();
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        CollectTree(w, tree);
    }
    for (const WindowPtr& t : tree) CallProc(t, WM_DESTROY, 0, 0);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) CallProc(*it, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        for (const WindowPtr& t : tree) {
            if (t->destroyed) continue;
            t->destroyed = true;
            KillTimersOfLocked(t->hwnd);
            UnlinkLocked(S(), *t);
        }
        MarkDirtyLocked();
    }
    for (const WindowPtr& t : tree) CurrentFrontend().WindowDestroyed(t->hwnd);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) {
    WindowInfo info;
    return Describe(hwnd, info);
}

BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
    WindowInfo info;
    for (HWND h = hwnd; h && Describe(h, info);) {
        if (!info.parent) return FALSE;
        if (info.parent == parent) return TRUE;
        h = info.parent;
    }
    return FALSE;
}

HWND WINAPI GetDesktopWindow(void) {
    return DesktopHandle();
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) {
    if (!IsLocalHandle(hwnd)) {
        WindowInfo info;
        if (!Describe(hwnd, info)) return 0;
        switch (index) {
            case GWL_STYLE:
                return LONG_PTR(info.style);
            case GWL_EXSTYLE:
                return LONG_PTR(info.exStyle);
            case GWLP_ID:
                return info.id;
            case GWLP_HWNDPARENT:
                return reinterpret_cast<LONG_PTR>(info.owner);
            default:
                return 0;
        }
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    WindowPtr w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
        case GWLP_ID:
            return w->id;
        case GWL_STYLE:
            return LONG_PTR(w->style);
        case GWL_EXSTYLE:
            return LONG_PTR(w->exStyle);
        case GWLP_USERDATA:
            return w->userData;
    }
    if (w->kind == Kind::Dialog) {
        if (index == DWLP_MSGRESULT) return w->msgResult;
        if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlgProc);
        if (index == DWLP_USER) return w->dlgUser;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    LONG_PTR old = 0;
    WindowChange change = WindowChange::Style;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        WindowPtr w = FindLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        switch (index) {
            case GWLP_WNDPROC:
                old = reinterpret_cast<LONG_PTR>(w->proc);
                w->proc = reinterpret_cast<WNDPROC>(value);
                return old;
            case GWLP_ID:
                old = w->id, w->id = int(value);
                break;
            case GWL_STYLE:
                old = LONG_PTR(w->style), w->style = DWORD(value);
                break;
            case GWL_EXSTYLE:
                old = LONG_PTR(w->exStyle), w->exStyle = DWORD(value);
                break;
            case GWLP_USERDATA:
                old = w->userData, w->userData = value;
                return old;
            default:
                if (w->kind == Kind::Dialog && index == DWLP_MSGRESULT) {
                    old = w->msgResult, w->msgResult = value;
                    return old;
                }
                if (w->kind == Kind::Dialog && index == DWLP_DLGPROC) {
                    old = reinterpret_cast<LONG_PTR>(w->dlgProc);
                    w->dlgProc = reinterpret_cast<DLGPROC>(value);
                    return old;
                }
                if (w->kind == Kind::Dialog && index == DWLP_USER) {
                    old = w->dlgUser, w->dlgUser = value;
                    return old;
                }
                SetLastError(ERROR_INVALID_INDEX);
                return 0;
        }
    }
    Changed(hwnd, change);
    return old;
}

LONG WINAPI GetWindowLongA(HWND hwnd, int index) {
    return LONG(GetWindowLongPtrA(hwnd, index));
}
LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value) {
    return LONG(SetWindowLongPtrA(hwnd, index, value));
}

int WINAPI GetClassNameA(HWND hwnd, LPSTR buffer, int max) {
    WindowInfo info;
    if (!buffer || max <= 0 || !Describe(hwnd, info)) return 0;
    size_t n = std::min(info.className.size(), size_t(max) - 1);
    std::memcpy(buffer, info.className.data(), n);
    buffer[n] = '\0';
    return int(n);
}

BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
    WindowPtr w = Find(hwnd);
    if (!w) return FALSE;
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (wasDisabled == !enable) return wasDisabled;
        if (enable)
            w->style &= ~DWORD(WS_DISABLED);
        else
            w->style |= WS_DISABLED;
        if (!enable)
            for (auto& [thread, focus] : S().focus)
                if (focus == hwnd) focus = nullptr;
    }
    Changed(hwnd, WindowChange::Enabled);
    // Through the owner thread: window procedures run only there.
    SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND hwnd) {
    WindowInfo info;
    return Describe(hwnd, info) && info.enabled;
}

BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
    WindowPtr w = Find(hwnd);
    if (!w) return FALSE;
    bool wasVisible;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        wasVisible = (w->style & WS_VISIBLE) != 0;
        DWORD before = w->style;
        switch (cmd) {
            case SW_HIDE:
                w->style &= ~DWORD(WS_VISIBLE);
                break;
            case SW_SHOWMINIMIZED:
            case SW_MINIMIZE:
            case SW_SHOWMINNOACTIVE:
                w->style |= WS_VISIBLE | WS_MINIMIZE;
                w->style &= ~DWORD(WS_MAXIMIZE);
                break;
            case SW_SHOWMAXIMIZED:
                w->style |= WS_VISIBLE | WS_MAXIMIZE;
                w->style &= ~DWORD(WS_MINIMIZE);
                break;
            case SW_SHOWNORMAL:
            case SW_RESTORE:
                w->style |= WS_VISIBLE;
                w->style &= ~DWORD(WS_MINIMIZE | WS_MAXIMIZE);
                break;
            default:
                w->style |= WS_VISIBLE;
                break;
        }
        changed = before != w->style;
        if (changed && (w->style & WS_VISIBLE)) w->needsPaint = true;
        if (changed) {
            MarkDirtyLocked();
            Wake(QueueOfLocked(w->thread));
        }
    }
    if (changed) {
        bool nowVisible = (GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
        if (nowVisible != wasVisible) SendMessageA(hwnd, WM_SHOWWINDOW, nowVisible, 0);
        CurrentFrontend().WindowChanged(hwnd, WindowChange::Visible);
    }
    return wasVisible;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
    WindowInfo info;
    for (HWND h = hwnd; h;) {
        if (!Describe(h, info) || !info.visible) return FALSE;
        h = info.parent;
    }
    return hwnd != nullptr;
}

BOOL WINAPI IsIconic(HWND hwnd) {
    WindowInfo info;
    return Describe(hwnd, info) && (info.style & WS_MINIMIZE);
}

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
    if (!IsLocalHandle(hwnd)) {
        LRESULT r = 0;
        return RemoteCall(hwnd, kRemoteSend, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), r) && r;
    }
    return BOOL(SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int max) {
    if (!buffer || max <= 0) return 0;
    WindowPtr w = Find(hwnd);
    if (w && IsOwnThread(w))
        return int(SendMessageA(hwnd, WM_GETTEXT, WPARAM(max), reinterpret_cast<LPARAM>(buffer)));
    // Other threads and processes read the text as published, without waiting
    // for the owner to pump.
    WindowInfo info;
    if (!Describe(hwnd, info)) {
        buffer[0] = '\0';
        return 0;
    }
    size_t n = WholeCharacters(info.text, size_t(max) - 1);
    std::memcpy(buffer, info.text.data(), n);
    buffer[n] = '\0';
    return int(n);
}

int WINAPI GetWindowTextLengthA(HWND hwnd) {
    WindowPtr w = Find(hwnd);
    if (w && IsOwnThread(w)) return int(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
    WindowInfo info;
    return Describe(hwnd, info) ? int(info.text.size()) : 0;
}

HWND WINAPI GetWindow(HWND hwnd, UINT cmd) {
    WindowInfo info;
    if (!Describe(hwnd, info)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (cmd == GW_OWNER) return info.owner;
    if (cmd == GW_CHILD) return info.children.empty() ? nullptr : info.children.front();
    std::vector<HWND> siblings = SiblingsOf(hwnd);
    if (siblings.empty()) return nullptr;
    auto at = std::find(siblings.begin(), siblings.end(), hwnd);
    switch (cmd) {
        case GW_HWNDFIRST:
            return siblings.front();
        case GW_HWNDLAST:
            return siblings.back();
        case GW_HWNDNEXT:
            return at == siblings.end() || at + 1 == siblings.end() ? nullptr : *(at + 1);
        case GW_HWNDPREV:
            return at == siblings.end() || at == siblings.begin() ? nullptr : *(at - 1);
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HWND WINAPI GetParent(HWND hwnd) {
    WindowInfo info;
    if (!Describe(hwnd, info)) return nullptr;
    if (info.parent) return info.parent;
    // A pop-up's parent is its owner.
    return (info.style & WS_POPUP) ? info.owner : nullptr;
}

int WINAPI GetDlgCtrlID(HWND hwnd) {
    WindowInfo info;
    return Describe(hwnd, info) && info.parent ? info.id : 0;
}

HWND WINAPI FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR title) {
    std::vector<HWND> candidates = ChildrenOf(parent);
    auto it = candidates.begin();
    if (after) {
        it = std::find(candidates.begin(), candidates.end(), after);
        if (it == candidates.end()) return nullptr;
        ++it;
    }
    for (; it != candidates.end(); ++it) {
        WindowInfo info;
        if (!Describe(*it, info)) continue;
        if (ClassMatches(info.className, className) && TitleMatches(info.text, title)) return *it;
    }
    return nullptr;
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR title) {
    return FindWindowExA(nullptr, nullptr, className, title);
}

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
    if (IsLocalHandle(hwnd)) return ForegroundLocal(hwnd);
    LRESULT r = 0;
    return RemoteCall(hwnd, kRemoteForeground, 0, 0, 0, r) && r;
}

HWND WINAPI GetForegroundWindow(void) {
    for (const WindowInfo& w : winport::MachineWindows())
        if (!w.parent && w.visible) return w.hwnd;
    return nullptr;
}

HWND WINAPI SetFocus(HWND hwnd) {
    State& s = S();
    HWND old;
    WindowPtr w;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        HWND& focus = s.focus[std::this_thread::get_id()];
        old = focus;
        if (hwnd) {
            w = FindLocked(hwnd);
            if (!w || !IsOwnThread(w)) return nullptr;
        }
        focus = hwnd;
        if (w) {
            // The dialog remembers its focus control for Enter and Tab.
            WindowPtr top = w;
            while (top->parent) top = FindLocked(top->parent);
            if (top && top != w) top->focus = hwnd;
        }
    }
    if (old != hwnd) {
        if (WindowPtr o = Find(old)) CallProc(o, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
        if (w) CallProc(w, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
        if (hwnd) CurrentFrontend().WindowChanged(hwnd, WindowChange::Focus);
    }
    return old;
}

HWND WINAPI GetFocus(void) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().focus.find(std::this_thread::get_id());
    return it == S().focus.end() || !FindLocked(it->second) ? nullptr : it->second;
}

HWND WINAPI GetActiveWindow(void) {
    std::lock_guard<std::mutex> lock(S().mutex);
    HWND best = nullptr;
    uint64_t z = 0;
    for (HWND h : S().topLevel) {
        WindowPtr w = FindLocked(h);
        if (w && IsOwnThread(w) && (w->style & WS_VISIBLE) && w->zorder >= z)
            best = h, z = w->zorder;
    }
    return best;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
    if (!rect) return FALSE;
    std::lock_guard<std::mutex> lock(S().mutex);
    WindowPtr w = FindLocked(hwnd);
    if (!w) return FALSE;
    *rect = w->client;
    return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
    if (!rect) return FALSE;
    std::lock_guard<std::mutex> lock(S().mutex);
    WindowPtr w = FindLocked(hwnd);
    if (!w) return FALSE;
    RECT r = w->rect;
    // Children are kept in their parent's client area; report screen pixels.
    for (WindowPtr p = w->parent ? FindLocked(w->parent) : nullptr; p;
         p = p->parent ? FindLocked(p->parent) : nullptr) {
        LONG dx = p->rect.left + ((p->rect.right - p->rect.left) - p->client.right) / 2;
        LONG dy = p->rect.bottom - p->client.bottom -
                  ((p->rect.right - p->rect.left) - p->client.right) / 2;
        r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
    }
    *rect = r;
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        WindowPtr w = FindLocked(hwnd);
        if (!w) return FALSE;
        LONG frameX = (w->rect.right - w->rect.left) - w->client.right;
        LONG frameY = (w->rect.bottom - w->rect.top) - w->client.bottom;
        w->rect = RECT{x, y, x + width, y + height};
        w->client = RECT{0, 0, std::max(0, int(width - frameX)), std::max(0, int(height - frameY))};
        w->needsPaint = (w->style & WS_VISIBLE) != 0;
    }
    Changed(hwnd, WindowChange::Rect);
    return TRUE;
}
