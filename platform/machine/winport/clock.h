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
    void Advance(uint64_t ms);

private:
    std::mutex m_mutex;
    uint64_t m_nowMs = 0;
    int64_t m_unixBaseMs;
};

// The clock of the current machine (a ScaledClock at its speed, created on first use).
Clock& MachineClock();
// Replaces the machine clock (tests); nullptr goes back to the real one. Not owned.
void SetMachineClock(Clock* clock);

}  // namespace winport
