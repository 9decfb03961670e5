// The streams that are live: every record the library allocates until it is
// freed, and a stream object's record while handles of it are out. Entries
// that take a stream from a client look it up here, so that a null, closed
// or foreign pointer is refused instead of followed.
//
// The registry is process-wide (a stream may pass from one thread to
// another) and locked; a lookup is one hash probe.
#pragma once

#include "include/KEStm.h"

// Adds stm; false when memory is short.
bool KEStmRegister(KEStm stm);
// Removes stm; one that is not registered is ignored.
void KEStmUnregister(KEStm stm) noexcept;
bool KEStmIsLive(KEStm stm) noexcept;
// stm when it is live; raises 0x40000003 for null and for a stream that is
// not (closed, never made by the library).
KEStm KEStmCheck(KEStm stm);
