// Colour spaces of page content: a thin object over the Cos object that
// names the space (a name, or an array whose first element is the family),
// with the rules for component counts and Indexed spaces; the per-thread
// cache of the three device spaces; and the component values of a DeviceN
// colour.
#pragma once

#include "pde/PDECosObj.h"
#include "support/KEAtom.h"

struct _t_PDEColorSpace : public _t_PDECosObj {
    _t_PDEColorSpace(CosObj obj, KEAtom family);
    // Clears the thread's device-cache slot when it names this space.
    ~_t_PDEColorSpace() override;

    PDEType GetType() const override { return kPDEColorSpace; }
    const char* GetTypeName() const override { return "PDEColorSpace"; }
    void Dump(uint32_t level, PDEDumpProc proc, void* clientData) override;

    int32_t GetNumComps();
    // Indexed (or Pattern) spaces only: 0x40100001 otherwise.
    void RequireIndexedOrPattern() const;
    // kKEAtomNone (-1) when there is no base.
    KEAtom GetBaseFamily();
    int32_t GetBaseNumComps();
    int32_t GetHiVal();
    // The table's size, base components x (high value + 1), which buffer
    // must hold; 0x40100011 when the table has another size (a string
    // table copies what fits first). buffer may be null for a string
    // table only (else 0x40000003).
    int32_t GetLookupTable(uint8_t* buffer);

    // As stored: normalised for spaces made from a name, element 0 as
    // written for arrays.
    KEAtom family;
};

struct _t_PDEDeviceNColors : public _t_PDEObject {
    // Copies count values (none for count 0 or less); null values with a
    // positive count raise 0x40000003.
    _t_PDEDeviceNColors(const float* values, int32_t count);
    ~_t_PDEDeviceNColors() override;

    PDEType GetType() const override { return kPDEDeviceNColors; }
    const char* GetTypeName() const override { return "PDEDeviceNColors"; }
    void Dump(uint32_t level, PDEDumpProc proc, void* clientData) override;

    // Raises 0x40000003 unless 0 <= index < count.
    float GetValue(int32_t index) const;
    // Same count and the same values, bit for bit.
    bool Equals(const _t_PDEDeviceNColors& other) const noexcept;
    // Copies n values over the first n; raises 0x40000003 for n outside
    // 0..count or null values with n > 0.
    void SetValues(int32_t n, const float* from);

    uint32_t count = 0;
    float* values = nullptr;
};

// G, RGB, CMYK and I become DeviceGray, DeviceRGB, DeviceCMYK, Indexed.
KEAtom PDEColorSpaceNormalizeFamily(KEAtom family) noexcept;
// Device families from the thread's cache; others a new space over a
// direct name. One reference in *out.
void PDEColorSpaceAcquireFromName(PDECountedPointer<_t_PDEColorSpace>* out, KEAtom family);
// A name as above; an array: its registered space or a new one. Raises
// 0x40000003 for null and other types.
void PDEColorSpaceAcquireFromCosObj(PDECountedPointer<_t_PDEColorSpace>* out, const CosObj* obj);
// Components of a space's Cos object; 0x40100001 for families without a
// rule.
int32_t PDEColorSpaceCountComps(CosObj obj);
// The value at index of a DeviceN value object: 0x40100002 for another
// object, 0x40000003 for an index out of range.
float PDEDeviceNColorsGetValue(PDEDeviceNColors colors, int32_t index);
// Start-up and shut-down of the device cache.
void PDEColorSpaceCacheInit() noexcept;
void PDEColorSpaceCacheTerm() noexcept;
