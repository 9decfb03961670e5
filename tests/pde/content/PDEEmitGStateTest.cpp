// The graphics-state writers: colours, line parameters, rendering intent,
// graphics-state dictionaries and matrix changes, checked by the exact
// bytes they write against what the top level already knows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pde/PDEColorSpace.h"
#include "pde/PDEDoc.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEPath.h"
#include "pde/PDEPattern.h"
#include "pde/PDETextItem.h"
#include "support/KEMatrix.h"
#include "tests/pde/content/PDEEmitTestUtil.h"

namespace {

// Checks the emitter by comparing the exact text it adds to the content. A test starts an emitter
// with Begin, whose flags choose the separators, the number precision and what counts as already
// known, then builds a graphics state and passes an emit call to Bytes, which returns only the
// newly written part or the raised code. What the top level remembers carries over from one call
// to the next until Begin is called again, so the order of steps inside a test decides what is
// expected. The remaining helpers build colour spaces and put colours into a state.
class PDEEmitGStateTest : public PDEEmitTest {
protected:
    static PDECountedPointer<_t_PDEColorSpace> Device(const char* family) {
        PDECountedPointer<_t_PDEColorSpace> space;
        PDEColorSpaceAcquireFromName(&space, Atom(family));
        return space;
    }
    PDECountedPointer<_t_PDEColorSpace> FromArray(CosObj array) {
        PDECountedPointer<_t_PDEColorSpace> space;
        PDEColorSpaceAcquireFromCosObj(&space, &array);
        return space;
    }
    CosObj Array(std::initializer_list<CosObj> items) {
        const CosObj array = CosNewArray(a_, false, int32_t(items.size()));
        int32_t i = 0;
        for (const CosObj& item : items) CosArrayPut(array, i++, item);
        return array;
    }
    PDECountedPointer<_t_PDEColorSpace> ICC(int32_t components) {
        const CosObj dict = CosNewDict(a_, false, 1);
        // N is the entry by which an ICCBased stream gives its number of colour components, so a
        // colour in ICC(3) is written with three values.
        Put(dict, "N", Int(components));
        return FromArray(Array({Name(a_, "ICCBased"), Stream(a_, "profile", dict)}));
    }
    // A fill or stroke colour in space with the given components.
    static void SetColor(_t_PDEGraphicStatePriv* state, bool stroke, const PDECountedPointer<_t_PDEColorSpace>& space,
                         std::initializer_list<float> values) {
        // Fill is marked with 0x3 and stroke with 0xC, added to the flags already set. An empty
        // list leaves the components as they were, which suits colours whose content is in deviceN
        // or pattern instead.
        _t_PDEColorSpecPriv& spec = stroke ? state->stroke : state->fill;
        spec.space = space;
        int i = 0;
        for (float v : values) spec.components[i++] = v;
        state->flags |= stroke ? 0xC : 0x3;
    }
    // Runs body and answers what it wrote, or "raised <code>".
    template <class F>
    std::string Bytes(F body) {
        // The length is noted first so that output from earlier calls is cut off. When body
        // raises, text it wrote before that point is not returned, only the code in decimal.
        const size_t before = Written().size();
        const KEErrorCode code = KECatchRaise(body);
        if (code != 0) return "raised " + std::to_string(code);
        return Written().substr(before);
    }
};

TEST_F(PDEEmitGStateTest, LineParametersAreWrittenOnlyWhereTheyDiffer) {
    struct Case {
        const char* what;
        PDEEmitFlags flags;
        uint32_t mode;
        void (*edit)(_t_PDEGraphicStatePriv*);
        const char* expected;
    };
    // With 0x1 the defaults count as known, so only differences are written. With 0 nothing is
    // known, so a marked width gives "1 w" although 1 is the default. 0x400 puts a space where the
    // newline would be, which is why the second case ends in two spaces. 0x800 makes the writer
    // look at marked fields only. 1e20f is held as 100000002004087734272, the nearest float, and
    // is printed in full because PDF numbers have no exponent form.
    const Case cases[] = {
        {"width, newline", 0x1, 2, [](_t_PDEGraphicStatePriv* s) { s->lineWidth = 2, s->flags |= 0x20; }, "2 w \n"},
        {"width, space", 0x401, 2, [](_t_PDEGraphicStatePriv* s) { s->lineWidth = 2, s->flags |= 0x20; }, "2 w  "},
        {"defaults known", 0x1, 3, [](_t_PDEGraphicStatePriv* s) { s->flags |= 0x7FF; }, ""},
        {"defaults unknown but unmarked", 0, 0, [](_t_PDEGraphicStatePriv*) {}, ""},
        {"unknown and marked", 0, 0, [](_t_PDEGraphicStatePriv* s) { s->flags |= 0x20; }, "1 w \n"},
        {"the whole group on one line", 0x1, 0,
         [](_t_PDEGraphicStatePriv* s) {
             // None of these fields is marked in flags: with the defaults known, differing from
             // them is enough to be written.
             s->flatness = 0.5f, s->lineWidth = 2, s->miterLimit = 4, s->lineJoin = 1, s->lineCap = 2;
             // dashLen says how many dash entries count: two here, giving "[3 2 ]", followed by
             // the phase 1.
             s->dashLen = 2, s->dash[0] = 3, s->dash[1] = 2, s->dashPhase = 1;
         },
         "0.5 i 2 w 4 M 1 j 2 J [3 2 ]1 d \n"},
        {"fill only: flatness alone, own line", 0x1, 1,
         [](_t_PDEGraphicStatePriv* s) { s->flatness = 0.5f, s->lineWidth = 9; }, "0.5 i\n"},
        {"explicit fields: unmarked width ignored", 0x801, 2,
         [](_t_PDEGraphicStatePriv* s) { s->lineWidth = 2; }, ""},
        {"explicit fields: marked width", 0x801, 2,
         [](_t_PDEGraphicStatePriv* s) { s->lineWidth = 2, s->flags |= 0x20; }, "2 w \n"},
        {"content precision", 0x1, 2, [](_t_PDEGraphicStatePriv* s) { s->lineWidth = 1.0f / 3; }, "0.333 w \n"},
        {"five decimals", 0x201, 2, [](_t_PDEGraphicStatePriv* s) { s->lineWidth = 1.0f / 3; }, "0.33333 w \n"},
        {"huge width stays finite", 0x1, 2, [](_t_PDEGraphicStatePriv* s) { s->lineWidth = 1e20f; },
         "100000002004087734272 w \n"},
        {"rendering intent 0", 0x1, 0, [](_t_PDEGraphicStatePriv* s) { s->renderIntent = 0; },
         "/RelativeColorimetric ri\n"},
        {"rendering intent named", 0x1, 0, [](_t_PDEGraphicStatePriv* s) { s->renderIntent = Atom("Perceptual"); },
         "/Perceptual ri\n"},
        // A client's name cannot end the operand and inject operators.
        {"rendering intent escaped", 0x1, 0, [](_t_PDEGraphicStatePriv* s) { s->renderIntent = Atom("a/b Q\n(x"); },
         "/a#2Fb#20Q#0A#28x ri\n"},
    };
    for (const Case& test : cases) {
        // A new start for each case, so that what one case made known to the level cannot silence
        // the next.
        ASSERT_EQ(0, Begin(test.flags)) << test.what;
        _t_PDEGraphicStatePriv state;
        test.edit(&state);
        EXPECT_EQ(test.expected, Bytes([&] { emit_->EmitGState(state, test.mode); })) << test.what;
        // The level now knows the state: writing it again adds nothing.
        EXPECT_EQ("", Bytes([&] { emit_->EmitGState(state, test.mode); })) << test.what;
    }
}

TEST_F(PDEEmitGStateTest, NumbersThatCannotBeWrittenAreRefused) {
    // PDF has no way to write either value as a number, so the writer has to raise instead of
    // putting unreadable text into the content.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (float value : bad) {
        ASSERT_EQ(0, Begin(0x1));
        _t_PDEGraphicStatePriv state;
        state.lineWidth = value;
        EXPECT_EQ("raised 1073741827", Bytes([&] { emit_->EmitGState(state, 2); }));
    }
    ASSERT_EQ(0, Begin(0x1));
    _t_PDEGraphicStatePriv state;
    // A dash count of 12 is refused with the same code, even though the line width is now a
    // writable default.
    state.dashLen = 12;
    EXPECT_EQ("raised 1073741827", Bytes([&] { emit_->EmitGState(state, 2); }));
}

