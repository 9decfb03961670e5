// Pack buffers: byte arrays into which values and length-prefixed blobs are
// appended, the aligned forms at offsets rounded up to a multiple of 8 (the
// padding is zero). The count of the underlying array is the byte length
// used. Every append returns the offset its bytes start at; a null `bytes`
// reserves zeroed space.
#pragma once

#include <cstdint>

#include "support/KEDynArray.h"
#include "support/KESmallArray.h"

// A KEDynArray of bytes, capacity 32, growth step 4096; destroyed with
// KEDynArrayDestroy.
KEDynArray* KEPackBufferNew();
// A counted blob: i16 length (0 when n is negative), the bytes, a 0 byte.
// Lengths above 0x7fff raise KE_ERR_BAD_PARAMETER.
uint32_t KEPackBufferAppendCounted(KEDynArray* buffer, const void* bytes, int32_t n);
uint32_t KEPackBufferAppendAligned(KEDynArray* buffer, const void* bytes, int32_t n);
uint32_t KEPackBufferAppendBytes(KEDynArray* buffer, const void* bytes, int32_t n);
uint32_t KEPackBufferAppend2(KEDynArray* buffer, const void* bytes);
uint32_t KEPackBufferAppend4(KEDynArray* buffer, const void* bytes);
uint32_t KEPackBufferAppend8(KEDynArray* buffer, const void* bytes);
uint32_t KEPackBufferAppend2Aligned(KEDynArray* buffer, const void* bytes);
uint32_t KEPackBufferAppend4Aligned(KEDynArray* buffer, const void* bytes);
uint32_t KEPackBufferAppend8Aligned(KEDynArray* buffer, const void* bytes);
// Removes the counted blob whose bytes start at `offset`, which must be the
// last thing in the buffer (else KE_ERR_BAD_PARAMETER); returns the new count.
uint32_t KEPackBufferDropCounted(KEDynArray* buffer, uint32_t offset);

// The same on a KESmallArray of bytes (capacity 32, growth step 4096;
// destroyed with KESmallArrayDestroy).
KESmallArray* KESmallPackBufferNew();
uint32_t KESmallPackBufferAppendCounted(KESmallArray* buffer, const void* bytes, int32_t n);
uint32_t KESmallPackBufferAppendAligned(KESmallArray* buffer, const void* bytes, int32_t n);
uint32_t KESmallPackBufferAppendBytes(KESmallArray* buffer, const void* bytes, int32_t n);
uint32_t KESmallPackBufferAppend2(KESmallArray* buffer, const void* bytes);
uint32_t KESmallPackBufferAppend4(KESmallArray* buffer, const void* bytes);
uint32_t KESmallPackBufferAppend8(KESmallArray* buffer, const void* bytes);
uint32_t KESmallPackBufferAppend2Aligned(KESmallArray* buffer, const void* bytes);
uint32_t KESmallPackBufferAppend4Aligned(KESmallArray* buffer, const void* bytes);
uint32_t KESmallPackBufferAppend8Aligned(KESmallArray* buffer, const void* bytes);
uint32_t KESmallPackBufferDropCounted(KESmallArray* buffer, uint32_t offset);
