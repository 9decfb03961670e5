// Image elements written out as image XObjects, and their Cos objects in
// this and other documents.
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEIOStm.h"
#include "include/KEErrors.h"
#include "pde/PDECosCopy.h"
#include "pde/PDEClip.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEDoc.h"
#include "pde/PDEGlobals.h"
#include "pde/PDEImage.h"
#include "support/KEExceptions.h"

using namespace pdeimage;

namespace {

// Null parameters stay null and are not copied. Without copy the object goes in as it is, so it
// must already belong to doc.
CosObj CopyParms(_t_CosDoc* doc, CosObj parms, bool copy) {
    if (CosObjIsNull(parms) || !copy) return parms;
    return PDECosObjCopyToDoc(doc, parms, false);
}

}  // namespace

// Puts the filter names and decode parameters into dict, but hands the encode parameters back
// through encodeParms, because they steer the writing of the stream and are no entry of it.
// *encodeParms is null when no filter has any.
void PDEImagePutFilters(CosObj dict, _t_CosDoc* doc, const PDEFilterArray* list, bool copyParms,
                        CosObj* encodeParms) {
    *encodeParms = CosNullObj();
    if (!list || list->count == 0) return;
    // A single filter is written as a plain name with plain parameters, not as arrays of one.
    if (list->count == 1) {
        const PDEFilterSpec& one = list->spec[0];
        CosDictPut(dict, kFilter, CosNewName(doc, 0, one.name));
        if (CosObjIsNonNull(one.decodeParms))
            CosDictPut(dict, kDecodeParms, CopyParms(doc, one.decodeParms, copyParms));
        if (CosObjIsNonNull(one.encodeParms)) *encodeParms = CopyParms(doc, one.encodeParms, copyParms);
        return;
    }
    const int32_t n = static_cast<int32_t>(list->count);
    const CosObj names = CosNewArray(doc, 0, n);
    bool anyDecode = false, anyEncode = false;
    for (int32_t i = 0; i < n; ++i) {
        CosArrayPut(names, i, CosNewName(doc, 0, list->spec[i].name));
        anyDecode = anyDecode || CosObjIsNonNull(list->spec[i].decodeParms);
        anyEncode = anyEncode || CosObjIsNonNull(list->spec[i].encodeParms);
    }
    CosDictPut(dict, kFilter, names);
    // The parameters array runs parallel to the names, so a filter without parameters needs a null
    // in its place. With two filters of which only the second has parameters P, the array is [null
    // P]; with none at all the entry is left out.
    if (anyDecode) {
        const CosObj parms = CosNewArray(doc, 0, n);
        for (int32_t i = 0; i < n; ++i) {
            const CosObj p = list->spec[i].decodeParms;
            CosArrayPut(parms, i, CosObjIsNull(p) ? CosNewNull() : CopyParms(doc, p, copyParms));
        }
        CosDictPut(dict, kDecodeParms, parms);
    }
    if (anyEncode) {
        const CosObj parms = CosNewArray(doc, 0, n);
        for (int32_t i = 0; i < n; ++i) {
            const CosObj p = list->spec[i].encodeParms;
            CosArrayPut(parms, i, CosObjIsNull(p) ? CosNewNull() : CopyParms(doc, p, copyParms));
        }
        *encodeParms = parms;
    }
}

