// The Standard password security handler's procedure record. The document
// layer builds one per thread at start-up and registers it as "Standard".
#pragma once

#include "include/PDSecurity.h"

// A new zeroed 208-byte record with its 56-byte crypt-filter record, the
// Standard procedures filled in.
PDCryptHandlerRec* PDStdNewCryptHandlerRec();
// Frees a record made above (and its crypt-filter record); null is ignored.
void PDStdFreeCryptHandlerRec(PDCryptHandlerRec* record) noexcept;
