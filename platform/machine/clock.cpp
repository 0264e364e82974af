/*
 * Derives machine time from the host's monotonic clock at a chosen speed, and decides which clock
 * the process uses. ScaledClock keeps a pair of base readings, monotonic and real, and computes
 * both ticks and wall time from the monotonic time elapsed since then, multiplied by the speed.
 * ManualClock stands still until a caller advances it. MachineClock returns the override if one is
 * set, else a scaled clock built on first use; a machine reset forgets that clock, so the next
 * call builds another.
 */
#include "winport/clock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "winport/hooks.h"
#include "winport/ini.h"
#include "winport/machine.h"

namespace winport {

namespace {

int64_t HostNs(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool ReadEpoch(const std::string& path, int64_t& mono, int64_t& real, double& speed) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    long long m = 0, r = 0;
    double s = 0;
    bool ok = fscanf(f, "%lld %lld %lf", &m, &r, &s) == 3;
    fclose(f);
    // The outputs are touched only when all three values parsed.
    if (!ok) return false;
    mono = m;
    real = r;
    speed = s;
    return true;
}

std::mutex g_clockMutex;
// Clocks are never freed: a thread may still hold one after a machine switch.
std::vector<std::unique_ptr<ScaledClock>> g_clocks;
std::atomic<ScaledClock*> g_realClock{nullptr};
std::atomic<Clock*> g_override{nullptr};

// A valid environment value wins over the profile; an invalid one is reported and ignored.
double SpeedForMachine() {
    if (const char* env = getenv("WINPORT_CLOCK_SPEED"); env && *env) {
        double v = 0;
        if (ParseClockSpeed(env, v)) return v;
        fprintf(stderr, "winport: WINPORT_CLOCK_SPEED='%s' is not %s; using the profile's speed\n",
                env, ClockSpeedRangeText().c_str());
    }
    return Machine::Current().ClockSpeed();
}

void ForgetRealClock() { g_realClock.store(nullptr); }

const bool g_hookRegistered = (RegisterMachineResetHook(&ForgetRealClock), true);

}  // namespace

bool IsSaneClockSpeed(double speed) {
    return speed >= kMinClockSpeed && speed <= kMaxClockSpeed;  // false for NaN too
}

bool ParseClockSpeed(const std::string& text, double& speed) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = strtod(text.c_str(), &end);
    // Any text left after the number is refused, so "2x" fails and speed keeps its old value.
    if (*end || !IsSaneClockSpeed(v)) return false;
    speed = v;
    return true;
}

std::string ClockSpeedRangeText() {
    char text[64];
    snprintf(text, sizeof text, "a number from %g to %g", kMinClockSpeed, kMaxClockSpeed);
    return text;
}

ScaledClock::ScaledClock(double speed, const std::string& runtimeDir) : m_speed(speed) {
    // All processes of a machine share one epoch so their tick counts agree.
    // The first process writes it; a changed speed or a host reboot (the
    // monotonic clock went back) starts a new one.
    const std::string path = runtimeDir.empty() ? std::string() : runtimeDir + "/clock";
    const int64_t nowMono = HostNs(CLOCK_MONOTONIC);
    double storedSpeed = 0;
    // ReadEpoch may fill the bases and the epoch still be rejected; both are then overwritten
    // below.
    if (!path.empty() && ReadEpoch(path, m_baseMonoNs, m_baseRealNs, storedSpeed) &&
        storedSpeed == speed && m_baseMonoNs <= nowMono)
        return;
    m_baseMonoNs = nowMono;
    m_baseRealNs = HostNs(CLOCK_REALTIME);
    if (path.empty()) return;
    char text[96];
    // Seventeen significant digits bring a double back exactly, which the == on the stored speed
    // relies on.
    snprintf(text, sizeof text, "%lld %lld %.17g\n", (long long)m_baseMonoNs,
             (long long)m_baseRealNs, speed);
    std::string error;
    WriteFileAtomically(path, text, error);  // a private epoch still works if this fails
}

uint64_t ScaledClock::NowMs() {
    // At speed 2, 3 s of host time gives 3e9 * 2 / 1e6 = 6000 ms.
    return uint64_t(double(HostNs(CLOCK_MONOTONIC) - m_baseMonoNs) * m_speed / 1e6);
}

int64_t ScaledClock::UnixTimeMs() {
    double elapsed = double(HostNs(CLOCK_MONOTONIC) - m_baseMonoNs) * m_speed;
    return int64_t((double(m_baseRealNs) + elapsed) / 1e6);
}

void ScaledClock::SleepMs(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    const uint64_t until = NowMs() + ms;
    for (;;) {
        uint64_t now = NowMs();
        if (now >= until) return;
        // Converts machine time left to host time: 1000 ms at speed 4 is 250 ms. The loop rechecks
        // the clock, so a sleep cut short by a signal is resumed.
        double hostNs = double(until - now) * 1e6 / m_speed;
        if (hostNs < 1000) hostNs = 1000;
        timespec ts{time_t(hostNs / 1e9), long(std::fmod(hostNs, 1e9))};
        nanosleep(&ts, nullptr);
    }
}

uint64_t ManualClock::NowMs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nowMs;
}

int64_t ManualClock::UnixTimeMs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unixBaseMs + int64_t(m_nowMs);
}

void ManualClock::Advance(uint64_t ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nowMs += ms;
}

void ManualClock::AdvanceTo(uint64_t ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An earlier target is ignored, so time never runs backwards here.
    if (ms > m_nowMs) m_nowMs = ms;
}

Clock& MachineClock() {
    if (Clock* c = g_override.load()) return *c;
    if (ScaledClock* c = g_realClock.load()) return *c;
    double speed = SpeedForMachine();
    std::string run = Machine::Current().RuntimeDir();
    std::lock_guard<std::mutex> lock(g_clockMutex);
    // Another thread may have built the clock while this one waited for the lock.
    if (ScaledClock* c = g_realClock.load()) return *c;
    g_clocks.push_back(std::make_unique<ScaledClock>(speed, run));
    g_realClock.store(g_clocks.back().get());
    return *g_clocks.back();
}

// Null restores the real clock. The pointer is not owned, so the clock must outlive its use.
void SetMachineClock(Clock* clock) { g_override.store(clock); }

}  // namespace winport
