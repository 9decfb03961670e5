// Whether a failure to read an object from a file lies in the file's bytes
// (the object is damaged: its syntax, its types, its data or its place in
// the file's structure do not stand) or in the machine (memory refused, a
// cancelled save, a file system that failed). Readers that go on past a
// damaged object (the members of an object stream after a broken one, a
// full save that writes what it cannot read as null) pass over the first
// kind only: the second ends the work it interrupts.
#pragma once

#include <cstdint>

#include "include/KEErrors.h"

inline bool CosErrIsFileDamage(KEErrorCode code) noexcept {
    // Severity 2: the syntax, structure and type errors of the readers.
    if (KE_ERROR_SEVERITY(code) == 2) return true;
    switch (uint32_t(code)) {
        case 0x40000004:  // an object met again while it is read, or a nesting without end
        case 0x4000000C:  // a number beyond what it stands for (a negative /Length)
        case 0x40010005:  // the data ended inside an object
        case 0x4001000A:  // nesting deeper than the readers take
        case 0x4001002B:  // an object stream named by an entry that is no object stream
            return true;
        default:
            return false;
    }
}
