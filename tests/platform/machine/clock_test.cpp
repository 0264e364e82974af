#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "support/temp_machine.h"
#include "winport/clock.h"
#include "support/test_names.h"

namespace winport {
namespace {

double HostMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

class ClockSpeed : public ::testing::TestWithParam<double> {};

// Machine time is host time times the speed. Reading the clocks nested both
// ways bounds the machine interval from above and below without timing luck.
TEST_P(ClockSpeed, MachineTimeIsHostTimeTimesTheFactor) {
    testing::TempMachine tm;
    const double speed = GetParam();
    ScaledClock clock(speed, Machine::Current().RuntimeDir());
    const double outer0 = HostMs();
    const uint64_t m0 = clock.NowMs();
    const double inner0 = HostMs();
    clock.SleepMs(uint32_t(20 * speed));
    const double inner1 = HostMs();
    const uint64_t m1 = clock.NowMs();
    const double outer1 = HostMs();
    const double elapsed = double(m1 - m0);
    EXPECT_GE(elapsed, 20 * speed);  // a sleep never returns early in machine time
    EXPECT_LE(elapsed, (outer1 - outer0) * speed + 1);
    EXPECT_GE(elapsed, (inner1 - inner0) * speed - 1);
}

INSTANTIATE_TEST_SUITE_P(Factors, ClockSpeed, ::testing::Values(1.0, 10.0, 1000.0, 0.5),
                         [](const auto& info) {
                             return "Times" + test_names::ByValue()(info);
                         });

TEST(Clock, AOneSecondCycleTakesAMillisecondAtSpeed1000) {
    testing::TempMachine tm;
    ScaledClock clock(1000, Machine::Current().RuntimeDir());
    const double t0 = HostMs();
    for (int i = 0; i < 5; ++i) clock.SleepMs(1000);
    EXPECT_LT(HostMs() - t0, 100.0);
}

TEST(Clock, ProcessesOfOneMachineShareTheEpoch) {
    testing::TempMachine tm;
    const std::string run = Machine::Current().RuntimeDir();
    ScaledClock first(10, run);
    first.SleepMs(200);
    ScaledClock second(10, run);  // as another process would start it
    const double t0 = HostMs();
    const uint64_t a = first.NowMs();
    const uint64_t b = second.NowMs();
    const double t1 = HostMs();
    EXPECT_GE(a, 200u);
    // Same epoch: the later reading is never behind, and ahead only by the time between.
    EXPECT_GE(b, a);
    EXPECT_LE(double(b - a), (t1 - t0) * 10 + 1);
    // A new speed starts a new epoch: its clock reads no more than the time since it began.
    const double t2 = HostMs();
    ScaledClock otherSpeed(20, run);
    const uint64_t c = otherSpeed.NowMs();
    const double t3 = HostMs();
    EXPECT_LE(double(c), (t3 - t2) * 20 + 1);
}

TEST(Clock, TheEnvironmentOverridesTheProfileSpeed) {
    MachineOptions options;
    options.clockSpeed = 4;
    testing::TempMachine tm(options);
    unsetenv("WINPORT_CLOCK_SPEED");
    EXPECT_EQ(dynamic_cast<ScaledClock&>(MachineClock()).Speed(), 4);
    setenv("WINPORT_CLOCK_SPEED", "300", 1);
    std::string error;
    ASSERT_TRUE(Machine::UseForProcess(tm.Dir(), error)) << error;
    EXPECT_EQ(dynamic_cast<ScaledClock&>(MachineClock()).Speed(), 300);
    unsetenv("WINPORT_CLOCK_SPEED");
}

TEST(Clock, AnEnvironmentSpeedOutsideTheSaneRangeIsRefused) {
    MachineOptions options;
    options.clockSpeed = 4;
    testing::TempMachine tm(options);
    struct {
        const char* env;
        double speed;  // the clock's
    } cases[] = {{"1e300", 4},     {"1e-320", 4}, {"0.0005", 4}, {"100001", 4}, {"nan", 4},
                 {"inf", 4},       {"-3", 4},     {"fast", 4},   {"0.001", 0.001},
                 {"100000", 100000}};
    for (const auto& c : cases) {
        setenv("WINPORT_CLOCK_SPEED", c.env, 1);
        std::string error;
        ASSERT_TRUE(Machine::UseForProcess(tm.Dir(), error)) << error;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(dynamic_cast<ScaledClock&>(MachineClock()).Speed(), c.speed) << c.env;
        const std::string printed = ::testing::internal::GetCapturedStderr();
        if (c.speed == 4)
            EXPECT_NE(printed.find(std::string("WINPORT_CLOCK_SPEED='") + c.env +
                                   "' is not a number from 0.001 to 100000"),
                      std::string::npos)
                << printed;
        else
            EXPECT_EQ(printed, "") << c.env;
    }
    unsetenv("WINPORT_CLOCK_SPEED");
}

TEST(Clock, ManualClockMovesOnlyWhenAdvancedOrSlept) {
    ManualClock clock(1000);
    EXPECT_EQ(clock.NowMs(), 0u);
    clock.SleepMs(2500);
    clock.Advance(500);
    EXPECT_EQ(clock.NowMs(), 3000u);
    EXPECT_EQ(clock.UnixTimeMs(), 4000);
    SetMachineClock(&clock);
    EXPECT_EQ(&MachineClock(), &clock);
    SetMachineClock(nullptr);
}

}  // namespace
}  // namespace winport
