#include "emulator/timing.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace emulator {

namespace {
std::atomic<uint64_t> g_modelledNs{0}, g_sleeps{0};
}  // namespace

uint64_t Timing::ModelledTotal() {
    return g_modelledNs.load(std::memory_order_relaxed);
}

uint64_t Timing::Sleeps() {
    return g_sleeps.load(std::memory_order_relaxed);
}

void Timing::UsbCommand(size_t bytes) {
    switch (m_mode) {
        case TimingMode::Off:
            return;
        case TimingMode::Usb11:
            // Three 1 ms frames, about 1 MB/s of bulk payload.
            m_pendingNs += 3'000'000 + bytes * 1'000;
            return;
        case TimingMode::Usb20:
            // Three 125 us microframes, about 30 MB/s of bulk payload.
            m_pendingNs += 375'000 + bytes * 33;
            return;
    }
}

namespace {

uint64_t Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000'000 + uint64_t(t.tv_nsec);
}

}  // namespace

void Timing::Settle() {
    if (m_pendingNs == 0) return;
    g_modelledNs.fetch_add(m_pendingNs, std::memory_order_relaxed);
    const uint64_t now = Now();
    // A device idle since its last command starts this one now. Behind by
    // less, the host woke late from its last sleep or was busy a moment: the
    // deadline stands, so lateness is made up and never adds to the device's time.
    if (m_deadlineNs + kAheadNs < now) m_deadlineNs = now;
    m_deadlineNs += m_pendingNs;
    m_pendingNs = 0;
    if (m_deadlineNs - now < kAheadNs) return;
    g_sleeps.fetch_add(1, std::memory_order_relaxed);
    // To the deadline itself, so a late wake-up is not added to the next sleep.
    const timespec until{time_t(m_deadlineNs / 1'000'000'000), long(m_deadlineNs % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace emulator
