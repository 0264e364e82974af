// Latencies of the real device, spent in the calling thread so that a demo
// format shows believable progress. Off by default: then nothing is spent.
// The device's time runs as a deadline that each command moves on by its
// cost; the caller sleeps to it only once several milliseconds are owed, so
// the host works ahead of the device and a long run sleeps rarely, while the
// time it takes stays the modelled time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emulator {

enum class TimingMode : uint8_t { Off = 0, Usb11 = 1, Usb20 = 2 };

class Timing {
public:
    explicit Timing(TimingMode mode = TimingMode::Off) : m_mode(mode) {}

    TimingMode Mode() const { return m_mode; }
    void SetMode(TimingMode mode) {
        if (mode != m_mode) m_deadlineNs = 0;
        m_mode = mode;
    }

    void PageRead() { Add(25'000); }
    void PageProgram() { Add(200'000); }
    void BlockErase() { Add(2'000'000); }
    // One bulk-only command: command, data and status stages, plus the bytes on the wire.
    void UsbCommand(size_t bytes);

    // Moves the device's deadline on by what the operations of one command
    // cost, and sleeps to it when the host is far enough ahead.
    void Settle();
    // How far ahead of the device the host may run before it sleeps.
    static constexpr uint64_t kAheadNs = 8'000'000;
    uint64_t PendingNanoseconds() const { return m_pendingNs; }

    // Over every model of the process: the device time settled so far and the
    // sleeps it took, for a benchmark to set the host's time against.
    static uint64_t ModelledTotal();
    static uint64_t Sleeps();

private:
    void Add(uint64_t ns) {
        if (m_mode != TimingMode::Off) m_pendingNs += ns;
    }

    TimingMode m_mode;
    uint64_t m_pendingNs = 0;
    uint64_t m_deadlineNs = 0;  // CLOCK_MONOTONIC: when the device ends its last command
};

}  // namespace emulator
