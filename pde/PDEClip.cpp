/*
 * Holds an ordered list of counted elements and walks it down to the leaves. Insertion lets in
 * only elements whose leaves may all clip, so the later walks need not test for that again. The
 * flattened walk wraps the caller's callback in one that drops places, and the box intersection is
 * built on that walk. Walks that call out go by index and hold the current element, because a
 * callback may change the list.
 */
#include "pde/PDEClip.h"

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"
#include "support/KESafeString.h"

namespace {

constexpr KEErrorCode kWrongObject = 0x40100002;

KEBool16 LeafCanBeInClip(PDEElement elem, void*) { return elem->CanBeInClip() ? 1 : 0; }

struct FlatWalk {
    PDEWalkProc proc;
    void* clientData;
};

// Places mark positions, they do not clip: the walk passes over them.
KEBool16 SkipPlaces(PDEElement elem, void* data) {
    // Answering 1 for a place goes on to the next leaf without telling the caller; a 0 from the
    // caller's own callback ends the walk.
    auto* walk = static_cast<FlatWalk*>(data);
    if (elem->GetType() == kPDEPlace) return 1;
    return walk->proc(elem, walk->clientData) ? 1 : 0;
}

// Narrows the rectangle in place, leaf after leaf: a span of 0 to 100 met by a box from 50 to 200
// becomes 50 to 100. It always answers 1, so every leaf counts.
KEBool16 IntersectLeaf(PDEElement elem, void* data) {
    auto* rect = static_cast<KEDoubleRect*>(data);
    KEDoubleRect box = kPDEUnsetBox;
    elem->GetBBox(&box);
    KEDoubleRectIntersect(rect, rect, &box);
    return 1;
}

}  // namespace

void _t_PDEClip::Dump(uint32_t level, PDEDumpProc proc, void* clientData) {
    DumpTypeLine(level, proc, clientData);
    if (!proc) return;
    char line[80];
    KEsprintf_safe(line, "Num mElems: %ld {", static_cast<long>(Count()));
    proc(this, line, clientData);
    // By index, as a callback may change the list; the elements are not
    // held, so that their lines show their own reference counts.
    for (size_t i = 0; i < elements.size(); ++i) elements[i]->Dump(level + 1, proc, clientData);
    proc(this, "}", clientData);
}

int32_t _t_PDEClip::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    for (size_t i = 0; i < elements.size(); ++i) {
        // The counted copy keeps the element alive even if the callback removes it from the clip.
        // An answer of 0 stops the enumeration and is passed on.
        PDECountedPointer<_t_PDEElement> elem = elements[i];
        if (!elem->EnumResources(proc, clientData)) return 0;
    }
    return 1;
}

// Appends to what this clip already holds. A shallow copy shares the element objects, so a change
// to one of them shows in both clips.
void _t_PDEClip::CopyConstruct(const _t_PDEClip& source, bool deep) {
    elements.reserve(source.elements.size());
    for (const PDECountedPointer<_t_PDEElement>& elem : source.elements) {
        if (deep) {
            PDECountedPointer<_t_PDEElement> copy;
            elem->Copy(&copy, 1);
            elements.push_back(copy);
        } else {
            elements.push_back(elem);
        }
    }
    shared = source.shared;
}

void _t_PDEClip::InsertElem(int32_t index, const PDECountedPointer<_t_PDEElement>& elem) {
    if (!elem) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!elem->Walk(LeafCanBeInClip, nullptr)) KERaiseFatal(kWrongObject);
    // The place is after the index, with both ends open: in a list of three, -1 inserts at 0, 1
    // inserts at 2, and 3 or more appends.
    size_t at = elements.size();
    if (index < 0)
        at = 0;
    else if (static_cast<size_t>(index) < elements.size())
        at = static_cast<size_t>(index) + 1;
    elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(at), elem);
}

void _t_PDEClip::RemoveElems(int32_t index, int32_t count) {
    if (index < 0 || index > Count() || count < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The sum is taken in 64 bits so that a huge count cannot overflow, then cut to the list's
    // end: index 2 with count 2147483647 in a list of five removes the last three. An index equal
    // to the count removes nothing.
    const int64_t end = std::min<int64_t>(int64_t(index) + count, Count());
    elements.erase(elements.begin() + index, elements.begin() + static_cast<std::ptrdiff_t>(end));
}

void _t_PDEClip::GetElemAt(PDECountedPointer<_t_PDEElement>* out, int32_t index) const {
    // An index out of range is no error here: the caller gets an empty pointer, and whatever out
    // held before is let go.
    if (index < 0 || index >= Count()) {
        out->Reset();
        return;
    }
    *out = elements[static_cast<size_t>(index)];
}

// Looks at the top level only, so a group made of paths answers false. An empty clip answers true.
bool _t_PDEClip::AllElemsArePaths() const {
    for (const PDECountedPointer<_t_PDEElement>& elem : elements)
        if (elem->GetType() != kPDEPath) return false;
    return true;
}

int32_t PDEClipFlattenedEnum(_t_PDEClip* clip, PDEWalkProc proc, void* clientData) {
    FlatWalk walk = {proc, clientData};
    // The caller's callback may drop the clip or change it meanwhile.
    const PDECountedPointer<_t_PDEClip> held(clip);
    for (size_t i = 0; i < clip->elements.size(); ++i) {
        PDECountedPointer<_t_PDEElement> elem = clip->elements[i];
        if (!elem->Walk(SkipPlaces, &walk)) return 0;
    }
    return 1;
}

// A clip without leaves, or with places only, leaves the rectangle as it was.
void PDEClipIntersectLeafBBox(_t_PDEClip* clip, KEDoubleRect* rect) {
    if (!clip || !rect) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDEClipFlattenedEnum(clip, IntersectLeaf, rect);
}
