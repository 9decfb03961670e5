// The reader's text objects and text-showing operators: runs with their
// geometry, clip text, the gathering of clip elements at ET, the line
// width of text objects, fonts taken without metrics, and malformed
// operators, on content made in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pde/PDEExtGState.h"
#include "pde/PDEFont.h"
#include "pde/PDEGroup.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEText.h"
#include "pde/content/PDEOperators.h"
#include "pde/content/PDEParseState.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

constexpr KEErrorCode kNoFont = 0x40100002;
constexpr KEErrorCode kNotString = 0x20010013;
constexpr KEErrorCode kNotNumber = 0x20010010;
constexpr KEErrorCode kNotName = 0x20010012;
constexpr KEErrorCode kNotArray = 0x2001000F;
constexpr KEErrorCode kBadTJElement = 0x4010000E;
constexpr KEErrorCode kNoEntry = 0x2001000E;
constexpr KEErrorCode kTooFew = 0x40100004;

class PDEParserTextTest : public PDECosTest {
protected:
    void SetUp() override {
        PDECosTest::SetUp();
        ASSERT_EQ(0, KECatchRaise([&] { BuildResources(); }));
    }
    void TearDown() override {
        content_.Reset();
        PDECosTest::TearDown();
    }

    CosObj Dict() { return CosNewDict(a_, 0, 4); }

    // Fonts F1 and F2 (F2 with widths and an encoding that make no sense),
    // ExtGStates with a soft mask: KO (no TK), NoKO (TK false).
    void BuildResources() {
        resources_ = Dict();
        const CosObj fonts = Dict();
        f1_ = CosNewDict(a_, 1, 2);
        Put(f1_, "Type", Name(a_, "Font"));
        Put(f1_, "Subtype", Name(a_, "Type1"));
        Put(fonts, "F1", f1_);
        const CosObj f2 = CosNewDict(a_, 1, 4);
        Put(f2, "Subtype", Name(a_, "TrueType"));
        Put(f2, "Widths", Int(-3));
        Put(f2, "FirstChar", Name(a_, "x"));
        Put(f2, "Encoding", Int(7));
        Put(fonts, "F2", f2);
        // Composite fonts with two-byte codes, written horizontally (F3) and
        // vertically (F4), and a Type 3 font with its own glyph space (F5).
        auto composite = [&](const char* encoding) {
            const CosObj font = CosNewDict(a_, 1, 4);
            Put(font, "Subtype", Name(a_, "Type0"));
            Put(font, "Encoding", Name(a_, encoding));
            const CosObj descendant = CosNewDict(a_, 1, 2);
            Put(descendant, "Subtype", Name(a_, "CIDFontType2"));
            const CosObj descendants = CosNewArray(a_, 0, 1);
            CosArrayPut(descendants, 0, descendant);
            Put(font, "DescendantFonts", descendants);
            return font;
        };
        Put(fonts, "F3", composite("Identity-H"));
        Put(fonts, "F4", composite("Identity-V"));
        const CosObj f5 = CosNewDict(a_, 1, 4);
        Put(f5, "Subtype", Name(a_, "Type3"));
        const CosObj fontMatrix = CosNewArray(a_, 0, 6);
        const float m[6] = {0.5f, 0, 0, 0.5f, 0, 0};
        for (int32_t i = 0; i < 6; ++i) CosArrayPut(fontMatrix, i, Real(a_, m[i]));
        Put(f5, "FontMatrix", fontMatrix);
        Put(f5, "CharProcs", Dict());
        Put(fonts, "F5", f5);
        Put(resources_, "Font", fonts);

        const CosObj ext = Dict();
        auto masked = [&](bool withTK) {
            const CosObj gs = CosNewDict(a_, 1, 2);
            const CosObj mask = Dict();
            Put(mask, "S", Name(a_, "Luminosity"));
            Put(gs, "SMask", mask);
            if (withTK) Put(gs, "TK", CosNewBoolean(a_, 0, 0));
            return gs;
        };
        Put(ext, "KO", masked(false));
        Put(ext, "NoKO", masked(true));
        Put(resources_, "ExtGState", ext);
    }

