// The window registry's wire forms, as another process may send them.
#include "remote_wire.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "user32_internal.h"

namespace winport::user32 {
namespace {

RemoteRequest SetText(const std::string& text) {
    RemoteRequest r;
    r.kind = kRemoteSend;
    r.hwnd = 0x1234;
    r.msg = WM_SETTEXT;
    r.deadlineNs = 99;
    r.in = text;
    return r;
}

std::string DeviceRecord(uint32_t claimed, size_t length) {
    std::string r(length, '\0');
    memcpy(r.data(), &claimed, std::min<size_t>(4, length));
    return r;
}

TEST(RemoteWire, RequestsThatDecodeAreTheOnesSentAndNothingTheOwnerWouldMisread) {
    RemoteRequest got;
    ASSERT_TRUE(DecodeRequest(EncodeRequest(SetText("Ready.")), got));
    EXPECT_EQ(got.in, "Ready.");
    EXPECT_EQ(got.deadlineNs, 99u);
    EXPECT_EQ(got.hwnd, 0x1234u);

    RemoteRequest device = SetText("");
    device.msg = WM_DEVICECHANGE;
    device.wParam = 0x8000;
    device.in = DeviceRecord(20, 20);
    EXPECT_TRUE(DecodeRequest(EncodeRequest(device), got));

    struct Case {
        const char* what;
        RemoteRequest req;
    };
    std::vector<Case> refused;
    refused.push_back({"a text behind the sender's pointer", SetText("")});
    refused.back().req.lParam = 0x10;
    refused.push_back({"a device record behind the sender's pointer", device});
    refused.back().req.in.clear();
    refused.back().req.lParam = 0x10;
    refused.push_back({"a device record shorter than it says", device});
    refused.back().req.in = DeviceRecord(64, 20);
    refused.push_back({"a device record shorter than its header", device});
    refused.back().req.in = DeviceRecord(8, 8);
    refused.push_back({"a text posted", SetText("x")});
    refused.back().req.kind = kRemotePost;
    refused.push_back({"data on a message that carries none", SetText("x")});
    refused.back().req.msg = WM_COMMAND;
    refused.push_back({"data for a text to be read", SetText("x")});
    refused.back().req.msg = WM_GETTEXT;
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DecodeRequest(EncodeRequest(c.req), got));
    }

    const std::string good = EncodeRequest(SetText("abc"));
    EXPECT_FALSE(DecodeRequest(good.substr(0, good.size() - 1), got));  // data cut short
    EXPECT_FALSE(DecodeRequest(good + "d", got));
    std::string bad = good;
    bad[0] ^= 1;
    EXPECT_FALSE(DecodeRequest(bad, got));
    const uint32_t tooBig = kMaxPayload + 1;
    bad = good;
    memcpy(&bad[40], &tooBig, 4);
    uint32_t inSize = 0;
    EXPECT_FALSE(DecodeRequestHeader(bad, got, inSize));
}

// A snapshot line of a window of this process.
std::string Line(HWND hwnd, HWND parent, const char* text, unsigned long long z = 0) {
    char line[256];
    snprintf(
        line, sizeof line, "w %llu %llu 0 7 %u 0 0 0 0 100 %llu 0 0 0 10 10 0 0 5 5 :Button :%s\n",
        (unsigned long long)reinterpret_cast<uintptr_t>(hwnd),
        (unsigned long long)reinterpret_cast<uintptr_t>(parent), unsigned(WS_VISIBLE), z, text);
    return line;
}

std::vector<std::string> Texts(const std::vector<WindowInfo>& windows) {
    std::vector<std::string> out;
    for (const WindowInfo& w : windows) out.push_back(w.text);
    return out;
}

TEST(RemoteWire, ASystemMenuReadsBackAsItWasAnsweredAndNothingElseReads) {
    std::vector<MenuItemInfo> items(3);
    items[0].id = SC_CLOSE;
    items[0].text = "&Close\tAlt+F4";
    items[1].separator = true;
    items[2].id = 0x10;
    items[2].text = "关于 100%";
    items[2].grayed = true;
    const std::string wire = FormatMenuItems(items);
    EXPECT_EQ(wire, "61536 enabled :&Close%09Alt+F4\n0 separator :\n16 grayed :关于%20100%25\n");
    std::vector<MenuItemInfo> got;
    ASSERT_TRUE(ParseMenuItems(wire, got));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, items[0].text);
    EXPECT_TRUE(got[1].separator);
    EXPECT_EQ(got[2].text, items[2].text);
    EXPECT_TRUE(got[2].grayed);
    EXPECT_TRUE(ParseMenuItems("", got));
    EXPECT_TRUE(got.empty());

    std::string tooMany;
    for (size_t i = 0; i <= kMaxMenuItems; ++i) tooMany += "1 enabled :x\n";
    for (const std::string& bad :
         {std::string("16 enabled :About"), std::string("16 enabled About\n"),
          std::string("16 checked :About\n"), std::string("-16 enabled :About\n"),
          std::string("99999999999 enabled :About\n"), std::string("16 enabled :About more\n"),
          std::string("16 enabled :%4\n"), std::string("5 separator :\n"),
          std::string("0 separator :x\n"), std::string("16 enabled\n"), tooMany}) {
        SCOPED_TRACE(bad.substr(0, 40));
        got.assign(1, MenuItemInfo{});
        EXPECT_FALSE(ParseMenuItems(bad, got));
        EXPECT_EQ(got.size(), 1u);  // left as it was
    }
}

TEST(RemoteWire, ASnapshotReadsAsAForestOfTheProcesssOwnWindows) {
    const pid_t pid = getpid();
    HWND top = MakeHandle(1), a = MakeHandle(2), b = MakeHandle(3), c = MakeHandle(4),
         d = MakeHandle(5), e = MakeHandle(6), back = MakeHandle(7);
    HWND foreign = reinterpret_cast<HWND>((uintptr_t(pid) + 1) << (sizeof(void*) == 8 ? 24 : 10));
    std::string text = "winport-windows 2\nprocess " + std::to_string(pid) + " :sample\n";
    text += Line(top, nullptr, "top", 5) + Line(a, top, "a") + Line(b, a, "b");
    text += Line(top, nullptr, "second%20top") + Line(c, c, "self") + Line(d, e, "cycle-d") +
            Line(e, d, "cycle-e") + Line(foreign, nullptr, "foreign") +
            Line(MakeHandle(8), MakeHandle(9), "orphan") + Line(MakeHandle(10), top, "bad%2") +
            Line(MakeHandle(11), top, "bad%-1") + "process 1 :other\n";
    text += Line(back, nullptr, "back", 1);
    const std::vector<WindowInfo> windows = ParseSnapshot(text, pid);
    EXPECT_EQ(Texts(windows), (std::vector<std::string>{"top", "a", "b", "back"}));
    ASSERT_EQ(windows.size(), 4u);
    EXPECT_EQ(windows[0].children, std::vector<HWND>{a});
    EXPECT_EQ(windows[3].process, "sample");
    EXPECT_TRUE(windows[1].visible);

    EXPECT_EQ(Texts(ParseSnapshot(FormatSnapshot(pid, "sample", windows), pid)), Texts(windows));
    // Front to back: the higher z first, each with its descendants.
    std::vector<WindowInfo> mixed = {windows[3], windows[2], windows[1], windows[0]};
    EXPECT_EQ(Texts(OrderWindows(mixed)), (std::vector<std::string>{"top", "a", "b", "back"}));
}

}  // namespace
}  // namespace winport::user32
