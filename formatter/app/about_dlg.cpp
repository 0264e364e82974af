// The about box has no handlers of its own: OK and Escape close it.
#include "about_dlg.h"
