// Writing clips: a clip in force stands for one q level per element of its
// list, each level holding that element's clipping operators. Changing the
// clip closes the levels from the first element that differs and opens the
// levels of the new clip's remaining elements.
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEPath.h"
#include "pde/PDEText.h"
#include "pde/content/PDEEmitState.h"
#include "pde/content/PDEResourceNames.h"
#include "pde/content/PEStmWrite.h"
#include "support/KEExceptions.h"

namespace {

bool IsEndMarker(PDEType type) noexcept { return type == kPDEEndContainer || type == kPDEEndGroup; }
bool IsBeginMarker(PDEType type) noexcept { return type == kPDEBeginContainer || type == kPDEBeginGroup; }

// Puts flags back when a clip container has been written, also when
// writing it raised.
struct ClipFlagsGuard {
    _t_PDEEmitState* state;
    uint16_t inContainer;
    uint16_t textOpen;
    ~ClipFlagsGuard() {
        state->clipInContainer = inContainer;
        state->clipTextOpen = textOpen;
    }
};

}  // namespace

void _t_PDEEmitState::LeaveMatrixLevel() {
    EndTextIfOpen();
    if (!matrixLevel) return;
    PopState(true);
    ResetMatrixBase();
    matrixLevel = 0;
}

void _t_PDEEmitState::SetClip(_t_PDEClip* next) {
    if (next == clip.get()) return;
    const int32_t n = next ? NormalizeClip(next) : 0;
    const int32_t m = clip ? clip->Count() : 0;
    // The levels nest: everything above the first element that differs is
    // closed, even an element that both lists hold at the same place
    // further up, as its level lies above the changed one.
    int32_t shared = 0;
    while (shared < m && shared < n && clip->elements[size_t(shared)].get() == next->elements[size_t(shared)].get())
        ++shared;
    for (int32_t i = shared; i < m; ++i) {
        LeaveMatrixLevel();
        PopState(true);
    }
    // The clip in force is what the written levels hold: the part kept so
    // far while the new levels are being written.
    PDECountedPointer<_t_PDEClip> keep(next);
    clip = keep;
    for (int32_t i = shared; i < n; ++i) {
        LeaveMatrixLevel();
        PushState(true);
        EmitClipElem(next->elements[size_t(i)].get(), 0);
    }
}

int32_t _t_PDEEmitState::NormalizeClip(_t_PDEClip* target) {
    KE_vector<PDECountedPointer<_t_PDEElement>>& list = target->elements;
    for (size_t i = 0; i < list.size(); ++i) {
        const PDEType endType = list[i]->GetType();
        if (!IsEndMarker(endType)) continue;
        size_t begin = i;
        bool found = false;
        while (begin > 0) {
            --begin;
            if (IsBeginMarker(list[begin]->GetType())) {
                found = true;
                break;
            }
        }
        if (!found) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        const PDEType beginType = list[begin]->GetType();
        const bool container = endType == kPDEEndContainer;
        if (container != (beginType == kPDEBeginContainer)) KERaiseFatal(KE_ERR_BAD_PARAMETER);

        PDECountedPointer<_t_PDEContent> child = PDEMakeCounted<_t_PDEContent>();
        for (size_t k = begin + 1; k < i; ++k) child->elements.push_back(list[k]);
        PDECountedPointer<_t_PDEElement> made;
        if (container) {
            auto* marker = static_cast<_t_PDEBeginContainer*>(list[begin].get());
            CosObj dict = CosNullObj();
            KEBool16 isInline = 0;
            const bool hasDict = marker->GetDict(&dict, &isInline);
            PDECountedPointer<_t_PDEContainer> holder = PDEMakeCounted<_t_PDEContainer>(
                marker->tag, hasDict ? &dict : nullptr, static_cast<uint16_t>(hasDict ? isInline : 0));
            holder->SetContent(child);
            if (PDEContentFindResourceName(topContent.get(), marker) != kKEAtomNone)
                PDEContentNameResource(topContent.get(), holder.get(), doc, resources);
            made = PDECountedPointer<_t_PDEElement>(holder.get());
        } else {
            PDECountedPointer<_t_PDEGroup> holder = PDEMakeCounted<_t_PDEGroup>();
            holder->SetContent(child);
            made = PDECountedPointer<_t_PDEElement>(holder.get());
        }
        // Everything is made before the list changes, so a refusal leaves
        // the clip as it was.
        list[begin] = made;
        list.erase(list.begin() + std::ptrdiff_t(begin + 1), list.begin() + std::ptrdiff_t(i + 1));
        i = begin;
    }
    return target->Count();
}

