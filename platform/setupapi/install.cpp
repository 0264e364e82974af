// The driver search and the install section, carried out for one device node.
#include "winport/pnp.h"

namespace winport::pnp {

std::string NodeDescription(const std::string&) { return {}; }
bool FindDriver(const std::string&, DriverMatch*) { return false; }
DWORD InstallDriver(const std::string&, const DriverMatch&, HWND) { return ERROR_CALL_NOT_IMPLEMENTED; }

}  // namespace winport::pnp
