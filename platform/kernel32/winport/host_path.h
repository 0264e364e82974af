// Helpers shared by the kernel32 sources for host paths of resolved Windows paths.
#pragma once

#include <string>
#include <string_view>

#include "winport/path.h"

namespace winport {

// "dir/name", with "/" as a root that takes no extra separator.
std::string HostJoin(const std::string& dir, std::string_view name);
// The folder part of an absolute host path ("/" for "/x").
std::string HostParent(const std::string& hostPath);
// The last component of a Windows path ("" for a drive root).
std::string LastWindowsComponent(const std::string& windowsPath);
// True for "C:\" and the like.
bool IsDriveRoot(const ResolvedPath& path);
// The host path with the last component spelled as the caller gave it, for
// creating or renaming a name whose case differs from what the host has.
std::string HostPathAsGiven(const ResolvedPath& path);

}  // namespace winport
