// Encoding and decoding of the window registry's requests, replies and
// snapshots, apart from the sockets and files that carry them.
#include "remote_wire.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "user32_internal.h"

namespace winport::user32 {

namespace {

// Request header: magic 0, kind 4, hwnd 8, msg 16, (unused) 20, wParam 24,
// lParam 32, data size 40, text capacity 44, deadline 48.
// Reply header: magic 0, ok 4, result 8, error 16, text size 20.
template <typename T>
void Put(std::string& out, size_t at, T value) {
    std::memcpy(&out[at], &value, sizeof value);
}

template <typename T>
T Get(std::string_view in, size_t at) {
    T value;
    std::memcpy(&value, in.data() + at, sizeof value);
    return value;
}

// The smallest device-change record: a DEV_BROADCAST_HDR.
constexpr size_t kDeviceRecordHeader = 12;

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
    std::string text;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] != '%') {
            text += s[i];
            continue;
        }
        // Exactly two hex digits: from_chars takes no sign and no blank.
        unsigned v = 0;
        const char* from = s.data() + i + 1;
        if (i + 2 >= s.size() || std::from_chars(from, from + 2, v, 16).ptr != from + 2)
            return false;
        text += char(v);
        i += 2;
    }
    out = std::move(text);
    return true;
}

}  // namespace

bool CarriesPointer(UINT msg, WPARAM wParam) {
    return msg == WM_SETTEXT || msg == WM_GETTEXT || (msg == WM_DEVICECHANGE && (wParam & 0x8000));
}

std::string EncodeRequest(const RemoteRequest& req) {
    std::string out(kRequestHeaderSize, '\0');
    Put(out, 0, kRequestMagic);
    Put(out, 4, req.kind);
    Put(out, 8, req.hwnd);
    Put(out, 16, req.msg);
    Put(out, 24, req.wParam);
    Put(out, 32, req.lParam);
    Put(out, 40, uint32_t(req.in.size()));
    Put(out, 44, req.outCapacity);
    Put(out, 48, req.deadlineNs);
    return out + req.in;
}

bool DecodeRequestHeader(std::string_view bytes, RemoteRequest& req, uint32_t& inSize) {
    if (bytes.size() < kRequestHeaderSize || Get<uint32_t>(bytes, 0) != kRequestMagic) return false;
    req = RemoteRequest{};
    req.kind = Get<uint32_t>(bytes, 4);
    req.hwnd = Get<uint64_t>(bytes, 8);
    req.msg = Get<uint32_t>(bytes, 16);
    req.wParam = Get<uint64_t>(bytes, 24);
    req.lParam = Get<int64_t>(bytes, 32);
    inSize = Get<uint32_t>(bytes, 40);
    req.outCapacity = Get<uint32_t>(bytes, 44);
    req.deadlineNs = Get<uint64_t>(bytes, 48);
    return inSize <= kMaxPayload && req.outCapacity <= kMaxPayload;
}

bool DecodeRequest(std::string_view bytes, RemoteRequest& req) {
    uint32_t inSize = 0;
    if (!DecodeRequestHeader(bytes, req, inSize) || bytes.size() != kRequestHeaderSize + inSize)
        return false;
    req.in.assign(bytes.substr(kRequestHeaderSize));
    // A pointer of the sender means nothing here: such a message comes with
    // its data instead, and a raw value would be read as an address.
    if (CarriesPointer(req.msg, WPARAM(req.wParam)) && req.lParam != 0) return false;
    if (req.in.empty()) return true;
    if (req.kind != kRemoteSend || req.msg == WM_GETTEXT ||
        !CarriesPointer(req.msg, WPARAM(req.wParam)))
        return false;
    if (req.msg == WM_DEVICECHANGE)
        return req.in.size() >= kDeviceRecordHeader &&
               Get<uint32_t>(req.in, 0) == req.in.size();  // the record's own size
    return true;
}

// "ID STATE :text\n", STATE one of enabled, grayed, separator.
std::string FormatMenuItems(const std::vector<MenuItemInfo>& items) {
    std::string out;
    for (const MenuItemInfo& item : items) {
        const char* state = item.separator ? "separator" : item.grayed ? "grayed" : "enabled";
        out += std::to_string(item.id) + " " + state + " " +
               Escape(item.separator ? "" : item.text) + "\n";
    }
    return out;
}

bool ParseMenuItems(std::string_view text, std::vector<MenuItemInfo>& items) {
    std::vector<MenuItemInfo> parsed;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos || parsed.size() == kMaxMenuItems) return false;
        std::istringstream line{std::string(text.substr(0, end))};
        text.remove_prefix(end + 1);
        std::string idText, state, escaped, extra;
        if (!(line >> idText >> state >> escaped) || (line >> extra)) return false;
        MenuItemInfo item;
        unsigned long id = 0;
        const auto [ptr, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
        if (ec != std::errc() || ptr != idText.data() + idText.size() || id > 0xFFFFFFFFul)
            return false;
        item.id = UINT(id);
        if (state == "separator")
            item.separator = true;
        else if (state == "grayed")
            item.grayed = true;
        else if (state != "enabled")
            return false;
        if (!Unescape(escaped, item.text) || (item.separator && (item.id || !item.text.empty())))
            return false;
        parsed.push_back(std::move(item));
    }
    items = std::move(parsed);
    return true;
}

