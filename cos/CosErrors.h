// The errors of the Cos layer (their codes are public, in CosObj.h) and the
// wrong-type error of each expected type.
#pragma once

#include <cstdint>

#include "include/CosObj.h"
#include "include/KEErrors.h"

// The error of an object that is not of the expected type (a CosType, 14
// for a dictionary or stream, 15 for any type). Types with no error of
// their own (9 to 13, 15 and above) raise nothing and the call returns.
void CosRaiseTypeError(int32_t expectedType);

// The same for callers that must not go on: types without an error of
// their own raise the expected-dictionary error.
[[noreturn]] void CosRaiseTypeErrorFatal(int32_t expectedType);