    // Reads ops; check sees the state afterwards (also after an error).
    KEErrorCode Read(const std::string& ops, CosObj resources, const std::function<void(_t_PDEState&)>& check = {}) {
        _t_PDEState* state = nullptr;
        const KEErrorCode code = KECatchRaise([&] {
            const CosObj stream = Stream(a_, ops, Dict());
            content_ = PDEMakeCounted<_t_PDEContent>();
            state = new _t_PDEState(content_.get(), stream, resources, nullptr);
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

    _t_PDEText* TextAt(int32_t index) const {
        if (index >= content_->Count()) return nullptr;
        _t_PDEElement* elem = content_->elements[size_t(index)].get();
        return elem->GetType() == kPDEText ? static_cast<_t_PDEText*>(elem) : nullptr;
    }
    static std::string Bytes(const _t_PDETextItem& run) {
        return std::string(reinterpret_cast<const char*>(run.bytes), size_t(run.length));
    }

    CosObj resources_ = {};
    CosObj f1_ = {};
    PDECountedPointer<_t_PDEContent> content_;
};

// Where each run starts: its line start, its position in the line and the
// displacement it was shown with (text space), and the pen afterwards.
TEST_F(PDEParserTextTest, RunsRecordWhereTheirStringsStart) {
    struct Run {
        const char* bytes;
        double lineX, lineY, posX, shift;
    };
    const struct {
        const char* what;
        const char* ops;
        std::vector<Run> runs;
        double penX;
    } cases[] = {
        // One em per byte: the second string starts right after the first.
        {"two Tj in a row", "BT /F1 10 Tf (AB) Tj (C) Tj ET", {{"AB", 0, 0, 0, 0}, {"C", 0, 0, 20, 0}}, 30},
        {"TJ numbers move the next string",
         "BT /F1 10 Tf [(A) -500 (B)] TJ ET",
         {{"A", 0, 0, 0, 0}, {"B", 0, 0, 10, 5}},
         25},
        {"a trailing TJ number moves a later Tj",
         "BT /F1 10 Tf [(A) 250] TJ (B) Tj ET",
         {{"A", 0, 0, 0, 0}, {"B", 0, 0, 10, -2.5}},
         17.5},
        {"numbers add up", "BT /F1 10 Tf [100 -300 (A)] TJ ET", {{"A", 0, 0, 0, 2}}, 12},
        {"horizontal scaling narrows the em", "BT /F1 10 Tf 50 Tz (AB) Tj [-1000 (C)] TJ ET",
         {{"AB", 0, 0, 0, 0}, {"C", 0, 0, 10, 5}}, 20},
        {"Td starts a line", "BT /F1 10 Tf 5 7 Td (A) Tj 1 -2 Td (B) Tj ET",
         {{"A", 5, 7, 0, 0}, {"B", 6, 5, 0, 0}}, 10},
        {"' moves down by the leading", "BT /F1 10 Tf 12 TL (AB) Tj (C) ' ET",
         {{"AB", 0, 0, 0, 0}, {"C", 0, -12, 0, 0}}, 10},
        {"\" too", "BT /F1 10 Tf 12 TL 3 1 (A) \" ET", {{"A", 0, -12, 0, 0}}, 10},
        {"' drops a pending displacement", "BT /F1 10 Tf [(A) -500] TJ (B) ' ET",
         {{"A", 0, 0, 0, 0}, {"B", 0, 0, 0, 0}}, 10},
        {"an empty TJ array shows nothing", "BT /F1 10 Tf [] TJ (A) Tj ET", {{"A", 0, 0, 0, 0}}, 10},
    };
    for (const auto& c : cases) {
        double pen = -1;
        ASSERT_EQ(0, Read(c.ops, [&](_t_PDEState& s) {
            pen = s.current->positionInLine.h;
            EXPECT_EQ(0, s.current->pendingTJ) << c.what;
        })) << c.what;
        EXPECT_DOUBLE_EQ(c.penX, pen) << c.what;
        ASSERT_EQ(1, content_->Count()) << c.what;
        _t_PDEText* text = TextAt(0);
        ASSERT_NE(nullptr, text) << c.what;
        EXPECT_EQ(1, text->textObjectMarker) << c.what;
        ASSERT_EQ(c.runs.size(), text->runs.size()) << c.what;
        for (size_t i = 0; i < c.runs.size(); ++i) {
            const _t_PDETextItem& run = *text->runs[i];
            const Run& want = c.runs[i];
            EXPECT_EQ(want.bytes, Bytes(run)) << c.what << " run " << i;
            EXPECT_DOUBLE_EQ(want.lineX, run.offsets[0].h) << c.what << " run " << i;
            EXPECT_DOUBLE_EQ(want.lineY, run.offsets[0].v) << c.what << " run " << i;
            EXPECT_DOUBLE_EQ(want.posX, run.offsets[1].h) << c.what << " run " << i;
            EXPECT_DOUBLE_EQ(0, run.offsets[1].v) << c.what << " run " << i;
            EXPECT_DOUBLE_EQ(want.shift, run.offsets[2].h) << c.what << " run " << i;
            EXPECT_EQ(run.font.get(), text->runs[0]->font.get()) << c.what;
            EXPECT_TRUE(run.gstate) << c.what;
        }
    }
}

TEST_F(PDEParserTextTest, RunsKeepTheTextStateAndTheMatrixUnderTheCTM) {
    ASSERT_EQ(0, Read("2 0 0 2 100 50 cm BT /F1 9 Tf 1 0 0 1 10 20 Tm 3 Tr 4 2 (A) \" ET"));
    _t_PDEText* text = TextAt(0);
    ASSERT_NE(nullptr, text);
    ASSERT_EQ(1u, text->runs.size());
    const _t_PDETextItem& run = *text->runs[0];
    EXPECT_FLOAT_EQ(9, run.textState.fontSize);
    EXPECT_FLOAT_EQ(4, run.textState.wordSpacing);
    EXPECT_FLOAT_EQ(2, run.textState.charSpacing);
    EXPECT_EQ(3, run.textState.renderMode);
    EXPECT_EQ(kPDETextSetFontSize | kPDETextSetCharSpacing | kPDETextSetWordSpacing | kPDETextSetRenderMode,
              run.textState.flags);
    const KEDoubleMatrix want = {2, 0, 0, 2, 120, 90};
    EXPECT_EQ(0, std::memcmp(&want, &run.matrix, sizeof want));
}

// Text objects with nothing else between them fill one text element;
// anything else between them, or q/Q, starts another.
TEST_F(PDEParserTextTest, TextObjectsInARowShareOneElement) {
    const struct {
        const char* ops;
        std::vector<size_t> runsPerText;
    } cases[] = {
        {"BT /F1 1 Tf (A) Tj ET BT (B) Tj ET", {2}},
        {"BT /F1 1 Tf (A) Tj ET 0 0 1 1 re f BT (B) Tj ET", {1, 0, 1}},
        {"BT /F1 1 Tf (A) Tj ET q BT (B) Tj ET Q", {1, 1}},
        {"BT /F1 1 Tf (A) Tj ET /P MP BT (B) Tj ET", {1, 0, 1}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, Read(c.ops)) << c.ops;
        ASSERT_EQ(int32_t(c.runsPerText.size()), content_->Count()) << c.ops;
        for (size_t i = 0; i < c.runsPerText.size(); ++i) {
            if (c.runsPerText[i] == 0) continue;
            _t_PDEText* text = TextAt(int32_t(i));
            ASSERT_NE(nullptr, text) << c.ops << " element " << i;
            EXPECT_EQ(c.runsPerText[i], text->runs.size()) << c.ops << " element " << i;
        }
    }
}

// Modes 0-3 draw, 4-6 draw and clip, 7 only clips; clip text joins the
// clip at ET as one text element.
TEST_F(PDEParserTextTest, RenderModesSendRunsToTheTextAndTheClip) {
    const struct {
        const char* ops;
        int32_t elements;  // text elements in the content
        int32_t clipRuns;  // runs of the one clip element, -1: clip empty
    } cases[] = {
        {"BT /F1 1 Tf 0 Tr (A) Tj ET", 1, -1},
        {"BT /F1 1 Tf 3 Tr (A) Tj ET", 1, -1},
        {"BT /F1 1 Tf 5 Tr (A) Tj (B) Tj ET", 1, 2},
        {"BT /F1 1 Tf 7 Tr (A) Tj ET", 0, 1},
        {"BT 7 Tr (A) Tj ET", 0, 1},  // nothing drawn: no font needed
        {"BT /F1 1 Tf 9 Tr (A) Tj ET", 1, 1},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, Read(c.ops, [&](_t_PDEState& s) {
            const _t_PDEClip& clip = *s.current->clip;
            if (c.clipRuns < 0) {
                EXPECT_EQ(0, clip.Count()) << c.ops;
                return;
            }
            ASSERT_EQ(1, clip.Count()) << c.ops;
            ASSERT_EQ(kPDEText, clip.elements[0]->GetType()) << c.ops;
            const auto* clipText = static_cast<const _t_PDEText*>(clip.elements[0].get());
            ASSERT_EQ(size_t(c.clipRuns), clipText->runs.size()) << c.ops;
            for (const auto& run : clipText->runs) EXPECT_FALSE(run->gstate) << c.ops;
            EXPECT_FALSE(s.current->clipText) << c.ops;
        })) << c.ops;
        ASSERT_EQ(c.elements, content_->Count()) << c.ops;
        if (c.elements) {
            for (const auto& run : TextAt(0)->runs) EXPECT_TRUE(run->gstate) << c.ops;
        }
    }
    EXPECT_EQ(kNoFont, Read("BT (A) Tj ET"));
    EXPECT_EQ(kNoFont, Read("BT 4 Tr (A) Tj ET"));
}

// Clip elements a text object adds beside its clip text (clipping paths)
// become one group in the clip, which keeps the clip of BT.
TEST_F(PDEParserTextTest, ClipElementsOfATextObjectAreGathered) {
    // A path and clip text: one group holding both, in their order.
    ASSERT_EQ(0, Read("0 0 9 9 re W n BT 1 1 5 5 re W n 7 Tr (A) Tj ET", [&](_t_PDEState& s) {
        const _t_PDEClip& clip = *s.current->clip;
        ASSERT_EQ(2, clip.Count());
        EXPECT_EQ(kPDEPath, clip.elements[0]->GetType());
        ASSERT_EQ(kPDEGroup, clip.elements[1]->GetType());
        auto* group = static_cast<_t_PDEGroup*>(clip.elements[1].get());
        ASSERT_TRUE(group->clip);
        ASSERT_EQ(1, group->clip->Count());
        EXPECT_EQ(clip.elements[0].get(), group->clip->elements[0].get());
        ASSERT_EQ(2, group->content->Count());
        EXPECT_EQ(kPDEPath, group->content->elements[0]->GetType());
        EXPECT_EQ(kPDEText, group->content->elements[1]->GetType());
    }));
    // A q..Q inside the text object leaves the clip as it is.
    ASSERT_EQ(0, Read("BT q Q 1 1 5 5 re W n 7 Tr (A) Tj ET", [&](_t_PDEState& s) {
        const _t_PDEClip& clip = *s.current->clip;
        ASSERT_EQ(2, clip.Count());
        EXPECT_EQ(kPDEPath, clip.elements[0]->GetType());
        EXPECT_EQ(kPDEText, clip.elements[1]->GetType());
    }));
    // A container opened outside the object and closed inside it: nothing
    // is gathered and the level counts as drawn.
    ASSERT_EQ(0, Read("/S BMC BT EMC 1 1 5 5 re W n 7 Tr (A) Tj ET", [&](_t_PDEState& s) {
        EXPECT_EQ(2, s.current->clip->Count());
        EXPECT_EQ(1, s.levels.back()->drawn);
    }));
}

// An element that paints nothing, added between the clip elements of a
// text object, gets a record pointing into the group at its place.
TEST_F(PDEParserTextTest, GatheringRewritesTheRecordsOfUnpaintedElements) {
    ASSERT_EQ(0, Read("/Q MP BT 1 1 5 5 re W n /P MP 7 Tr (A) Tj ET", [&](_t_PDEState& s) {
        const auto& records = s.levels.back()->clipRecords;
        ASSERT_EQ(2u, records.size());
        // Before the text object: untouched.
        EXPECT_EQ(0, records[0].first);
        EXPECT_EQ(-1, records[0].second);
        // Group 0 of the clip, between its path and its text.
        EXPECT_EQ(0, records[1].first);
        EXPECT_EQ(1, records[1].second);
        ASSERT_EQ(1, s.current->clip->Count());
        EXPECT_EQ(kPDEGroup, s.current->clip->elements[0]->GetType());
    }));
    EXPECT_EQ(2, content_->Count());
    // A record missing where ET looks for it is refused.
    ASSERT_EQ(0, Read("BT 1 1 5 5 re W n /P MP 7 Tr (A) Tj", [&](_t_PDEState& s) {
        s.levels.back()->clipRecords.clear();
        PDEOperatorHandler et = PDEOperatorLookup("ET", 2);
        ASSERT_NE(nullptr, et);
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { et(&s); }));
    }));
}

