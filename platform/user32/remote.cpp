// The machine's window registry. Every process with windows publishes, in
// <runtime>/windows of its machine:
//   <pid>.lock   held with flock for the life of the process: an entry whose
//                lock can be taken belongs to a dead process and is removed;
//   <pid>.state  a snapshot of all its windows, rewritten atomically on every
//                change, so others read state without the owner pumping;
//   <pid>.sock   where others send, post and inject input; an accept thread
//                hands each request to the owner thread's queue.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <sstream>

#include "user32_internal.h"
#include "winport/hooks.h"
#include "winport/machine.h"

namespace winport::user32 {

namespace {

constexpr uint32_t kRequestMagic = 0x57505251;  // "WPRQ"
constexpr uint32_t kReplyMagic = 0x57505250;
constexpr uint32_t kMaxPayload = 64 * 1024;
constexpr int kServeTimeoutMs = 5000;

struct Request {
    uint32_t magic;
    uint32_t kind;
    uint64_t hwnd;
    uint32_t msg;
    uint32_t reserved;
    uint64_t wParam;
    int64_t lParam;
    uint32_t inSize;
    uint32_t outCapacity;
};

struct Reply {
    uint32_t magic;
    uint32_t ok;
    int64_t result;
    uint32_t error;
    uint32_t outSize;
};

struct Registry {
    bool published = false;
    std::string dir;
    int lockFd = -1;
    int listenFd = -1;
    std::string lockPath, statePath, sockPath;
};

Registry* g_registry = nullptr;
std::atomic<bool> g_machineChanged{false};
std::mutex g_dirMutex;
std::string g_readDir;

Registry& Reg() {
    if (!g_registry) g_registry = new Registry;  // kept for the accept thread and atexit
    return *g_registry;
}

void ChildAfterFork() {
    // The parent's lock and socket stay the parent's.
    if (g_registry) {
        if (g_registry->lockFd >= 0) close(g_registry->lockFd);
        if (g_registry->listenFd >= 0) close(g_registry->listenFd);
    }
    g_registry = nullptr;
}

void MachineChanged() {
    g_machineChanged = true;
    std::lock_guard<std::mutex> lock(g_dirMutex);
    g_readDir.clear();
}

const bool g_hooks = (pthread_atfork(nullptr, nullptr, &ChildAfterFork),
                      RegisterMachineResetHook(&MachineChanged), true);

std::string RegistryDir() {
    std::lock_guard<std::mutex> lock(g_dirMutex);
    if (g_readDir.empty()) {
        g_readDir = Machine::Current().RuntimeDir() + "/windows";
        mkdir(g_readDir.c_str(), 0700);
    }
    return g_readDir;
}

std::string PidPath(const std::string& dir, pid_t pid, const char* ext) {
    return dir + "/" + std::to_string(pid) + ext;
}

// Socket addresses that do not fit a path go to the abstract namespace, under
// a name both ends derive from the path.
socklen_t SocketAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, path.data(), path.size());
        return socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    char name[64];
    snprintf(name, sizeof name, "winport-%zx", std::hash<std::string>{}(path));
    std::memcpy(addr.sun_path + 1, name, strlen(name));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + strlen(name));
}

