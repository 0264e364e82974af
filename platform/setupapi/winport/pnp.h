// The Plug and Play manager of the machine, as winport's tools see it: the
// driver search and the install of a device node from an INF file.
#pragma once

#include <windows.h>

#include <string>

namespace winport::pnp {

struct DriverMatch {
    std::string infPath;         // Windows path of the INF
    std::string installSection;  // the install section chosen for this Windows version
    std::string description;     // the model's description in the INF
    bool hasSignature = false;   // [Version] names a CatalogFile
};

// The node's DeviceDesc, "" if the node is unknown.
std::string NodeDescription(const std::string& instanceId);

// The best driver for the node among the INF files this Windows version
// searches (OEM INF files included). False when none matches.
bool FindDriver(const std::string& instanceId, DriverMatch* match);

// Carries out the install section for the node: CopyFiles (raising "Files
// Needed", owned by owner, when a source is missing; ERROR_CANCELLED if
// cancelled), AddReg, service, AddInterface, Driver, PNF, DBT_DEVNODES_CHANGED
// broadcast. ERROR_SUCCESS when the node has its driver.
DWORD InstallDriver(const std::string& instanceId, const DriverMatch& match, HWND owner);

}  // namespace winport::pnp
