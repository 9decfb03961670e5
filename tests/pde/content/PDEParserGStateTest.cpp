// The reader's graphics-state and colour operators, seen in the state they
// leave: content made in memory is read by a reader state kept for
// inspection, and malformed operators end the read with their codes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "pde/PDEColorSpace.h"
#include "pde/PDEExtGState.h"
#include "pde/content/PDEOperators.h"
#include "pde/content/PDEParseState.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

constexpr KEErrorCode kBadDash = 0x20070012;
constexpr KEErrorCode kUnbalancedRestore = 0x2007000B;
constexpr KEErrorCode kTooMany = 0x20070022;
constexpr KEErrorCode kTooFew = 0x20070021;
constexpr KEErrorCode kNoEntry = 0x2001000E;
constexpr KEErrorCode kNoEntryOverState = 0x40010017;
constexpr KEErrorCode kTooDeep = 0x40000004;

class PDEParserGStateTest : public PDECosTest {
protected:
    void SetUp() override {
        PDECosTest::SetUp();
        ASSERT_EQ(0, KECatchRaise([&] { BuildResources(); }));
    }

    CosObj Dict() { return CosNewDict(a_, 0, 4); }
    CosObj Array(std::initializer_list<CosObj> items) {
        const CosObj array = CosNewArray(a_, 0, int32_t(items.size()));
        int32_t i = 0;
        for (CosObj item : items) CosArrayPut(array, i++, item);
        return array;
    }
    CosObj N(const char* name) { return Name(a_, name); }

    // ExtGStates GS1 (CA 0.5), GS2 (ca 0.25, no CA), GSM (a soft mask), Bad (5);
    // colour spaces: a Separation, a three-colourant DeviceN, Pattern spaces
    // over DeviceRGB and over a two-colourant DeviceN; one pattern P0.
    void BuildResources() {
        resources_ = Dict();
        const CosObj ext = Dict();
        const CosObj gs1 = Dict();
        Put(gs1, "CA", Real(a_, 0.5f));
        Put(ext, "GS1", gs1);
        const CosObj gs2 = Dict();
        Put(gs2, "ca", Real(a_, 0.25f));
        Put(ext, "GS2", gs2);
        const CosObj gsm = Dict();
        const CosObj mask = Dict();
        Put(mask, "S", N("Luminosity"));
        Put(gsm, "SMask", mask);
        Put(ext, "GSM", gsm);
        Put(ext, "Bad", Int(5));
        Put(resources_, "ExtGState", ext);

        // A direct object has one place: each space gets its own function.
        auto fn = [&] {
            const CosObj dict = Dict();
            Put(dict, "FunctionType", Int(2));
            return dict;
        };
        const CosObj spaces = Dict();
        Put(spaces, "Spot", Array({N("Separation"), N("Gold"), N("DeviceCMYK"), fn()}));
        Put(spaces, "DN", Array({N("DeviceN"), Array({N("A"), N("B"), N("C")}), N("DeviceCMYK"), fn()}));
        Put(spaces, "PRGB", Array({N("Pattern"), N("DeviceRGB")}));
        Put(spaces, "PDN",
            Array({N("Pattern"), Array({N("DeviceN"), Array({N("A"), N("B")}), N("DeviceCMYK"), fn()})}));
        Put(resources_, "ColorSpace", spaces);

        const CosObj patterns = Dict();
        const CosObj p0 = Dict();
        Put(p0, "PatternType", Int(1));
        Put(patterns, "P0", p0);
        Put(resources_, "Pattern", patterns);
    }

    // Reads ops with the given resources; check sees the state afterwards
    // (also after an error). Returns the code the read ended with.
    KEErrorCode Read(const std::string& ops, CosObj resources, const std::function<void(_t_PDEState&)>& check = {}) {
        PDECountedPointer<_t_PDEContent> content;
        _t_PDEState* state = nullptr;
        const KEErrorCode code = KECatchRaise([&] {
            const CosObj stream = Stream(a_, ops, Dict());
            content = PDEMakeCounted<_t_PDEContent>();
            state = new _t_PDEState(content.get(), stream, resources, nullptr);
            state->Parse();
        });
        if (state) {
            if (check) check(*state);
            EXPECT_EQ(0, KECatchRaise([&] { delete state; }));
        }
        return code;
    }
    KEErrorCode Read(const std::string& ops, const std::function<void(_t_PDEState&)>& check = {}) {
        return Read(ops, resources_, check);
    }

