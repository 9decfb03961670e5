// Range-checked conversions between integer widths and from doubles to
// integers and floats, used wherever a value read from a file or given by a
// client is narrowed. A value that does not fit raises 0x4000000C (numeric
// overflow); a NaN never fits. No conversion returns a wrapped value.
#pragma once

#include <cstdint>

uint8_t KEConvU32ToU8(uint32_t value);
int16_t KEConvI32ToI16(int32_t value);
int16_t KEConvI64ToI16(int64_t value);
uint16_t KEConvU32ToU16(uint32_t value);
uint16_t KEConvU64ToU16(uint64_t value);
int32_t KEConvU32ToI32(uint32_t value);
int32_t KEConvU64ToI32(uint64_t value);
int32_t KEConvI64ToI32(int64_t value);
uint32_t KEConvI32ToU32(int32_t value);
uint32_t KEConvU64ToU32(uint64_t value);
uint32_t KEConvU64ToU32B(uint64_t value);
int64_t KEConvU64ToI64(uint64_t value);
uint64_t KEConvI64ToU64(int64_t value);

// Doubles to integers, truncated toward zero: I32 accepts
// [-2147483648.0, 2147483647.0], U32 [0.0, 4294967295.0], I64 [-2^63, 2^63)
// and U64 [0.0, 2^64).
int32_t KEConvRealToI32(double value);
uint32_t KEConvRealToU32(double value);
int64_t KEConvRealToI64(double value);
uint64_t KEConvRealToU64(double value);

// To float: integers always fit; a double must lie within +-FLT_MAX and is
// rounded to nearest.
float KEConvI64ToFloat(int64_t value);
float KEConvU64ToFloat(uint64_t value);
float KEConvDoubleToFloat(double value);

// Rounded half away from zero. A value just outside the integer range that
// rounds onto its end gives that end (2147483647.2 gives INT32_MAX, 2^63
// gives INT64_MAX); anything further out raises.
int32_t KEConvDoubleToI32Round(double value);
int64_t KEConvDoubleToI64Round(double value);
// The same, and a negative result raises.
int32_t KEConvDoubleToNonNegI32Round(double value);
int64_t KEConvDoubleToNonNegI64Round(double value);

// Never raise: the float form clamps to +-FLT_MAX (a NaN stays a NaN); the
// integer form rounds half away from zero and saturates (a NaN gives 0).
float KEConvDoubleToFloatClamp(double value) noexcept;
int32_t KEConvDoubleToI32RoundSat(double value) noexcept;
