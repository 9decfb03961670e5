// Text runs and elements beyond what the tables show: the dump lines of a
// run (escapes and the line limit) and of an element, runs added with
// offsets (the offsets flag, the placement and full matrices), the matrix a
// folded text state leaves, and the resources a text reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cos/CosHandle.h"
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDEText.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using PDETextTest = LibraryTest;

// Builds text runs and text elements in memory and checks their dump lines, matrices, storage and
// reported resources. MakeRun gives a single run that is looked at alone or inserted into an
// element, while other tests let AddRun make runs from bytes, state, matrix and offsets. Dump and
// EnumResources pass results to a callback with an untyped pointer, so KeepLine and Report cast it
// back to the collector the test handed in. Every test builds its own objects and shares only this
// constant.
const KEDoubleMatrix kIdentity = {1, 0, 0, 1, 0, 0};

// data must point to a vector of strings. Each line is copied into it, so the checks do not depend
// on the dump's own buffer.
int32_t KeepLine(PDEObject, const char* line, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(line);
    return 1;
}

// A null state goes with size 0, so pointer and size agree. The length comes from the string, not
// from a terminator, so zero bytes reach the run.
PDECountedPointer<_t_PDETextItem> MakeRun(const std::string& bytes, const PDETextStateRec* state = nullptr) {
    PDECountedPointer<_t_PDETextItem> run = PDEMakeCounted<_t_PDETextItem>();
    run->Construct(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), nullptr,
                   PDECountedPointer<PDEGraphicStateRC>(), state, state ? sizeof *state : 0, kIdentity, nullptr,
                   nullptr, nullptr);
    return run;
}

void ExpectMatrix(const KEDoubleMatrix& m, double a, double b, double c, double d, double h, double v) {
    EXPECT_DOUBLE_EQ(a, m.a);
    EXPECT_DOUBLE_EQ(b, m.b);
    EXPECT_DOUBLE_EQ(c, m.c);
    EXPECT_DOUBLE_EQ(d, m.d);
    EXPECT_DOUBLE_EQ(h, m.h);
    EXPECT_DOUBLE_EQ(v, m.v);
}

TEST_F(PDETextTest, RunDumpEscapesAndLineLimit) {
    struct Case {
        std::string bytes;
        std::string want;
    };
    const std::string a251(251, 'A');
    // The line holds at most 252 characters: 300 letters are cut to 252, and 84 escapes of three
    // characters fill it exactly. After 251 letters one place is left, too little for an escape,
    // so it is dropped whole rather than cut.
    const std::vector<Case> cases = {
        {"A~", "A\\7e"},
        {" }", " }"},
        {std::string("\n\xff\x00", 3), "\\0a\\ff\\00"},
        {std::string(300, 'A'), std::string(252, 'A')},
        {std::string(100, '~'), [] {
             std::string s;
             for (int i = 0; i < 84; ++i) s += "\\7e";
             return s;
         }()},
        {a251 + "~", a251},
    };
    for (const Case& c : cases) {
        PDECountedPointer<_t_PDETextItem> run = MakeRun(c.bytes);
        std::vector<std::string> lines;
        run->Dump(0, KeepLine, &lines);
        // Stops the test here if lines are missing, since the next checks index the vector.
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ("matrix: 1.000000 0.000000 0.000000 1.000000 0.000000 0.000000\t", lines[1]);
        EXPECT_EQ(c.want, lines[2]);
    }
}

TEST_F(PDETextTest, ElementDumpHoldsItsRuns) {
    PDECountedPointer<_t_PDEText> text = PDEMakeCounted<_t_PDEText>();
    // The handle from MakeRun goes away at the end of the statement, so the element must hold its
    // own reference for the dump below to find the run.
    text->InsertRun(0, MakeRun("ab").get());
    text->InsertRun(1, MakeRun("cd").get());
    std::vector<std::string> lines;
    text->Dump(0, KeepLine, &lines);
    // One heading, the count line, three lines for each of the two runs and the closing brace make
    // 9. The bytes are the last line of a run, hence indexes 4 and 7.
    ASSERT_EQ(9u, lines.size());
    EXPECT_EQ("Num mElems: 2 {", lines[1]);
    EXPECT_EQ("ab", lines[4]);
    EXPECT_EQ("cd", lines[7]);
    EXPECT_EQ("}", lines[8]);
}

