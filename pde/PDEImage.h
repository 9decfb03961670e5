// An image element: an image XObject (a Cos stream painted with "Do"), an
// inline image (a dictionary and data inside a content stream), or an
// in-memory image a client made from an attribute record and data, which
// becomes an image XObject when a Cos object is first asked of it. XObject
// images keep their data in the Cos stream; the others keep it in a data
// store. Attributes and the filter list are interned per thread.
#pragma once

#include "pde/PDEAttrIntern.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEDataStore.h"
#include "pde/PDEGraphicElement.h"

// One use of an interned blob, dropped with the holder.
class PDEAttrHold {
public:
    PDEAttrHold() noexcept = default;
    ~PDEAttrHold() { PDEAttrRelease(data_); }
    PDEAttrHold(const PDEAttrHold&) = delete;
    PDEAttrHold& operator=(const PDEAttrHold&) = delete;
    // Interns bytes and holds the result (dropping what was held).
    void Acquire(const void* bytes, uint32_t length);
    const void* get() const noexcept { return data_; }

private:
    const void* data_ = nullptr;
};

struct _t_PDEImage : public _t_PDEGraphicElement {
    // Image flags.
    static constexpr uint32_t kKeepsEncoded = 0x1;
    static constexpr uint32_t kXObject = 0x2;
    static constexpr uint32_t kInline = 0x4;
    // Construction only: an inline image whose store the content reader
    // makes itself once the data have been read (the decoded size alone
    // must not decide an allocation).
    static constexpr uint32_t kInlineNoStore = 0x8;

    // Over a Cos image (a stream for kXObject, the inline dictionary for
    // kInline). spec may be null: the space then comes from the dictionary.
    // An inline image gets a zeroed store of its decoded size (none with
    // kInlineNoStore); a decoded size beyond 32 bits raises 0x4000000C.
    _t_PDEImage(CosObj obj, const KEDoubleMatrix* matrix, const PDECountedPointer<_t_PDEColorSpecPriv>& spec,
                uint32_t imageFlags);
    // From a client's attributes and data; written at once into doc when
    // it is not null.
    _t_PDEImage(const PDEImageAttrs* attrs, uint32_t attrsSize, const KEDoubleMatrix* matrix, uint32_t creationFlags,
                _t_PDEColorSpace* space, const PDEColorValue* color, const PDEFilterArray* filterArray,
                KEStm source, const uint8_t* bytes, uint64_t length, _t_CosDoc* doc);
    // A copy sharing store and colour specification.
    _t_PDEImage(const _t_PDEImage& source, uint32_t flags);
    ~_t_PDEImage() override = default;

    PDEType GetType() const override { return kPDEImage; }
    const char* GetTypeName() const override { return "PDEImage"; }
    CosObj GetCosObj() override;
    void GetCosObjInto(CosObj* out) override;
    CosObj GetCosObjForDoc(_t_CosDoc* target) override;
    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;
    void SetMatrix(const KEDoubleMatrix* matrix) override;
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override;

    // The Cos object as held, never written out.
    CosObj HeldCosObj() { return _t_PDECosElement::GetCosObj(); }
    // The image dictionary of the held Cos object (null when none).
    CosObj HeldDict();
    bool IsXObject() const noexcept { return (imageFlags & kXObject) != 0; }
    bool IsInMemory() const noexcept { return (imageFlags & (kXObject | kInline)) == 0; }

    // Answered once per image: true when the first filter is JPXDecode.
    bool JPXTest();
    // Builds the interned attributes when absent; the record.
    const PDEImageAttrs& Attrs();
    // The filter list (stored, else built from the dictionary for XObject
    // and inline images); count returned, copied to out when given.
    uint32_t GetFilterArray(PDEFilterArray* out);
    // height x ceil(width x bpc x components / 8); 0x4010002D for a
    // non-mask without colour space, 0x4000000C beyond 64 bits.
    uint64_t DecodedSize();
    int32_t NumComps();
    _t_PDEColorSpace* ColorSpace() const noexcept { return colorSpec ? colorSpec->space.get() : nullptr; }
    // Bits per component from the attributes when built, else the dictionary.
    uint32_t BitsPerComponent();
    _t_PDEColorSpace* GetColorSpaceEx(uint32_t flags);
    void SetColorSpace(_t_PDEColorSpace* space);

    // Data access.
    void GetData(uint32_t flags, uint8_t* buffer);
    // A stream handle the caller closes; null for deep data without flag 4.
    KEStm OpenDataStream(uint32_t flags);
    void SetData(uint32_t flags, const uint8_t* bytes, uint32_t length);
    void SetDataStream(uint32_t flags, const PDEFilterArray* filterArray, KEStm source);
    // Address and length of in-memory data (for the content parser filling
    // an inline image); unsupported without a memory store.
    uint8_t* GetDataPointer(uint64_t* length);

    // Writes the image as an XObject into doc and makes it the element's
    // Cos object.
    void WriteOut(_t_CosDoc* doc);

    PDECountedPointer<PDEDataStoreRec> store;
    uint32_t imageFlags = 0;
    uint32_t creationFlags = 0;
    uint32_t dataLength = 0;
    uint16_t jpxTested = 0;
    PDEAttrHold attrs;
    PDEAttrHold filters;
    PDECountedPointer<_t_PDEColorSpecPriv> colorSpec;

private:
    void SetUnitBox();
    void ConstructFromCos(const PDECountedPointer<_t_PDEColorSpecPriv>& spec, bool noStore);
};

// Byte size of a filter list of count filters.
inline size_t PDEFilterArraySize(uint32_t count) noexcept {
    return sizeof(uint32_t) + size_t(count) * sizeof(PDEFilterSpec);
}
// Most filters a client's list may name.
constexpr uint32_t kPDEMaxFilters = 64;
// Raised for decoded data of JPX images, which this library does not decode.
[[noreturn]] void PDEImageRaiseJPX();
// Puts "Filter" and "DecodeParms" of filterArray into dict of doc (copies of
// the parameters when copyParms) and gives the encode parameters (null,
// one, or an array) in *encodeParms.
void PDEImagePutFilters(CosObj dict, _t_CosDoc* doc, const PDEFilterArray* filterArray, bool copyParms,
                        CosObj* encodeParms);

// Names the image code reads and writes.
namespace pdeimage {
constexpr KEAtom kFilter = 20, kDecodeParms = 22, kWidth = 26, kHeight = 27, kBitsPerComponent = 28,
                 kColorSpace = 29, kDecode = 30, kImageMask = 31, kInterpolate = 32, kIntent = 33, kMatte = 34,
                 kW = 36, kH = 37, kBPC = 38, kCS = 39, kD = 40, kIM = 41, kI = 42, kG = 43, kRGB = 44, kCMYK = 45,
                 kType = 69, kName = 202, kAtomXObject = 345, kSubtype = 346, kImage = 347, kDeviceGray = 389,
                 kDeviceRGB = 390, kDeviceCMYK = 391, kIndexed = 392, kJPXDecode = 451, kLab = 491, kMask = 702,
                 kSMask = 1868, kX = 1650, kOC = 1963;
}  // namespace pdeimage
