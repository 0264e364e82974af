// Volume handles ("\\.\D:"): what CreateFileA opens for a drive letter.
#pragma once

#include <string>

#include <windef.h>

namespace winport {

// Opens the volume of device name "D:"; INVALID_HANDLE_VALUE with the last
// error set as Windows sets it when the letter has nothing behind it.
HANDLE OpenVolume(const std::string& device);

}  // namespace winport