std::string Escape(const std::string& s) {
    std::string out = ":";
    for (unsigned char c : s) {
        if (c == '%' || c <= ' ') {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

bool Unescape(const std::string& s, std::string& out) {
    if (s.empty() || s[0] != ':') return false;
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return false;
        unsigned v = 0;
        if (sscanf(s.substr(i + 1, 2).c_str(), "%2x", &v) != 1) return false;
        out += char(v);
        i += 2;
    }
    return true;
}

std::string ProcessName() {
    char name[64] = {};
    FILE* f = fopen("/proc/self/comm", "r");
    if (f) {
        if (!fgets(name, sizeof name, f)) name[0] = '\0';
        fclose(f);
    }
    std::string s = name;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

void Unpublish(Registry& r) {
    if (!r.published) return;
    unlink(r.statePath.c_str());
    unlink(r.sockPath.c_str());
    unlink(r.lockPath.c_str());
    // Wakes the accept thread, which then closes the socket.
    if (r.listenFd >= 0) shutdown(r.listenFd, SHUT_RDWR);
    if (r.lockFd >= 0) close(r.lockFd);
    r = Registry{};
}

void UnpublishAtExit() {
    if (g_registry && g_registry->published) {
        unlink(g_registry->statePath.c_str());
        unlink(g_registry->sockPath.c_str());
        unlink(g_registry->lockPath.c_str());
    }
}

bool ReadAll(int fd, void* data, size_t size, int timeoutMs) {
    auto* p = static_cast<char*>(data);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, left) <= 0) continue;
        ssize_t n = read(fd, p, size);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size, bool socket = true) {
    const auto* p = static_cast<const char*>(data);
    while (size) {
        // A peer that hung up must not raise SIGPIPE.
        ssize_t n = socket ? send(fd, p, size, MSG_NOSIGNAL) : write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

void Serve(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only processes of the same user may drive our windows.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        close(fd);
        return;
    }
    Request req{};
    std::string in;
    if (!ReadAll(fd, &req, sizeof req, kServeTimeoutMs) || req.magic != kRequestMagic ||
        req.inSize > kMaxPayload || req.outCapacity > kMaxPayload) {
        close(fd);
        return;
    }
    in.resize(req.inSize);
    if (req.inSize && !ReadAll(fd, in.data(), in.size(), kServeTimeoutMs)) {
        close(fd);
        return;
    }
    Reply reply{kReplyMagic, 0, 0, ERROR_INVALID_WINDOW_HANDLE, 0};
    std::string out;
    HWND hwnd = reinterpret_cast<HWND>(uintptr_t(req.hwnd));
    WindowPtr target = IsLocalHandle(hwnd) ? Find(hwnd) : nullptr;
    if (target) {
        reply.ok = 1;
        reply.error = 0;
        switch (req.kind) {
            case kRemoteSend: {
                auto m = std::make_shared<SentMessage>();
                m->hwnd = hwnd;
                m->msg = req.msg;
                m->wParam = WPARAM(req.wParam);
                m->lParam = LPARAM(req.lParam);
                m->marshalled = true;
                m->in = std::move(in);
                if (!m->in.empty()) m->in.push_back('\0');
                m->outCapacity = req.outCapacity;
                if (SendToThreadAndWait(m, target, kSendTimeoutMs)) {
                    reply.result = m->result;
                    out = m->out;
                } else {
                    reply.ok = 0;
                    reply.error = ERROR_TIMEOUT;
                }
                break;
            }
            case kRemotePost:
                reply.ok = PostMessageA(hwnd, req.msg, WPARAM(req.wParam), LPARAM(req.lParam));
                break;
            case kRemoteKey:
                reply.ok = InjectKeyLocal(hwnd, req.msg);
                break;
            case kRemoteClick:
                reply.ok = InjectClickLocal(hwnd);
                break;
            case kRemoteForeground:
                reply.result = reply.ok = ForegroundLocal(hwnd);
                break;
            default:
                reply.ok = 0, reply.error = ERROR_INVALID_PARAMETER;
        }
    }
    reply.outSize = uint32_t(out.size());
    if (WriteAll(fd, &reply, sizeof reply)) WriteAll(fd, out.data(), out.size());
    close(fd);
}

void AcceptLoop(int listenFd) {
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        std::thread(Serve, fd).detach();
    }
    close(listenFd);
}

bool Publish(Registry& r, const std::string& dir) {
    const pid_t pid = getpid();
    mkdir(dir.c_str(), 0700);
    r.dir = dir;
    r.lockPath = PidPath(dir, pid, ".lock");
    r.statePath = PidPath(dir, pid, ".state");
    r.sockPath = PidPath(dir, pid, ".sock");
    // The lock is taken before the entry appears under its name, so an entry
    // that can be locked is always a dead one.
    std::string tmp = r.lockPath + ".new";
    r.lockFd = open(tmp.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
    if (r.lockFd < 0 || flock(r.lockFd, LOCK_EX) != 0 ||
        rename(tmp.c_str(), r.lockPath.c_str()) != 0) {
        fprintf(stderr, "winport: cannot publish windows in %s: %s\n", dir.c_str(),
                strerror(errno));
        if (r.lockFd >= 0) close(r.lockFd);
        r = Registry{};
        return false;
    }
    r.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    socklen_t len = SocketAddress(r.sockPath, addr);
    unlink(r.sockPath.c_str());
    if (r.listenFd < 0 || bind(r.listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(r.listenFd, 64) != 0) {
        fprintf(stderr, "winport: cannot receive messages in %s: %s\n", dir.c_str(),
                strerror(errno));
        if (r.listenFd >= 0) close(r.listenFd);
        r.listenFd = -1;
    } else {
        chmod(r.sockPath.c_str(), 0600);
        std::thread(AcceptLoop, r.listenFd).detach();
    }
    r.published = true;
    static const bool atExit = (atexit(&UnpublishAtExit), true);
    (void)atExit;
    return true;
}

// Windows of this process, top-level in creation order, each followed by its
// descendants.
std::vector<WindowInfo> LocalWindowsLocked() {
    std::vector<WindowInfo> out;
    std::function<void(HWND)> add = [&](HWND h) {
        WindowPtr w = FindLocked(h);
        if (!w) return;
        out.push_back(DescribeLocked(*w));
        for (HWND c : w->children) add(c);
    };
    for (HWND h : S().topLevel) add(h);
    return out;
}

std::vector<WindowInfo> ParseSnapshot(const std::string& text, pid_t pid) {
    std::vector<WindowInfo> out;
    std::istringstream in(text);
    std::string line, process;
    if (!std::getline(in, line) || line != "winport-windows 2") return out;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string tag;
        f >> tag;
        if (tag == "process") {
            int p;
            std::string name;
            f >> p >> name;
            Unescape(name, process);
            continue;
        }
        if (tag != "w") continue;
        WindowInfo w;
        unsigned long long hwnd, parent, owner, z;
        int msgbox;
        std::string cls, txt;
        RECT& px = w.rect;
        RECT& du = w.dialogUnits;
        if (!(f >> hwnd >> parent >> owner >> w.id >> w.style >> w.exStyle >> w.checked >>
              w.progressPos >> w.progressMin >> w.progressMax >> z >> msgbox >> px.left >> px.top >>
              px.right >> px.bottom >> du.left >> du.top >> du.right >> du.bottom >> cls >> txt))
            continue;
        if (!Unescape(cls, w.className) || !Unescape(txt, w.text)) continue;
        w.hwnd = reinterpret_cast<HWND>(uintptr_t(hwnd));
        if (OwnerPid(w.hwnd) != pid) continue;
        w.parent = reinterpret_cast<HWND>(uintptr_t(parent));
        w.owner = reinterpret_cast<HWND>(uintptr_t(owner));
        w.zorder = z;
        w.messageBox = msgbox != 0;
        w.enabled = !(w.style & WS_DISABLED);
        w.visible = (w.style & WS_VISIBLE) != 0;
        w.pid = int(pid);
        w.process = process;
        out.push_back(std::move(w));
    }
    for (WindowInfo& w : out)
        if (w.parent)
            for (WindowInfo& p : out)
                if (p.hwnd == w.parent) {
                    p.children.push_back(w.hwnd);
                    break;
                }
    return out;
}

// False (and the entry removed) when the process of pid holds no lock.
bool Alive(const std::string& dir, pid_t pid) {
    std::string lockPath = PidPath(dir, pid, ".lock");
    int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool alive = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!alive) {
        for (const char* ext : {".state", ".state.new", ".sock", ".lock.new"})
            unlink(PidPath(dir, pid, ext).c_str());
        unlink(lockPath.c_str());
    }
    close(fd);
    return alive;
}

// Readers see the old snapshot or the new one, never a part. Not synced: the
// snapshot means nothing once the machine's processes are gone.
bool ReplaceFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, text.data(), text.size(), false);
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}

