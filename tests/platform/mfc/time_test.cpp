// CTime and CTimeSpan: fields, arithmetic and formatting, on the machine clock.
#include <gtest/gtest.h>

#include <afx.h>

#include "winport/clock.h"

namespace {

TEST(CTimeTest, SpanFormat) {
    const struct {
        time_t seconds;
        const char* format;
        const char* expected;
    } cases[] = {
        {207, " %H:%M:%S.", " 00:03:27."},
        {65, " %H:%M:%S.", " 00:01:05."},
        {0, " %H:%M:%S.", " 00:00:00."},
        // Hours are within the day: 25 h shows as 01.
        {25 * 3600 + 61, "%H:%M:%S", "01:01:01"},
        {2 * 86400 + 3 * 3600, "%D days %H h, 100%%", "2 days 03 h, 100%"},
    };
    for (const auto& c : cases) EXPECT_STREQ(CTimeSpan(c.seconds).Format(c.format), c.expected);

    CTimeSpan span(1, 2, 3, 4);
    EXPECT_EQ(span.GetTotalSeconds(), 86400 + 7200 + 180 + 4);
    EXPECT_EQ(span.GetDays(), 1);
    EXPECT_EQ(span.GetHours(), 2);
    EXPECT_EQ(span.GetMinutes(), 3);
    EXPECT_EQ(span.GetSeconds(), 4);
    EXPECT_EQ(span.GetTotalMinutes(), 1440 + 120 + 3);
}

TEST(CTimeTest, FieldsArithmeticAndFormat) {
    CTime t(2003, 7, 14, 9, 5, 3);
    EXPECT_EQ(t.GetYear(), 2003);
    EXPECT_EQ(t.GetMonth(), 7);
    EXPECT_EQ(t.GetDay(), 14);
    EXPECT_EQ(t.GetHour(), 9);
    EXPECT_EQ(t.GetMinute(), 5);
    EXPECT_EQ(t.GetSecond(), 3);
    EXPECT_EQ(t.GetDayOfWeek(), 2);  // a Monday
    EXPECT_STREQ(t.Format("%Y-%m-%d %H:%M:%S"), "2003-07-14 09:05:03");

    CTime later = t + CTimeSpan(0, 23, 59, 58);
    EXPECT_STREQ(later.Format("%d %H:%M:%S"), "15 09:05:01");
    EXPECT_EQ((later - t).GetTotalSeconds(), 86398);
    EXPECT_TRUE(t < later);
    EXPECT_EQ(later - CTimeSpan(86398), t);

    SYSTEMTIME st;
    ASSERT_TRUE(t.GetAsSystemTime(st));
    EXPECT_EQ(CTime(st), t);
    EXPECT_STREQ(CTime(2003, 7, 14, 0, 0, 0).Format(""), "");
}

// The current time is the machine's, not the host's.
TEST(CTimeTest, CurrentTimeFollowsTheMachineClock) {
    winport::ManualClock clock(1057000000000);  // 2003-06-30 19:06:40 UTC
    winport::SetMachineClock(&clock);
    CTime t0 = CTime::GetCurrentTime();
    SYSTEMTIME st;
    GetLocalTime(&st);
    EXPECT_EQ(t0, CTime(st));
    EXPECT_EQ(t0.GetTime(), 1057000000);
    clock.Advance(207 * 1000 + 400);
    CTime t1 = CTime::GetCurrentTime();
    EXPECT_STREQ((t1 - t0).Format(" %H:%M:%S."), " 00:03:27.");
    winport::SetMachineClock(nullptr);
}

}  // namespace