// Under a soft mask with text knockout each text object stays its own
// element, marked so that the writer does not join it with others.
TEST_F(PDEParserTextTest, KnockoutKeepsTextObjectsApart) {
    const struct {
        const char* ops;
        std::vector<uint16_t> joins;
    } cases[] = {
        {"BT /F1 1 Tf (A) Tj ET /KO gs BT (B) Tj (C) Tj ET", {1, 0}},
        {"BT /F1 1 Tf (A) Tj ET /NoKO gs BT (B) Tj ET", {1}},
        {"/KO gs BT /F1 1 Tf (A) Tj ET BT (B) Tj ET BT (C) Tj ET", {1, 0, 0}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, Read(c.ops)) << c.ops;
        ASSERT_EQ(int32_t(c.joins.size()), content_->Count()) << c.ops;
        for (size_t i = 0; i < c.joins.size(); ++i) {
            ASSERT_NE(nullptr, TextAt(int32_t(i))) << c.ops;
            EXPECT_EQ(c.joins[i], TextAt(int32_t(i))->textObjectMarker) << c.ops << " element " << i;
        }
    }
}

// A text object scales the line width by the CTM's area factor and ET
// puts the width back.
TEST_F(PDEParserTextTest, TextObjectsScaleTheLineWidthByTheCTM) {
    const double r = std::sqrt(2.0);
    const struct {
        const char* what;
        std::string ops;
        float inside;
        float after;
    } cases[] = {
        {"scale 2", "1 w 2 0 0 2 0 0 cm BT", 2, 1},
        // a + c is 0 here: the width must not vanish.
        {"rotation by 45 degrees, scale 2",
         "1.5 w " + std::to_string(r) + " " + std::to_string(r) + " " + std::to_string(-r) + " " +
             std::to_string(r) + " 0 0 cm BT",
         3, 1.5},
        {"rotation by 90 degrees", "3 w 0 1 -1 0 0 0 cm BT", 3, 3},
        {"identity", "3 w BT", 3, 3},
        // A cm inside the object: ET still puts back the width of BT.
        {"cm inside the object", "3 w BT 2 0 0 2 0 0 cm", 3, 3},
        {"w inside the object", "2 0 0 2 0 0 cm BT 4 w", 8, 4},
    };
    for (const auto& c : cases) {
        float inside = -1;
        ASSERT_EQ(0, Read(c.ops, [&](_t_PDEState& s) {
            inside = s.current->gstate.lineWidth;
            EXPECT_TRUE(s.current->gstate.flags & PDE_GSTATE_LINE_WIDTH) << c.what;
        })) << c.what;
        EXPECT_NEAR(c.inside, inside, 1e-5) << c.what;
        float after = -1;
        ASSERT_EQ(0, Read(c.ops + " ET", [&](_t_PDEState& s) { after = s.current->gstate.lineWidth; })) << c.what;
        EXPECT_NEAR(c.after, after, 1e-5) << c.what;
    }
    // An ET without BT leaves the width alone.
    float width = -1;
    ASSERT_EQ(0, Read("BT ET 2 0 0 2 0 0 cm 5 w ET", [&](_t_PDEState& s) { width = s.current->gstate.lineWidth; }));
    EXPECT_FLOAT_EQ(5, width);
}