std::vector<pid_t> PublishedPids(const std::string& dir) {
    std::vector<pid_t> pids;
    DIR* d = opendir(dir.c_str());
    if (!d) return pids;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        const std::string ext = ".lock";
        if (name.size() <= ext.size() ||
            name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
            continue;
        std::string digits = name.substr(0, name.size() - ext.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        pids.push_back(pid_t(std::stol(digits)));
    }
    closedir(d);
    std::sort(pids.begin(), pids.end());
    return pids;
}

}  // namespace

void EnsurePublishedLocked() {
    Registry& r = Reg();
    if (r.published && !g_machineChanged.exchange(false)) return;
    std::string dir = RegistryDir();
    if (!r.published || r.dir != dir) {
        if (r.published) Unpublish(r);
        if (!Publish(r, dir)) return;
    }
    WriteSnapshotLocked();
}

void WriteSnapshotLocked() {
    Registry& r = Reg();
    S().publishDirty = false;
    if (!r.published) return;
    // The process moved to another machine since it last published: follow it.
    if (g_machineChanged.load()) {
        EnsurePublishedLocked();
        return;
    }
    std::string text = "winport-windows 2\n";
    text += "process " + std::to_string(getpid()) + " " + Escape(ProcessName()) + "\n";
    for (const WindowInfo& w : LocalWindowsLocked()) {
        char head[400];
        const RECT& px = w.rect;
        const RECT& du = w.dialogUnits;
        snprintf(head, sizeof head,
                 "w %llu %llu %llu %d %u %u %d %d %d %d %llu %d %d %d %d %d %d %d %d %d ",
                 (unsigned long long)reinterpret_cast<uintptr_t>(w.hwnd),
                 (unsigned long long)reinterpret_cast<uintptr_t>(w.parent),
                 (unsigned long long)reinterpret_cast<uintptr_t>(w.owner), w.id, w.style, w.exStyle,
                 w.checked, w.progressPos, w.progressMin, w.progressMax,
                 (unsigned long long)w.zorder, w.messageBox ? 1 : 0, int(px.left), int(px.top),
                 int(px.right), int(px.bottom), int(du.left), int(du.top), int(du.right),
                 int(du.bottom));
        text += head + Escape(w.className) + " " + Escape(w.text) + "\n";
    }
    if (!ReplaceFile(r.statePath, text))
        fprintf(stderr, "winport: cannot publish windows in %s: %s\n", r.dir.c_str(),
                strerror(errno));
}