    static KEAtom FamilyOf(const _t_PDEColorSpecPriv& spec) {
        return spec.space ? PDEColorSpaceNormalizeFamily(spec.space->family) : kKEAtomNone;
    }

    CosObj resources_ = {};
};

// Runs one handler on a state prepared by hand: for what the operators of
// text objects would set up.
class PDEParserGStateUnitTest : public PDEParserGStateTest {
protected:
    void Call(_t_PDEState& state, const char* op, std::initializer_list<double> numbers) {
        for (double number : numbers) {
            PEContRd::Operand& slot = state.operands.Push();
            slot.kind = PEContRd::kOperandReal;
            slot.realValue = number;
        }
        PDEOperatorHandler handler = PDEOperatorLookup(op, strlen(op));
        ASSERT_NE(nullptr, handler);
        handler(&state);
        EXPECT_TRUE(state.operands.Empty());
    }
};

// Malformed operators end the read with their codes.
TEST_F(PDEParserGStateTest, MalformedOperatorsRaise) {
    const struct {
        const char* ops;
        KEErrorCode code;
    } cases[] = {
        {"Q", kUnbalancedRestore},
        {"q Q Q", kUnbalancedRestore},
        {"1 0 0 0 0 0 0 0 sc", kTooMany},
        {"1 0 0 0 0 0 0 0 SCN", kTooMany},
        {"[0 0] 0 d", kBadDash},
        {"[1 2 3 4 5 6 7 8 9 10 11 12] 0 d", kBadDash},
        {"[1 -2] 0 d", kBadDash},
        {"1 [1] d", 0x20010010},
        {"[1] [1] d", 0x20010010},
        {"2 0 d", 0x2001000F},
        {"/x w", 0x20010010},
        {"w", 0x40100004},
        {"1 2 w", kTooMany},
        {"1 2 3 4 5 cm", 0x40100004},
        {"3000000000 J", 0x4000000C},
        {"-3000000000 j", 0x4000000C},
        {"99999999999.5 j", 0x4000000C},
        {"(x) J", 0x20010010},
        {"1 ri", 0x20010012},
        {"1 gs", 0x20010012},
        {"/Nowhere cs", 0x20070037},
        {"/DN cs 1 sc", kTooFew},
        {"/DN cs sc", kTooFew},
        {"/DN cs 1 1 1 1 scn", kTooMany},
        {"/PDN cs 1 /P0 scn", kTooFew},
        {"/P0 scn", 0x40100001},
        {"/Missing gs", kNoEntry},
        {"/GS1 gs /Missing gs", kNoEntryOverState},
        // An entry that is no dictionary is no ExtGState either.
        {"/Bad gs", kNoEntry},
        {"/GS1 gs /Bad gs", kNoEntryOverState},
        {"1 0 0 RG 0 g 1 1 K", 0x40100004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ops);
        EXPECT_EQ(c.code, Read(c.ops));
    }
}

// Names resolved in the resources raise when there are none, or when the
// dictionary that should hold the name is missing.
TEST_F(PDEParserGStateTest, MissingResourcesRaise) {
    EXPECT_EQ(kNoEntry, Read("/GS1 gs", CosNullObj()));
    EXPECT_EQ(kNoEntry, Read("/GS1 gs", Dict()));
    EXPECT_EQ(kNoEntry, Read("/P0 scn", CosNullObj()));
    // A resources dictionary without patterns leaves the pattern name unused.
    const CosObj noPatterns = Dict();
    EXPECT_EQ(0, Read("1 0 0 /P0 sc", noPatterns, [&](_t_PDEState& s) {
        EXPECT_FALSE(s.current->gstate.fill.pattern);
        EXPECT_EQ(1.0f, s.current->gstate.fill.components[0]);
    }));
}

TEST_F(PDEParserGStateTest, DeviceColoursChangeOnlyTheirComponents) {
    EXPECT_EQ(0, Read("0 1 0 1 k 0.5 g", [&](_t_PDEState& s) {
        const _t_PDEColorSpecPriv& fill = s.current->gstate.fill;
        EXPECT_EQ(Atom("DeviceGray"), FamilyOf(fill));
        const float expected[] = {0.5f, 1, 0, 1, 0, 0, 0};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(expected[i], fill.components[i]) << i;
        EXPECT_EQ(PDE_GSTATE_FILL_SPACE | PDE_GSTATE_FILL_COLOR, s.current->gstate.flags);
    }));
    EXPECT_EQ(0, Read("0.1 0.2 0.3 RG", [&](_t_PDEState& s) {
        const _t_PDEColorSpecPriv& stroke = s.current->gstate.stroke;
        EXPECT_EQ(Atom("DeviceRGB"), FamilyOf(stroke));
        EXPECT_EQ(0.1f, stroke.components[0]);
        EXPECT_EQ(0.3f, stroke.components[2]);
        EXPECT_EQ(PDE_GSTATE_STROKE_SPACE | PDE_GSTATE_STROKE_COLOR, s.current->gstate.flags);
        EXPECT_EQ(Atom("DeviceGray"), FamilyOf(s.current->gstate.fill));
    }));
}