TEST_F(PDEEmitGStateTest, ColoursPickTheirOperatorsByFamily) {
    ASSERT_EQ(0, Begin(0x1));
    const auto gray = Device("DeviceGray");
    const auto rgb = Device("DeviceRGB");
    const auto cmyk = Device("DeviceCMYK");
    const auto icc = ICC(3);
    const auto lab = FromArray(Array({Name(a_, "Lab"), CosNewDict(a_, false, 1)}));
    struct Step {
        bool stroke;
        const PDECountedPointer<_t_PDEColorSpace>* space;
        // The values behind each list live as long as the steps array, because brace
        // initialisation of an aggregate extends them as it does for a bound reference. Giving
        // Step a constructor would end that and leave the lists dangling.
        std::initializer_list<float> values;
        const char* expected;
    };
    // The steps share one emitter and depend on their order. The third writes nothing because the
    // second left the same colour in force. The sixth drops "/CS0 cs" because the fifth already
    // chose that space for filling, while the seventh needs "/CS0 CS" because the stroke space is
    // tracked separately. Lab is new and gets CS1. It ends in SC, where the ICC colours use scn
    // and SCN.
    const Step steps[] = {
        {false, &gray, {0.5f}, "0.5 g\n"},
        // Another device family needs no colour space operator.
        {false, &rgb, {1, 0, 0.25f}, "1 0 0.25 rg\n"},
        {false, &rgb, {1, 0, 0.25f}, ""},
        {true, &cmyk, {0, 0, 0, 1}, "0 0 0 1 K\n"},
        {false, &icc, {0.1f, 0.2f, 0.3f}, "/CS0 cs 0.1 0.2 0.3  scn\n"},
        // Same space, another value: no colour space operator.
        {false, &icc, {0.123456789f, 0, 1}, "0.123457 0 1  scn\n"},
        {true, &icc, {1, 1, 1}, "/CS0 CS 1 1 1  SCN\n"},
        {true, &lab, {50, 0, 0}, "/CS1 CS 50 0 0 SC\n"},
        {true, &gray, {1}, "1 G\n"},
    };
    for (const Step& step : steps) {
        _t_PDEGraphicStatePriv state;
        SetColor(&state, step.stroke, *step.space, step.values);
        // EmitColor is called directly with one side at a time, so no line parameter or dictionary
        // can add to the expected text.
        EXPECT_EQ(step.expected, Bytes([&] { emit_->EmitColor(step.stroke, step.stroke ? state.stroke : state.fill,
                                                               state.flags, false); }))
            << step.expected;
    }
    // The colour space went into the Resources being built.
    const CosObj spaces = Get(emit_->resources, "ColorSpace");
    // The names follow the order of first use: the ICC space came before Lab, and using it again
    // for stroking took no new name.
    EXPECT_EQ(Atom("ICCBased"), CosNameValue(CosArrayGet(Get(spaces, "CS0"), 0)));
    EXPECT_EQ(Atom("Lab"), CosNameValue(CosArrayGet(Get(spaces, "CS1"), 0)));
}

