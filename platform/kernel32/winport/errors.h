// Host failures in Windows terms.
#pragma once

#include <windef.h>

namespace winport {

// The Windows error code closest to a host errno value.
DWORD ErrorOfErrno(int err);

// Sets the thread's last error and gives FALSE, for the common failure return.
BOOL FailWith(DWORD error);

}  // namespace winport
