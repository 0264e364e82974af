// The answer to MODE SENSE(6) or (10).
#pragma once

#include <cstddef>
#include <cstdint>

#include "emulator/scsi.h"

namespace emulator {

inline constexpr size_t kModeSenseMaxSize = 8 + kModePageCachingSize;

// The answer's bytes (at most the allocation length) into answer, which
// holds kModeSenseMaxSize; 0 and the additional sense code when refused.
size_t ModeSenseAnswer(const uint8_t* cdb, bool writeProtected, uint8_t* answer, uint8_t& asc);

}  // namespace emulator
