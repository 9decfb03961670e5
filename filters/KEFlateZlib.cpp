// zlib's allocation procedures for the Flate filters.
#include "filters/KEFlateZlib.h"

#include <cstdint>

#include "filters/KEFilter.h"

namespace {

// Takes zlib's blocks from the filter passed as the opaque value; the 64-bit product cannot wrap,
// and a request for zero or more than 0x7FFFFFFF bytes gets Z_NULL.
voidpf FilterAlloc(voidpf opaque, uInt items, uInt size) {
    const uint64_t bytes = uint64_t(items) * size;
    if (bytes == 0 || bytes > 0x7FFFFFFF) return Z_NULL;
    return KEFilterAllocBuffer(static_cast<KEStm>(opaque), size_t(bytes));
}

void FilterFree(voidpf opaque, voidpf block) { KEFilterFreeBuffer(static_cast<KEStm>(opaque), block); }

}  // namespace

// Must run before zlib's init call, which already allocates through these procedures.
void KEFlateInstallAllocator(z_stream* z, KEStm filter) noexcept {
    z->zalloc = FilterAlloc;
    z->zfree = FilterFree;
    z->opaque = filter;
}
