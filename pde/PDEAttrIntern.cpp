/*
 * Keeps one counted copy of each distinct byte string in a set held by the globals, and hands out
 * pointers to the bytes that follow a small header. An acquire searches by content and either adds
 * a use or allocates a blob. A release steps back from the data pointer to the header, so it takes
 * only pointers that an acquire returned. The set orders blobs by their content, so the shared
 * bytes must not change while a blob is in it.
 */
#include "pde/PDEAttrIntern.h"

#include <cstring>

#include "include/KEErrors.h"
#include "pde/PDEGlobals.h"
#include "support/KEAlloc.h"
#include "support/KEExceptions.h"

namespace {

// The inverse of the layout made in PDEAttrAcquire: with a block at address 1000 the data starts
// at 1016, and 1016 - 16 leads back to the header.
_t_PDEAttr* HeaderOf(const void* data) noexcept {
    return reinterpret_cast<_t_PDEAttr*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(data)) -
                                         sizeof(_t_PDEAttr));
}

}  // namespace

// Length decides before content, so memcmp runs only over equal lengths: two bytes FF FF sort
// before three bytes 00 00 00. Empty blobs are all equal whatever their data pointers.
bool PDEAttrLess::operator()(const _t_PDEAttr* a, const _t_PDEAttr* b) const noexcept {
    if (a->length != b->length) return a->length < b->length;
    if (a->length == 0 || a->data == b->data) return false;
    return std::memcmp(a->data, b->data, a->length) < 0;
}

const void* PDEAttrAcquire(const void* bytes, uint32_t length) {
    PDEGlobals& globals = PDEGlobalsRequire();
    if (!globals.attrs) globals.attrs = new KE_set<_t_PDEAttr*, PDEAttrLess>;
    // Null bytes stand for zeros: compare against a zeroed probe.
    void* zeros = nullptr;
    if (!bytes && length) {
        zeros = KEMemCallocOrRaise(1, length);
        bytes = zeros;
    }
    // The probe lives on the stack and borrows the bytes; it serves the search and never enters
    // the set.
    _t_PDEAttr probe = {0, length, static_cast<uint8_t*>(const_cast<void*>(bytes))};
    const auto found = globals.attrs->find(&probe);
    if (found != globals.attrs->end()) {
        KEMemFree(zeros);
        ++(*found)->useCount;
        return (*found)->data;
    }
    void* block = KEMemCalloc(1, sizeof(_t_PDEAttr) + length);
    if (!block) {
        KEMemFree(zeros);
        KERaiseFatal(KE_ERR_NO_MEMORY);
    }
    auto* blob = static_cast<_t_PDEAttr*>(block);
    blob->useCount = 1;
    blob->length = length;
    blob->data = static_cast<uint8_t*>(block) + sizeof(_t_PDEAttr);
    if (length) std::memcpy(blob->data, bytes, length);
    KEMemFree(zeros);
    // The insert comes after the bytes are filled in, as the set compares them to find the place.
    // When it raises, the block is freed here because nothing else refers to it yet.
    const KEErrorCode raised = KECatchRaise([&] { globals.attrs->insert(blob); });
    if (raised) {
        KEMemFree(block);
        KERaiseFatal(raised);
    }
    return blob->data;
}

void PDEAttrRelease(const void* data, uint32_t) noexcept {
    if (!data) return;
    _t_PDEAttr* blob = HeaderOf(data);
    // The last use leaves the set before the memory is freed, since the comparison reads the blob.
    // The pointer test spares an equal blob that is another object, as when the set was dropped
    // and built anew while this one was still held.
    if (blob->useCount == 1) {
        PDEGlobals* globals = PDEGlobalsGet();
        if (globals && globals->attrs) {
            const auto found = globals->attrs->find(blob);
            if (found != globals->attrs->end() && *found == blob) globals->attrs->erase(found);
        }
    }
    if (--blob->useCount == 0) KEMemFree(blob);
}

uint32_t PDEAttrUseCount(const void* data) noexcept { return data ? HeaderOf(data)->useCount : 0; }

void PDEAttrsEnum(PDEAttrsEnumProc proc, void* clientData) {
    if (!proc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals || !globals->attrs) return;
    // A snapshot: the callback may acquire or release blobs.
    KE_vector<_t_PDEAttr*> blobs(globals->attrs->begin(), globals->attrs->end());
    // One extra use per blob keeps the whole snapshot alive through the callbacks; the count
    // reported is therefore one less. The holds are dropped before a raised error goes on.
    for (_t_PDEAttr* blob : blobs) ++blob->useCount;
    const KEErrorCode raised = KECatchRaise([&] {
        for (_t_PDEAttr* blob : blobs) proc(blob->data, blob->useCount - 1, blob->length, clientData);
    });
    for (_t_PDEAttr* blob : blobs) PDEAttrRelease(blob->data);
    if (raised) KERaiseFatal(raised);
}

void PDEAttrInternTerm() noexcept {
    PDEGlobals* globals = PDEGlobalsGet();
    if (!globals || !globals->attrs) return;
    delete globals->attrs;
    globals->attrs = nullptr;
}

void PDECopyPadded(void* dest, size_t destSize, const void* src, size_t srcSize) noexcept {
    if (!dest) return;
    // With destSize 12 and srcSize 8, 8 bytes are copied and the last 4 zeroed; with the sizes
    // swapped, 8 are copied and no tail is left.
    const size_t n = destSize < srcSize ? destSize : srcSize;
    if (n) {
        if (src)
            std::memmove(dest, src, n);
        else
            std::memset(dest, 0, n);
    }
    if (destSize > n) std::memset(static_cast<uint8_t*>(dest) + n, 0, destSize - n);
}