TEST_F(PDEEmitGStateTest, DeviceNAndPatternColours) {
    ASSERT_EQ(0, Begin(0x1));
    const CosObj names = Array({Name(a_, "Spot"), Name(a_, "Other")});
    const auto deviceN =
        FromArray(Array({Name(a_, "DeviceN"), names, Name(a_, "DeviceCMYK"), CosNewDict(a_, false, 1)}));
    _t_PDEGraphicStatePriv state;
    SetColor(&state, false, deviceN, {});
    // One value for each of the two names in the space. They are written from deviceN, not from
    // components, and 0.1234567 is rounded to five decimals, 0.12346.
    const float values[] = {0.1234567f, 1};
    state.fill.deviceN = PDEMakeCounted<_t_PDEDeviceNColors>(values, 2);
    EXPECT_EQ("/CS0 cs 0.12346 1  scn\n", Bytes([&] { emit_->EmitGState(state, 1); }));

    // A coloured pattern in the plain Pattern space.
    const CosObj tilingDict = CosNewDict(a_, false, 2);
    Put(tilingDict, "PatternType", Int(1));
    Put(tilingDict, "PaintType", Int(1));
    // The typed owner is a temporary that lasts to the end of this statement, so the base-typed
    // pointer is made while the pattern is still held.
    PDECountedPointer<_t_PDEObject> coloured(PDEMakeCounted<_t_PDEPattern>(Stream(a_, "0 0 1 1 re f", tilingDict)).get());
    _t_PDEGraphicStatePriv patterned;
    // The plain space is selected by its own name and takes no CS name, so the next space that
    // needs one gets CS1.
    SetColor(&patterned, false, Device("Pattern"), {});
    patterned.fill.pattern = coloured;
    EXPECT_EQ("/Pattern cs /P0 scn\n", Bytes([&] { emit_->EmitGState(patterned, 1); }));

    // An uncoloured one carries the components of its underlying space.
    const CosObj uncolouredDict = CosNewDict(a_, false, 2);
    Put(uncolouredDict, "PatternType", Int(1));
    Put(uncolouredDict, "PaintType", Int(2));
    PDECountedPointer<_t_PDEObject> uncoloured(
        PDEMakeCounted<_t_PDEPattern>(Stream(a_, "0 0 1 1 re f", uncolouredDict)).get());
    _t_PDEGraphicStatePriv underlying;
    // The array form has to be named through the resources: CS1, since the DeviceN space took CS0.
    // The pattern likewise becomes P1 after P0. The three numbers are the DeviceRGB values and
    // stand before the pattern name.
    SetColor(&underlying, true, FromArray(Array({Name(a_, "Pattern"), Name(a_, "DeviceRGB")})), {1, 0.5f, 0});
    underlying.stroke.pattern = uncoloured;
    EXPECT_EQ("/CS1 CS 1 0.5 0 /P1 SCN\n", Bytes([&] { emit_->EmitGState(underlying, 2); }));

    // A pattern colour naming no pattern has nothing to paint with.
    _t_PDEGraphicStatePriv missing;
    SetColor(&missing, false, Device("Pattern"), {});
    // Starts over, so that nothing known from the steps above can affect the outcome.
    ASSERT_EQ(0, Begin(0x1));
    EXPECT_EQ("raised 1073741827", Bytes([&] { emit_->EmitGState(missing, 1); }));
}

