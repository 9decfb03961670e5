// The walk over an element list while it is written: text elements that
// share clip and matrix go into one text object, a container that would
// break a text object's rules is taken back out of it and written on its
// own, and every other element goes to its own writer.
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEForm.h"
#include "pde/PDEGraphicState.h"
#include "pde/PDEGroup.h"
#include "pde/PDEImage.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEPath.h"
#include "pde/PDEShading.h"
#include "pde/PDEText.h"
#include "pde/PDETextItem.h"
#include "pde/content/PDEEmitState.h"
#include "pde/content/PEStmWrite.h"
#include "support/KEExceptions.h"

namespace {

// EmitExtGState raises this same value when a container inside a text group would need a new text
// object, and the catch in EmitElements waits for it. The two constants must stay equal.
constexpr KEErrorCode kKnockoutInContainer = 0x40100001;

void CheckDepth(int32_t depth) {
    if (depth > kPDEEmitMaxDepth) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

bool SameMatrix(const KEDoubleMatrix& a, const KEDoubleMatrix& b) noexcept {
    return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.h == b.h && a.v == b.v;
}

// The reference is to the element's own matrix or to a shared identity, so an element without a
// matrix groups with one that states the identity.
const KEDoubleMatrix& MatrixOf(_t_PDEElement* elem) {
    static const KEDoubleMatrix kIdentity = {1, 0, 0, 1, 0, 0};
    const KEDoubleMatrix* m = elem->GetMatrix();
    return m ? *m : kIdentity;
}

// The same object, or one missing and the other empty.
bool SameClip(_t_PDEClip* a, _t_PDEClip* b) noexcept {
    // Two missing clips return here, so the tests below have one clip to count. Separate non-empty
    // clips differ even when they hold the same elements.
    if (a == b) return true;
    if (!a) return b->Count() == 0;
    if (!b) return a->Count() == 0;
    return false;
}

bool ClipTakesText(_t_PDEClip* clip) { return !clip || clip->AllElemsArePaths(); }

// True when the state may stand inside a text object: no ExtGState, or one
// that neither blends nor makes the text transparent.
bool OpaqueNormal(_t_PDEExtGState* state) {
    if (!state) return true;
    const CosObj dict = state->GetCosObj();
    if (CosObjGetType(dict) != kCosDict) return true;
    // A missing key or a value that is not a number counts as opaque.
    const auto alphaBelowOne = [&](const char* key) {
        const CosObj value = CosDictGet(dict, KEAtomFromString(key));
        const CosType type = CosObjGetType(value);
        if (type == kCosInteger) return CosIntegerValue(value) < 1;
        if (type == kCosReal) return CosRealValue(value) < 1.0;
        return false;
    };
    if (alphaBelowOne("CA") || alphaBelowOne("ca")) return false;
    CosObj mode = CosDictGet(dict, KEAtomFromString("BM"));
    // Only the first entry of a blend mode array decides; an empty array becomes null and so
    // passes as normal.
    if (CosObjGetType(mode) == kCosArray) mode = CosArrayLength(mode) > 0 ? CosArrayGet(mode, 0) : CosNullObj();
    if (CosObjGetType(mode) != kCosName) return true;
    const KEAtom name = CosNameValue(mode);
    return name == KEAtomFromString("Normal") || name == KEAtomFromString("Compatible");
}

// The returned pointer is borrowed from the run. Null can mean no ExtGState or a text without
// exactly one run; single tells them apart.
_t_PDEExtGState* SingleRunExtGState(_t_PDEText* text, bool* single) {
    *single = text->runs.size() == 1;
    if (!*single) return nullptr;
    _t_PDETextItem* run = text->runs[0].get();
    return run && run->gstate ? run->gstate->extGState.get() : nullptr;
}

bool IsMarker(PDEType type) noexcept {
    return type == kPDEPlace || type == kPDEContainer || type == kPDEGroup || type == kPDEBeginContainer ||
           type == kPDEEndContainer || type == kPDEBeginGroup || type == kPDEEndGroup;
}

// Containers and groups count as drawable only through what they hold; places and begin or end
// markers do not count. The walk stops at the first drawable element.
bool HasDrawable(_t_PDEContent* content, int32_t depth) {
    if (!content) return false;
    CheckDepth(depth);
    for (const auto& elem : content->elements) {
        if (!elem) continue;
        const PDEType type = elem->GetType();
        if (!IsMarker(type)) return true;
        if (type == kPDEContainer || type == kPDEGroup) {
            PDECountedPointer<_t_PDEContent> inner;
            elem->GetContent(&inner);
            if (HasDrawable(inner.get(), depth + 1)) return true;
        }
    }
    return false;
}

// Puts the current content (and the markers-only flag) back on every way
// out of a nested walk.
class ContentScope {
public:
    ContentScope(_t_PDEEmitState* state, _t_PDEContent* inner)
        : state_(state), saved_(state->content), markersOnly_(state->markersOnly) {
        inner->precision = saved_ ? saved_->precision : inner->precision;
        state->content = PDECountedPointer<_t_PDEContent>(inner);
    }
    ~ContentScope() {
        state_->content = saved_;
        state_->markersOnly = markersOnly_;
    }
    ContentScope(const ContentScope&) = delete;
    ContentScope& operator=(const ContentScope&) = delete;

private:
    _t_PDEEmitState* state_;
    PDECountedPointer<_t_PDEContent> saved_;
    uint16_t markersOnly_;
};

// Everything a container written inside a text object may change before it
// is taken back out: the top level whole, the text being shown, and the q
// levels, clip and matrix level in force.
struct GroupSnapshot {
    uint64_t position = 0;
    PDEEmitLevel level;
    size_t depth = 0;
    PDECountedPointer<_t_PDEClip> clip;
    // EmitElements copies sizeof the state's own pending array into and out of this buffer, so the
    // two must keep the same size.
    uint8_t pending[128] = {};
    uint32_t pendingLength = 0;
    uint16_t arrayOpen = 0, tjMode = 0, perGlyph = 0, inText = 0, markersOnly = 0;
    uint16_t matrixLevel = 0, baseMatrixSet = 0, plainMatrix = 0;
    KEDoubleMatrix baseMatrix = {1, 0, 0, 1, 0, 0};
};

}  // namespace

bool PDEContentHasDrawable(_t_PDEContent* content) { return HasDrawable(content, 0); }

// The caller may pass the matrix of a group already begun; without one, the first text sets the
// matrix the others must match. Neither clip nor matrix can change inside the text object the
// members will share, so one child that differs refuses the whole container.
bool PDEContainerHoldsOnlyText(_t_PDEElement* elem, _t_PDEClip* clip, const KEDoubleMatrix* matrix) {
    if (!elem || elem->GetType() != kPDEContainer) return false;
    if (!SameClip(elem->clip.get(), clip)) return false;
    PDECountedPointer<_t_PDEContent> inner;
    elem->GetContent(&inner);
    if (!inner) return false;
    int32_t texts = 0;
    KEDoubleMatrix shared = {};
    for (const auto& child : inner->elements) {
        // addContainer in EmitElements stops at the first null child too, so it adds just the
        // children checked here.
        if (!child) break;
        if (child->GetType() != kPDEText) return false;
        if (++texts > int32_t(kPDEEmitMaxGroup)) return false;
        if (!SameClip(child->clip.get(), clip)) return false;
        const KEDoubleMatrix& m = MatrixOf(child.get());
        if (texts == 1) shared = matrix ? *matrix : m;
        if (!SameMatrix(m, shared)) return false;
        bool single = false;
        if (!OpaqueNormal(SingleRunExtGState(static_cast<_t_PDEText*>(child.get()), &single))) return false;
    }
    // A container without texts is refused, which lets EmitElements take group[1] as the first
    // text.
    return texts > 0;
}

void _t_PDEEmitState::EmitTopContent() {
    const bool framed = (flags & kPDEEmitForm) && explicitOnly;
    if (framed) {
        PEStmWriteCString(out.get(), "0 TL");
        EndOperator();
        PushState(true);
    }
    EmitElements(0);
    if (framed) {
        // The frame's Q closes the frame itself: whatever is open above it
        // is closed first.
        if (inText) EndText();
        // Clip levels go first, through SetClip, so that the clip record matches the levels still
        // open. The loop then closes what is left down to two levels, the bottom one and the
        // frame.
        if (clip) SetClip(nullptr);
        while (stack.size() > 2) PopState(true);
        PopState(true);
    }
}

// An element that starts no group goes to EmitElement; otherwise a group is gathered, written into
// one text object, and the walk resumes after it. The matrix level and base are saved on entry and
// put back at the end for the list around this one.
void _t_PDEEmitState::EmitElements(int32_t depth) {
    CheckDepth(depth);
    const uint16_t savedLevel = matrixLevel;
    if (!baseMatrixSet) {
        baseMatrix = {1, 0, 0, 1, 0, 0};
        baseMatrixSet = 1;
    }
    const KEDoubleMatrix savedBase = baseMatrix;
    _t_PDEContent* list = content.get();
    const int32_t n = list ? list->Count() : 0;
    if (n > 0) {
        // The list starts without a matrix level of its own, so a level opened by an outer list is
        // not closed from here.
        matrixLevel = 0;
        baseMatrix = top->ctm;
    }
    int32_t i = 0;
    // Index of the text that last caused a state reset. A second try at the same text may not
    // reset again, otherwise the walk would not move on.
    int32_t resetAt = -1;
    while (i < n) {
        _t_PDEElement* e = list->elements[size_t(i)].get();
        if (!e) {
            ++i;
            continue;
        }
        _t_PDEClip* c = e->clip.get();
        const PDEType type = e->GetType();
        const bool startsGroup = (type == kPDEText && ClipTakesText(c)) ||
                                 (type == kPDEContainer && PDEContainerHoldsOnlyText(e, c, nullptr));
        if (!startsGroup) {
            EmitElement(e, i, n, depth);
            ++i;
            continue;
        }

        // The members: texts, and each accepted container's children ended
        // by a null entry.
        group.clear();
        // A container with children A and B becomes container, A, B, null; the null tells the
        // writing loop where to close the marked content.
        const auto addContainer = [&](_t_PDEElement* container) {
            PDECountedPointer<_t_PDEContent> inner;
            container->GetContent(&inner);
            group.push_back(container);
            for (const auto& child : inner->elements) {
                if (!child) break;
                group.push_back(child.get());
            }
            group.push_back(nullptr);
        };
        _t_PDEElement* firstText = e;
        if (type == kPDEContainer) {
            addContainer(e);
            firstText = group[1];
        } else {
            group.push_back(e);
        }
        const KEDoubleMatrix groupMatrix = MatrixOf(firstText);
        // A text whose textObjectMarker is 0 takes on no followers; a group begun by a container
        // may.
        const bool joinable = type != kPDEText || static_cast<_t_PDEText*>(e)->textObjectMarker != 0;
        int32_t end = i + 1;
        while (joinable && end < n && group.size() < kPDEEmitMaxGroup) {
            _t_PDEElement* next = list->elements[size_t(end)].get();
            // Clips are compared by pointer, so a missing clip next to an empty one ends the group
            // here.
            if (!next || next->clip.get() != c) break;
            const PDEType nextType = next->GetType();
            if (nextType == kPDEText) {
                if (static_cast<_t_PDEText*>(next)->textObjectMarker == 0) break;
                if (!SameMatrix(MatrixOf(next), groupMatrix)) break;
                group.push_back(next);
            } else if (nextType == kPDEContainer && PDEContainerHoldsOnlyText(next, c, &groupMatrix)) {
                PDECountedPointer<_t_PDEContent> inner;
                next->GetContent(&inner);
                // The container itself and its closing null need two more entries: three texts
                // take five.
                if (group.size() + size_t(inner->Count()) + 2 > kPDEEmitMaxGroup) break;
                addContainer(next);
            } else {
                break;
            }
            ++end;
        }

        // Held by count, as SetClip below may drop the state's own reference; a restart goes back
        // to this clip.
        const PDECountedPointer<_t_PDEClip> clipBefore = clip;
        const uint16_t savedPlain = plainMatrix;
        if (c != clip.get()) {
            // Plain mode first closes an open matrix level, since the clip's q levels must not lie
            // inside it.
            SetPlainMatrixMode(true);
            SetClip(c);
            SetPlainMatrixMode(savedPlain != 0);
        }
        // cm may not stand inside a text object, so the matrix the members share is set before BT.
        EmitMatrix(firstText, true);
        BeginText();

        // Position in the element list, not in group: a container with its children advances it
        // once, at the closing null.
        int32_t current = i;
        int32_t containerIndex = -1;
        bool restarted = false;
        GroupSnapshot snap;
        try {
            for (size_t k = 0; k < group.size(); ++k) {
                _t_PDEElement* member = group[k];
                if (!member) {
                    EmitEndMarked();
                    inGroupContainer = 0;
                    ++current;
                    continue;
                }
                if (!inGroupContainer && member->GetType() == kPDEContainer) {
                    // Taken before the tag is written, so that a rollback removes the tag as well.
                    snap.position = PEStmTell(out.get());
                    snap.level = *top;
                    snap.depth = stack.size();
                    snap.clip = clip;
                    std::memcpy(snap.pending, pending, sizeof pending);
                    snap.pendingLength = pendingLength;
                    snap.arrayOpen = arrayOpen;
                    snap.tjMode = tjMode;
                    snap.perGlyph = perGlyph;
                    snap.inText = inText;
                    snap.markersOnly = markersOnly;
                    snap.matrixLevel = matrixLevel;
                    snap.baseMatrixSet = baseMatrixSet;
                    snap.baseMatrix = baseMatrix;
                    snap.plainMatrix = plainMatrix;
                    containerIndex = current;
                    inGroupContainer = 1;
                    EmitContainerTag(member);
                    continue;
                }
                // A reset inside a container would cut through its open marked content, so it is
                // not allowed there.
                const bool mayReset = !inGroupContainer && current != resetAt;
                if (EmitText(static_cast<_t_PDEText*>(member), mayReset, false) == 0) {
                    // The state was reset instead: the group ends here and
                    // this text starts a new one from the reset state.
                    group.clear();
                    if (inText) EndText();
                    // The clip goes back to what it was before the group, and the walk then writes
                    // the group's clip again for the text it retries.
                    if (clipBefore.get() != clip.get()) SetClip(clipBefore.get());
                    resetAt = current;
                    restarted = true;
                    break;
                }
                if (!inGroupContainer) ++current;
            }
        } catch (const _KEExceptionInfo& info) {
            if (info.code != kKnockoutInContainer || !inGroupContainer) throw;
            // Take the container back out of the text object and write it
            // by itself from the state it found.
            group.clear();
            inGroupContainer = 0;
            tjMode = snap.tjMode;
            arrayOpen = snap.arrayOpen;
            perGlyph = snap.perGlyph;
            std::memcpy(pending, snap.pending, sizeof pending);
            pendingLength = snap.pendingLength;
            // The stream is cut back before the container is written again, or its tag and first
            // texts would appear twice.
            PEStmSeek(out.get(), snap.position);
            PEStmSetSize(out.get(), snap.position);
            while (stack.size() > snap.depth) PopState(false);
            *top = snap.level;
            clip = snap.clip;
            markersOnly = snap.markersOnly;
            matrixLevel = snap.matrixLevel;
            baseMatrixSet = snap.baseMatrixSet;
            baseMatrix = snap.baseMatrix;
            plainMatrix = snap.plainMatrix;
            inText = snap.inText;
            if (inText) EndText();
            // EmitContainer reaches EmitElements again, which fills the shared group list anew.
            // With inGroupContainer at 0, a knockout state there closes and reopens the text
            // object instead of raising.
            EmitElement(list->elements[size_t(containerIndex)].get(), containerIndex, n, depth);
            i = containerIndex + 1;
            continue;
        }
        if (restarted) {
            i = current;
            continue;
        }
        group.clear();
        if (inText) EndText();
        i = current;
    }
    // This list's own matrix level ends with the list; in plain mode there is none to close.
    if (matrixLevel && !plainMatrix) {
        if (inText) EndText();
        PopState(true);
    }
    matrixLevel = savedLevel;
    baseMatrix = savedBase;
}

void _t_PDEEmitState::EmitElement(_t_PDEElement* e, int32_t index, int32_t count, int32_t depth) {
    CheckDepth(depth);
    const PDEType type = e->GetType();
    // (Nothing to do when the element's clip is the one in force.)
    if (type != kPDEPath && e->clip.get() != clip.get()) EmitElementClip(e);
    // Marked content must not begin inside a matrix q level and end outside it, so the level is
    // closed before the container's tag.
    const auto closeMatrixLevel = [&] {
        if (!matrixLevel) return;
        if (inText) EndText();
        PopState(true);
        baseMatrix = top->ctm;
        matrixLevel = 0;
    };
    switch (type) {
        case kPDEText: {
            _t_PDEText* text = static_cast<_t_PDEText*>(e);
            const uint16_t savedPlain = plainMatrix;
            SetPlainMatrixMode(true);
            bool single = false;
            _t_PDEExtGState* runState = SingleRunExtGState(text, &single);
            if (single && top->gstate.extGState.get() != lastTextExtGState.get()) {
                lastTextExtGState = PDECountedPointer<_t_PDEExtGState>(runState);
                if (!OpaqueNormal(runState) && inText) EndText();
            }
            EmitText(text, false, false);
            if (inText) EndText();
            SetPlainMatrixMode(savedPlain != 0);
            break;
        }
        case kPDEPath:
            if (inText) EndText();
            // A form written this way leaves unset parameters to its caller. If the level has set
            // one that this path does not state, no operator can name the caller's value; only Q
            // brings it back.
            if ((flags & kPDEEmitForm) && explicitOnly && GStateNeedsReset(e)) {
                // Back to the frame's state: everything above the frame is
                // closed, then the frame is closed and opened again.
                if (clip) SetClip(nullptr);
                while (stack.size() > 2) PopState(true);
                clip.Reset();
                matrixLevel = 0;
                PopState(true);
                PushState(true);
                baseMatrix = top->ctm;
            }
            // Written after the possible reset, because the reset drops the clip in force; this is
            // why paths are left out of the clip step at the top.
            EmitElementClip(e);
            EmitPath(static_cast<_t_PDEPath*>(e));
            break;
        case kPDEImage:
            if (inText) EndText();
            EmitImage(static_cast<_t_PDEImage*>(e));
            break;
        case kPDEForm:
            if (inText) EndText();
            EmitForm(static_cast<_t_PDEForm*>(e));
            break;
        case kPDEPS:
            if (inText) EndText();
            EmitXObject(e);
            break;
        case kPDEShading:
            if (inText) EndText();
            EmitShading(static_cast<_t_PDEShading*>(e));
            break;
        case kPDEPlace: EmitPlace(static_cast<_t_PDEPlace*>(e)); break;
        case kPDEContainer:
            closeMatrixLevel();
            EmitContainer(static_cast<_t_PDEContainer*>(e), depth + 1);
            break;
        case kPDEGroup:
            closeMatrixLevel();
            EmitGroup(static_cast<_t_PDEGroup*>(e), depth + 1);
            break;
        case kPDEBeginContainer:
            if (inText) {
                // The text object stays open across marked content that
                // holds nothing drawn.
                int32_t level = 0;
                // The element at index is not counted: a following begin, end, end takes level to
                // 1, back to 0, and the last end is the match.
                for (int32_t j = index + 1; j < count; ++j) {
                    _t_PDEElement* next = content->elements[size_t(j)].get();
                    if (!next) continue;
                    const PDEType nextType = next->GetType();
                    if (nextType == kPDEBeginContainer) {
                        ++level;
                    } else if (nextType == kPDEEndContainer) {
                        if (level == 0) break;
                        --level;
                    } else if (!IsMarker(nextType)) {
                        EndText();
                        break;
                    }
                }
            }
            EmitBeginContainer(e);
            break;
        case kPDEEndContainer:
            if (inText) EndText();
            EmitEndMarked();
            break;
        default: break;
    }
}

void _t_PDEEmitState::EmitContainer(_t_PDEContainer* container, int32_t depth) {
    CheckDepth(depth);
    PDECountedPointer<_t_PDEContent> inner;
    container->GetContent(&inner);
    // Without content the tag and its end are still written, around nothing.
    if (!inner) inner = PDEMakeCounted<_t_PDEContent>();
    ContentScope scope(this, inner.get());
    // An open text object survives a container that draws nothing; markersOnly records this for
    // the nested walk, and ContentScope puts it back.
    if (inText && !markersOnly) {
        if (PDEContentHasDrawable(inner.get()))
            EndText();
        else
            markersOnly = 1;
    }
    // A text object opened inside the container must close before its EMC; one that was open
    // before is left alone.
    const uint16_t textBefore = inText;
    EmitContainerTag(container);
    EmitElements(depth);
    if (inText && !textBefore) EndText();
    EmitEndMarked();
}

void _t_PDEEmitState::EmitGroup(_t_PDEGroup* group, int32_t depth) {
    CheckDepth(depth);
    PDECountedPointer<_t_PDEContent> inner;
    group->GetContent(&inner);
    // A group leaves no operators of its own in the stream, so without content nothing is written.
    if (!inner) return;
    ContentScope scope(this, inner.get());
    EmitElements(depth);
}
