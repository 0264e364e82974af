#include "emulator/timing.h"

#include <chrono>
#include <thread>

namespace emulator {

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

void Timing::Settle() {
    if (m_pendingNs == 0) return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(m_pendingNs));
    m_pendingNs = 0;
}

}  // namespace emulator
