// Internals shared by kernel32's sources.
#pragma once

#include <string>

#include <windef.h>

namespace winport {

// The running program's file on the host and as a Windows path.
std::string ExecutableHostPath();
std::string ExecutableWindowsPath();

// Copies text out with the Windows convention of the directory functions:
// returns its length when it fits (zero included in the copy), else the
// buffer size it needs, zero included.
UINT CopyOut(const std::string& text, LPSTR buffer, UINT size);

}  // namespace winport