TEST_F(PDEEmitGStateTest, ForcedAndFormColours) {
    // Nothing known: the first colour is written even when it equals the
    // level's default.
    ASSERT_EQ(0, Begin(0));
    _t_PDEGraphicStatePriv black;
    SetColor(&black, false, Device("DeviceGray"), {0});
    EXPECT_EQ("0 g\n", Bytes([&] { emit_->EmitGState(black, 1); }));
    // Writing the colour also marks it as known at this level, which keeps the next call silent.
    EXPECT_EQ(0x3u, emit_->top->gstate.flags & 0x3);
    EXPECT_EQ("", Bytes([&] { emit_->EmitGState(black, 1); }));

    // A form's colour value without its space: "sc" in the space the form
    // inherits, as many values as the element's own space has, at the
    // content's precision.
    ASSERT_EQ(0, Begin(0x803));
    _t_PDEGraphicStatePriv valueOnly;
    valueOnly.fill.space = Device("DeviceRGB");
    valueOnly.fill.components[0] = 0.25f;
    // Comes out as 0.123, with three decimals, while the ICC colour in the family test keeps six
    // and the DeviceN one five.
    valueOnly.fill.components[1] = 0.1234567f;
    valueOnly.fill.components[2] = 1;
    // Only the value bit; without 0x1 the space is not marked, so no colour space operator is
    // expected.
    valueOnly.flags = 0x2;
    EXPECT_EQ("0.25 0.123 1 sc\n", Bytes([&] { emit_->EmitGState(valueOnly, 1); }));
    // In explicit-fields mode an unmarked colour is not considered at all.
    ASSERT_EQ(0, Begin(0x800));
    _t_PDEGraphicStatePriv unmarked;
    unmarked.fill.space = Device("DeviceRGB");
    EXPECT_EQ("", Bytes([&] { emit_->EmitGState(unmarked, 3); }));
}

