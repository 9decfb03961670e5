// XObjects, inline images and shadings: Do places a form, an image or a
// PostScript XObject, BI .. ID .. EI reads an inline image, sh paints a
// shading. Each makes one element with the current matrix, graphics state
// and clip (a PostScript element gets neither state nor clip).
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosFilterChain.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosTokenHelpers.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "pde/PDEForm.h"
#include "pde/PDEImage.h"
#include "pde/PDEShading.h"
#include "pde/PDEXObject.h"
#include "pde/content/PDEOperators.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr KEErrorCode kErrDictEntry = 0x2001000E;
constexpr KEErrorCode kErrNotBoolean = 0x20010011;
constexpr KEErrorCode kErrNotName = 0x20010012;
constexpr KEErrorCode kErrOtherSubtype = 0x2007001D;
constexpr KEErrorCode kErrNoInlineDict = 0x4010000B;
constexpr KEErrorCode kErrInlineData = 0x4010000C;
constexpr KEErrorCode kErrNoShading = 0x4010000D;
// Content writers put the draw of a form in a q/Q pair of its own.
constexpr PDEEmitFlags kFormDrawnByContent = 0x800;
// The first step of the store an inline image's data are read into; it
// grows by doubling up to the decoded size, so what is allocated never
// exceeds twice what the content actually delivered.
constexpr uint64_t kInlineFirstStep = 64 * 1024;

// The entry of the resources' sub-dictionary `category` named by the name
// operand. A missing dictionary or entry raises the Cos layer's dictionary
// error.
CosObj PopResource(_t_PDEState* state, const char* category, KE_basic_string<char>* name) {
    state->operands.PopName(name);
    if (CosObjGetType(state->resources) != kCosDict) KERaiseFatal(kErrDictEntry);
    const CosObj dict = CosDictGetByString(state->resources, category);
    if (CosObjGetType(dict) != kCosDict) KERaiseFatal(kErrDictEntry);
    return CosDictGetByString(dict, name->c_str());
}

// A graphic element drawn here: state, clip, then into the content.
void Append(_t_PDEState* state, const PDECountedPointer<_t_PDEElement>& elem, bool withState) {
    if (withState) {
        elem->SetGState(&state->current->gstate);
        state->AttachClip(elem.get());
    }
    state->SetDrawn();
    state->AddElement(elem);
    state->pendingKind = 0;
}

// Whether dict's `full` entry (or, when absent, its `abbreviation`) is the
// boolean true; a present entry of another type raises 0x20010011.
bool FlagSet(CosObj dict, const char* full, const char* abbreviation) {
    CosObj value = CosDictGetByString(dict, full);
    if (CosObjIsNull(value) && abbreviation) value = CosDictGetByString(dict, abbreviation);
    if (CosObjIsNull(value)) return false;
    if (CosObjGetType(value) != kCosBoolean) KERaiseFatal(kErrNotBoolean);
    return CosBooleanValue(value) != 0;
}

// An image mask paints in the fill colour of the moment.
PDECountedPointer<_t_PDEColorSpecPriv> FillCopy(_t_PDEState* state) {
    return PDEMakeCounted<_t_PDEColorSpecPriv>(state->current->gstate.fill);
}

// A spec with the given space (possibly none) and no value.
PDECountedPointer<_t_PDEColorSpecPriv> SpaceOnly(const PDECountedPointer<_t_PDEColorSpace>& space) {
    PDECountedPointer<_t_PDEColorSpecPriv> spec = PDEMakeCounted<_t_PDEColorSpecPriv>();
    spec->ConstructFromValue(space, nullptr);
    return spec;
}

void OpDo(_t_PDEState* state) {
    state->lastPath.Reset();
    KE_basic_string<char> name;
    const CosObj xobject = PopResource(state, "XObject", &name);
    if (CosObjGetType(xobject) != kCosStream) KERaiseFatal(kErrDictEntry);
    const CosObj dict = CosStreamDict(xobject);
    const CosObj subtype = CosDictGetByString(dict, "Subtype");
    if (CosObjGetType(subtype) != kCosName) KERaiseFatal(kErrNotName);
    const char* kind = CosNameTextOrNull(subtype);
    FullStateRec* rec = state->current;
    PDECountedPointer<_t_PDEElement> elem;
    bool withState = true;
    if (std::strcmp(kind, "Form") == 0) {
        const PDECountedPointer<_t_PDEForm> form =
            PDEMakeCounted<_t_PDEForm>(xobject, &state->resources, &rec->ctm, CountedPointer<RefCountedObj>());
        form->font = rec->font;
        form->emitFlags |= kFormDrawnByContent;
        form->textState = rec->textState;
        elem = PDECountedPointer<_t_PDEElement>(form.get());
    } else if (std::strcmp(kind, "Image") == 0) {
        PDECountedPointer<_t_PDEColorSpecPriv> spec =
            FlagSet(dict, "ImageMask", nullptr) ? FillCopy(state) : SpaceOnly(PDECountedPointer<_t_PDEColorSpace>());
        elem = PDECountedPointer<_t_PDEElement>(
            PDEMakeCounted<_t_PDEImage>(xobject, &rec->ctm, spec, _t_PDEImage::kXObject).get());
    } else if (std::strcmp(kind, "PS") == 0) {
        elem = PDECountedPointer<_t_PDEElement>(PDEMakeCounted<_t_PDEPS>(xobject, nullptr).get());
        withState = false;
    } else {
        KERaiseFatal(kErrOtherSubtype);
    }
    Append(state, elem, withState);
}

