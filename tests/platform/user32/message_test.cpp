// The message queue: retrieval order, filters, sends between threads, and
// timers by the machine clock (manual, and scaled at the profile's speed).
#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "user32_internal.h"
#include "window_fixture.h"

namespace winport::testing {
namespace {

std::atomic<bool> g_sentHandled{false};
std::thread::id g_enabledOn;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ENABLE) g_enabledOn = std::this_thread::get_id();
    if (msg == WM_USER + 2) {  // a sent message with an answer
        g_sentHandled = true;
        return LRESULT(wParam * 2);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeWindow(const char* title) {
    static const ATOM atom = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = "MessageTestWindow";
        return RegisterClassA(&wc);
    }();
    EXPECT_NE(atom, 0);
    return CreateWindowExA(0, "MessageTestWindow", title, WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 80,
                           nullptr, nullptr, nullptr, nullptr);
}

size_t SentWaitingFor(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(user32::S().mutex);
    return user32::QueueOfLocked(thread).sent.size();
}

using MessageTest = WindowTest;

TEST_F(MessageTest, RetrievesSentThenPostedThenInputThenPaintThenTimers) {
    UseManualClock();
    HWND w = MakeWindow("order");
    ASSERT_TRUE(w);
    // Drain the first paint so the order below starts from an empty queue.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);

    ASSERT_TRUE(SetTimer(w, 7, 100, nullptr));
    m_clock.Advance(100);
    InvalidateRect(w, nullptr, TRUE);
    ASSERT_TRUE(PressKey(w, UserKey::Escape));
    ASSERT_TRUE(PostMessageA(w, WM_USER + 1, 0, 0));
    std::atomic<LRESULT> answer{0};
    const auto self = std::this_thread::get_id();
    std::thread sender([&] { answer = SendMessageA(w, WM_USER + 2, 21, 0); });
    ASSERT_TRUE(WaitFor([&] { return SentWaitingFor(self) == 1; }));

    std::vector<UINT> order;
    while (order.size() < 5 && GetMessageA(&msg, nullptr, 0, 0)) {
        // The sent message was handled inside GetMessageA, before anything was returned.
        if (order.empty()) {
            EXPECT_TRUE(g_sentHandled);
        }
        order.push_back(msg.message);
        DispatchMessageA(&msg);
    }
    sender.join();
    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_KEYDOWN, WM_KEYUP, WM_PAINT, WM_TIMER}));
    EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(MessageTest, FiltersByWindowAndRangeAndLeavesMessagesWithNoRemove) {
    HWND a = MakeWindow("a"), b = MakeWindow("b");
    ValidateRect(a, nullptr);
    ValidateRect(b, nullptr);
    PostMessageA(a, WM_USER + 10, 1, 0);
    PostMessageA(b, WM_USER + 11, 2, 0);
    PostMessageA(nullptr, WM_USER + 12, 3, 0);  // a thread message

    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 11u);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 11, WM_USER + 12, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 11u);
    ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(intptr_t(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 12u);
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_FALSE(PeekMessageA(&msg, b, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 10u);
    EXPECT_EQ(msg.hwnd, a);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

    PostQuitMessage(3);
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
}

double ThreadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

TEST_F(MessageTest, FilteredGetMessageSleepsWhileOtherMessagesWait) {
    HWND a = MakeWindow("a"), b = MakeWindow("b");
    ValidateRect(a, nullptr);
    ValidateRect(b, nullptr);
    PostMessageA(b, WM_USER + 20, 0, 0);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PostMessageA(a, WM_USER + 21, 0, 0);
    });
    const double cpu = ThreadCpuMs();
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, a, 0, 0));
    const double spent = ThreadCpuMs() - cpu;
    later.join();
    EXPECT_EQ(msg.message, WM_USER + 21u);
    // Asleep until the post, not spinning over b's message.
    EXPECT_LT(spent, 30.0);
}

TEST_F(MessageTest, WindowProceduresRunOnlyOnTheOwnerThread) {
    HWND w = MakeWindow("owned");
    std::atomic<bool> done{false};
    BOOL destroyed = TRUE;
    DWORD error = 0;
    std::thread other([&] {
        EnableWindow(w, FALSE);  // its WM_ENABLE waits for the owner to take it
        destroyed = DestroyWindow(w);
        error = GetLastError();
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    other.join();
    EXPECT_EQ(g_enabledOn, std::this_thread::get_id());
    EXPECT_FALSE(IsWindowEnabled(w));
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(w));
}

TEST_F(MessageTest, ManualClockMovesToEachDueTimeAndLateTicksDoNotPileUp) {
    UseManualClock();
    HWND w = MakeWindow("timers");
    ValidateRect(w, nullptr);
    ASSERT_TRUE(SetTimer(w, 1, 2000, nullptr));
    ASSERT_TRUE(SetTimer(w, 2, 2500, nullptr));

    std::vector<std::pair<UINT_PTR, uint64_t>> ticks;
    MSG msg;
    while (ticks.size() < 4 && GetMessageA(&msg, nullptr, 0, 0))
        if (msg.message == WM_TIMER) ticks.push_back({msg.wParam, m_clock.NowMs()});
    EXPECT_EQ(ticks, (std::vector<std::pair<UINT_PTR, uint64_t>>{
                         {1, 2000}, {2, 2500}, {1, 4000}, {2, 5000}}));

    // Ten seconds late: one tick, and the next a whole period later.
    KillTimer(w, 2);
    m_clock.Advance(10000);
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, UINT(WM_TIMER));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(m_clock.NowMs(), 17000u);

    KillTimer(w, 1);
    PostMessageA(w, WM_USER + 3, 0, 0);
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + 3u);
    EXPECT_EQ(m_clock.NowMs(), 17000u);
}

class ScaledTimerTest : public WindowTest {
protected:
    static MachineOptions Fast() {
        MachineOptions o;
        o.clockSpeed = 100;
        return o;
    }
    ScaledTimerTest() : WindowTest(Fast()) {}
};

TEST_F(ScaledTimerTest, TimerTicksAtTheProfilesClockSpeed) {
    HWND w = MakeWindow("speed");
    ValidateRect(w, nullptr);
    Clock& clock = MachineClock();
    ASSERT_TRUE(SetTimer(w, 1, 2000, nullptr));
    const uint64_t start = clock.NowMs();
    const auto hostStart = std::chrono::steady_clock::now();
    std::vector<uint64_t> at;
    MSG msg;
    while (at.size() < 5 && GetMessageA(&msg, nullptr, 0, 0))
        if (msg.message == WM_TIMER) at.push_back(clock.NowMs() - start);
    const auto hostMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - hostStart)
                            .count();
    // Never early; ten seconds of machine time in about a tenth of a second.
    for (size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i], 2000 * (i + 1)) << i;
    EXPECT_LT(at.back(), 20000u);
    EXPECT_LT(hostMs, 2000);
}

}  // namespace
}  // namespace winport::testing