std::vector<WindowInfo> ProcessWindowsOf(pid_t pid) {
    if (pid == getpid()) {
        std::lock_guard<std::mutex> lock(S().mutex);
        return LocalWindowsLocked();
    }
    if (pid <= 0) return {};
    std::string dir = RegistryDir();
    if (!Alive(dir, pid)) return {};
    FILE* f = fopen(PidPath(dir, pid, ".state").c_str(), "r");
    if (!f) return {};
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return ParseSnapshot(text, pid);
}

bool RemoteCall(HWND hwnd, uint32_t kind, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    const pid_t pid = OwnerPid(hwnd);
    if (!hwnd || pid <= 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    Request req{kRequestMagic,
                kind,
                uint64_t(reinterpret_cast<uintptr_t>(hwnd)),
                msg,
                0,
                uint64_t(wParam),
                int64_t(lParam),
                0,
                0};
    std::string in;
    if (kind == kRemoteSend || kind == kRemotePost) {
        const bool pointer = msg == WM_SETTEXT || msg == WM_GETTEXT ||
                             (msg == WM_DEVICECHANGE && lParam && (wParam & 0x8000));
        if (kind == kRemotePost && pointer) {
            // Data behind a pointer cannot wait in a queue; Windows refuses these too.
            SetLastError(1159 /* ERROR_MESSAGE_SYNC_ONLY */);
            return false;
        }
        if (msg == WM_SETTEXT) {
            in = lParam ? reinterpret_cast<const char*>(lParam) : "";
            if (in.size() > kMaxPayload - 1) in.resize(kMaxPayload - 1);
            req.lParam = 0;
        } else if (msg == WM_GETTEXT) {
            req.outCapacity = uint32_t(std::min<WPARAM>(wParam, kMaxPayload));
            req.lParam = 0;
        } else if (pointer) {
            // A DEV_BROADCAST_ record starts with its own size.
            uint32_t size = *reinterpret_cast<const uint32_t*>(lParam);
            size = std::clamp<uint32_t>(size, 12, 4096);
            in.assign(reinterpret_cast<const char*>(lParam), size);
            req.lParam = 0;
        }
    }
    req.inSize = uint32_t(in.size());
    const std::string path = PidPath(RegistryDir(), pid, ".sock");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    socklen_t len = SocketAddress(path, addr);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        if (fd >= 0) close(fd);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (!WriteAll(fd, &req, sizeof req) || !WriteAll(fd, in.data(), in.size())) {
        close(fd);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // While waiting, a thread with windows answers what is sent to it.
    int wakeFd = -1;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().queues.find(std::this_thread::get_id());
        if (it != S().queues.end()) wakeFd = it->second->wakeFd;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0) {
            close(fd);
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int n = poll(p, wakeFd >= 0 ? 2 : 1, left);
        if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
        if (n > 0 && wakeFd >= 0 && (p[1].revents & POLLIN)) {
            uint64_t v;
            while (read(wakeFd, &v, sizeof v) == sizeof v) {
            }
            ProcessSentMessages();
        }
    }
    Reply reply{};
    std::string out;
    bool ok = ReadAll(fd, &reply, sizeof reply, kServeTimeoutMs) && reply.magic == kReplyMagic &&
              reply.outSize <= kMaxPayload;
    if (ok) {
        out.resize(reply.outSize);
        ok = out.empty() || ReadAll(fd, out.data(), out.size(), kServeTimeoutMs);
    }
    close(fd);
    if (!ok) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (kind == kRemoteSend && msg == WM_GETTEXT && lParam && wParam > 0) {
        size_t n = WholeCharacters(out, size_t(wParam) - 1);
        std::memcpy(reinterpret_cast<char*>(lParam), out.data(), n);
        reinterpret_cast<char*>(lParam)[n] = '\0';
    }
    result = LRESULT(reply.result);
    if (!reply.ok) {
        SetLastError(reply.error);
        return false;
    }
    return true;
}

bool ForegroundLocal(HWND hwnd) {
    HWND top = nullptr;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        WindowPtr w = FindLocked(hwnd);
        while (w && w->parent) w = FindLocked(w->parent);
        if (!w) return false;
        w->zorder = NowZorder();
        top = w->hwnd;
        MarkDirtyLocked();
    }
    CurrentFrontend().WindowChanged(top, WindowChange::Focus);
    return true;
}

}  // namespace winport::user32

