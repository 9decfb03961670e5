/*
 * Flattens a container into a list of entries, remakes single values in a target document, and
 * takes back what a copy has made. Reading runs through the object enumeration, whose callback
 * appends to the caller's list, so objects can be created later with no walk in progress. Value
 * copies are chosen by the source's type, and a type without a case yields null. Undoing makes two
 * passes over the ledger and leaves it empty.
 */
#include "cos/CosCopySupport.h"

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// A null second argument can stand for "no key" because null dictionary values are left out of the
// walk. Returning 1 keeps the walk going.
KEBool16 CollectEntry(CosObj first, CosObj second, void* data) {
    auto* out = static_cast<KE_vector<CosCopyEntry>*>(data);
    CosCopyEntry entry{};
    if (CosObjIsZero(second)) {
        // An array element, or a stream's dictionary.
        entry.value = first;
    } else {
        CosNameGetKey(&entry.key, &first);
        entry.hasKey = true;
        entry.value = second;
    }
    out->push_back(entry);
    return 1;
}

}  // namespace

void CosCopyReadEntries(CosObj obj, KE_vector<CosCopyEntry>* out) {
    out->clear();
    const CosType type = CosObjGetType(obj);
    if (type != kCosDict && type != kCosArray && type != kCosStream) return;
    CosObjEnum(obj, CollectEntry, out);
}

CosObj CosCopyScalar(_t_CosDoc* target, CosObj source, bool indirect) {
    CosObjectRec rec;
    switch (rec.Set(source, kCosAnyType)) {
        case kCosInteger:
            return CosNewInteger64(target, indirect, rec.GetInt64());
        case kCosReal:
            // A direct value that is no document object lies in the handle itself, so the same
            // handle serves in target.
            if (!indirect && !CosHandleIsDocObj(source)) return source;
            return CosNewRealDigits(target, indirect, rec.GetDigits(), rec.GetReal());
        case kCosBoolean:
            if (!indirect && !CosHandleIsDocObj(source)) return source;
            return CosNewBoolean(target, indirect, rec.GetBool());
        case kCosName: {
            NOV_NT_MT::CNOVStringAtom key{};
            CosNameGetKey(&key, &source);
            return CosNewNameFromKey(target, indirect, key);
        }
        case kCosString: {
            rec.Set(CosNullObj(), kCosAnyType);
            // The bytes are copied out first: making the new string may
            // move the source's body out of memory.
            int32_t length = 0;
            char* bytes = CosStringCopy(source, &length);
            CosObj copy = CosNullObj();
            // A raise is held back until the copied bytes are freed, then passed on.
            const KEErrorCode code = KECatchRaise([&] { copy = CosNewString(target, indirect, bytes, length); });
            KEMemFree(bytes);
            if (code) KERaiseFatal(code);
            return copy;
        }
        default:
            return CosNullObj();
    }
}

CosObj CosNewEmptyStream(_t_CosDoc* doc) {
    return CosNewStreamFromStm(doc, KEIOStmPtr(), 0, false, CosNullObj(), CosNullObj(), -1, false);
}

void CosCopyLedger::Undo() noexcept {
    for (const bool indirect : {true, false}) {
        for (const CosObj obj : made_) {
            if (CosHandleIsIndirect(obj) != indirect) continue;
            // Direct objects freed with their container read as null now.
            KECatchRaise([&] {
                // Each object has its own catch, so one that cannot be destroyed does not keep the
                // rest from being tried.
                if (CosObjGetType(obj) != kCosNull) CosObjDestroy(obj);
            });
        }
    }
    made_.clear();
}
