// Booting a disk image in QEMU (SeaBIOS) as the first hard disk with a
// given logical geometry, and what the boot code printed on the serial
// console. Shared by the referee tests that boot what the formatter wrote.
#pragma once

#include <string>

namespace tolvane::testing {

std::string Slurp(const std::string& path);
void Spit(const std::string& path, const std::string& bytes);

// The serial console mirrors the screen, so carriage returns and the lines
// the BIOS had already ended do not come out as sent: compare text without CRs
// and leading line ends.
std::string ScreenText(std::string s);

struct BootResult {
    int nExit = -1;    // the code the system file sent, -1 when QEMU did not end by itself
    std::string text;  // what the boot code printed after the BIOS handed over, as ScreenText
};

// Boots image with nHeads heads and nSpt sectors per track, its scratch
// files in dir. Waits until QEMU ends, or until `until` is printed (error
// paths wait for a key forever), at most 60 s.
BootResult BootImage(const std::string& image, const std::string& dir, int nHeads, int nSpt,
                     const std::string& until = "");

}  // namespace tolvane::testing