namespace winport {

using namespace user32;

std::vector<WindowInfo> MachineWindows() {
    std::vector<WindowInfo> all;
    std::string dir = RegistryDir();
    std::vector<pid_t> pids = PublishedPids(dir);
    if (std::find(pids.begin(), pids.end(), getpid()) == pids.end()) pids.push_back(getpid());
    for (pid_t pid : pids) {
        std::vector<WindowInfo> windows = ProcessWindowsOf(pid);
        all.insert(all.end(), std::make_move_iterator(windows.begin()),
                   std::make_move_iterator(windows.end()));
    }
    std::vector<const WindowInfo*> top;
    for (const WindowInfo& w : all)
        if (!w.parent) top.push_back(&w);
    std::stable_sort(top.begin(), top.end(), [](const WindowInfo* a, const WindowInfo* b) {
        if (a->zorder != b->zorder) return a->zorder > b->zorder;
        return reinterpret_cast<uintptr_t>(a->hwnd) < reinterpret_cast<uintptr_t>(b->hwnd);
    });
    std::vector<WindowInfo> ordered;
    std::function<void(const WindowInfo&)> add = [&](const WindowInfo& w) {
        ordered.push_back(w);
        for (HWND c : w.children)
            for (const WindowInfo& x : all)
                if (x.hwnd == c) {
                    add(x);
                    break;
                }
    };
    for (const WindowInfo* w : top) add(*w);
    return ordered;
}

bool QueryWindow(HWND hwnd, WindowInfo& info) {
    return Describe(hwnd, info);
}

size_t BroadcastMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    size_t reached = 0;
    for (const WindowInfo& w : MachineWindows()) {
        if (w.parent) continue;
        if (IsLocalHandle(w.hwnd)) {
            SendMessageA(w.hwnd, msg, wParam, lParam);
            ++reached;
        } else {
            LRESULT r;
            if (RemoteCall(w.hwnd, kRemoteSend, msg, wParam, lParam, r)) ++reached;
        }
    }
    return reached;
}

bool PressKey(HWND window, UserKey key) {
    UINT vk = key == UserKey::Escape ? VK_ESCAPE : key == UserKey::Enter ? VK_RETURN : VK_TAB;
    if (IsLocalHandle(window)) return InjectKeyLocal(window, vk);
    LRESULT r;
    return RemoteCall(window, kRemoteKey, vk, 0, 0, r);
}

bool ClickControl(HWND control) {
    if (!control) return false;
    if (IsLocalHandle(control)) return InjectClickLocal(control);
    LRESULT r;
    return RemoteCall(control, kRemoteClick, 0, 0, 0, r);
}

}  // namespace winport