TEST_F(PDEEmitGStateTest, GraphicsStateDictionaries) {
    ASSERT_EQ(0, Begin(0x1));
    const CosObj half = CosNewDict(a_, true, 1);
    Put(half, "CA", Real(a_, 0.5f));
    _t_PDEGraphicStatePriv state;
    ASSERT_EQ(0, KECatchRaise([&] { PDEExtGStateAcquireFromCosObj(&state.extGState, &half, nullptr); }));
    state.flags |= 0x800;
    EXPECT_EQ("/GS0 gs\n", Bytes([&] { emit_->EmitGState(state, 0); }));
    EXPECT_EQ("", Bytes([&] { emit_->EmitGState(state, 0); }));
    EXPECT_TRUE(CosObjEqual(half, Get(Get(emit_->resources, "ExtGState"), "GS0")));

    // Back to no dictionary: one that resets what the last one set.
    _t_PDEGraphicStatePriv none;
    // The gs operator changes only the entries its dictionary holds. The stroke opacity CA is
    // still 0.5 from the last one, so going back takes a new dictionary that states the default,
    // 1.
    EXPECT_EQ("/GS1 gs\n", Bytes([&] { emit_->EmitGState(none, 0); }));
    const CosObj reset = Get(Get(emit_->resources, "ExtGState"), "GS1");
    EXPECT_EQ(1.0, CosFloatValue(Get(reset, "CA")));

    // A soft mask set under another matrix: cm to that matrix, gs, and the
    // inverse cm back.
    const CosObj masked = CosNewDict(a_, true, 1);
    const CosObj mask = CosNewDict(a_, false, 1);
    Put(mask, "S", Name(a_, "Luminosity"));
    Put(masked, "SMask", mask);
    const KEDoubleMatrix where = {2, 0, 0, 2, 10, 0};
    _t_PDEGraphicStatePriv soft;
    ASSERT_EQ(0, KECatchRaise([&] { PDEExtGStateAcquireFromCosObj(&soft.extGState, &masked, &where); }));
    // Without a stored matrix there would be no cm pair to look for below.
    ASSERT_TRUE(soft.extGState->hasMatrix);
    // The inverse of scale 2 with offset 10 is scale 0.5 with offset -10 * 0.5 = -5. Applying it
    // after gs restores the earlier matrix, so whatever is drawn next is not scaled by the one
    // meant for the mask.
    EXPECT_EQ("2 0 0 2 10 0 cm\n/GS2 gs\n0.5 0 0 0.5 -5 0 cm\n", Bytes([&] { emit_->EmitGState(soft, 0); }));
    EXPECT_EQ("", Bytes([&] { emit_->EmitGState(soft, 0); }));
}

