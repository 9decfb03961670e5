// Image elements: construction from Cos and from attributes, copies, the
// JPX test, attributes and sizes.
#include "pde/PDEImage.h"

#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDECosHelpers.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"
#include "support/KEMem.h"

using namespace pdeimage;

namespace {

constexpr KEErrorCode kNoColorSpace = 0x4010002D;
constexpr KEErrorCode kMissingSize = 0x20070008;

bool GetEither(CosObj dict, KEAtom full, KEAtom abbreviation, CosType type, CosObj* out) {
    return PDECosDictGetTypedEither(dict, full, abbreviation, type, out);
}

// A negative number becomes 0; a plain cast would turn -1 into 4294967295 and blow up the sizes
// computed from it.
uint32_t NonNegative(CosObj value) {
    const int32_t v = CosIntegerValue(value);
    return v < 0 ? 0 : static_cast<uint32_t>(v);
}

// The inline abbreviations of colour-space names inside an Indexed array.
KEAtom ExpandedDevice(KEAtom name) {
    if (name == kG) return kDeviceGray;
    if (name == kRGB) return kDeviceRGB;
    if (name == kCMYK) return kDeviceCMYK;
    return name;
}

}  // namespace

void PDEImageRaiseJPX() { PDERaiseUnsupported(); }

void PDEAttrHold::Acquire(const void* bytes, uint32_t length) {
    // The new blob is acquired before the old one is released, so bytes may point into the held
    // blob, and a raise here leaves the old one held.
    const void* next = PDEAttrAcquire(bytes, length);
    PDEAttrRelease(data_);
    data_ = next;
}

// The box is the unit square, in which an image is painted, carried through the matrix. It has to
// be computed again whenever the matrix changes, as SetMatrix does.
void _t_PDEImage::SetUnitBox() {
    const KEDoubleRect unit = {0, 1, 1, 0};
    KEDoubleMatrixTransformRect(&bbox, &matrix, &unit);
}

CosObj _t_PDEImage::HeldDict() {
    const CosObj obj = HeldCosObj();
    return CosObjGetType(obj) == kCosStream ? CosStreamDict(obj) : obj;
}

_t_PDEImage::_t_PDEImage(CosObj obj, const KEDoubleMatrix* m, const PDECountedPointer<_t_PDEColorSpecPriv>& spec,
                         uint32_t flags)
    : _t_PDEGraphicElement(obj, m) {
    // Set before ConstructFromCos, which reads these flags. kInlineNoStore is not kept; it only
    // travels on as the argument.
    imageFlags = flags & (kXObject | kInline);
    ConstructFromCos(spec, (flags & kInlineNoStore) != 0);
}

