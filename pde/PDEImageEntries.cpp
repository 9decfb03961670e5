// Entries on images, the interned attribute set and a few placeholder rows.
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosDocHandle.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "pde/PDECosCopy.h"
#include "pde/PDEClip.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEImage.h"
#include "pde/PDFEditHFT.h"
#include "support/KEExceptions.h"

using namespace pdeimage;

namespace {

// Every entry below that takes an image passes its handle through here, directly or by way of
// another entry, before it uses the object.
_t_PDEImage* CheckImage(const void* obj) { return PDECheckAs<_t_PDEImage>(obj, kPDEImage); }

// The dictionary of the image's Cos object (written out when in memory).
CosObj ImageDict(_t_PDEImage* image) {
    // GetCosObj is not a plain read. An image that still lives in memory is written into the
    // scratch document first, so a setter that comes through here also gives the image a Cos
    // object.
    const CosObj obj = image->GetCosObj();
    // An image XObject is a stream whose entries sit in the stream's dictionary; other images may
    // hold a bare dictionary, which is used as it is.
    const CosObj dict = CosObjGetType(obj) == kCosStream ? CosStreamDict(obj) : obj;
    // Also reached when the image has neither a Cos object nor stored data: GetCosObj then returns
    // null, and there is no dictionary to put an entry into.
    if (CosObjGetType(dict) != kCosDict) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return dict;
}

// Number of floats in a full Decode array, a minimum and a maximum per component: 6 for three
// components, 8 for four. A mask has one implied component and so 2, and NumComps is not asked for
// it.
int32_t DecodeCount(_t_PDEImage* image) {
    return (image->Attrs().flags & PDE_IMAGE_IS_MASK) ? 2 : 2 * image->NumComps();
}

void PDEImageGetAttrs(PDEImage image, PDEImageAttrs* out, uint32_t size) {
    _t_PDEImage* object = CheckImage(image);
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // size is the caller's own idea of the structure's size and may differ from
    // sizeof(PDEImageAttrs), so both sizes go into the copy.
    PDECopyPadded(out, size, &object->Attrs(), sizeof(PDEImageAttrs));
}

PDEColorSpace PDEImageGetColorSpaceEx(PDEImage image, uint32_t flags) {
    return CheckImage(image)->GetColorSpaceEx(flags);
}

PDEColorSpace PDEImageGetColorSpace(PDEImage image) { return PDEImageGetColorSpaceEx(image, 1); }

KEBool16 PDEImageIsXObject(PDEImage image) { return CheckImage(image)->IsXObject() ? 1 : 0; }

KEBool16 PDEImageGetEncodedDataLen(PDEImage image, uint32_t* length) {
    _t_PDEImage* object = CheckImage(image);
    if (!length) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Only an image that is no XObject and keeps its encoded bytes has an answer. On a return of 0
    // *length is left untouched, so the caller must test the result before reading it.
    if (object->IsXObject() || !(object->imageFlags & _t_PDEImage::kKeepsEncoded)) return 0;
    *length = object->dataLength;
    return 1;
}

void PDEImageGetData(PDEImage image, uint32_t flags, uint8_t* buffer) { CheckImage(image)->GetData(flags, buffer); }

KEStm PDEImageOpenDataStream(PDEImage image, uint32_t flags) {
    return CheckImage(image)->OpenDataStream(flags);
}

uint64_t PDEImageGetDataLen64(PDEImage image) {
    _t_PDEImage* object = CheckImage(image);
    // The JPX test has to come before DecodedSize; such an image raises here instead of reporting
    // a length. PDEImageGetDataLen inherits this, as it gets its size from this entry.
    if (object->JPXTest()) PDEImageRaiseJPX();
    return object->DecodedSize();
}

uint32_t PDEImageGetDataLen(PDEImage image) {
    const uint64_t size = PDEImageGetDataLen64(image);
    // The 32-bit entry raises rather than returning a truncated length. 40000 x 40000 pixels at 3
    // bytes each make 4,800,000,000 bytes, above the limit of 4,294,967,295; callers with such
    // images need PDEImageGetDataLen64.
    if (size > UINT32_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    return static_cast<uint32_t>(size);
}

int32_t PDEImageGetFilterArray(PDEImage image, PDEFilterArray* out) {
    return static_cast<int32_t>(CheckImage(image)->GetFilterArray(out));
}

CosObj PDEImageGetCosObj(PDEImage image, CosObj* out) {
    // May write an in-memory image into the scratch document, after which the image holds that
    // object and later calls return the same one.
    const CosObj obj = CheckImage(image)->GetCosObj();
    if (out) *out = obj;
    return obj;
}

// The placeholders ignore their argument and answer with a fixed value, so that their rows in the
// table can be called. Only PDEStubRead100 answers -1; the others that return a value answer 0.
void PDEStubRead35(PDEObject) {}
int32_t PDEStubRead36(PDEObject) { return 0; }
int32_t PDEStubRead37(PDEObject) { return 0; }
int32_t PDEStubRead100(PDEObject) { return -1; }
int32_t PDEStubRead101(PDEObject) { return 0; }
void PDEStubWrite22(PDEObject) {}
void PDEStubWrite23(PDEObject) {}
int32_t PDEStubWrite24(PDEObject) { return 0; }

// Named apart from PDEAttrsEnum because a function of the same name and parameters in this unnamed
// namespace would make the call inside it ambiguous.
void PDEAttrsEnumEntry(PDEAttrsEnumProc proc, void* clientData) { PDEAttrsEnum(proc, clientData); }

int32_t PDEImageGetDecode(PDEImage image, float* values, int32_t count) {
    _t_PDEImage* object = CheckImage(image);
    const int32_t n = DecodeCount(object);
    // A null buffer asks for the size only. This comes before the check of count, so any count
    // will do in such a call.
    if (!values) return n;
    if (count < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosObj decode;
    // The array may stand under the full key or the short one that inline images use. With neither
    // present the result is 0, and the default range is not filled in for the caller.
    if (!PDECosDictGetTypedEither(object->HeldDict(), kDecode, kD, kCosArray, &decode)) return 0;
    // Bounded by the caller's buffer and by the image's own need: with three components n is 6, so
    // a count of 4 reads at most 4 floats and a count of 10 at most 6.
    return PDECosArrayGetFloats(decode, values, count < n ? count : n);
}

KEBool16 PDEImageHasSMask(PDEImage image) {
    _t_PDEImage* object = CheckImage(image);
    if (!object->IsXObject()) return 0;
    const CosObj dict = object->HeldDict();
    return CosObjGetType(dict) == kCosDict && CosDictKnown(dict, kSMask) ? 1 : 0;
}

// Makes a new image object around the mask stream on each call, with no matrix and no colour. Null
// means that the image is no XObject or that its SMask entry is missing or not a stream, so the
// result must be tested.
PDEImage PDEImageGetSMask(PDEImage image) {
    _t_PDEImage* object = CheckImage(image);
    if (!object->IsXObject()) return nullptr;
    const CosObj dict = object->HeldDict();
    if (CosObjGetType(dict) != kCosDict) return nullptr;
    const CosObj mask = CosDictGet(dict, kSMask);
    if (CosObjGetType(mask) != kCosStream) return nullptr;
    return PDENewObject<_t_PDEImage>(mask, nullptr, PDECountedPointer<_t_PDEColorSpecPriv>(),
                                     _t_PDEImage::kXObject);
}

// Reads the entry from this image's own dictionary. In PDF a Matte array belongs to the soft-mask
// image, so the image to pass is the mask, such as one from PDEImageGetSMask, and not the image it
// masks.
int32_t PDEImageGetMatte(PDEImage image, float* values, int32_t count) {
    _t_PDEImage* object = CheckImage(image);
    if (!values || count < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj dict = object->HeldDict();
    if (CosObjGetType(dict) != kCosDict) return 0;
    const CosObj matte = CosDictGet(dict, kMatte);
    if (CosObjGetType(matte) != kCosArray) return 0;
    return PDECosArrayGetFloats(matte, values, count);
}

void PDEImageSetData(PDEImage image, uint32_t flags, const uint8_t* bytes, uint32_t length) {
    CheckImage(image)->SetData(flags, bytes, length);
}

void PDEImageSetDataStream(PDEImage image, uint32_t flags, const PDEFilterArray* filters, KEStm source) {
    CheckImage(image)->SetDataStream(flags, filters, source);
}

void PDEImageSetDecode(PDEImage image, const float* values, int32_t count) {
    _t_PDEImage* object = CheckImage(image);
    // An empty array is refused, so this entry can replace a Decode array but not remove one.
    if (!values || count <= 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const int32_t n = DecodeCount(object);
    const CosObj dict = ImageDict(object);
    // Surplus values are dropped: for a mask n is 2, so a count of 6 stores the first 2. A shorter
    // array is stored as short as it came.
    CosDictPut(dict, kDecode, PDECosArrayNewFromFloats(PDECosObjGetDoc(dict), false, values, count < n ? count : n));
}

void PDEImageSetSMask(PDEImage image, PDEImage mask) {
    _t_PDEImage* object = CheckImage(image);
    _t_PDEImage* maskObject = CheckImage(mask);
    // Soft masks exist only between image XObjects. Any other pairing is ignored without an error,
    // so a caller who must know can ask PDEImageHasSMask afterwards.
    if (!object->IsXObject() || !maskObject->IsXObject()) return;
    const CosObj target = object->GetCosObj();
    CosObj source = maskObject->GetCosObj();
    if (CosObjGetType(target) != kCosStream || CosObjGetType(source) != kCosStream) return;
    _t_CosDoc* doc = PDECosObjGetDoc(target);
    // A dictionary can only refer to objects of its own document, so a mask from elsewhere is
    // copied over first. The mask image itself goes on holding its original object; later changes
    // to it do not reach the copy.
    if (PDECosObjGetDoc(source) != doc) source = PDECosObjCopyToDoc(doc, source, true);
    CosDictPut(CosStreamDict(target), kSMask, source);
}

void PDEImageSetMatte(PDEImage image, const float* values, int32_t count) {
    _t_PDEImage* object = CheckImage(image);
    if (!values || count <= 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj dict = ImageDict(object);
    CosDictPut(dict, kMatte, PDECosArrayNewFromFloats(PDECosObjGetDoc(dict), false, values, count));
}

void PDEImageSetColorSpace(PDEImage image, PDEColorSpace space) { CheckImage(image)->SetColorSpace(space); }

PDEImage PDEImageCreateInDoc(const PDEImageAttrs* attrs, uint32_t attrsSize, const KEDoubleMatrix* matrix,
                             uint32_t flags, PDEColorSpace space, const PDEColorValue* color,
                             const PDEFilterArray* filters, KEStm source, const uint8_t* bytes, uint64_t length,
                             CosDoc doc) {
    _t_CosDoc* cosDoc = CosDocCheck(doc);
    // The colour space is optional, but one that is given must be of the right type. The null is
    // passed on to the constructor.
    _t_PDEColorSpace* cs = space ? PDECheckAs<_t_PDEColorSpace>(space, kPDEColorSpace) : nullptr;
    return PDENewObject<_t_PDEImage>(attrs, attrsSize, matrix, flags, cs, color, filters, source, bytes, length,
                                     cosDoc);
}

PDEImage PDEImageCreate(const PDEImageAttrs* attrs, uint32_t attrsSize, const KEDoubleMatrix* matrix,
                        uint32_t flags, PDEColorSpace space, const PDEColorValue* color,
                        const PDEFilterArray* filters, KEStm source, const uint8_t* bytes, uint64_t length) {
    _t_PDEColorSpace* cs = space ? PDECheckAs<_t_PDEColorSpace>(space, kPDEColorSpace) : nullptr;
    return PDENewObject<_t_PDEImage>(attrs, attrsSize, matrix, flags, cs, color, filters, source, bytes, length,
                                     static_cast<_t_CosDoc*>(nullptr));
}

PDEImage PDEImageCreateFromCosObj(const CosObj* xobject, const KEDoubleMatrix* matrix, PDEColorSpace space,
                                  const PDEColorValue* color) {
    if (!xobject || CosObjGetType(*xobject) != kCosStream) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Stays empty when no space is given; color is then ignored, since it only has a meaning
    // within a space.
    PDECountedPointer<_t_PDEColorSpecPriv> spec;
    if (space) {
        spec = PDEMakeCounted<_t_PDEColorSpecPriv>();
        spec->ConstructFromValue(
            PDECountedPointer<_t_PDEColorSpace>(PDECheckAs<_t_PDEColorSpace>(space, kPDEColorSpace)), color);
    }
    return PDENewObject<_t_PDEImage>(*xobject, matrix, spec, _t_PDEImage::kXObject);
}

}  // namespace

// Pairs each entry with its row in the table. The functions above have internal linkage, so code
// elsewhere can reach them only through these rows; a new entry has no effect until it is added
// here.
void PDEServeImageEntries(PDFEditProcs& procs) {
    PDE_SERVE_READ(procs, PDEImageGetAttrs, PDEImageGetAttrs);
    PDE_SERVE_READ(procs, PDEImageGetColorSpace, PDEImageGetColorSpace);
    PDE_SERVE_READ(procs, PDEImageIsXObject, PDEImageIsXObject);
    PDE_SERVE_READ(procs, PDEImageGetEncodedDataLen, PDEImageGetEncodedDataLen);
    PDE_SERVE_READ(procs, PDEImageGetData, PDEImageGetData);
    PDE_SERVE_READ(procs, PDEImageOpenDataStream, PDEImageOpenDataStream);
    PDE_SERVE_READ(procs, PDEImageGetDataLen, PDEImageGetDataLen);
    PDE_SERVE_READ(procs, PDEImageGetFilterArray, PDEImageGetFilterArray);
    PDE_SERVE_READ(procs, PDEImageGetCosObj, PDEImageGetCosObj);
    PDE_SERVE_READ(procs, PDEStubRead35, PDEStubRead35);
    PDE_SERVE_READ(procs, PDEStubRead36, PDEStubRead36);
    PDE_SERVE_READ(procs, PDEStubRead37, PDEStubRead37);
    PDE_SERVE_READ(procs, PDEAttrsEnum, PDEAttrsEnumEntry);
    PDE_SERVE_READ(procs, PDEImageGetDecode, PDEImageGetDecode);
    PDE_SERVE_READ(procs, PDEImageHasSMask, PDEImageHasSMask);
    PDE_SERVE_READ(procs, PDEImageGetSMask, PDEImageGetSMask);
    PDE_SERVE_READ(procs, PDEImageGetMatte, PDEImageGetMatte);
    PDE_SERVE_READ(procs, PDEStubRead100, PDEStubRead100);
    PDE_SERVE_READ(procs, PDEStubRead101, PDEStubRead101);
    PDE_SERVE_READ(procs, PDEImageGetColorSpaceEx, PDEImageGetColorSpaceEx);
    PDE_SERVE_WRITE(procs, PDEImageSetData, PDEImageSetData);
    PDE_SERVE_WRITE(procs, PDEImageSetDataStream, PDEImageSetDataStream);
    PDE_SERVE_WRITE(procs, PDEStubWrite22, PDEStubWrite22);
    PDE_SERVE_WRITE(procs, PDEStubWrite23, PDEStubWrite23);
    PDE_SERVE_WRITE(procs, PDEStubWrite24, PDEStubWrite24);
    PDE_SERVE_WRITE(procs, PDEImageSetDecode, PDEImageSetDecode);
    PDE_SERVE_WRITE(procs, PDEImageSetSMask, PDEImageSetSMask);
    PDE_SERVE_WRITE(procs, PDEImageSetMatte, PDEImageSetMatte);
    PDE_SERVE_WRITE(procs, PDEImageSetColorSpace, PDEImageSetColorSpace);
    PDE_SERVE_WRITE(procs, PDEImageGetDataLen64, PDEImageGetDataLen64);
    PDE_SERVE_WRITE(procs, PDEImageCreateInDoc, PDEImageCreateInDoc);
    PDE_SERVE_WRITE(procs, PDEImageCreate, PDEImageCreate);
    PDE_SERVE_WRITE(procs, PDEImageCreateFromCosObj, PDEImageCreateFromCosObj);
}