TEST_F(PDEEmitGStateTest, TextKnockoutStartsANewTextObject) {
    const CosObj knockout = CosNewDict(a_, true, 1);
    Put(knockout, "TK", CosNewBoolean(a_, false, true));
    _t_PDEGraphicStatePriv state;
    ASSERT_EQ(0, KECatchRaise([&] { PDEExtGStateAcquireFromCosObj(&state.extGState, &knockout, nullptr); }));
    // Inside a text object the dictionary gets one of its own.
    ASSERT_EQ(0, Begin(0x401));
    // Runs outside Bytes, so its own BT is not part of the expected text.
    ASSERT_EQ(0, KECatchRaise([&] { emit_->BeginText(); }));
    // PDF does not allow text knockout to be set between BT and ET, so the open text object is
    // ended, the dictionary set and a new text object begun. The flag 0x400 keeps all of it on one
    // line.
    EXPECT_EQ("ET /GS0 gs BT ", Bytes([&] { emit_->EmitExtGState(state); }));
    // The new BT leaves the emitter inside a text object, as it was before the call.
    EXPECT_EQ(1, emit_->inText);
    // Not possible inside a container of a text group: the caller writes
    // the container by itself instead.
    ASSERT_EQ(0, Begin(0x401));
    ASSERT_EQ(0, KECatchRaise([&] { emit_->BeginText(); }));
    // Set by hand, so the test needs no real text group around it.
    emit_->inGroupContainer = 1;
    EXPECT_EQ("raised 1074790401", Bytes([&] { emit_->EmitExtGState(state); }));
}

TEST_F(PDEEmitGStateTest, MatrixChangesAndTheMatrixLevel) {
    ASSERT_EQ(0, Begin(0));
    const KEDoubleMatrix identity = {1, 0, 0, 1, 0, 0};
    const KEDoubleMatrix moved = {1, 0, 0, 1, 5, 5};
    const KEDoubleMatrix other = {1, 0, 0, 1, 7, 7};
    struct Step {
        const KEDoubleMatrix* matrix;
        bool qAllowed;
        const char* expected;
        size_t levels;
    };
    // levels is the stack depth after the step. Going from moved to other closes the open level
    // and starts a new one, so the offset is again counted from the identity: 7, not 2. Without a
    // level the change is relative: 7 - 5 = 2, and in the last step 5 - 7 = -2, where qAllowed is
    // true but the matrix below is no longer the identity.
    const Step steps[] = {
        {&identity, true, "", 1},
        {&moved, true, "q\n1 0 0 1 5 5 cm\n", 2},
        {&moved, true, "", 2},
        {&other, true, "Q\nq\n1 0 0 1 7 7 cm\n", 2},
        {&identity, true, "Q\n", 1},
        // Without a level: plain cm relative to the matrix in force.
        {&moved, false, "1 0 0 1 5 5 cm\n", 1},
        {&other, false, "1 0 0 1 2 2 cm\n", 1},
        // A change is in force below: written without opening a level.
        {&moved, true, "1 0 0 1 -2 -2 cm\n", 1},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.expected, Bytes([&] { emit_->EmitMatrixTo(*step.matrix, step.qAllowed); }))
            << step.expected;
        EXPECT_EQ(step.levels, emit_->stack.size()) << step.expected;
        // Whichever way the change was written, ctm must end up as the requested matrix, because
        // the next change is worked out from it.
        EXPECT_TRUE(KEDoubleMatrixEqual(step.matrix, &emit_->top->ctm));
    }

    // Plain-matrix mode closes an open matrix level first.
    ASSERT_EQ(0, Begin(0x400));
    EXPECT_EQ("q 1 0 0 1 5 5 cm ", Bytes([&] { emit_->EmitMatrixTo(moved, true); }));
    EXPECT_EQ("Q ", Bytes([&] { emit_->SetPlainMatrixMode(true); }));
    // No q is written in this mode although qAllowed is true. The offset is 7 and not 2 because
    // the Q before it brought back the identity.
    EXPECT_EQ("1 0 0 1 7 7 cm ", Bytes([&] { emit_->EmitMatrixTo(other, true); }));
    EXPECT_EQ(1u, emit_->stack.size());
}

