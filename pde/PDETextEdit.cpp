// Editing text elements: inserting, removing and splitting runs, and
// folding a run's text state into its matrix. Everything that can fail is
// done before the list changes, so a refused step leaves it as it was.
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDEText.h"
#include "support/KEExceptions.h"

namespace {

// Null gives false, so a point that was never passed stays null. AddRun uses this to turn an
// all-zero first or second offset into null, and Construct then leaves offsetsFlag at 0.
bool IsZero(const KEDoublePoint* p) noexcept { return p && p->h == 0 && p->v == 0; }

// Room for extra more runs. The list grows by doubling: the content reader
// appends one run per shown string, and an exact reserve each time would
// move every run already there on every append.
void ReserveRuns(KE_vector<PDECountedPointer<_t_PDETextItem>>& runs, size_t extra) {
    const size_t need = runs.size() + extra;
    if (need <= runs.capacity()) return;
    // With 8 runs in a capacity of 8 and one more wanted, need is 9 and 16 is asked for. From an
    // empty list doubling gives 0, so need itself decides.
    runs.reserve(need > runs.capacity() * 2 ? need : runs.capacity() * 2);
}

}  // namespace

// The position is clamped, not checked: a negative one inserts at the front, one past the end
// appends.
void _t_PDEText::InsertRun(int32_t position, _t_PDETextItem* run) {
    const size_t at = position < 0 ? 0 : (static_cast<size_t>(position) > runs.size() ? runs.size()
                                                                                      : static_cast<size_t>(position));
    runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(at), PDECountedPointer<_t_PDETextItem>(run));
}

