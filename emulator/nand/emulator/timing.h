// Latencies of the real device, spent in the calling thread so that a demo
// format shows believable progress. Off by default: then nothing is spent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emulator {

enum class TimingMode : uint8_t { Off = 0, Usb11 = 1, Usb20 = 2 };

class Timing {
public:
    explicit Timing(TimingMode mode = TimingMode::Off) : m_mode(mode) {}

    TimingMode Mode() const { return m_mode; }
    void SetMode(TimingMode mode) { m_mode = mode; }

    void PageRead() { Add(25'000); }
    void PageProgram() { Add(200'000); }
    void BlockErase() { Add(2'000'000); }
    // One bulk-only command: command, data and status stages, plus the bytes on the wire.
    void UsbCommand(size_t bytes);

    // Sleeps off what the operations of one command cost.
    void Settle();
    uint64_t PendingNanoseconds() const { return m_pendingNs; }

private:
    void Add(uint64_t ns) {
        if (m_mode != TimingMode::Off) m_pendingNs += ns;
    }

    TimingMode m_mode;
    uint64_t m_pendingNs = 0;
};

}  // namespace emulator
