// What the window registry's processes say to each other: requests and
// replies on a window's socket, and the snapshot file of a process's windows.
// Every byte of them comes from another process, so decoding takes anything
// and keeps only what is whole and consistent.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "winport/window_registry.h"

namespace winport::user32 {

constexpr uint32_t kRequestMagic = 0x57505251;  // "WPRQ"
constexpr uint32_t kReplyMagic = 0x57505250;
constexpr uint32_t kMaxPayload = 64 * 1024;
constexpr size_t kRequestHeaderSize = 56;
constexpr size_t kReplyHeaderSize = 24;

struct RemoteRequest {
    uint32_t kind = 0;
    uint64_t hwnd = 0;
    uint32_t msg = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    uint32_t outCapacity = 0;  // WM_GETTEXT: the size of the sender's buffer
    // CLOCK_MONOTONIC of the host, in nanoseconds: the sender has given up
    // by then, so a request still waiting is dropped, never carried out late.
    uint64_t deadlineNs = 0;
    std::string in;  // data lParam points to (WM_SETTEXT, a device-change record)
};

struct RemoteReply {
    bool ok = false;
    int64_t result = 0;
    uint32_t error = 0;
    std::string out;  // WM_GETTEXT: the text
};

// Messages whose lParam points to data: a sent one carries the data instead.
bool CarriesPointer(UINT msg, WPARAM wParam);

std::string EncodeRequest(const RemoteRequest& req);
// The fixed header: the request without its data, and how many bytes of data
// follow. False for anything that is not a header within the limits.
bool DecodeRequestHeader(std::string_view bytes, RemoteRequest& req, uint32_t& inSize);
// Header and data together: false unless the data is what the message
// carries (a device-change record whose own size is the data's).
bool DecodeRequest(std::string_view bytes, RemoteRequest& req);

std::string EncodeReply(const RemoteReply& reply);
bool DecodeReplyHeader(std::string_view bytes, RemoteReply& reply, uint32_t& outSize);

// A system menu as its owner answers it: one line per item, whole lines
// only, at most kMaxMenuItems; ParseMenuItems(FormatMenuItems(x)) gives x.
constexpr size_t kMaxMenuItems = 256;
std::string FormatMenuItems(const std::vector<MenuItemInfo>& items);
bool ParseMenuItems(std::string_view text, std::vector<MenuItemInfo>& items);

// The snapshot of one process's windows, top-level ones each followed by
// their descendants; FormatSnapshot(ParseSnapshot(x)) parses to the same.
std::string FormatSnapshot(pid_t pid, const std::string& process,
                           const std::vector<WindowInfo>& windows);
// Only windows whose handles belong to pid and that hang from one of its
// top-level windows: the result is a forest, each window once.
std::vector<WindowInfo> ParseSnapshot(std::string_view text, pid_t pid);
// The windows of several processes: top-level ones front to back, each
// followed by its descendants depth first in child order.
std::vector<WindowInfo> OrderWindows(const std::vector<WindowInfo>& all);

}  // namespace winport::user32
