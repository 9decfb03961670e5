// Interned blobs of the page-content layer: image attribute records and
// filter lists are kept once per distinct byte content on each thread and
// counted by uses, so images with equal attributes share one copy. Also the
// record copy every entry taking a caller-sized record uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/PDFEdit.h"

// The header before each blob's bytes: 16 bytes, the bytes follow it.
struct _t_PDEAttr {
    uint32_t useCount;
    uint32_t length;
    uint8_t* data;
};
static_assert(sizeof(_t_PDEAttr) == 16, "the blob header is 16 bytes");

// Shorter blobs first; equal lengths by their bytes.
struct PDEAttrLess {
    bool operator()(const _t_PDEAttr* a, const _t_PDEAttr* b) const noexcept;
};

// The data pointer of the thread's blob equal to bytes (zeros for null
// bytes), one more use of it; a new blob with one use when none is equal.
// Raises 0x40000002 when out of memory, 0x40000001 before the layer started.
const void* PDEAttrAcquire(const void* bytes, uint32_t length);
// One use less of the blob whose data pointer is given (null: nothing); the
// last use frees it.
void PDEAttrRelease(const void* data, uint32_t length = 0) noexcept;
// Calls proc for every blob of the thread, in set order.
void PDEAttrsEnum(PDEAttrsEnumProc proc, void* clientData);
// The use count of a blob (for holders that check their sharing).
uint32_t PDEAttrUseCount(const void* data) noexcept;
// Drops the thread's set at shut-down; blobs still held are freed by their
// last release.
void PDEAttrInternTerm() noexcept;

// Copies min(destSize, srcSize) bytes from src to dest (zeros when src is
// null; nothing when dest is null) and zero-fills the rest of dest when
// the source is shorter.
void PDECopyPadded(void* dest, size_t destSize, const void* src, size_t srcSize) noexcept;