void _t_PDEText::RemoveRuns(int32_t runIndex, int32_t count) {
    // An index equal to the size passes and removes nothing. The negative test has to come first,
    // as the cast would turn a negative index into a huge one.
    if (runIndex < 0 || static_cast<size_t>(runIndex) > runs.size() || count < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const size_t left = runs.size() - static_cast<size_t>(runIndex);
    // The count is clipped to what is left: with 5 runs, index 3 and count 10, two runs go.
    const size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
    auto first = runs.begin() + runIndex;
    runs.erase(first, first + static_cast<std::ptrdiff_t>(n));
}

// The run flag wins when both flags are set. For characters, both ends of the range are located
// before either run is touched.
void _t_PDEText::Remove(uint32_t flags, int32_t index, int32_t count) {
    if (flags & PDE_TEXT_RUN) {
        RemoveRuns(index, count);
        return;
    }
    if (!(flags & PDE_TEXT_CHAR) || count < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (count == 0) return;
    // Summed in 64 bits, since index + count - 1 can pass the 32-bit range: index 2147483647 with
    // count 2 gives 2147483648 and is refused.
    const int64_t last = static_cast<int64_t>(index) + count - 1;
    if (last > INT32_MAX) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    int32_t f = 0, a = 0, l = 0, b = 0;
    _t_PDETextItem* firstRun = Locate(PDE_TEXT_CHAR, index, &f, &a);
    _t_PDETextItem* lastRun = Locate(PDE_TEXT_CHAR, static_cast<int32_t>(last), &l, &b);
    if (f == l) {
        // A range covering the whole run drops the run from the list instead of leaving an empty
        // one behind.
        if (a == 0 && b == firstRun->CharCount() - 1)
            runs.erase(runs.begin() + f);
        else
            firstRun->RemoveText(a, count);
        return;
    }
    // The range spans runs: cut the end of the first, the start of the last, and erase those
    // between. With runs of 4, 3 and 5 characters, index 2 and count 7, the last character is 8,
    // so a is 2 and b is 1: two characters go from each end run and the middle run goes whole.
    firstRun->RemoveText(a, firstRun->CharCount() - a);
    lastRun->RemoveText(0, b + 1);
    // Erasing from the back keeps the indices still to be visited valid.
    for (int32_t i = l - 1; i > f; --i) runs.erase(runs.begin() + i);
}

void _t_PDEText::SplitRunAt(int32_t charIndex) {
    int32_t r = 0, k = 0;
    _t_PDETextItem* run = Locate(PDE_TEXT_CHAR, charIndex, &r, &k);
    // The character already starts a run, so there is nothing to split.
    if (k == 0) return;
    PDECountedPointer<_t_PDETextItem> tail = PDEMakeCounted<_t_PDETextItem>();
    tail->CopyConstruct(*run, 0);
    // The tail gets its own copy of the bytes from k on. This must happen while the run still has
    // its full length.
    tail->SetText(run->bytes + k, run->length - k);
    // Reserved before the run is shortened, so the insertion at the end needs no new room in the
    // list.
    ReserveRuns(runs, 1);
    // The tail has to start where character k stood, so the width of the first k characters is
    // added to its second offset. At size 12 and scaling 100 with k = 3, that is 36.
    const KEDoublePoint advance = run->GetAdvance(k);
    tail->offsets[1].h += advance.h;
    tail->offsets[1].v += advance.v;
    tail->Changed(false);
    // The source is the run's own buffer and k is below its length, so SetText only shortens the
    // length and allocates nothing.
    run->SetText(run->bytes, k);
    InsertRun(r + 1, tail.get());
}

void _t_PDEText::AddRun(uint32_t flags, int32_t index, const uint8_t* bytes, int32_t length, _t_PDEFont* font,
                        const PDECountedPointer<PDEGraphicStateRC>& state, const PDETextStateRec* tstate,
                        uint32_t tstateSize, const KEDoubleMatrix* m, const KEDoublePoint* first,
                        const KEDoublePoint* second, const KEDoublePoint* third) {
    if (!(flags & (PDE_TEXT_RUN | PDE_TEXT_CHAR)) || !m) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (IsZero(first)) first = nullptr;
    if (IsZero(second)) second = nullptr;
    PDECountedPointer<_t_PDETextItem> run = PDEMakeCounted<_t_PDETextItem>();
    // The new run is built completely first, so a bad text state or a failed allocation raises
    // while the list is still untouched.
    run->Construct(bytes, length, font, state, tstate, tstateSize, *m, first, second, third);
    // Room for a split and the insertion before anything changes.
    ReserveRuns(runs, 2);
    if (flags & PDE_TEXT_RUN) {
        InsertRun(index, run.get());
        return;
    }
    const int32_t chars = NumChars();
    // At or before the first character the run goes to the front; this also serves an element
    // without characters.
    if (index <= 0) {
        InsertRun(0, run.get());
    } else if (index >= chars) {
        InsertRun(static_cast<int32_t>(runs.size()), run.get());
    } else {
        // After the split a run starts exactly at index, and the second Locate finds it. With one
        // run of 5 characters and index 2, the split gives 2 and 3, r is 1, and the new run lands
        // between them. On an existing boundary the split does nothing and the result is the same.
        SplitRunAt(index);
        int32_t r = 0, k = 0;
        Locate(PDE_TEXT_CHAR, index, &r, &k);
        InsertRun(r, run.get());
    }
}

// The matrix passed in is taken to hold the font size already, so the text state is brought back
// to size 1, scaling 100 and rise 0. Otherwise the size would count twice.
void _t_PDEText::SetRunScaledMatrix(int32_t runIndex, const KEDoubleMatrix* m) {
    if (!m) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    _t_PDETextItem* run = RunAt(runIndex);
    run->SetTextMatrix(*m);
    if (!run->hasTextState) return;
    const PDETextStateRec& old = run->textState;
    PDETextStateRec unit = PDETextStateDefault;
    unit.flags = old.flags & 0xF;
    // Spacing is kept relative to the size: spacing 3 at size 12 becomes 0.25 at size 1.
    unit.charSpacing = old.charSpacing / old.fontSize;
    unit.wordSpacing = old.wordSpacing / old.fontSize;
    unit.renderMode = old.renderMode;
    run->InstallTextState(unit);
}

// The old size, scaling and rise are folded into the matrix and the new record goes on top. With
// old size 12 and a new record of size 2, the run is then drawn at 24. Null removes the text state
// and folds nothing.
void _t_PDEText::SetRunTextState(int32_t runIndex, const PDETextStateRec* state, uint32_t size) {
    _t_PDETextItem* run = RunAt(runIndex);
    if (!state) {
        run->SetTextState(nullptr, 0);
        return;
    }
    PDETextStateRec record;
    // The record is read and fixed up before the run is touched, so a raise here leaves it as it
    // was.
    PDETextStateFromClient(&record, state, size);
    record.flags &= 0x7;
    PDETextStateFixUp(&record);
    KEDoubleMatrix full;
    // Read before SetRunScaledMatrix, which zeroes the offsets and resets the text state that this
    // matrix is made from.
    run->GetFullMatrix(0, &full);
    SetRunScaledMatrix(runIndex, &full);
    run->InstallTextState(record);
}