void OpSh(_t_PDEState* state) {
    state->lastPath.Reset();
    KE_basic_string<char> name;
    state->operands.PopName(&name);
    CosObj shading = CosNullObj();
    if (CosObjGetType(state->resources) == kCosDict) {
        const CosObj dict = CosDictGetByString(state->resources, "Shading");
        if (CosObjGetType(dict) == kCosDict) shading = CosDictGetByString(dict, name.c_str());
    }
    const CosType type = CosObjGetType(shading);
    if (type != kCosDict && type != kCosStream) KERaiseFatal(kErrNoShading);
    Append(state, PDECountedPointer<_t_PDEElement>(PDEMakeCounted<_t_PDEShading>(shading, &state->current->ctm).get()),
           true);
}

// The inline image's colour: the fill colour for a mask, else the space
// named under "CS" (or "ColorSpace") resolved as cs resolves names; an
// array or no entry leaves the space to the image's dictionary.
PDECountedPointer<_t_PDEColorSpecPriv> InlineSpec(_t_PDEState* state, CosObj dict) {
    if (FlagSet(dict, "ImageMask", "IM")) return FillCopy(state);
    CosObj space = CosDictGetByString(dict, "CS");
    if (CosObjIsNull(space)) space = CosDictGetByString(dict, "ColorSpace");
    PDECountedPointer<_t_PDEColorSpace> resolved;
    if (CosObjGetType(space) == kCosName) {
        const KE_basic_string<char> name(CosNameTextOrNull(space));
        state->LookupColorSpace(&resolved, name);
    }
    return SpaceOnly(resolved);
}

// Reads exactly `size` decoded bytes from `from` into a store that grows
// with what arrives; 0x4010000C when the data end first. The caller frees
// *out with KEMemFree.
void ReadInlineData(const KEIOStmPtr& from, uint64_t size, uint8_t** out) {
    uint8_t* buffer = nullptr;
    uint64_t capacity = 0;
    uint64_t used = 0;
    try {
        while (used < size) {
            if (used == capacity) {
                const uint64_t grown = capacity == 0 ? kInlineFirstStep : capacity * 2;
                capacity = grown < size ? grown : size;
                buffer = static_cast<uint8_t*>(KEMemReallocOrRaise(buffer, capacity));
            }
            const uint64_t room = capacity - used;
            const int32_t want = room > 0x40000000 ? 0x40000000 : static_cast<int32_t>(room);
            from->Read(buffer + used, want);
            const int32_t got = from->lastCount;
            if (got <= 0) KERaiseFatal(kErrInlineData);
            used += static_cast<uint64_t>(got);
        }
    } catch (...) {
        KEMemFree(buffer);
        throw;
    }
    *out = buffer;
}

// After the data, "EI" must come, at most one token later.
void ExpectEI(_t_PDEState* state) {
    for (int tries = 0; tries < 2; ++tries) {
        bool more = false;
        if (KECatchRaise([&] { more = state->NextToken(); }) != 0) KERaiseFatal(kErrInlineData);
        if (!more) break;
        if (state->token.IsWord("EI")) return;
    }
    KERaiseFatal(kErrInlineData);
}

void OpBI(_t_PDEState* state) {
    state->lastPath.Reset();
    if (!state->stream) KERaiseFatal(kErrNoInlineDict);
    // The lexer left the stream after "ID" and the one white-space byte
    // that ends it: the data begin here.
    const CosObj dict = CosParseInlineImage(state->Doc(), state->stream);
    if (CosObjGetType(dict) != kCosDict) KERaiseFatal(kErrNoInlineDict);
    state->SetDrawn();
    const PDECountedPointer<_t_PDEColorSpecPriv> spec = InlineSpec(state, dict);
    // No store yet: the decoded size is only a claim of the dictionary,
    // and the data must be there before memory is spent on them.
    const PDECountedPointer<_t_PDEImage> image = PDEMakeCounted<_t_PDEImage>(
        dict, &state->current->ctm, spec, _t_PDEImage::kInline | _t_PDEImage::kInlineNoStore);
    const uint64_t size = image->dataLength;
    {
        KEIOStmPtr decoded;
        CosStreamOpenFilterChain(decoded, dict, CosNullObj(), true, state->stream, true);
        uint8_t* bytes = nullptr;
        ReadInlineData(decoded, size, &bytes);
        const bool filtered = decoded.get() != state->stream.get();
        KEErrorCode raised = KECatchRaise([&] {
            image->store = PDEMakeCounted<PDEDataStoreRec>(size);
            if (size) {
                uint64_t length = 0;
                std::memcpy(image->GetDataPointer(&length), bytes, size);
            }
            // A filter stops where its data end: what remains of them
            // (an end marker, a checksum) is read and dropped, so that the
            // content goes on after the encoded data.
            if (filtered) {
                uint8_t rest[256];
                do decoded->Read(rest, sizeof rest);
                while (decoded->lastCount > 0);
            }
        });
        KEMemFree(bytes);
        if (raised) KERaiseFatal(raised);
    }
    ExpectEI(state);
    Append(state, PDECountedPointer<_t_PDEElement>(image.get()), true);
}

}  // namespace

const PDEOperatorEntry kPDEXObjectOperators[] = {
    {"Do", OpDo},
    {"BI", OpBI},
    {"sh", OpSh},
};
const size_t kPDEXObjectOperatorCount = sizeof kPDEXObjectOperators / sizeof kPDEXObjectOperators[0];
