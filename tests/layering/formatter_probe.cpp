// A source of the formatter as its libraries compile it: the Windows
// declarations and the formatter's own headers are there; with WINPORT_HEADER
// defined it also reaches for one of winport's internal headers, which must
// not be found.
#include <windows.h>

#include "commands.h"
#include "flash_tables.h"

#ifdef WINPORT_HEADER
#include WINPORT_HEADER
#endif

int LayeringProbe() {
    return SECTOR_SIZE + FLASH_DEVICE_COUNT;
}