// A pattern chosen with scn stays referenced when a device operator then
// changes the space.
TEST_F(PDEParserGStateTest, DeviceColourAfterPatternKeepsPattern) {
    EXPECT_EQ(0, Read("/PRGB cs 1 0.5 0 /P0 scn 0 0 1 rg", [&](_t_PDEState& s) {
        const _t_PDEColorSpecPriv& fill = s.current->gstate.fill;
        EXPECT_EQ(Atom("DeviceRGB"), FamilyOf(fill));
        ASSERT_TRUE(fill.pattern);
        EXPECT_EQ(kPDEPattern, fill.pattern->GetType());
        EXPECT_EQ(0.0f, fill.components[0]);
        EXPECT_EQ(1.0f, fill.components[2]);
    }));
}

// sc stores what it is given, without comparing with the space's count.
TEST_F(PDEParserGStateTest, ComponentCountIsNotCheckedAgainstTheSpace) {
    EXPECT_EQ(0, Read("0.7 g 1 0 0 sc", [&](_t_PDEState& s) {
        const _t_PDEColorSpecPriv& fill = s.current->gstate.fill;
        EXPECT_EQ(Atom("DeviceGray"), FamilyOf(fill));
        EXPECT_EQ(1.0f, fill.components[0]);
        EXPECT_EQ(0.0f, fill.components[1]);
    }));
    EXPECT_EQ(0, Read("1 1 1 1 1 1 1 sc", [&](_t_PDEState& s) {
        EXPECT_EQ(1.0f, s.current->gstate.fill.components[6]);
        EXPECT_EQ(PDE_GSTATE_FILL_COLOR, s.current->gstate.flags);
    }));
}

TEST_F(PDEParserGStateTest, SeparationAndDeviceNStartAtFullTint) {
    EXPECT_EQ(0, Read("0.2 0.3 0.4 rg /Spot cs", [&](_t_PDEState& s) {
        const _t_PDEColorSpecPriv& fill = s.current->gstate.fill;
        EXPECT_EQ(Atom("Separation"), FamilyOf(fill));
        EXPECT_EQ(1.0f, fill.components[0]);
        EXPECT_EQ(0.3f, fill.components[1]);
    }));
    EXPECT_EQ(0, Read("/DN CS", [&](_t_PDEState& s) {
        const _t_PDEColorSpecPriv& stroke = s.current->gstate.stroke;
        ASSERT_TRUE(stroke.deviceN);
        ASSERT_EQ(3u, stroke.deviceN->count);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(1.0f, stroke.deviceN->values[i]);
        EXPECT_EQ(PDE_GSTATE_STROKE_SPACE, s.current->gstate.flags);
    }));
    EXPECT_EQ(0, Read("/DN cs 0.1 0.2 0.3 scn", [&](_t_PDEState& s) {
        const _t_PDEColorSpecPriv& fill = s.current->gstate.fill;
        ASSERT_TRUE(fill.deviceN);
        ASSERT_EQ(3u, fill.deviceN->count);
        EXPECT_EQ(0.1f, fill.deviceN->values[0]);
        EXPECT_EQ(0.3f, fill.deviceN->values[2]);
        EXPECT_EQ(0.0f, fill.components[0]);
    }));
    // An uncoloured pattern over DeviceN: the values and the pattern.
    EXPECT_EQ(0, Read("/PDN cs 0.25 0.75 /P0 scn", [&](_t_PDEState& s) {
        const _t_PDEColorSpecPriv& fill = s.current->gstate.fill;
        EXPECT_TRUE(fill.pattern);
        ASSERT_TRUE(fill.deviceN);
        ASSERT_EQ(2u, fill.deviceN->count);
        EXPECT_EQ(0.75f, fill.deviceN->values[1]);
    }));
}