// Fonts are taken as they are: a broken dictionary or a missing entry
// still shows the text; the same name again changes only the size.
TEST_F(PDEParserTextTest, FontsAreTakenWithoutMetrics) {
    ASSERT_EQ(0, Read("BT /F2 10 Tf (AB) Tj /Missing 8 Tf (C) Tj ET"));
    _t_PDEText* text = TextAt(0);
    ASSERT_NE(nullptr, text);
    ASSERT_EQ(2u, text->runs.size());
    ASSERT_TRUE(text->runs[0]->font);
    ASSERT_TRUE(text->runs[1]->font);
    EXPECT_NE(text->runs[0]->font.get(), text->runs[1]->font.get());
    EXPECT_TRUE(CosObjIsNull(text->runs[1]->font->GetCosObj()));
    EXPECT_DOUBLE_EQ(20, text->runs[1]->offsets[1].h);

    ASSERT_EQ(0, Read("BT /F1 10 Tf (A) Tj /F1 20 Tf (B) Tj ET", [&](_t_PDEState& s) {
        EXPECT_EQ("F1", std::string(s.current->fontName.c_str()));
    }));
    text = TextAt(0);
    ASSERT_EQ(2u, text->runs.size());
    EXPECT_EQ(text->runs[0]->font.get(), text->runs[1]->font.get());
    EXPECT_TRUE(CosObjEqual(f1_, text->runs[0]->font->GetCosObj()));
    EXPECT_FLOAT_EQ(20, text->runs[1]->textState.fontSize);
}

