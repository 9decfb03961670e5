// Text elements: addressing, boxes, copies, resources and dump.
#include "pde/PDEText.h"

#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"
#include "support/KESafeString.h"

namespace {

const KEDoubleMatrix kIdentity = {1, 0, 0, 1, 0, 0};

}  // namespace

_t_PDEText* PDECheckText(const void* obj) { return PDECheckAs<_t_PDEText>(obj, kPDEText); }

_t_PDETextItem* _t_PDEText::RunAt(int32_t runIndex) const {
    if (runIndex < 0 || static_cast<size_t>(runIndex) >= runs.size()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Borrowed: the list keeps the reference, so the pointer may die once the run is removed.
    return runs[static_cast<size_t>(runIndex)].get();
}

_t_PDETextItem* _t_PDEText::Locate(uint32_t flags, int32_t index, int32_t* runIndex, int32_t* offset) const {
    if (flags & PDE_TEXT_RUN) {
        _t_PDETextItem* run = RunAt(index);
        *runIndex = index;
        *offset = -1;
        return run;
    }
    if (!(flags & PDE_TEXT_CHAR) || index < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    int32_t remaining = index;
    // Walks the runs, taking each count off the index. With runs of 3 and 4 characters, index 5
    // passes the first run with 2 remaining and stops in run 1 at offset 2; index 7 passes both
    // and raises. An empty run is never chosen, because 0 cannot exceed remaining.
    for (size_t i = 0; i < runs.size(); ++i) {
        const int32_t count = runs[i]->CharCount();
        if (count > remaining) {
            *runIndex = static_cast<int32_t>(i);
            *offset = remaining;
            return runs[i].get();
        }
        remaining -= count;
    }
    KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

int32_t _t_PDEText::NumChars() const {
    int64_t total = 0;
    for (const auto& run : runs) total += run->CharCount();
    // Runs shared many times over could pass what a character index holds.
    if (total > INT32_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    return static_cast<int32_t>(total);
}

int32_t _t_PDEText::FirstChar(int32_t runIndex) const {
    // Called only for its range check. With runs of 3 and 4 characters, run 1 starts at 3, and run
    // 2 is refused although it would mark the end.
    RunAt(runIndex);
    int64_t total = 0;
    for (int32_t i = 0; i < runIndex; ++i) total += runs[static_cast<size_t>(i)]->CharCount();
    if (total > INT32_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    return static_cast<int32_t>(total);
}

void _t_PDEText::GetBBox(KEDoubleRect* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEDoubleRect box = kPDEUnsetBox;
    for (const auto& run : runs) {
        KEDoubleRect runBox;
        // Offset -1 asks for the whole run.
        run->GetBBoxAt(-1, PDE_TEXT_TIGHT, &runBox);
        KEDoubleRectUnion(&box, &box, &runBox);
    }
    // Comes after the unions, because a text without runs still has the unset box at this point.
    KEDoubleRectNormalize(&box);
    bbox = box;
    *out = box;
}

// The constant outlives every element, so the pointer stays valid after this text is gone.
const KEDoubleMatrix* _t_PDEText::GetMatrix() { return &kIdentity; }

void _t_PDEText::GetBBoxAt(uint32_t flags, int32_t index, KEDoubleRect* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    int32_t runIndex = 0;
    int32_t offset = 0;
    _t_PDETextItem* run = Locate(flags, index, &runIndex, &offset);
    // Locate leaves -1 in offset for a run address, so this one call serves both runs and
    // characters.
    run->GetBBoxAt(offset, flags, out);
}

void _t_PDEText::SetRunMatrix(int32_t runIndex, const KEDoubleMatrix* m) {
    if (!m) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    RunAt(runIndex)->SetTextMatrix(*m);
}

void _t_PDEText::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) {
    PDECountedPointer<_t_PDEText> copy = PDEMakeCounted<_t_PDEText>();
    copy->bbox = bbox;
    copy->textObjectMarker = textObjectMarker;
    // Without bit 2 the copy has no clip; with it, both texts share the same clip object. The runs
    // are always new items, so editing the copy's list leaves this one alone.
    if (flags & 2) copy->clip = clip;
    copy->runs.reserve(runs.size());
    for (const auto& run : runs) {
        PDECountedPointer<_t_PDETextItem> item = PDEMakeCounted<_t_PDETextItem>();
        item->CopyConstruct(*run, flags);
        copy->runs.push_back(item);
    }
    *out = PDECountedPointer<_t_PDEElement>(copy.get());
}

int32_t _t_PDEText::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    for (size_t i = 0; i < runs.size(); ++i) {
        // A callback may edit the list: hold the run while it is asked.
        PDECountedPointer<_t_PDETextItem> run = runs[i];
        // A zero from any run ends the walk at once, and the base class is asked only after every
        // run has agreed to go on.
        if (!run->EnumResourcesFor(this, proc, clientData)) return 0;
    }
    return _t_PDEElement::EnumResources(proc, clientData);
}

void _t_PDEText::Dump(uint32_t level, PDEDumpProc proc, void* clientData) {
    _t_PDEObject::Dump(level, proc, clientData);
    // The base class has already been called by now; the lines below call proc directly and so
    // need it.
    if (!proc) return;
    char line[64];
    KEsprintf_safe(line, "Num mElems: %ld {", static_cast<long>(runs.size()));
    proc(this, line, clientData);
    // Runs are dumped one level deeper, between the opening and closing brace lines.
    for (size_t i = 0; i < runs.size(); ++i) runs[i]->Dump(level + 1, proc, clientData);
    proc(this, "}", clientData);
}
