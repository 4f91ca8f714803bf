#pragma once
// Limits of the process that the engine needs raised: every peer link, file
// and HTTP request takes a descriptor.
#include <cstdint>

namespace platform {

// Raises the soft limit of open descriptors to the hard limit (at most
// `wanted`); returns the soft limit now in force.
uint64_t RaiseOpenFileLimit(uint64_t wanted = 65536);
// The soft limit of open descriptors in force (0 when it cannot be read).
uint64_t GetOpenFileLimit();

}  // namespace platform