TEST_F(PDEEmitGStateTest, MatrixChangeArithmetic) {
    struct Case {
        KEDoubleMatrix from, to;
        const char* expected;
    };
    // The operands are the target matrix multiplied by the inverse of the current one. From scale
    // 3 to scale 1 that is 1/3, written with seven decimals, and a quarter turn is undone by the
    // opposite turn. An offset of 1e12 is written out in full. The matrix 1 1 1 1 has determinant
    // 1 * 1 - 1 * 1 = 0 and so no inverse, which raises, as does a target that is not a number.
    const Case cases[] = {
        {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 10, 20}, "1 0 0 1 10 20 cm\n"},
        {{3, 0, 0, 3, 0, 0}, {1, 0, 0, 1, 0, 0}, "0.3333333 0 0 0.3333333 0 0 cm\n"},
        {{0, 1, -1, 0, 0, 0}, {1, 0, 0, 1, 0, 0}, "0 -1 1 0 0 0 cm\n"},
        {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 1e12, 0}, "1 0 0 1 1000000000000 0 cm\n"},
        // No cm leaves a matrix that maps everything onto a line.
        {{1, 1, 1, 1, 0, 0}, {1, 0, 0, 1, 0, 0}, "raised 1073741827"},
        {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, std::nan(""), 0}, "raised 1073741827"},
    };
    for (const Case& test : cases) {
        ASSERT_EQ(0, Begin(0));
        EXPECT_EQ(test.expected, Bytes([&] { emit_->EmitMatrixChange(test.from, test.to); })) << test.expected;
    }
}

TEST_F(PDEEmitGStateTest, ResetIsNeededForFieldsTheElementLeavesOpen) {
    ASSERT_EQ(0, Begin(0));
    PDECountedPointer<_t_PDEPath> path = PDEMakeCounted<_t_PDEPath>(nullptr, 0);
    _t_PDEGraphicStatePriv state;
    state.flags = 0x20;
    path->SetGState(&state);
    // The level's flags are set directly, so only the comparison is tested. A reset is needed when
    // the level has a bit that the element lacks: 0x20 against 0x20 leaves nothing, while 0x21
    // against 0x20 leaves 0x1.
    emit_->top->gstate.flags = 0x20;
    EXPECT_FALSE(emit_->GStateNeedsReset(path.get()));
    emit_->top->gstate.flags = 0x21;
    EXPECT_TRUE(emit_->GStateNeedsReset(path.get()));

    PDECountedPointer<_t_PDETextItem> run = PDEMakeCounted<_t_PDETextItem>();
    PDETextStateRec text = PDETextStateDefault;
    // The same rule for text fields: a level with 0x8 matches this run, while 0x9 has 0x1 left
    // over.
    text.flags = 0x8;
    run->InstallTextState(text);
    run->hasTextState = true;
    emit_->top->gstate.flags = 0;
    emit_->top->textState.flags = 0x8;
    EXPECT_FALSE(emit_->RunNeedsReset(run.get()));
    emit_->top->textState.flags = 0x9;
    EXPECT_TRUE(emit_->RunNeedsReset(run.get()));
    // Cleared so that only the graphics-state bit set next can cause the reset. The run was given
    // no graphics state of its own, so that one bit is enough.
    emit_->top->textState.flags = 0;
    emit_->top->gstate.flags = 0x1;
    EXPECT_TRUE(emit_->RunNeedsReset(run.get()));
}

}  // namespace
