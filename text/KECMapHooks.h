// What the text layer asks of the CMap files above it, through a procedure
// the file layer installs at start-up, and the host encoding name that
// depends on it.
#pragma once

#include <cstdint>

// Whether CMap converters exist for an encoding name in both directions
// ("UCS-" + name and name + "-UCS").
using KECMapBidirectionalProc = bool (*)(const char* encodingName);
void KECMapSetBidirectionalProc(KECMapBidirectionalProc proc) noexcept;

// The process-wide host encoding name: null for the default "ISO8859-1",
// else the library's own copy of the accepted name (valid until the
// process's last termination).
const char* KEGetHostEncodingName() noexcept;
// Null or "ISO8859-1" restore the default and give 1; another name is
// accepted (a copy is kept) and gives 1 only when converters exist for it
// in both directions; otherwise 0 and nothing changes.
int32_t KESetHostEncodingName(const char* name);
// Forgets the accepted names (the process's last termination).
void KEHostEncodingNamesFree() noexcept;