TEST_F(PDEParserGStateTest, DashArrays) {
    EXPECT_EQ(0, Read("[3 1] 2 d [] 0 d", [&](_t_PDEState& s) {
        EXPECT_EQ(0, s.current->gstate.dashLen);
        EXPECT_EQ(0.0f, s.current->gstate.dashPhase);
        EXPECT_EQ(PDE_GSTATE_DASH, s.current->gstate.flags);
    }));
    EXPECT_EQ(0, Read("[1 2 3 4 5 6 7 8 9 10 0.5] 1.5 d", [&](_t_PDEState& s) {
        EXPECT_EQ(11, s.current->gstate.dashLen);
        EXPECT_EQ(0.5f, s.current->gstate.dash[10]);
        EXPECT_EQ(1.5f, s.current->gstate.dashPhase);
    }));
    EXPECT_EQ(0, Read("[0 2] 0 d", [&](_t_PDEState& s) { EXPECT_EQ(2, s.current->gstate.dashLen); }));
}

TEST_F(PDEParserGStateTest, SimpleAttributes) {
    EXPECT_EQ(0, Read("1.5 J -1 j 2.5 w 3 M 0.5 i /Perceptual ri", [&](_t_PDEState& s) {
        const _t_PDEGraphicStatePriv& gs = s.current->gstate;
        EXPECT_EQ(2, gs.lineCap);
        EXPECT_EQ(-1, gs.lineJoin);
        EXPECT_EQ(2.5f, gs.lineWidth);
        EXPECT_EQ(3.0f, gs.miterLimit);
        EXPECT_EQ(0.5f, gs.flatness);
        EXPECT_EQ(Atom("Perceptual"), gs.renderIntent);
        EXPECT_EQ(PDE_GSTATE_LINE_CAP | PDE_GSTATE_LINE_JOIN | PDE_GSTATE_LINE_WIDTH | PDE_GSTATE_MITER_LIMIT |
                      PDE_GSTATE_FLATNESS | PDE_GSTATE_RENDER_INTENT,
                  gs.flags);
    }));
    EXPECT_EQ(0, Read("-2.5 J 2147483647 j", [&](_t_PDEState& s) {
        EXPECT_EQ(-3, s.current->gstate.lineCap);
        EXPECT_EQ(2147483647, s.current->gstate.lineJoin);
    }));
}

// cm puts the new matrix in front of the CTM; Q brings back what q saved.
TEST_F(PDEParserGStateTest, SaveConcatRestore) {
    EXPECT_EQ(0, Read("2 0 0 2 10 10 cm q 1 0 0 1 5 0 cm 0.5 g 4 w", [&](_t_PDEState& s) {
        ASSERT_EQ(2u, s.records.size());
        const KEDoubleMatrix& m = s.current->ctm;
        EXPECT_EQ(2, m.a);
        EXPECT_EQ(2, m.d);
        EXPECT_EQ(20, m.h);
        EXPECT_EQ(10, m.v);
        EXPECT_EQ(4.0f, s.current->gstate.lineWidth);
    }));
    EXPECT_EQ(0, Read("2 0 0 2 10 10 cm q 1 0 0 1 5 0 cm 0.5 g 4 w Q", [&](_t_PDEState& s) {
        ASSERT_EQ(1u, s.records.size());
        EXPECT_EQ(s.records.back(), s.current);
        EXPECT_EQ(10, s.current->ctm.h);
        EXPECT_EQ(1.0f, s.current->gstate.lineWidth);
        EXPECT_EQ(0.0f, s.current->gstate.fill.components[0]);
        EXPECT_EQ(0u, s.current->gstate.flags);
    }));
}

// A second gs completes its dictionary with what the first one set.
TEST_F(PDEParserGStateTest, SecondExtGStateKeepsTheFirstOnesEntries) {
    EXPECT_EQ(0, Read("/GS1 gs /GS2 gs", [&](_t_PDEState& s) {
        const _t_PDEGraphicStatePriv& gs = s.current->gstate;
        ASSERT_TRUE(gs.extGState);
        const CosObj dict = gs.extGState->GetCosObj();
        EXPECT_EQ(0.5f, CosFloatValue32(Get(dict, "CA")));
        EXPECT_EQ(0.25f, CosFloatValue32(Get(dict, "ca")));
        EXPECT_EQ(PDE_GSTATE_EXTGSTATE, gs.flags);
    }));
    EXPECT_EQ(0, Read("/GS1 gs", [&](_t_PDEState& s) {
        ASSERT_TRUE(s.current->gstate.extGState);
        EXPECT_TRUE(CosObjEqual(CosDictGet(Get(resources_, "ExtGState"), Atom("GS1")),
                                s.current->gstate.extGState->GetCosObj()));
    }));
}

