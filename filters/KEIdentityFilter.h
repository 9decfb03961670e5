// IdentityDecode and IdentityEncode: bytes pass through unchanged (the
// Identity crypt filter).
#pragma once

#include "filters/KEFilter.h"

// params may be null.
KEStm KEFilterOpenIdentityDecode(KEStm source, const KEFilterParams* params);
KEStm KEFilterOpenIdentityEncode(KEStm destination, const KEFilterParams* params);