TEST_F(PDETextTest, AddRunOffsetsAndMatrices) {
    PDETextStateRec state = PDETextStateDefault;
    state.fontSize = 10;
    state.hScale = 50;
    state.textRise = 2;
    const KEDoubleMatrix moved = {1, 0, 0, 1, 100, 0};
    const KEDoublePoint first = {1, 0}, second = {2, 0}, third = {3, 1}, zero = {0, 0};
    struct Case {
        const KEDoublePoint *first, *second, *third;
        uint16_t flag;
        double shiftH, shiftV;
    };
    // The flag is 1 only in the row where all three offsets are present and nonzero. The shift is
    // the sum of the given offsets whatever the flag says: 1 + 2 + 3 = 6 in the first row, 0 + 2 +
    // 3 = 5 in the second.
    const Case cases[] = {
        {&first, &second, &third, 1, 6, 1},
        {&zero, &second, &third, 0, 5, 1},
        {&first, &zero, &third, 0, 4, 1},
        {&first, &second, nullptr, 0, 3, 0},
        {nullptr, nullptr, nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        PDECountedPointer<_t_PDEText> text = PDEMakeCounted<_t_PDEText>();
        text->AddRun(PDE_TEXT_RUN, 0, reinterpret_cast<const uint8_t*>("abc"), 3, nullptr,
                     PDECountedPointer<PDEGraphicStateRC>(), &state, sizeof state, &moved, c.first, c.second,
                     c.third);
        _t_PDETextItem* run = text->RunAt(0);
        EXPECT_EQ(c.flag, run->offsetsFlag);
        // Character 2: the offsets, then two advances of 10 x 50% each.
        KEDoubleMatrix m;
        PDETextItemGetPlacementMatrix(run, 2, &m);
        ExpectMatrix(m, 1, 0, 0, 1, 100 + c.shiftH + 10, c.shiftV);
        run->GetFullMatrix(2, &m);
        // The full matrix adds size, scale and rise to the placement: a is 10 x 50% = 5, d is 10,
        // and v grows by the rise of 2. The first row gives h = 100 + 6 + 10 = 116 and v = 1 + 2 =
        // 3.
        ExpectMatrix(m, 5, 0, 0, 10, 100 + c.shiftH + 10, c.shiftV + 2);
        // Setting the matrix or the state clears the flag and the offsets.
        run->SetTextState(&state, sizeof state);
        EXPECT_EQ(0, run->offsetsFlag);
        run->SetTextMatrix(kIdentity);
        // No advance precedes character 0, so the result is the new matrix itself, and a leftover
        // offset would show in h or v.
        run->GetPlacementMatrix(0, &m);
        ExpectMatrix(m, 1, 0, 0, 1, 0, 0);
    }
    // The matrix query checks its run and index.
    PDECountedPointer<_t_PDEText> text = PDEMakeCounted<_t_PDEText>();
    KEDoubleMatrix m;
    // The cast passes a text element where a run is expected; the query has to raise instead of
    // reading it as a run.
    EXPECT_EQ(0x40100002, KECatchRaise([&] { PDETextItemGetPlacementMatrix(reinterpret_cast<PDETextItem>(text.get()), 0, &m); }));
    PDECountedPointer<_t_PDETextItem> run = MakeRun("ab");
    // A run of two bytes has characters 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDETextItemGetPlacementMatrix(run.get(), 2, &m); }));
}

TEST_F(PDETextTest, FoldedStateLeavesTheScaledMatrix) {
    PDETextStateRec state = PDETextStateDefault;
    state.fontSize = 12;
    state.charSpacing = 6;
    state.textRise = 1;
    PDECountedPointer<_t_PDEText> text = PDEMakeCounted<_t_PDEText>();
    const KEDoublePoint first = {1, 0}, second = {2, 0}, third = {3, 0};
    const KEDoubleMatrix moved = {1, 0, 0, 1, 100, 50};
    text->AddRun(PDE_TEXT_RUN, 0, reinterpret_cast<const uint8_t*>("ab"), 2, nullptr,
                 PDECountedPointer<PDEGraphicStateRC>(), &state, sizeof state, &moved, &first, &second, &third);
    PDETextStateRec unit = PDETextStateDefault;
    // Replacing the state must not lose what the old one did to the glyphs. Size 12 becomes the
    // scale, h is 100 + 1 + 2 + 3 = 106, and v is 50 plus the rise of 1.
    text->SetRunTextState(0, &unit, sizeof unit);
    _t_PDETextItem* run = text->RunAt(0);
    // The offsets went into the matrix, the size and the rise with them.
    ExpectMatrix(run->matrix, 12, 0, 0, 12, 106, 51);
    EXPECT_EQ(0, run->offsetsFlag);
    EXPECT_EQ(1.0f, run->textState.fontSize);
}

// With stopAfter left at 0 the enumeration runs to its end, because Report compares only after
// adding an entry, when the size is at least 1.
struct Reported {
    std::vector<_t_PDEObject*> seen;
    size_t stopAfter = 0;
};

int32_t Report(_t_PDEObject* resource, _t_PDEElement*, void* data) {
    auto* r = static_cast<Reported*>(data);
    r->seen.push_back(resource);
    return r->seen.size() == r->stopAfter ? 0 : 1;
}

TEST_F(PDETextTest, ResourcesAreTheRunsFonts) {
    PDECountedPointer<_t_PDEFont> font = PDEMakeCounted<_t_PDEFont>(CosNullObj());
    PDECountedPointer<_t_PDEText> text = PDEMakeCounted<_t_PDEText>();
    for (int i = 0; i < 3; ++i) {
        text->InsertRun(i, MakeRun("x").get());
        // Run 1 stays without a font and must add nothing to the report. Runs 0 and 2 share one
        // font, which is reported once per run, not once per text.
        if (i != 1) text->RunAt(i)->SetFont(font.get());
    }
    Reported all;
    EXPECT_EQ(1, text->EnumResources(Report, &all));
    EXPECT_EQ((std::vector<_t_PDEObject*>{font.get(), font.get()}), all.seen);
    Reported first;
    first.stopAfter = 1;
    // The 0 from the callback ends the enumeration and comes back as its result, so the second
    // font is not visited.
    EXPECT_EQ(0, text->EnumResources(Report, &first));
    EXPECT_EQ(1u, first.seen.size());
}

// The content reader appends one run per shown string: a long text element
// must not move its whole list on every append (the list grows by
// doubling), and the runs stay in the order they were added.
TEST_F(PDETextTest, AppendedRunsMoveTheListRarely) {
    PDECountedPointer<_t_PDEText> text = PDEMakeCounted<_t_PDEText>();
    const int32_t count = 4096;
    int moves = 0;
    const void* where = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        // The byte lives for one pass only, so the checks after the loop need the run to have kept
        // its own copy. Its value wraps at 256.
        const uint8_t byte = uint8_t(i);
        text->AddRun(PDE_TEXT_RUN, i, &byte, 1, nullptr, PDECountedPointer<PDEGraphicStateRC>(), nullptr, 0,
                     &kIdentity, nullptr, nullptr, nullptr);
        if (text->runs.data() != where) ++moves;
        where = text->runs.data();
    }
    ASSERT_EQ(size_t(count), text->runs.size());
    // Doubling from 1 to 4096 takes 13 allocations, the first of which counts because the address
    // starts as null. The limit of 16 leaves a little room, while moving on each append would come
    // to thousands.
    EXPECT_LE(moves, 16);
    for (int32_t i = 0; i < count; i += 97) {
        ASSERT_EQ(1, text->runs[size_t(i)]->length);
        EXPECT_EQ(uint8_t(i), text->runs[size_t(i)]->bytes[0]);
    }
}

}  // namespace
