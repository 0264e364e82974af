// Sleep, the tick count and the local time, all from the machine clock.
#include <time.h>

#include <windows.h>

#include "winport/clock.h"

namespace {

void ToSystemTime(int64_t unixMs, bool local, LPSYSTEMTIME out) {
    // The division gives whole seconds and the remainder fills wMilliseconds: 1700000000123
    // becomes 1700000000 s and 123 ms.
    time_t secs = time_t(unixMs / 1000);
    struct tm tm;
    if (local)
        localtime_r(&secs, &tm);
    else
        gmtime_r(&secs, &tm);
    out->wYear = WORD(tm.tm_year + 1900);
    out->wMonth = WORD(tm.tm_mon + 1);
    out->wDayOfWeek = WORD(tm.tm_wday);
    out->wDay = WORD(tm.tm_mday);
    out->wHour = WORD(tm.tm_hour);
    out->wMinute = WORD(tm.tm_min);
    out->wSecond = WORD(tm.tm_sec);
    out->wMilliseconds = WORD(unixMs % 1000);
}

}  // namespace

extern "C" {

void WINAPI Sleep(DWORD dwMilliseconds) {
    winport::Clock& clock = winport::MachineClock();
    // INFINITE must never return, but one SleepMs call takes a finite time, so the loop keeps
    // starting new sleeps of about 24.8 days of clock time.
    if (dwMilliseconds == INFINITE) {
        for (;;) clock.SleepMs(0x7FFFFFFF);
    }
    clock.SleepMs(dwMilliseconds);
}

// The cast keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days of
// machine time. Differences taken as DWORD stay right across one wrap.
DWORD WINAPI GetTickCount(void) { return DWORD(winport::MachineClock().NowMs()); }

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    if (lpSystemTime) ToSystemTime(winport::MachineClock().UnixTimeMs(), true, lpSystemTime);
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (lpSystemTime) ToSystemTime(winport::MachineClock().UnixTimeMs(), false, lpSystemTime);
}

}  // extern "C"
