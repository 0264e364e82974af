// Writes the compiled resources as a C++ source that registers them with the
// loader when the program starts.
#pragma once

#include <string>

#include "model.h"

namespace rc {

// sourceName: the .rc file's name as the generated file should mention it.
std::string EmitCpp(const ResourceFile& file, const std::string& sourceName);

}  // namespace rc
