// A source of the driver utility as its libraries compile it: the Windows
// declarations, the class library and the program's own headers are there;
// with WINPORT_HEADER defined it also reaches for one of winport's internal
// headers, which must not be found.
#include <windows.h>

#include "setup_dlg.h"
#include "system_inf.h"

#ifdef WINPORT_HEADER
#include WINPORT_HEADER
#endif

int LayeringProbe() {
    return INF_MARKER_WINDOW + IDD_SETUP_DIALOG;
}
