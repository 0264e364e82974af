// Requests on a window's socket, and the system menus owners answer, come
// from another process: whatever the bytes, decoding must not crash, and what
// it accepts must be a request the owner can carry out safely and that
// encodes back to itself (a menu: the same items again).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "remote_wire.h"
#include "user32_internal.h"

using namespace winport::user32;

namespace {

bool Same(const RemoteRequest& a, const RemoteRequest& b) {
    return a.kind == b.kind && a.hwnd == b.hwnd && a.msg == b.msg && a.wParam == b.wParam &&
           a.lParam == b.lParam && a.outCapacity == b.outCapacity && a.deadlineNs == b.deadlineNs &&
           a.in == b.in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    RemoteRequest req, header, again;
    uint32_t inSize = 0;
    const bool headerOk = DecodeRequestHeader(bytes, header, inSize);
    if (DecodeRequest(bytes, req)) {
        if (!headerOk || kRequestHeaderSize + inSize != size) __builtin_trap();
        // The owner never takes a number of the sender's for an address.
        if (CarriesPointer(req.msg, WPARAM(req.wParam)) && req.lParam != 0) __builtin_trap();
        if (!req.in.empty()) {
            if (req.kind != kRemoteSend || !CarriesPointer(req.msg, WPARAM(req.wParam)))
                __builtin_trap();
            uint32_t own = 0;
            if (req.msg == WM_DEVICECHANGE &&
                (req.in.size() < 12 || (std::memcpy(&own, req.in.data(), 4), own) != req.in.size()))
                __builtin_trap();
        }
        if (!DecodeRequest(EncodeRequest(req), again) || !Same(req, again)) __builtin_trap();
    }
    // The sender reads the owner's reply header the same way.
    RemoteReply reply, replyAgain;
    uint32_t outSize = 0, outAgain = 0;
    if (DecodeReplyHeader(bytes, reply, outSize)) {
        if (outSize > kMaxPayload) __builtin_trap();
        reply.out.assign(outSize, 'x');
        if (!DecodeReplyHeader(EncodeReply(reply), replyAgain, outAgain) || outAgain != outSize ||
            replyAgain.ok != reply.ok || replyAgain.result != reply.result ||
            replyAgain.error != reply.error)
            __builtin_trap();
    }
    // A system menu answer: what parses formats back to the same bytes' meaning.
    std::vector<winport::MenuItemInfo> items, itemsAgain;
    if (ParseMenuItems(bytes, items)) {
        if (items.size() > kMaxMenuItems) __builtin_trap();
        if (!ParseMenuItems(FormatMenuItems(items), itemsAgain) ||
            itemsAgain.size() != items.size())
            __builtin_trap();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].id != itemsAgain[i].id || items[i].text != itemsAgain[i].text ||
                items[i].grayed != itemsAgain[i].grayed ||
                items[i].separator != itemsAgain[i].separator)
                __builtin_trap();
    }
    return 0;
}