void _t_PDEEmitState::EmitClipElem(_t_PDEElement* elem, int32_t depth) {
    if (!elem || depth > kPDEEmitMaxDepth) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    switch (elem->GetType()) {
        case kPDEText:
            clipWritten = 1;
            EmitText(static_cast<_t_PDEText*>(elem), false, true);
            if (!clipTextOpen) EndTextIfOpen();
            return;
        case kPDEPath: {
            auto* path = static_cast<_t_PDEPath*>(elem);
            clipWritten = 1;
            EndTextIfOpen();
            EmitMatrix(elem, true);
            EmitPathSegments(path, false);
            PEStmWriteCString(out.get(), (path->paintOp & PDE_PATH_FILL) ? "W n" : "W* n");
            EndOperator();
            return;
        }
        case kPDEPlace:
            if (clipInContainer) EmitPlace(static_cast<_t_PDEPlace*>(elem));
            return;
        case kPDEContainer:
        case kPDEGroup: EmitClipContainer(elem, depth + 1); return;
        case kPDEBeginContainer: EmitBeginContainer(elem); return;
        case kPDEEndContainer:
            PEStmWriteCString(out.get(), "EMC");
            EndOperator();
            return;
        default: KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
}

void _t_PDEEmitState::EmitClipContent(_t_PDEContent* from, int32_t depth) {
    // The list is held while it is written: a writer may not drop it.
    const PDECountedPointer<_t_PDEContent> hold(from);
    for (size_t i = 0; i < from->elements.size(); ++i) {
        const PDECountedPointer<_t_PDEElement> elem = from->elements[i];
        EmitClipElem(elem.get(), depth);
    }
}

void _t_PDEEmitState::EmitClipContainer(_t_PDEElement* elem, int32_t depth) {
    if (depth > kPDEEmitMaxDepth) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const bool isGroup = elem->GetType() == kPDEGroup;
    const uint16_t savedWritten = clipWritten;
    const uint16_t savedInContainer = clipInContainer;
    ClipFlagsGuard guard{this, clipInContainer, clipTextOpen};
    PDECountedPointer<_t_PDEContent> child;
    bool openedText = false;
    if (isGroup) {
        child = static_cast<_t_PDEGroup*>(elem)->content;
        if (!child) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        if (!clipTextOpen) {
            // Text clips of a group made only of text share one text
            // object, so that they add up to one clip.
            clipTextOpen = 1;
            for (size_t i = 0; clipTextOpen && i < child->elements.size(); ++i)
                if (!child->elements[i]->Walk(PDEElementIsNotPath, nullptr)) clipTextOpen = 0;
            if (clipTextOpen) {
                BeginText();
                openedText = true;
            }
        }
    } else {
        elem->GetContent(&child);
        if (!child || child->Count() == 0) {
            if (!clipInContainer) KERaiseFatal(KE_ERR_BAD_PARAMETER);
            child.Reset();
        }
        clipInContainer = 1;
        EmitContainerTag(elem);
    }
    clipWritten = 0;
    if (child) EmitClipContent(child.get(), depth);
    if (!clipWritten && (isGroup || !savedInContainer)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (isGroup) {
        if (openedText) EndTextIfOpen();
    } else {
        PEStmWriteCString(out.get(), "EMC");
        EndOperator();
    }
    clipWritten = (savedWritten || clipWritten) ? 1 : 0;
}

void _t_PDEEmitState::EmitElementClip(_t_PDEElement* elem) {
    _t_PDEClip* own = elem->clip.get();
    switch (elem->GetType()) {
        case kPDEPS: return;
        case kPDEPlace:
        case kPDEContainer:
        case kPDEGroup:
        case kPDEBeginContainer:
        case kPDEEndContainer:
        case kPDEBeginGroup:
        case kPDEEndGroup:
            if (!own) return;
            if (own->Count() == 0) own = nullptr;
            break;
        default: break;
    }
    const bool plain = plainMatrix != 0;
    SetPlainMatrixMode(true);
    SetClip(own);
    SetPlainMatrixMode(plain);
}