// Composite fonts (horizontal and vertical) and Type 3 fonts give runs like
// any other font: the bytes as shown (two per code for Identity
// encodings), positions from the operators and the nominal advance of one
// em per byte along the line, whatever the writing mode or glyph space.
TEST_F(PDEParserTextTest, CompositeAndType3FontsKeepBytesAndPositions) {
    const struct {
        const char* ops;
        const char* first;  // bytes of the first run
        size_t firstLength;
        double second;      // where the second run starts on its line
        double move;        // its displacement
    } cases[] = {
        {"BT /F3 10 Tf <00410042> Tj <0043> Tj ET", "\x00\x41\x00\x42", 4, 40, 0},
        {"BT /F4 10 Tf [<0041> -1000 <0042>] TJ ET", "\x00\x41", 2, 20, 10},
        {"BT /F5 12 Tf 2 0 Td (ab) Tj (c) Tj ET", "ab", 2, 24, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, Read(c.ops)) << c.ops;
        _t_PDEText* text = TextAt(0);
        ASSERT_NE(nullptr, text) << c.ops;
        ASSERT_EQ(2u, text->runs.size()) << c.ops;
        EXPECT_EQ(std::string(c.first, c.firstLength), Bytes(*text->runs[0])) << c.ops;
        EXPECT_DOUBLE_EQ(c.second, text->runs[1]->offsets[1].h) << c.ops;
        EXPECT_DOUBLE_EQ(0, text->runs[1]->offsets[1].v) << c.ops;
        EXPECT_DOUBLE_EQ(c.move, text->runs[1]->offsets[2].h) << c.ops;
    }
}

