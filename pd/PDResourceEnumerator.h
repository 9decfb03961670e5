// The document model's walk over the resources of pages and annotation
// appearances. Beside the base walk it decides whether annotations are
// walked (all of them with their appearances, or widgets only, marked but
// not entered), whether XObjects are walked at all, and whether fonts are
// among the resource categories; each form XObject is walked once.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cos/CosResourceEnumerator.h"
#include "support/KEAtom.h"

// Option: leave "Font" out of the resource categories.
constexpr uint32_t kResourceEnumNoFonts = 0x2;

class ResourceEnumerator : public CosResourceEnumerator {
public:
    // annotMode: annotations are walked with their appearances; widgetsOnly
    // (any non-zero value): only widgets are accepted, and their
    // appearances are not walked.
    ResourceEnumerator(uint8_t annotMode, uint16_t widgetsOnly, uint32_t options);
    // The same from one word: annotation mode bit 0, widgets only bit 1,
    // options bits 2 and 3.
    explicit ResourceEnumerator(uint32_t bits);
    ~ResourceEnumerator() override;

    void EnumImage(CosObj image) override;
    void EnumForm(CosObj form) override;
    void EnumPSXObject(CosObj xobject) override;
    // A visible annotation (valid, without the hidden flag) is marked
    // visited; unless widgets only or the no-view flag stop it, its "N",
    // "R" and "D" appearances (as "AS" selects them) are walked as forms.
    void EnumAnnot(CosObj annot) override;
    bool EnumResource(CosObj name, CosObj value, KEAtom category, CosObj categoryDict) override;
    const KEAtom* GetResourceCategories(int32_t* count) override;

protected:
    uint8_t annotMode;
    uint8_t widgetsOnly;
    // While clear, images, forms and PostScript XObjects are skipped and
    // "XObject" is no category.
    uint8_t xobjectsOn = 1;
    uint32_t options;

private:
    KEAtom withFonts_[7];
    KEAtom withoutFonts_[6];
    KEAtom withoutXObjects_[5];
};