// The steps depend on each other: the colour space has to be settled before Attrs, which looks at
// its family, and the attributes before DecodedSize. A given specification that already has a
// space keeps the dictionary's space from being read.
void _t_PDEImage::ConstructFromCos(const PDECountedPointer<_t_PDEColorSpecPriv>& spec, bool noStore) {
    const CosObj dict = HeldDict();
    if (CosObjGetType(dict) != kCosDict) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    colorSpec = spec ? spec : PDEMakeCounted<_t_PDEColorSpecPriv>();
    if (!spec) colorSpec->space = PDECountedPointer<_t_PDEColorSpace>();
    if (!colorSpec->space) {
        CosObj csObj;
        // The abbreviated key is tried first; the full key is read when it is absent or holds
        // null.
        if (!PDECosDictGetTyped(dict, kCS, kCosNull, &csObj) || CosObjIsNull(csObj))
            PDECosDictGetTyped(dict, kColorSpace, kCosNull, &csObj);
        if ((imageFlags & kInline) && CosObjGetType(csObj) == kCosArray && CosArrayLength(csObj) > 0) {
            // Inline Indexed spaces may use the abbreviated names; the array
            // is rewritten to the full names so the emitter writes them.
            const CosObj first = CosArrayGet(csObj, 0);
            // For example, [/I /RGB 255 ...] becomes [/Indexed /DeviceRGB 255 ...]. An array that
            // starts with another name is left alone, its second entry included.
            if (CosObjGetType(first) == kCosName && CosNameValue(first) == kI) {
                const CosDoc doc = CosObjGetDoc(csObj);
                CosArrayPut(csObj, 0, CosNewName(doc, 0, kIndexed));
                if (CosArrayLength(csObj) > 1) {
                    const CosObj base = CosArrayGet(csObj, 1);
                    // The base may also be something other than a name, such as an array; that is
                    // kept as it is.
                    if (CosObjGetType(base) == kCosName) {
                        const KEAtom full = ExpandedDevice(CosNameValue(base));
                        if (full != CosNameValue(base)) CosArrayPut(csObj, 1, CosNewName(doc, 0, full));
                    }
                }
            }
        }
        if (CosObjIsNonNull(csObj)) {
            PDECountedPointer<_t_PDEColorSpace> space;
            PDEColorSpaceAcquireFromCosObj(&space, &csObj);
            colorSpec->space = space;
        }
    }
    // The JPX test runs for every image, so that its word is set and later
    // questions about a JPX image with a usable space do not fail; an absent
    // or Lab space of a JPX image is left to the image data.
    const bool jpx = JPXTest();
    // The answer was kept in a local because JPXTest gives true at most once. A non-mask image
    // that loses its space here has no component count: NumComps raises for it.
    if (jpx && (!colorSpec->space || colorSpec->space->family == kLab))
        colorSpec->space = PDECountedPointer<_t_PDEColorSpace>();
    SetUnitBox();
    // Called for its effect: the record is built now, so an image without width or height already
    // fails during construction.
    Attrs();
    if (imageFlags & kInline) {
        const uint64_t size = DecodedSize();
        // dataLength has 32 bits. An image of 65536 x 65536 pixels with one 8-bit component needs
        // 4294967296 bytes, one more than fits, and raises.
        if (size > UINT32_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        dataLength = static_cast<uint32_t>(size);
        if (!noStore) store = PDEMakeCounted<PDEDataStoreRec>(size);
    }
}

_t_PDEImage::_t_PDEImage(const PDEImageAttrs* client, uint32_t attrsSize, const KEDoubleMatrix* m,
                         uint32_t cflags, _t_PDEColorSpace* space, const PDEColorValue* color,
                         const PDEFilterArray* filterArray, KEStm source, const uint8_t* bytes, uint64_t length,
                         _t_CosDoc* doc)
    : _t_PDEGraphicElement(CosNullObj(), m) {
    // One source of data is enough; when both are given, bytes is used and source is not read.
    if (!client || (!bytes && !source)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (length > UINT32_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    // Checked before the count is used to size the copy of the list.
    if (filterArray && filterArray->count > kPDEMaxFilters) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    colorSpec = PDEMakeCounted<_t_PDEColorSpecPriv>();
    colorSpec->ConstructFromValue(PDECountedPointer<_t_PDEColorSpace>(space), color);
    creationFlags = cflags;
    SetUnitBox();
    PDEImageAttrs record;
    // The client's record goes through a local of full size, so that the interned blob has
    // sizeof(PDEImageAttrs) bytes whatever attrsSize is; the copy constructor relies on that
    // length.
    PDECopyPadded(&record, sizeof record, client, attrsSize);
    attrs.Acquire(&record, sizeof record);
    // Has to be settled before the store is made, since the choices below ask IsXObject.
    if (record.flags & PDE_IMAGE_EXTERNAL) imageFlags |= kXObject;
    if (filterArray && filterArray->count > 0)
        filters.Acquire(filterArray, static_cast<uint32_t>(PDEFilterArraySize(filterArray->count)));
    uint64_t size;
    // Encoded data is as long as the caller says, because its length does not follow from the
    // attributes. Decoded data has the computed size, and surplus bytes are ignored.
    if (cflags & PDE_IMAGE_DATA_ENCODED) {
        imageFlags |= kKeepsEncoded;
        size = length;
    } else {
        size = DecodedSize();
    }
    if (size > UINT32_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    dataLength = static_cast<uint32_t>(size);
    if (bytes) {
        // The caller's bytes must hold the data: never read past them.
        if (length < size) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        store = PDEMakeCounted<PDEDataStoreRec>(bytes, size, !IsXObject());
    } else {
        KEIOStmPtr from;
        KEIOStmFromKEStm(from, source, 1);
        // The request to read the source takes effect only for a stream that can seek.
        const bool seekable = (from->Mode() & KEIOStmRec::kModeSeek) != 0;
        // Only a counted stream object may be kept: a plain stream handle
        // belongs to the caller, who may close it after this call.
        const bool keep = !IsXObject() && KEStmIsIOStm(source);
        store = PDEMakeCounted<PDEDataStoreRec>(from, size, (cflags & PDE_IMAGE_READ_SOURCE) && seekable, keep);
    }
    // Comes last, when attributes, filters and store are all in place.
    if (doc) WriteOut(doc);
}

_t_PDEImage::_t_PDEImage(const _t_PDEImage& source, uint32_t flags) : _t_PDEGraphicElement(CosNullObj(), nullptr) {
    CopyConstruct(source, flags);
    store = source.store;
    colorSpec = source.colorSpec;
    imageFlags = source.imageFlags;
    creationFlags = source.creationFlags;
    dataLength = source.dataLength;
    // Carried over so that the copy does not answer the JPX question a second time.
    jpxTested = source.jpxTested;
    // Holders cannot be copied, since each releases its own use; interning the same bytes again
    // gives the copy a use of its own. Attributes not built yet stay absent and are built when
    // first needed.
    if (const void* a = source.attrs.get()) attrs.Acquire(a, sizeof(PDEImageAttrs));
    if (const auto* f = static_cast<const PDEFilterArray*>(source.filters.get()))
        filters.Acquire(f, static_cast<uint32_t>(PDEFilterArraySize(f->count)));
}

void _t_PDEImage::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) {
    PDECountedPointer<_t_PDEImage> copy = PDEMakeCounted<_t_PDEImage>(*this, flags);
    *out = PDECountedPointer<_t_PDEElement>(copy.get());
}

void _t_PDEImage::SetMatrix(const KEDoubleMatrix* m) {
    if (!m) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    matrix = *m;
    SetUnitBox();
}

// A zero from the callback ends the walk at once and is passed on. The image reports itself only
// as an XObject, between the resources of the base class and those of its colours.
int32_t _t_PDEImage::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    if (!_t_PDEGraphicElement::EnumResources(proc, clientData)) return 0;
    if (IsXObject() && !proc(this, this, clientData)) return 0;
    return colorSpec ? colorSpec->EnumResources(proc, this, clientData) : 1;
}

// Meant to be called twice: first with null for the count, then with a buffer of
// PDEFilterArraySize(count) bytes.
uint32_t _t_PDEImage::GetFilterArray(PDEFilterArray* out) {
    if (const auto* stored = static_cast<const PDEFilterArray*>(filters.get())) {
        if (out) std::memcpy(out, stored, PDEFilterArraySize(stored->count));
        return stored->count;
    }
    // An in-memory image without a stored list has no dictionary to read, so it has no filters.
    if (!(imageFlags & (kXObject | kInline))) return 0;
    const CosObj dict = HeldDict();
    const bool inlineNames = (imageFlags & kInline) != 0;
    const uint32_t count = PDEFilterArrayFromCosDict(dict, nullptr, inlineNames);
    if (out && count) PDEFilterArrayFromCosDict(dict, out, inlineNames);
    return count;
}

// Gives true at most once: the first call that completes sets jpxTested, and later calls return
// false whatever the filters are. Callers that need the answer again have to keep it. Only the
// first filter counts, so a list with JPXDecode in second place gives false.
bool _t_PDEImage::JPXTest() {
    if (jpxTested) return false;
    uint32_t count = 0;
    KEAtom first = 0;
    if (const auto* stored = static_cast<const PDEFilterArray*>(filters.get())) {
        count = stored->count;
        if (count) first = stored->spec[0].name;
    } else if (imageFlags & (kXObject | kInline)) {
        const CosObj dict = HeldDict();
        const bool inlineNames = (imageFlags & kInline) != 0;
        count = PDEFilterArrayFromCosDict(dict, nullptr, inlineNames);
        if (count) {
            // The list has a variable length, so it is counted first and then built in a temporary
            // block; only the first name outlives it.
            auto* list = static_cast<PDEFilterArray*>(KEMemCallocOrRaise(1, PDEFilterArraySize(count)));
            PDEFilterArrayFromCosDict(dict, list, inlineNames);
            first = list->spec[0].name;
            KEMemFree(list);
        }
    }
    jpxTested = 1;
    return count != 0 && first == kJPXDecode;
}

const PDEImageAttrs& _t_PDEImage::Attrs() {
    // In-memory images got their record in the constructor, so the rest serves images made from
    // Cos.
    if (attrs.get()) return *static_cast<const PDEImageAttrs*>(attrs.get());
    const CosObj dict = HeldDict();
    PDEImageAttrs record;
    // Interning works on raw bytes, so padding has to be zero too for equal attributes to share a
    // blob. Keys that are absent then read as 0.
    std::memset(&record, 0, sizeof record);
    if (IsXObject()) {
        record.flags = PDE_IMAGE_EXTERNAL;
        const CosObj mask = CosDictGet(dict, kMask);
        if (CosObjGetType(mask) == kCosArray)
            record.flags |= PDE_IMAGE_MASKED_BY_ARRAY;
        else if (CosObjGetType(mask) == kCosStream)
            record.flags |= PDE_IMAGE_MASKED_BY_STREAM;
    }
    CosObj value;
    const bool isMask = GetEither(dict, kImageMask, kIM, kCosBoolean, &value) && CosBooleanValue(value);
    // A mask takes precedence: it is not marked as indexed even when it has an Indexed space.
    if (isMask)
        record.flags |= PDE_IMAGE_IS_MASK;
    else if (ColorSpace() && ColorSpace()->family == kIndexed)
        record.flags |= PDE_IMAGE_IS_INDEXED;
    if (GetEither(dict, kInterpolate, kI, kCosBoolean, &value) && CosBooleanValue(value))
        record.flags |= PDE_IMAGE_INTERPOLATE;
    // Raises only if nobody has asked before; the Cos constructor asks first, so its own call of
    // Attrs passes.
    if (JPXTest()) PDEImageRaiseJPX();
    if (!GetEither(dict, kWidth, kW, kCosInteger, &value)) KERaiseFatal(kMissingSize);
    record.width = NonNegative(value);
    if (!GetEither(dict, kHeight, kH, kCosInteger, &value)) KERaiseFatal(kMissingSize);
    record.height = NonNegative(value);
    if (GetEither(dict, kBitsPerComponent, kBPC, kCosInteger, &value)) record.bitsPerComponent = NonNegative(value);
    // A mask has one bit per sample, so the entry may be missing. For other images a missing entry
    // stays 0, which makes the decoded size 0.
    if (isMask && record.bitsPerComponent == 0) record.bitsPerComponent = 1;
    const CosObj intent = CosDictGet(dict, kIntent);
    record.intent = CosObjGetType(intent) == kCosName ? CosNameValue(intent) : static_cast<KEAtom>(-1);
    if (GetEither(dict, kDecode, kD, kCosArray, &value)) {
        if (!isMask && !ColorSpace()) KERaiseFatal(kNoColorSpace);
        record.flags |= PDE_IMAGE_HAVE_DECODE;
        // At most 8 numbers are taken, a pair for each of up to four components.
        PDECosArrayGetFloats(value, record.decode, 8);
    }
    attrs.Acquire(&record, sizeof record);
    return *static_cast<const PDEImageAttrs*>(attrs.get());
}

// A mask counts as one component and needs no colour space.
int32_t _t_PDEImage::NumComps() {
    if (Attrs().flags & PDE_IMAGE_IS_MASK) return 1;
    _t_PDEColorSpace* space = ColorSpace();
    if (!space) KERaiseFatal(kNoColorSpace);
    return space->GetNumComps();
}

uint64_t _t_PDEImage::DecodedSize() {
    const PDEImageAttrs& a = Attrs();
    const int32_t comps = NumComps();
    // Each row is rounded up to whole bytes: width 10, 1 bit and 1 component make 10 bits, so 2
    // bytes, and a height of 3 gives 6. The product of these 32-bit factors can pass 64 bits but
    // fits in 128, so the check below sees the true total.
    const unsigned __int128 bits =
        static_cast<unsigned __int128>(a.width) * a.bitsPerComponent * static_cast<uint32_t>(comps < 0 ? 0 : comps);
    const unsigned __int128 total = static_cast<unsigned __int128>(a.height) * ((bits + 7) / 8);
    if (total > UINT64_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    return static_cast<uint64_t>(total);
}

// Does not build the record, so asking for the depth cannot raise for a missing width or height.
uint32_t _t_PDEImage::BitsPerComponent() {
    if (const auto* a = static_cast<const PDEImageAttrs*>(attrs.get())) return a->bitsPerComponent;
    CosObj value;
    if (GetEither(HeldDict(), kBitsPerComponent, kBPC, kCosInteger, &value)) return NonNegative(value);
    return 0;
}

_t_PDEColorSpace* _t_PDEImage::GetColorSpaceEx(uint32_t flags) {
    _t_PDEColorSpace* space = ColorSpace();
    if (JPXTest() && !space) return nullptr;
    // With flag 1, an image deeper than 8 bits gives its space only for the device families and
    // Lab: a 16-bit DeviceRGB image answers its space, a 16-bit image of another family null.
    if (BitsPerComponent() > 8 && (flags & 1)) {
        if (!space) return nullptr;
        const KEAtom family = space->family;
        return family == kDeviceGray || family == kDeviceRGB || family == kDeviceCMYK || family == kLab ? space
                                                                                                      : nullptr;
    }
    // Images made from Cos answer their space even when they are masks; only an in-memory mask
    // answers null.
    if (!IsInMemory()) return space;
    const auto* a = static_cast<const PDEImageAttrs*>(attrs.get());
    return a && (a->flags & PDE_IMAGE_IS_MASK) ? nullptr : space;
}

void _t_PDEImage::SetColorSpace(_t_PDEColorSpace* space) {
    if (!space) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDECheckType(space, kPDEColorSpace);
    const auto* a = static_cast<const PDEImageAttrs*>(attrs.get());
    // An in-memory mask ignores the call without raising, as it has no use for a space.
    if (IsInMemory() && a && (a->flags & PDE_IMAGE_IS_MASK)) return;
    // Copies share the specification: this image gets its own.
    PDECountedPointer<_t_PDEColorSpecPriv> next =
        colorSpec ? PDEMakeCounted<_t_PDEColorSpecPriv>(*colorSpec) : PDEMakeCounted<_t_PDEColorSpecPriv>();
    // Only the space is replaced; the rest of the old specification came along in the copy, and
    // other images sharing the old one keep their space.
    next->space = PDECountedPointer<_t_PDEColorSpace>(space);
    colorSpec = next;
}
