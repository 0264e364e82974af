// Window timers by the machine clock. A timer is a due time, not a queued
// message: WM_TIMER is made when the queue is otherwise empty, and taking it
// sets the next due time one period from now, so late ticks never pile up.
#include <algorithm>

#include "user32_internal.h"
#include "winport/clock.h"

namespace winport::user32 {

bool NextTimerMessageLocked(ThreadQueue& q, HWND filter, bool remove, MSG& msg) {
    const uint64_t now = MachineClock().NowMs();
    Timer* next = nullptr;
    for (Timer& t : q.timers)
        if (t.due <= now && MatchesWindowFilterLocked(t.hwnd, filter) &&
            (!next || t.due < next->due))
            next = &t;
    if (!next) return false;
    msg = MSG{next->hwnd, WM_TIMER, WPARAM(next->id), reinterpret_cast<LPARAM>(next->proc),
              DWORD(now), {}};
    if (remove) next->due = now + next->period;
    return true;
}

int64_t MachineMsToNextTimerLocked(const ThreadQueue& q) {
    if (q.timers.empty()) return -1;
    const uint64_t now = MachineClock().NowMs();
    uint64_t due = UINT64_MAX;
    for (const Timer& t : q.timers) due = std::min(due, t.due);
    return due <= now ? 0 : int64_t(due - now);
}

void KillTimersOfLocked(HWND hwnd) {
    for (auto& [thread, q] : S().queues) {
        auto& t = q->timers;
        t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == hwnd; }),
                t.end());
    }
}

}  // namespace winport::user32

using namespace winport::user32;

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    std::lock_guard<std::mutex> lock(S().mutex);
    std::thread::id thread = std::this_thread::get_id();
    if (hwnd) {
        WindowPtr w = FindLocked(hwnd);
        if (!w || !IsOwnThread(w)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        thread = w->thread;
    }
    ThreadQueue& q = QueueOfLocked(thread);
    // As on Windows, periods are at least 10 ms.
    const UINT period = std::max<UINT>(elapse, 10);
    const uint64_t due = winport::MachineClock().NowMs() + period;
    if (!hwnd) id = q.nextTimerId++;
    for (Timer& t : q.timers)
        if (t.hwnd == hwnd && t.id == id) {
            t.period = period;
            t.due = due;
            t.proc = proc;
            Wake(q);
            return hwnd && !id ? 1 : id;
        }
    q.timers.push_back(Timer{hwnd, id, period, due, proc});
    Wake(q);
    return hwnd && !id ? 1 : id;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::mutex> lock(S().mutex);
    for (auto& [thread, q] : S().queues) {
        auto& t = q->timers;
        auto it = std::find_if(t.begin(), t.end(),
                               [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
        if (it != t.end()) {
            t.erase(it);
            // A WM_TIMER already taken but not yet handled is not taken back, as on Windows.
            return TRUE;
        }
    }
    return FALSE;
}