// Builds the stream dictionary from the attributes, makes a stream in doc from the stored data,
// and takes that stream as the image's Cos object. The object is set only at the end, so a failure
// leaves the image as it was.
void _t_PDEImage::WriteOut(_t_CosDoc* doc) {
    const PDEImageAttrs& a = Attrs();
    // Cos integers are 32-bit and signed: a width of 3,000,000,000 would turn negative in the
    // casts below. The check stands before the dictionary is made, so there is nothing to clean
    // up.
    if (a.width > INT32_MAX || a.height > INT32_MAX || a.bitsPerComponent > INT32_MAX)
        KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    const bool isMask = (a.flags & PDE_IMAGE_IS_MASK) != 0;
    const CosObj dict = CosNewDict(doc, 0, 12);
    CosObj stream = CosNullObj();
    const KEErrorCode raised = KECatchRaise([&] {
        CosDictPut(dict, kType, CosNewName(doc, 0, kAtomXObject));
        CosDictPut(dict, kSubtype, CosNewName(doc, 0, kImage));
        CosDictPut(dict, kName, CosNewName(doc, 0, kX));
        CosDictPut(dict, kWidth, CosNewInteger(doc, 0, static_cast<int32_t>(a.width)));
        CosDictPut(dict, kHeight, CosNewInteger(doc, 0, static_cast<int32_t>(a.height)));
        CosDictPut(dict, kBitsPerComponent, CosNewInteger(doc, 0, static_cast<int32_t>(a.bitsPerComponent)));
        // Both 0 and -1 stand for no intent, and no entry is written for them.
        if (a.intent != 0 && a.intent != static_cast<KEAtom>(-1))
            CosDictPut(dict, kIntent, CosNewName(doc, 0, a.intent));
        if (a.flags & PDE_IMAGE_HAVE_DECODE) {
            const int32_t count = isMask ? 2 : 2 * NumComps();
            // Up to four components fit the limit (2 x 4 = 8). With five the count is 10 and no
            // Decode entry is written.
            if (count <= 8) CosDictPut(dict, kDecode, PDECosArrayNewFromFloats(doc, false, a.decode, count));
        }
        if (a.flags & PDE_IMAGE_INTERPOLATE) CosDictPut(dict, kInterpolate, CosNewBoolean(doc, 0, 1));
        if (isMask) {
            CosDictPut(dict, kImageMask, CosNewBoolean(doc, 0, 1));
        } else {
            // A mask has no colour space, while any other image cannot be written without one.
            _t_PDEColorSpace* space = ColorSpace();
            if (!space) KERaiseFatal(0x4010002D);
            CosDictPut(dict, kColorSpace, space->GetCosObjForDoc(doc));
        }
        CosObj encodeParms;
        PDEImagePutFilters(dict, doc, static_cast<const PDEFilterArray*>(filters.get()), true, &encodeParms);
        KEIOStmPtr data;
        uint64_t size = 0;
        // Without external data or a store the stream is made from an empty reader, and size stays
        // 0.
        if ((a.flags & PDE_IMAGE_EXTERNAL) && store) {
            data = store->Open(&size);
        } else {
            KEIOStmNewMemoryReader(data, "", 0, nullptr, nullptr);
        }
        // Data that came in already encoded must not go through the filters a second time.
        const bool encode = !(creationFlags & PDE_IMAGE_DATA_ENCODED);
        stream = CosNewStreamFromStm(doc, data, -1, encode, dict, encodeParms, static_cast<int64_t>(size), false);
    });
    if (raised) {
        // Once the stream exists it holds the dictionary, so the dictionary is destroyed only if
        // no stream was made. The inner catch keeps an error in this clean-up from replacing the
        // first one, which is raised next.
        if (CosObjIsNull(stream)) KECatchRaise([&] { CosObjDestroy(dict); });
        KERaiseFatal(raised);
    }
    SetCosObj(stream, 1);
}

CosObj _t_PDEImage::GetCosObj() {
    const CosObj held = HeldCosObj();
    if (CosObjIsNonNull(held) || !store) return held;
    WriteOut(PDEScratchCosDocAcquire());
    // The stream now holds an XObject's data, so the store is let go. An image that is no XObject
    // keeps its store.
    if (IsXObject()) store = PDECountedPointer<PDEDataStoreRec>();
    return HeldCosObj();
}

void _t_PDEImage::GetCosObjInto(CosObj* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *out = GetCosObj();
}

CosObj _t_PDEImage::GetCosObjForDoc(_t_CosDoc* target) {
    const CosObj held = HeldCosObj();
    if (CosObjIsNull(held)) {
        if (!store) PDERaiseUnsupported();
        // Writes straight into the target, which spares a detour through the scratch document and
        // a copy from there. The image holds the target's object from then on.
        WriteOut(target);
        return HeldCosObj();
    }
    CosObj found;
    // An object the target already has for this wrapper is returned as it is, so repeated requests
    // do not pile up copies.
    if (PDEDocGetCosForWrapper(target, wrapper.get(), &found)) return found;
    const CosObj copy = wrapper->GetCosObjForDoc(target);
    const CosObj sourceDict = HeldDict();
    // The optional-content entry is copied by a call of its own, which knows about such groups,
    // and replaces whatever the general copy put under that key.
    const CosObj oc = CosObjGetType(sourceDict) == kCosDict ? CosDictGet(sourceDict, kOC) : CosNullObj();
    if (CosObjIsNonNull(oc)) {
        const CosObj ocCopy = PDECosObjCopyToDocWithOC(target, oc, false);
        const CosObj copyDict = CosObjGetType(copy) == kCosStream ? CosStreamDict(copy) : copy;
        if (CosObjIsNonNull(ocCopy) && CosObjGetType(copyDict) == kCosDict) CosDictPut(copyDict, kOC, ocCopy);
    }
    return copy;
}
