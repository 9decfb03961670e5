// What both Flate filters tell zlib: the version they were written
// against, and allocation procedures that take zlib's blocks from the
// filter's owned blocks, so that they go with the filter.
#pragma once

#include <zlib.h>

#include "include/KEStm.h"

inline constexpr const char kKEFlateZlibVersion[] = "1.2.3";

// Installs the allocation procedures with the filter as zlib's opaque value.
void KEFlateInstallAllocator(z_stream* z, KEStm filter) noexcept;
