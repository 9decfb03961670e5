// Formatted text onto a save's output stream: the line-sized pieces the
// section writers put between the objects.
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"

// Formats with the library's formatter (at most 255 characters) and writes
// the text; raises when the stream is in error afterwards.
void CosSavePrintf(const KEIOStmPtr& out, const char* format, ...);
// Writes exactly length bytes and raises when the stream is in error.
void CosSaveWrite(const KEIOStmPtr& out, const void* bytes, int32_t length);