// An ExtGState with a soft mask remembers the CTM it was set under.
TEST_F(PDEParserGStateTest, SoftMaskTakesTheCtm) {
    EXPECT_EQ(0, Read("2 0 0 3 4 5 cm /GSM gs", [&](_t_PDEState& s) {
        const _t_PDEGraphicStatePriv& gs = s.current->gstate;
        EXPECT_EQ(PDE_GSTATE_EXTGSTATE | PDE_GSTATE_SOFT_MASK_MATRIX, gs.flags);
        EXPECT_EQ(3, gs.softMaskMatrix.d);
        EXPECT_EQ(5, gs.softMaskMatrix.v);
        ASSERT_TRUE(gs.extGState);
        KEDoubleMatrix held;
        EXPECT_TRUE(gs.extGState->GetMatrixInto(&held));
        EXPECT_EQ(4, held.h);
    }));
}

// q nests up to the cap; one more is refused before it takes memory.
TEST_F(PDEParserGStateTest, SaveDepthIsCapped) {
    std::string ops;
    for (uint32_t i = 0; i < kPDEParseMaxSaveDepth; ++i) ops += "q ";
    EXPECT_EQ(0, Read(ops, [&](_t_PDEState& s) { EXPECT_EQ(kPDEParseMaxSaveDepth + 1, s.records.size()); }));
    EXPECT_EQ(kTooDeep, Read(ops + "q"));
}

// Inside a text object the line width scales with the CTM's area factor:
// a rotation keeps it, a uniform scale by 2 doubles it; the width as given
// is kept beside it.
TEST_F(PDEParserGStateUnitTest, LineWidthInTextObject) {
    const double r = std::sqrt(0.5);
    const struct {
        KEDoubleMatrix ctm;
        float width;
    } cases[] = {
        {{r, r, -r, r, 0, 0}, 3.0f},
        {{2, 0, 0, 2, 0, 0}, 6.0f},
        {{0, 2, -2, 0, 7, 7}, 6.0f},
        {{1, 0, 0, 1, 0, 0}, 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(0, Read("", [&](_t_PDEState& s) {
            EXPECT_EQ(0, KECatchRaise([&] {
                s.current->ctm = c.ctm;
                s.inTextObject = 1;
                Call(s, "w", {3});
            }));
            EXPECT_NEAR(c.width, s.current->gstate.lineWidth, 1e-5);
            EXPECT_EQ(PDE_GSTATE_LINE_WIDTH, s.current->gstate.flags);
            EXPECT_EQ(3.0f, s.current->unscaledLineWidth);
        }));
    }
    // Outside a text object the width is stored as given.
    EXPECT_EQ(0, Read("2 0 0 2 0 0 cm 3 w", [&](_t_PDEState& s) {
        EXPECT_EQ(3.0f, s.current->gstate.lineWidth);
    }));
}

// cm inside a text object moves the text with the new CTM: the text-space
// matrix stays, the CTM under it changes.
TEST_F(PDEParserGStateUnitTest, ConcatInTextObjectUpdatesTheTextMatrix) {
    EXPECT_EQ(0, Read("1 0 0 1 100 0 cm", [&](_t_PDEState& s) {
        EXPECT_EQ(0, KECatchRaise([&] {
            s.inTextObject = 1;
            // Text space translated by (10, 0), then the CTM.
            s.current->textMatrix = {1, 0, 0, 1, 110, 0};
            Call(s, "cm", {2, 0, 0, 2, 0, 0});
        }));
        const KEDoubleMatrix& t = s.current->textMatrix;
        // The origin of text space: (10, 0) scaled by 2, then moved by 100.
        EXPECT_EQ(2, t.a);
        EXPECT_EQ(2, t.d);
        EXPECT_NEAR(120, t.h, 1e-9);
        EXPECT_NEAR(0, t.v, 1e-9);
        EXPECT_EQ(100, s.current->ctm.h);
        EXPECT_EQ(2, s.current->ctm.a);
    }));
    // The same cm outside a text object leaves the text matrix.
    EXPECT_EQ(0, Read("2 0 0 2 0 0 cm", [&](_t_PDEState& s) {
        EXPECT_EQ(1, s.current->textMatrix.a);
    }));
}

}  // namespace
