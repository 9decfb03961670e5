// Images, forms, other XObjects and shadings in written streams. Each of
// them is written inside a q level of its own, so that the colour, matrix
// and graphics-state dictionary it sets do not reach the elements after
// it. Inline images are written decoded, without filters, between BI, ID
// and EI; image XObjects, forms and PostScript XObjects are named among
// the resources and painted with Do; shadings with sh.
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "include/KEErrors.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEForm.h"
#include "pde/PDEImage.h"
#include "pde/PDEShading.h"
#include "pde/content/PDEEmitState.h"
#include "pde/content/PDEResourceNames.h"
#include "pde/content/PEStmWrite.h"
#include "support/KEExceptions.h"

namespace {

// ProcSet bits of the content.
constexpr uint32_t kProcSetImageB = 0x2;
constexpr uint32_t kProcSetImageC = 0x4;
constexpr uint32_t kProcSetImageI = 0x8;

// Decimal places of decode values but the last.
constexpr int32_t kDecodeDecimals = 5;
// Values an attribute record holds.
constexpr int32_t kMaxDecodeValues = 8;

bool IsDeviceFamily(KEAtom family) noexcept {
    return family == pdeimage::kDeviceGray || family == pdeimage::kDeviceRGB || family == pdeimage::kDeviceCMYK;
}

// The short name of a device family inside an inline image.
const char* Abbreviation(KEAtom family) noexcept {
    if (family == pdeimage::kDeviceGray) return "G";
    if (family == pdeimage::kDeviceRGB) return "RGB";
    return "CMYK";
}

bool IsGrayFamily(KEAtom family) { return family == pdeimage::kDeviceGray || family == KEAtomFromString("CalGray"); }

int32_t RequireInt(uint32_t value) {
    if (value > uint32_t(INT32_MAX)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return int32_t(value);
}

}  // namespace

void _t_PDEEmitState::WriteKeyInt(const char* key, int32_t value) {
    if (!key) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PEStmWriteCString(out.get(), key);
    PEStmWriteSpace(out.get());
    PEStmWriteIntText(out.get(), value);
    EndOperator();
}

void _t_PDEEmitState::EmitImage(_t_PDEImage* image) {
    if (!image || !image->gstate) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const PDEImageAttrs attrs = image->Attrs();
    const bool isMask = (attrs.flags & PDE_IMAGE_IS_MASK) != 0;
    _t_PDEColorSpace* space = isMask ? nullptr : image->ColorSpace();
    if (isMask) {
        topContent->procSet |= kProcSetImageB;
    } else if (!space) {
        topContent->procSet |= kProcSetImageC;
    } else {
        KEAtom family = space->family;
        if (family == pdeimage::kIndexed) {
            topContent->procSet |= kProcSetImageI;
            family = space->GetBaseFamily();
        }
        topContent->procSet |= IsGrayFamily(family) ? kProcSetImageB : kProcSetImageC;
    }

    PushState(true);
    const _t_PDEGraphicStatePriv& state = *image->gstate;
    EmitExtGState(state);
    EmitRenderingIntent(state);
    if (isMask) {
        if (!image->colorSpec) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        EmitColor(false, *image->colorSpec, state.flags, (state.flags & 0x1) != 0);
    }
    EmitMatrix(image, false);

    if (image->IsXObject()) {
        EmitXObject(image);
        PopState(true);
        return;
    }

    // Data held encoded cannot stand without the filter that decodes it.
    if (image->imageFlags & _t_PDEImage::kKeepsEncoded) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    uint64_t length = 0;
    const uint8_t* data = image->GetDataPointer(&length);
    PEStm stm = out.get();
    PEStmWriteCString(stm, "BI");
    EndOperator();
    WriteKeyInt("/W", RequireInt(attrs.width));
    WriteKeyInt("/H", RequireInt(attrs.height));
    int32_t n = 1;
    if (!isMask) {
        WriteKeyInt("/BPC", RequireInt(attrs.bitsPerComponent));
        if (!space) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        n = space->GetNumComps();
        KEAtom name = PDEContentFindResourceName(topContent.get(), space);
        const bool indexed = space->family == pdeimage::kIndexed;
        const KEAtom family = indexed ? space->GetBaseFamily() : space->family;
        // Only device spaces have short forms; any other space (Lab, ICC
        // based, Indexed over those) is named among the resources.
        if (name == kKEAtomNone && !IsDeviceFamily(family)) {
            name = PDEContentNameResource(topContent.get(), space, doc, resources);
            if (name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        }
        if (name != kKEAtomNone) {
            PEStmWriteCString(stm, "/CS ");
            PEStmWriteName(stm, name);
        } else if (!indexed) {
            PEStmWriteCString(stm, "/CS /");
            PEStmWriteCString(stm, Abbreviation(family));
        } else {
            const int32_t high = space->GetHiVal();
            if (high < 0 || high > 255) KERaiseFatal(KE_ERR_BAD_PARAMETER);
            const int32_t size = (high + 1) * space->GetBaseNumComps();
            KE_vector<uint8_t> table(size_t(size > 0 ? size : 0));
            if (size > 0 && space->GetLookupTable(table.data()) != size) KERaiseFatal(KE_ERR_BAD_PARAMETER);
            PEStmWriteCString(stm, "/CS [/I /");
            PEStmWriteCString(stm, Abbreviation(family));
            PEStmWriteSpace(stm);
            PEStmWriteInt(stm, high);
            EndOperator();
            PEStmWriteHexString(stm, table.data(), size);
            PEStmWriteByte(stm, ']');
        }
        EndOperator();
    } else {
        PEStmWriteCString(stm, "/IM true");
        EndOperator();
        WriteKeyInt("/BPC", 1);
    }
    if (attrs.flags & PDE_IMAGE_INTERPOLATE) {
        PEStmWriteCString(stm, "/I true");
        EndOperator();
    }
    if ((attrs.flags & PDE_IMAGE_HAVE_DECODE) && 2 * n > kMaxDecodeValues) {
        // Two values per component, more than the attribute record holds:
        // the image's own array is written when it has them all.
        CosObj decode;
        if (!PDECosDictGetTypedEither(image->HeldDict(), pdeimage::kD, pdeimage::kDecode, kCosArray, &decode) ||
            CosArrayLength(decode) != 2 * n)
            KERaiseFatal(KE_ERR_BAD_PARAMETER);
        PEStmWriteCString(stm, "/D ");
        PDEEmitCosObj(stm, decode);
        EndOperator();
    } else if (attrs.flags & PDE_IMAGE_HAVE_DECODE) {
        if (n < 1) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        PEStmWriteCString(stm, "/D [");
        for (int32_t i = 0; i < 2 * n - 1; ++i) PEStmWriteFloat(stm, kDecodeDecimals, attrs.decode[i]);
        PEStmWriteFloat(stm, Decimals(), attrs.decode[2 * n - 1]);
        PEStmWriteByte(stm, ']');
        EndOperator();
    }
    PEStmWriteCString(stm, "ID");
    PEStmWriteNewline(stm);
    if (length) PEStmWrite(stm, data, length);
    EndOperator();
    PEStmWriteCString(stm, "EI ");
    PopState(true);
}

void _t_PDEEmitState::EmitForm(_t_PDEForm* form) {
    if (!form) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PushState(true);
    EmitMatrix(form, false);
    if (form->gstate) EmitGState(*form->gstate, 3);
    EmitXObject(form);
    PopState(true);
}

void _t_PDEEmitState::EmitXObject(_t_PDEElement* elem) {
    if (!elem) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const PDEType type = elem->GetType();
    if (type != kPDEImage && type != kPDEForm && type != kPDEPS) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDEContentNameResource(topContent.get(), elem, doc, resources);
    if (type == kPDEForm) {
        _t_PDEForm* form = static_cast<_t_PDEForm*>(elem);
        if (form->font) EmitFont(form->font.get(), form->textState);
    }
    const KEAtom name = PDEContentFindResourceName(topContent.get(), elem);
    // An XObject without an object of its own has nothing to name.
    if (name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PEStmWriteNameSpace(out.get(), name);
    PEStmWriteCString(out.get(), "Do");
    EndOperator();
}

void _t_PDEEmitState::EmitShading(_t_PDEShading* shading) {
    if (!shading) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PushState(true);
    KEAtom name = PDEContentFindResourceName(topContent.get(), shading);
    if (name == kKEAtomNone) name = PDEContentNameResource(topContent.get(), shading, doc, resources);
    if (name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (shading->gstate) EmitGState(*shading->gstate, 1);
    EmitMatrix(shading, false);
    PEStm stm = out.get();
    if (flags & kPDEEmitNoShadingCompat) {
        PEStmWriteNameSpace(stm, name);
        PEStmWriteCString(stm, "sh ");
    } else {
        PEStmWriteCString(stm, "BX ");
        PEStmWriteNameSpace(stm, name);
        PEStmWriteCString(stm, "sh EX ");
    }
    PopState(true);
}
