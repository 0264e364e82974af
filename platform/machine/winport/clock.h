// The machine clock behind Sleep, GetTickCount, timers and the local time:
// real time at a speed factor shared by every process of the machine, or a
// manual clock that unit tests advance.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace winport {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds of machine time since the clock's epoch.
    virtual uint64_t NowMs() = 0;
    // Machine wall-clock time, milliseconds since 1970-01-01 UTC.
    virtual int64_t UnixTimeMs() = 0;
    // Lets ms of machine time pass.
    virtual void SleepMs(uint32_t ms) = 0;
    // Host nanoseconds in which ms of machine time pass; -1 when machine time
    // passes only when told to (a manual clock), so a waiter must not wait for it.
    virtual int64_t HostNsFor(uint64_t ms) { return int64_t(ms) * 1000000; }
    // A clock that passes only when told to moves on to machine time ms (never
    // back); the others ignore this. Lets a thread that would wait only for a
    // timer go on at once.
    virtual void AdvanceTo(uint64_t ms) { (void)ms; }
};

// Real time scaled by speed (2.0 = machine time runs twice as fast). The
// epoch is kept in the runtime folder so that all processes of one machine
// agree on the tick count.
class ScaledClock : public Clock {
public:
    ScaledClock(double speed, const std::string& runtimeDir);
    uint64_t NowMs() override;
    int64_t UnixTimeMs() override;
    void SleepMs(uint32_t ms) override;
    int64_t HostNsFor(uint64_t ms) override { return int64_t(double(ms) * 1e6 / m_speed); }
    double Speed() const { return m_speed; }

private:
    double m_speed;
    int64_t m_baseMonoNs = 0;
    int64_t m_baseRealNs = 0;
};

// Time moves only when told to; Sleep advances it at once.
class ManualClock : public Clock {
public:
    explicit ManualClock(int64_t unixTimeMs = 946684800000 /* 2000-01-01 */)
        : m_unixBaseMs(unixTimeMs) {}
    uint64_t NowMs() override;
    int64_t UnixTimeMs() override;
    void SleepMs(uint32_t ms) override { Advance(ms); }
    int64_t HostNsFor(uint64_t) override { return -1; }
    void AdvanceTo(uint64_t ms) override;
    void Advance(uint64_t ms);

private:
    std::mutex m_mutex;
    uint64_t m_nowMs = 0;
    int64_t m_unixBaseMs;
};

// The speeds a machine clock may run at. Far outside them machine time
// hardly moves, or a wait's host time overflows, and Sleep never returns.
constexpr double kMinClockSpeed = 0.001;
constexpr double kMaxClockSpeed = 100000;
bool IsSaneClockSpeed(double speed);
// A speed as a person writes it ("250", "0.5"); false for anything else,
// and for a number outside the sane range.
bool ParseClockSpeed(const std::string& text, double& speed);
// "a number from 0.001 to 100000", for messages.
std::string ClockSpeedRangeText();

// The clock of the current machine (a ScaledClock at its speed, created on first use).
Clock& MachineClock();
// Replaces the machine clock (tests); nullptr goes back to the real one. Not owned.
void SetMachineClock(Clock* clock);

}  // namespace winport
