// Text objects and text showing: BT and ET bracket a text object, Tf
// selects the font, and Tj, TJ, ' and " show strings. Each shown string
// becomes one run of the pending text element; strings shown with a
// clipping render mode also become runs of the clip text, which joins the
// clip at ET. Fonts are taken as they are: no width, encoding or CMap is
// read, so a broken font never fails a page. The pen advances by one em
// per byte (font size by horizontal scaling), the convention the writer
// uses when it puts the runs back into content.
#include <climits>
#include <cmath>

#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEErrors.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEFont.h"
#include "pde/PDEGroup.h"
#include "pde/PDEText.h"
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEOperators.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"

namespace {

constexpr KEAtom kAtomTK = 1853;

constexpr KEErrorCode kNoFont = 0x40100002;
constexpr KEErrorCode kNotString = 0x20010013;
constexpr KEErrorCode kBadTJElement = 0x4010000E;
constexpr KEErrorCode kNoFontResource = 0x2001000E;

// Where a run goes into its text element: after every run there.
constexpr int32_t kAppendRun = 0x7ffffffe;

// The pen moves in the plane of the text matrix; a CTM with a rotation or
// a scale makes strokes of text (render modes 1, 2, 5, 6) wider or
// narrower by the square root of its area factor, like "w" inside a text
// object does.
double LineWidthScale(const KEDoubleMatrix& m) noexcept { return std::sqrt(std::fabs(m.a * m.d - m.b * m.c)); }

void PopString(_t_PDEState* state, const char** bytes, size_t* length) {
    const PEContRd::Operand& op = state->operands.Pop();
    if (op.kind != PEContRd::kOperandString) KERaiseFatal(kNotString);
    *bytes = op.text.data();
    *length = op.text.size();
}

// The next line: the line start moves down by the leading; the pen and the
// displacement start again.
void NextLine(FullStateRec* rec) noexcept {
    rec->lineStart.v += rec->leading;
    rec->positionInLine = {0, 0};
    rec->pendingTJ = 0;
}

void OpBT(_t_PDEState* state) {
    state->lastPath.Reset();
    FullStateRec* rec = state->current;
    rec->textMatrix = rec->ctm;
    // Kept whatever the CTM: ET puts back the width given before the text
    // object, also when a cm inside the object changed the CTM.
    rec->unscaledLineWidth = rec->gstate.lineWidth;
    if (!KEDoubleMatrixIsIdentity(&rec->ctm)) {
        rec->gstate.lineWidth =
            KEConvDoubleToFloatClamp(static_cast<double>(rec->unscaledLineWidth) * LineWidthScale(rec->ctm));
        rec->gstate.flags |= PDE_GSTATE_LINE_WIDTH;
    }
    rec->lineStart = {0, 0};
    rec->positionInLine = {0, 0};
    rec->pendingTJ = 0;

    state->btClipCount = static_cast<uint32_t>(rec->clip->Count());
    state->btElemCount = static_cast<uint32_t>(state->content->Count());
    const _t_PDEContentStackStruct* top = state->TopLevel();
    state->btClipRecCount = top ? static_cast<uint32_t>(top->clipRecords.size()) : 0;
    state->btLevelDepth = static_cast<uint32_t>(state->levels.size());
    state->qSinceBT = 0;
    state->firstShowInText = 1;
    state->inTextObject = 1;
    state->textClip = rec->clip;
    rec->clip->SetShared(true);
    // The clip is shared from now on: a clipping path right after a clip
    // change must copy it again instead of adding to it in place.
    if (state->pendingKind == 1) state->pendingKind = 0;
}

// The clip elements a text object added (clip text and clipping paths
// alike) become one group in the clip, which keeps the clip in effect at
// BT. Records of elements that paint nothing, appended to the content
// during the text object, are rewritten to point into the group: {group's
// index in the clip, position among the group's elements}.
void GatherTextClip(_t_PDEState* state) {
    const PDECountedPointer<_t_PDEClip>& clip = state->current->clip;
    const uint32_t count = static_cast<uint32_t>(clip->Count());
    const uint32_t first = state->btClipCount;
    if (count <= first) return;
    const uint32_t added = count - first;
    _t_PDEContentStackStruct* top = state->TopLevel();
    const uint32_t elemCount = static_cast<uint32_t>(state->content->Count());
    const uint32_t unpainted =
        (top && top->drawn) || elemCount < state->btElemCount ? 0 : elemCount - state->btElemCount;
    if (added == 1 && unpainted == 0 && clip->elements[first]->GetType() == kPDEText) return;

    const PDECountedPointer<_t_PDEGroup> group = PDEMakeCounted<_t_PDEGroup>();
    if (state->textClip && state->textClip->Count() > 0) group->clip = state->textClip;
    const PDECountedPointer<_t_PDEContent> inner = PDEMakeCounted<_t_PDEContent>();
    group->SetContent(inner);

    if (unpainted > 0) {
        if (!top) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        KE_vector<_t_PDEContentStackStruct::ClipRecord>& records = top->clipRecords;
        const uint64_t end = uint64_t(state->btClipRecCount) + unpainted;
        if (end > records.size()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        // The j-th element that paints nothing stands after the clip
        // elements added before it and after the j earlier ones.
        for (uint32_t j = 0; j < unpainted; ++j) {
            _t_PDEContentStackStruct::ClipRecord& record = records[state->btClipRecCount + j];
            const int64_t before = int64_t(record.first) - int64_t(first);
            record = {static_cast<int32_t>(first), static_cast<int32_t>(int64_t(j) + (before < 0 ? 0 : before))};
        }
    }

    // Elements and saved records that refer to the clip keep it as it is.
    state->MakeClipPrivate();
    _t_PDEClip* own = state->current->clip.get();
    for (uint32_t i = first; i < count; ++i) inner->InsertElem(inner->Count(), own->elements[i]);
    own->RemoveElems(static_cast<int32_t>(first), static_cast<int32_t>(added));
    own->InsertElem(own->Count(), PDECountedPointer<_t_PDEElement>(group.get()));
}

void OpET(_t_PDEState* state) {
    const bool wasInText = state->inTextObject != 0;
    state->inTextObject = 0;
    state->firstShowInText = 0;
    FullStateRec* rec = state->current;
    // An ET without BT has no width of its own to put back.
    if (wasInText && !KEDoubleMatrixIsIdentity(&rec->ctm)) rec->gstate.lineWidth = rec->unscaledLineWidth;
    state->ApplyClipText();
    if (state->qSinceBT == 0) {
        if (state->mcCrossesText || state->levels.size() != state->btLevelDepth)
            state->SetDrawn();
        else
            GatherTextClip(state);
    }
    state->textClip.Reset();
}

// size Tf under /name: the font of the resources' Font dictionary. A name
// missing from it gives a font wrapping the null object, so the text is
// still read.
void OpTf(_t_PDEState* state) {
    FullStateRec* rec = state->current;
    const float size = KEConvDoubleToFloatClamp(state->operands.PopNumber());
    rec->textState.fontSize = size;
    rec->textState.flags |= kPDETextSetFontSize;
    KE_basic_string<char> name;
    state->operands.PopName(&name);
    if (rec->font && name == rec->fontName) return;
    if (CosObjGetType(state->resources) != kCosDict) KERaiseFatal(kNoFontResource);
    const CosObj fonts = CosDictGetByString(state->resources, "Font");
    if (CosObjGetType(fonts) != kCosDict) KERaiseFatal(kNoFontResource);
    const CosObj dict = CosDictGetByString(fonts, name.c_str());
    _t_PDEObject* found = PDEFontFindOrCreate(dict);
    // A dictionary already wrapped as something else is no font.
    if (found->GetType() != kPDEFont) {
        found->Release();
        KERaiseFatal(kNoFont);
    }
    PDECountedPointer<_t_PDEFont> font(static_cast<_t_PDEFont*>(found));
    found->Release();
    rec->fontName.swap(name);
    rec->font.Swap(font);
}

void OpTj(_t_PDEState* state) {
    const char* bytes = nullptr;
    size_t length = 0;
    PopString(state, &bytes, &length);
    state->ShowString(bytes, length);
    state->current->pendingTJ = 0;
}

void OpQuote(_t_PDEState* state) {
    const char* bytes = nullptr;
    size_t length = 0;
    PopString(state, &bytes, &length);
    NextLine(state->current);
    state->ShowString(bytes, length);
    state->current->pendingTJ = 0;
}

void OpDoubleQuote(_t_PDEState* state) {
    const char* bytes = nullptr;
    size_t length = 0;
    PopString(state, &bytes, &length);
    const double charSpacing = state->operands.PopNumber();
    const double wordSpacing = state->operands.PopNumber();
    FullStateRec* rec = state->current;
    rec->textState.charSpacing = KEConvDoubleToFloatClamp(charSpacing);
    rec->textState.wordSpacing = KEConvDoubleToFloatClamp(wordSpacing);
    rec->textState.flags |= kPDETextSetCharSpacing | kPDETextSetWordSpacing;
    NextLine(rec);
    state->ShowString(bytes, length);
    rec->pendingTJ = 0;
}

// [(A) -500 (B)] TJ: numbers move the next string, in thousandths of the
// font size scaled horizontally (a negative number moves it forward).
void OpTJ(_t_PDEState* state) {
    const PDETextStateRec& ts = state->current->textState;
    const double factor = double(ts.hScale) / 100.0 * double(ts.fontSize);
    const CosObj array = state->operands.PopArray();
    const int32_t count = CosArrayLength(array);
    for (int32_t i = 0; i < count; ++i) {
        const CosObj item = CosArrayGet(array, i);
        const CosType type = CosObjGetType(item);
        if (type == kCosInteger || type == kCosReal) {
            state->current->pendingTJ -= CosFloatValue(item) * factor / 1000.0;
        } else if (type == kCosString) {
            int32_t length = 0;
            const char* bytes = CosStringValue(item, &length);
            state->ShowString(bytes, static_cast<size_t>(length));
            state->current->pendingTJ = 0;
        } else {
            KERaiseFatal(kBadTJElement);
        }
    }
}

// Under a soft mask with text knockout, each text object is its own
// element: the writer must not merge it with its neighbours.
bool StartsKnockoutText(const _t_PDEState* state) {
    if (!state->firstShowInText) return false;
    const _t_PDEExtGState* ext = state->current->gstate.extGState.get();
    if (!ext || !ext->hasMatrix) return false;
    const CosObj value = CosDictGet(const_cast<_t_PDEExtGState*>(ext)->GetCosObj(), kAtomTK);
    // Absent or not a boolean: knockout, the default.
    return CosObjGetType(value) != kCosBoolean || CosBooleanValue(value) != 0;
}

PDECountedPointer<_t_PDEText> NewTextElement(uint16_t join) {
    PDECountedPointer<_t_PDEText> text = PDEMakeCounted<_t_PDEText>();
    text->textObjectMarker = join;
    return text;
}

}  // namespace

void _t_PDEState::ShowString(const char* bytes, size_t length) {
    if (length > size_t(INT32_MAX)) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    FullStateRec* rec = current;
    const int32_t mode = rec->textState.renderMode;
    const bool visible = mode != 7;
    const bool clipping = mode > 3;

    uint16_t join = 1;
    if (pendingKind == 3) {
        if (StartsKnockoutText(this)) {
            FlushPendingElement();
            join = 0;
        }
    } else {
        FlushPendingElement();
    }
    firstShowInText = 0;

    const KEDoublePoint displacement = {rec->pendingTJ, 0};
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    const int32_t count = static_cast<int32_t>(length);
    _t_PDETextItem* last = nullptr;
    if (visible) {
        SetDrawn();
        if (!rec->font) KERaiseFatal(kNoFont);
        if (pendingKind != 3 || !pendingElement) {
            PDECountedPointer<_t_PDEText> text = NewTextElement(join);
            AttachClip(text.get());
            pendingElement = PDECountedPointer<_t_PDEElement>(text.get());
            pendingKind = 3;
        }
        auto* text = static_cast<_t_PDEText*>(pendingElement.get());
        PDECountedPointer<PDEGraphicStateRC> interned;
        PDEGraphicStateRCIntern(&interned, &rec->gstate);
        text->AddRun(PDE_TEXT_RUN, kAppendRun, data, count, rec->font.get(), interned, &rec->textState,
                     sizeof rec->textState, &rec->textMatrix, &rec->lineStart, &rec->positionInLine,
                     &displacement);
        last = text->runs.back().get();
        // All three points were read from the content, zero or not: the
        // writer continues from them instead of placing the run anew.
        last->offsetsFlag = 1;
    }
    if (clipping) {
        if (!rec->clipText) rec->clipText = NewTextElement(join);
        rec->clipText->AddRun(PDE_TEXT_RUN, kAppendRun, data, count, rec->font.get(),
                              PDECountedPointer<PDEGraphicStateRC>(), &rec->textState, sizeof rec->textState,
                              &rec->textMatrix, &rec->lineStart, &rec->positionInLine, &displacement);
        last = rec->clipText->runs.back().get();
        last->offsetsFlag = 1;
    }
    // One em per byte, after the displacement the string was shown with.
    const KEDoublePoint advance = last->GetAdvance(last->CharCount());
    rec->positionInLine.h += advance.h + displacement.h;
    rec->positionInLine.v += advance.v + displacement.v;
}

const PDEOperatorEntry kPDETextOperators[] = {
    {"BT", OpBT}, {"ET", OpET}, {"Tf", OpTf}, {"Tj", OpTj}, {"TJ", OpTJ}, {"'", OpQuote}, {"\"", OpDoubleQuote},
};
const size_t kPDETextOperatorCount = sizeof kPDETextOperators / sizeof kPDETextOperators[0];