std::string EncodeReply(const RemoteReply& reply) {
    std::string out(kReplyHeaderSize, '\0');
    Put(out, 0, kReplyMagic);
    Put(out, 4, uint32_t(reply.ok ? 1 : 0));
    Put(out, 8, reply.result);
    Put(out, 16, reply.error);
    Put(out, 20, uint32_t(reply.out.size()));
    return out + reply.out;
}

bool DecodeReplyHeader(std::string_view bytes, RemoteReply& reply, uint32_t& outSize) {
    if (bytes.size() < kReplyHeaderSize || Get<uint32_t>(bytes, 0) != kReplyMagic) return false;
    reply = RemoteReply{};
    reply.ok = Get<uint32_t>(bytes, 4) != 0;
    reply.result = Get<int64_t>(bytes, 8);
    reply.error = Get<uint32_t>(bytes, 16);
    outSize = Get<uint32_t>(bytes, 20);
    return outSize <= kMaxPayload;
}

std::string FormatSnapshot(pid_t pid, const std::string& process,
                           const std::vector<WindowInfo>& windows) {
    std::string text = "winport-windows 2\n";
    text += "process " + std::to_string(pid) + " " + Escape(process) + "\n";
    for (const WindowInfo& w : windows) {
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
    return text;
}

std::vector<WindowInfo> ParseSnapshot(std::string_view snapshot, pid_t pid) {
    std::vector<WindowInfo> lines;
    std::istringstream in{std::string(snapshot)};
    std::string line, process;
    bool processSeen = false;
    if (!std::getline(in, line) || line != "winport-windows 2") return {};
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string tag;
        f >> tag;
        if (tag == "process") {
            // One name for the whole process: the line before its windows.
            int p;
            std::string name;
            if (!processSeen && lines.empty() && (f >> p >> name)) Unescape(name, process);
            processSeen = true;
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
        if (!w.hwnd || OwnerPid(w.hwnd) != pid) continue;
        w.parent = reinterpret_cast<HWND>(uintptr_t(parent));
        w.owner = reinterpret_cast<HWND>(uintptr_t(owner));
        w.zorder = z;
        w.messageBox = msgbox != 0;
        w.enabled = !(w.style & WS_DISABLED);
        w.visible = (w.style & WS_VISIBLE) != 0;
        w.pid = int(pid);
        lines.push_back(std::move(w));
    }
    // Each handle once (the first line that names it), each child under its
    // parent in line order; what hangs from no top-level window is dropped,
    // so no walk over the result can loop.
    std::map<HWND, size_t> index;
    std::vector<bool> duplicate(lines.size(), false);
    for (size_t i = 0; i < lines.size(); ++i)
        if (!index.emplace(lines[i].hwnd, i).second) duplicate[i] = true;
    std::vector<std::vector<size_t>> kids(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (duplicate[i] || !lines[i].parent) continue;
        auto p = index.find(lines[i].parent);
        if (p != index.end() && p->second != i) kids[p->second].push_back(i);
    }
    std::vector<WindowInfo> out;
    std::vector<size_t> stack;
    for (size_t root = 0; root < lines.size(); ++root) {
        if (duplicate[root] || lines[root].parent) continue;
        stack.assign(1, root);
        while (!stack.empty()) {
            size_t i = stack.back();
            stack.pop_back();
            WindowInfo w = lines[i];
            w.process = process;
            for (size_t k : kids[i]) w.children.push_back(lines[k].hwnd);
            out.push_back(std::move(w));
            stack.insert(stack.end(), kids[i].rbegin(), kids[i].rend());
        }
    }
    return out;
}

std::vector<WindowInfo> OrderWindows(const std::vector<WindowInfo>& all) {
    std::map<HWND, size_t> index;
    for (size_t i = 0; i < all.size(); ++i) index.emplace(all[i].hwnd, i);
    std::vector<size_t> top;
    for (size_t i = 0; i < all.size(); ++i)
        if (!all[i].parent && index[all[i].hwnd] == i) top.push_back(i);
    std::stable_sort(top.begin(), top.end(), [&](size_t a, size_t b) {
        if (all[a].zorder != all[b].zorder) return all[a].zorder > all[b].zorder;
        return reinterpret_cast<uintptr_t>(all[a].hwnd) < reinterpret_cast<uintptr_t>(all[b].hwnd);
    });
    std::vector<WindowInfo> ordered;
    std::set<size_t> seen;
    std::vector<size_t> stack;
    for (size_t t : top) {
        stack.assign(1, t);
        while (!stack.empty()) {
            size_t i = stack.back();
            stack.pop_back();
            if (!seen.insert(i).second) continue;
            ordered.push_back(all[i]);
            const std::vector<HWND>& c = all[i].children;
            for (auto it = c.rbegin(); it != c.rend(); ++it) {
                auto k = index.find(*it);
                if (k != index.end() && all[k->second].parent == all[i].hwnd)
                    stack.push_back(k->second);
            }
        }
    }
    return ordered;
}

}  // namespace winport::user32