TEST_F(PDEParserTextTest, MalformedTextOperatorsRaise) {
    const CosObj noFonts = Dict();
    const struct {
        const char* ops;
        CosObj resources;
        KEErrorCode code;
        size_t runsBefore;  // runs shown before the error
    } cases[] = {
        {"BT /F1 (x) Tf", resources_, kNotNumber, 0},
        {"BT 1 10 Tf", resources_, kNotName, 0},
        {"BT 10 Tf", resources_, kTooFew, 0},
        {"BT /F1 10 Tf 1 Tj", resources_, kNotString, 0},
        {"BT /F1 10 Tf Tj", resources_, kTooFew, 0},
        {"BT /F1 10 Tf /A '", resources_, kNotString, 0},
        {"BT /F1 10 Tf (A) TJ", resources_, kNotArray, 0},
        {"BT /F1 10 Tf [(A) /N (B)] TJ", resources_, kBadTJElement, 1},
        {"BT /F1 10 Tf [(A) null] TJ", resources_, kBadTJElement, 1},
        {"BT /F1 10 Tf [[(A)]] TJ", resources_, kBadTJElement, 0},
        {"BT /F1 10 Tf 1 /x (A) \"", resources_, kNotNumber, 0},
        {"BT /F1 10 Tf 1 (A) (B) \"", resources_, kNotNumber, 0},
        {"BT /F1 10 Tf 1 2 \"", resources_, kNotString, 0},
        {"BT /F1 10 Tf", CosNullObj(), kNoEntry, 0},
        {"BT /F1 10 Tf", noFonts, kNoEntry, 0},
    };
    for (const auto& c : cases) {
        size_t runs = 0;
        EXPECT_EQ(c.code, Read(c.ops, c.resources, [&](_t_PDEState& s) {
            if (s.pendingElement) runs = static_cast<_t_PDEText*>(s.pendingElement.get())->runs.size();
        })) << c.ops;
        EXPECT_EQ(c.runsBefore, runs) << c.ops;
    }
}

}  // namespace
