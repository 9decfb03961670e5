// The content reader's path, painting, clipping, text-state and glyph-metric
// operators: contents parsed from streams made here, and a reader state fed
// operator by operator where the test needs to set or see the state itself.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "pde/PDEClip.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEPath.h"
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEOperators.h"
#include "pde/content/PDEParseState.h"
#include "support/KEMatrix.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

std::vector<float> Segments(_t_PDEElement* elem) {
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    const uint32_t length = static_cast<_t_PDEPath*>(elem)->GetData(&begin, &end);
    std::vector<float> out(length / sizeof(float));
    if (length) std::memcpy(out.data(), begin, length);
    return out;
}

PDEPathPaintOp PaintOp(_t_PDEElement* elem) { return static_cast<_t_PDEPath*>(elem)->paintOp; }

}  // namespace

class PDEParserPathTest : public PDECosTest {
protected:
    void TearDown() override {
        delete state_;
        state_ = nullptr;
        content_ = PDECountedPointer<_t_PDEContent>();
        PDECosTest::TearDown();
    }

    // Parses text as a page's content into content_; the raised code.
    KEErrorCode Parse(const std::string& text) {
        content_ = PDECountedPointer<_t_PDEContent>();
        const CosObj noResources = CosNullObj();
        return KECatchRaise([&] {
            PDEContentParse(&content_, Stream(a_, text, CosNewDict(a_, 0, 1)), &noResources);
        });
    }

    // A reader state over an empty content (an empty Contents array), fed by
    // Feed.
    void Begin() {
        content_ = PDEMakeCounted<_t_PDEContent>();
        ASSERT_EQ(0, KECatchRaise([&] {
            state_ = new _t_PDEState(content_.get(), CosNewArray(a_, 0, 1), CosNullObj(), nullptr);
        }));
    }

    // Runs space-separated numbers and operators on the state as the reader
    // would: numbers become operands, operators run and must use them all.
    KEErrorCode Feed(const std::string& text) {
        return KECatchRaise([&] {
            std::istringstream words(text);
            std::string word;
            while (words >> word) {
                char* end = nullptr;
                const double value = std::strtod(word.c_str(), &end);
                if (end != word.c_str() && *end == 0) {
                    PEContRd::Operand& operand = state_->operands.Push();
                    const bool integer = word.find_first_not_of("+-0123456789") == std::string::npos;
                    operand.kind = integer ? PEContRd::kOperandInteger : PEContRd::kOperandReal;
                    operand.intValue = integer ? static_cast<int64_t>(value) : 0;
                    operand.realValue = value;
                    continue;
                }
                const PDEOperatorHandler handler = PDEOperatorLookup(word.data(), word.size());
                ASSERT_NE(nullptr, handler) << word;
                handler(state_);
                ASSERT_EQ(0u, state_->operands.Count()) << word;
            }
        });
    }

    _t_PDEElement* Elem(int32_t index) { return content_->elements.at(static_cast<size_t>(index)).get(); }
    _t_PDEClip* StateClip() { return state_->current->clip.get(); }

    PDECountedPointer<_t_PDEContent> content_;
    _t_PDEState* state_ = nullptr;
};

// Each painting operator on a small path: the records collected, how the
// element is painted, and what construction keeps or drops on the way.
TEST_F(PDEParserPathTest, PaintedPathRecords) {
    struct Case {
        const char* content;
        PDEPathPaintOp op;
        std::vector<float> segments;
    };
    const Case cases[] = {
        // Two moves in a row keep the second; a move before re is dropped.
        {"0 0 m 5 5 m 10 10 l h S", 1, {0, 5, 5, 1, 10, 10, 6}},
        {"1 1 m 0 0 10 20 re f", 2, {5, 0, 0, 10, 20}},
        // A trailing move starts nothing; a lone move is still painted.
        {"0 0 m 10 10 l 20 20 m S", 1, {0, 0, 0, 1, 10, 10}},
        {"3 4 m S", 1, {0, 3, 4}},
        // F closes the path, f does not; s, b and b* close too.
        {"0 0 m 10 0 l f", 2, {0, 0, 0, 1, 10, 0}},
        {"0 0 m 10 0 l F", 2, {0, 0, 0, 1, 10, 0, 6}},
        {"0 0 m 10 0 l f*", 4, {0, 0, 0, 1, 10, 0}},
        {"0 0 m 10 0 l s", 1, {0, 0, 0, 1, 10, 0, 6}},
        {"0 0 m 10 0 l B", 3, {0, 0, 0, 1, 10, 0}},
        {"0 0 m 10 0 l B*", 5, {0, 0, 0, 1, 10, 0}},
        {"0 0 m 10 0 l b", 3, {0, 0, 0, 1, 10, 0, 6}},
        {"0 0 m 10 0 l b*", 5, {0, 0, 0, 1, 10, 0, 6}},
        // n with no clip pending still adds the path, painted with nothing.
        {"0 0 m 10 0 l n", 0, {0, 0, 0, 1, 10, 0}},
        {"0 0 m 1 2 3 4 5 6 c 7 8 9 10 v 11 12 13 14 y f",
         2,
         {0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 3, 7, 8, 9, 10, 4, 11, 12, 13, 14}},
        // No current point is needed; reals are narrowed to floats.
        {"10 0.5 l h S", 1, {1, 10, 0.5f, 6}},
        {"0.1 -2.25 m S", 1, {0, 0.1f, -2.25f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_EQ(0, Parse(c.content));
        ASSERT_EQ(1, content_->Count());
        EXPECT_EQ(kPDEPath, Elem(0)->GetType());
        EXPECT_EQ(c.op, PaintOp(Elem(0)));
        EXPECT_EQ(c.segments, Segments(Elem(0)));
        EXPECT_EQ(nullptr, Elem(0)->clip.get());
    }
}

TEST_F(PDEParserPathTest, PaintingAnEmptyPathAddsNothing) {
    struct Case {
        const char* content;
        int32_t elements;
    };
    const Case cases[] = {{"S", 0}, {"s", 0}, {"f", 0}, {"F", 0}, {"B", 0}, {"b*", 0},
                          {"n", 0}, {"W n", 0}, {"0 0 m 5 5 l S S f n", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_EQ(0, Parse(c.content));
        EXPECT_EQ(c.elements, content_->Count());
    }
}

TEST_F(PDEParserPathTest, MalformedOperandsRaise) {
    struct Case {
        const char* content;
        KEErrorCode code;
    };
    const Case cases[] = {
        // Path construction counts before it pops.
        {"1 m", 0x4010000F},
        {"l", 0x4010000F},
        {"1 2 3 re", 0x4010000F},
        {"1 2 3 4 5 c", 0x4010000F},
        {"1 2 3 v", 0x4010000F},
        {"/a 2 m", 0x20010010},
        {"0 (s) l", 0x20010010},
        {"1 2 3 m", 0x20070022},
        {"1 h", 0x20070022},
        {"0 0 m 1 S", 0x20070022},
        {"1 W", 0x20070022},
        // Text state and positioning.
        {"Tc", 0x40100004},
        {"1 Td", 0x40100004},
        {"1 2 3 4 5 Tm", 0x40100004},
        {"/a Tz", 0x20010010},
        {"1 T*", 0x20070022},
        {"1 2 TL", 0x20070022},
        {"10000000000 Tr", 0x4000000C},
        {"-10000000000.0 Tr", 0x4000000C},
        // Glyph metrics.
        {"1 d0", 0x40100004},
        {"1 2 3 4 5 d1", 0x40100004},
        {"1 2 3 4 5 6 7 d1", 0x20070022},
        {"/w 0 d0", 0x20010010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(c.code, Parse(c.content));
        EXPECT_EQ(nullptr, content_.get());
    }
}

// One m and 100 l make 1212 bytes of records: the empty buffer grows to
// 1024 and then to 2048 bytes; painting empties it and cuts it back.
TEST_F(PDEParserPathTest, PathBufferGrowsInStepsAndIsCutBack) {
    Begin();
    ASSERT_EQ(0, Feed("0 0 m"));
    EXPECT_EQ(1024u, state_->pathCapacity);
    std::string lines;
    for (int i = 1; i <= 100; ++i) lines += std::to_string(i) + " 0 l ";
    ASSERT_EQ(0, Feed(lines));
    EXPECT_EQ(1212u, state_->pathUsed);
    EXPECT_EQ(2048u, state_->pathCapacity);
    ASSERT_EQ(0, Feed("S"));
    EXPECT_EQ(1024u, state_->pathCapacity);
    EXPECT_EQ(0u, state_->pathUsed);
    EXPECT_EQ(7u, state_->lastPathOp);
    ASSERT_EQ(1, content_->Count());
    const std::vector<float> segments = Segments(Elem(0));
    ASSERT_EQ(303u, segments.size());
    EXPECT_EQ(1.0f, segments[300]);
    EXPECT_EQ(100.0f, segments[301]);
    // Past 8192 bytes the step is the power of two above a quarter.
    ASSERT_EQ(0, Feed("0 0 m"));
    for (int i = 0; i < 681; ++i) ASSERT_EQ(0, Feed("1 1 l"));
    // 8184 bytes: 1024, 2048, 3072, 4096, then 6144 and 8192.
    EXPECT_EQ(8192u, state_->pathCapacity);
    ASSERT_EQ(0, Feed("1 1 l"));  // 8196 bytes: 8192 + 4096
    EXPECT_EQ(12288u, state_->pathCapacity);
    ASSERT_EQ(0, Feed("n"));
    EXPECT_EQ(1024u, state_->pathCapacity);
}

TEST_F(PDEParserPathTest, TextStateAndPositioning) {
    Begin();
    FullStateRec* rec = state_->current;
    ASSERT_EQ(0, Feed("10 Tz 1.5 Tc 2 Tw -3 Ts"));
    EXPECT_EQ(10.0f, rec->textState.hScale);
    EXPECT_EQ(1.5f, rec->textState.charSpacing);
    EXPECT_EQ(2.0f, rec->textState.wordSpacing);
    EXPECT_EQ(-3.0f, rec->textState.textRise);
    EXPECT_EQ(0x1u | 0x2u | 0x10u | 0x20u, rec->textState.flags);
    ASSERT_EQ(0, Feed("0 Tz 1e39 Tc"));
    EXPECT_EQ(0.0f, rec->textState.hScale);
    EXPECT_EQ(std::numeric_limits<float>::infinity(), rec->textState.charSpacing);

    // TL keeps the leading negated: a positive leading moves down.
    ASSERT_EQ(0, Feed("14 TL T*"));
    EXPECT_EQ(0.0, rec->lineStart.h);
    EXPECT_EQ(-14.0, rec->lineStart.v);
    ASSERT_EQ(0, Feed("-14 TL T* T*"));
    EXPECT_EQ(14.0, rec->lineStart.v);
    // TD sets the leading to its second operand; T* repeats the y step.
    ASSERT_EQ(0, Feed("-5 -14 TD"));
    EXPECT_EQ(-5.0, rec->lineStart.h);
    EXPECT_EQ(0.0, rec->lineStart.v);
    ASSERT_EQ(0, Feed("5 20 TD T*"));
    EXPECT_EQ(0.0, rec->lineStart.h);
    EXPECT_EQ(40.0, rec->lineStart.v);
    EXPECT_EQ(20.0, rec->leading);
    rec->positionInLine = {3, 4};
    rec->pendingTJ = 7;
    ASSERT_EQ(0, Feed("1 2 Td"));
    EXPECT_EQ(1.0, rec->lineStart.h);
    EXPECT_EQ(42.0, rec->lineStart.v);
    EXPECT_EQ(0.0, rec->positionInLine.h);
    EXPECT_EQ(0.0, rec->positionInLine.v);
    EXPECT_EQ(0.0, rec->pendingTJ);

    // The operand matrix applies first, then the CTM.
    rec->ctm = {1, 0, 0, 1, 100, 100};
    ASSERT_EQ(0, Feed("2 0 0 2 10 10 Tm"));
    const KEDoubleMatrix expected = {2, 0, 0, 2, 110, 110};
    EXPECT_TRUE(KEDoubleMatrixEqual(&expected, &rec->textMatrix));
    EXPECT_EQ(0.0, rec->lineStart.h);
    EXPECT_EQ(0.0, rec->lineStart.v);
    // None of these end a stroke that may be continued, or add anything.
    EXPECT_EQ(0, content_->Count());
}

TEST_F(PDEParserPathTest, RenderModeRounding) {
    struct Case {
        const char* content;
        int32_t mode;
    };
    const Case cases[] = {{"2.6 Tr", 3}, {"1.5 Tr", 2}, {"-1.5 Tr", -2}, {"7 Tr", 7}, {"12 Tr", 12}, {"0.4 Tr", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Begin();
        ASSERT_EQ(0, Feed(c.content));
        EXPECT_EQ(c.mode, state_->current->textState.renderMode);
        EXPECT_EQ(0x4u, state_->current->textState.flags);
        delete state_;
        state_ = nullptr;
    }
}

// d0 and d1 store into the content's glyph metrics; bits accumulate and
// each writes only its own values.
TEST_F(PDEParserPathTest, GlyphMetricsAttributes) {
    struct Case {
        const char* content;
        uint32_t flags;
        std::vector<float> values;
    };
    const Case cases[] = {
        {"500 0 d0", 2, {500, 0, 0, 0, 0, 0}},
        {"500 0 -10 -20 490 700 d1", 1, {500, 0, -10, -20, 490, 700}},
        {"1 2 d0 500 0 -10 -20 490 700 d1", 3, {500, 0, -10, -20, 490, 700}},
        {"500 0 -10 -20 490 700 d1 7 8.5 d0", 3, {7, 8.5f, -10, -20, 490, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_EQ(0, Parse(c.content));
        EXPECT_EQ(c.flags, content_->attrs.flags);
        EXPECT_EQ(c.values, std::vector<float>(content_->attrs.cacheDevice, content_->attrs.cacheDevice + 6));
        EXPECT_EQ(0, content_->Count());
    }
}

// A stroke that starts where the previous one ended joins it only when that
// cannot change what is painted: round caps and joins, no dash, nothing
// clipping, no ExtGState, and nothing but path and text-state operators
// between them.
TEST_F(PDEParserPathTest, StrokeMerging) {
    struct Case {
        const char* content;
        int32_t cap, join, dash;
        bool extGState;
        int32_t elements;
    };
    const char* twoStrokes = "0 0 m 10 0 l S 10 0 m 10 10 l S";
    const Case cases[] = {
        {twoStrokes, 1, 1, 0, false, 1},
        {"0 0 m 10 0 l S 1 Tc 3 Tr 10 0 m 10 10 l S", 1, 1, 0, false, 1},
        {"0 0 m 10 0 l S 10 0 m 10 10 l 5 5 m S", 1, 1, 0, false, 1},
        // Butt or square caps, or angled joins, paint differently joined.
        {twoStrokes, 0, 0, 0, false, 2},
        {twoStrokes, 1, 0, 0, false, 2},
        {twoStrokes, 0, 1, 0, false, 2},
        {twoStrokes, 2, 1, 0, false, 2},
        {twoStrokes, 1, 1, 1, false, 2},
        {twoStrokes, 1, 1, 0, true, 2},
        // Not continuing, or after a rectangle or a closed path.
        {"0 0 m 10 0 l S 11 0 m 10 10 l S", 1, 1, 0, false, 2},
        {"0 0 10 0 re S 10 0 m 10 10 l S", 1, 1, 0, false, 2},
        {"0 0 m 6 6 l h S 6 6 m 9 9 l S", 1, 1, 0, false, 2},
        // The same with a move after them: the current point of a rectangle
        // or a closed path is not the last coordinates written.
        {"0 0 10 10 re 5 5 m S 10 10 m 20 20 l S", 1, 1, 0, false, 2},
        {"0 0 m 6 6 l h 5 5 m S 6 6 m 9 9 l S", 1, 1, 0, false, 2},
        // Another operator between, a fill, or a pending clip.
        {"0 0 m 10 0 l S n 10 0 m 10 10 l S", 1, 1, 0, false, 2},
        {"0 0 m 10 0 l f 10 0 m 10 10 l S", 1, 1, 0, false, 2},
        {"0 0 m 10 0 l S 10 0 m 10 10 l W S", 1, 1, 0, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.content << " cap " << c.cap << " join " << c.join);
        Begin();
        _t_PDEGraphicStatePriv& gstate = state_->current->gstate;
        gstate.lineCap = c.cap;
        gstate.lineJoin = c.join;
        if (c.dash) {
            gstate.dashLen = 1;
            gstate.dash[0] = 2;
        }
        if (c.extGState) {
            const CosObj dict = CosNewDict(a_, 1, 1);
            Put(dict, "LW", Int(1));
            ASSERT_EQ(0, KECatchRaise([&] { PDEExtGStateAcquireFromCosObj(&gstate.extGState, &dict, nullptr); }));
        }
        ASSERT_EQ(0, Feed(c.content));
        EXPECT_EQ(c.elements, content_->Count());
        delete state_;
        state_ = nullptr;
    }
}

TEST_F(PDEParserPathTest, MergedStrokeData) {
    Begin();
    state_->current->gstate.lineCap = 1;
    state_->current->gstate.lineJoin = 1;
    ASSERT_EQ(0, Feed("0 0 m 10 0 l S 10 0 m 10 10 l S"));
    ASSERT_EQ(1, content_->Count());
    EXPECT_EQ((std::vector<float>{0, 0, 0, 1, 10, 0, 1, 10, 10}), Segments(Elem(0)));
    EXPECT_EQ(Elem(0), state_->lastPath.get());
    // A closed continuation keeps its move and ends the merging.
    ASSERT_EQ(0, Feed("10 10 m 0 10 l s"));
    ASSERT_EQ(1, content_->Count());
    EXPECT_EQ((std::vector<float>{0, 0, 0, 1, 10, 0, 1, 10, 10, 0, 10, 10, 1, 0, 10, 6}), Segments(Elem(0)));
    EXPECT_EQ(nullptr, state_->lastPath.get());
    ASSERT_EQ(0, Feed("0 10 m 0 0 l S"));
    EXPECT_EQ(2, content_->Count());
}

// A continuation that closes a subpath anywhere keeps its move, so that the
// close returns where it did; one that ends with a close (a trailing move
// dropped) is not continued further.
TEST_F(PDEParserPathTest, MergedStrokeKeepsTheMoveAClosesReturnsTo) {
    struct Case {
        const char* content;
        std::vector<float> segments;
        bool candidate;
    };
    const Case cases[] = {
        {"0 0 m 10 0 l S 10 0 m 10 10 l h 10 20 l S", {0, 0, 0, 1, 10, 0, 0, 10, 0, 1, 10, 10, 6, 1, 10, 20}, true},
        {"0 0 m 10 0 l S 10 0 m 10 10 l h 7 7 m S", {0, 0, 0, 1, 10, 0, 0, 10, 0, 1, 10, 10, 6}, false},
        {"0 0 m 10 0 l S 10 0 m 10 10 l 7 7 m S", {0, 0, 0, 1, 10, 0, 1, 10, 10}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Begin();
        state_->current->gstate.lineCap = 1;
        state_->current->gstate.lineJoin = 1;
        ASSERT_EQ(0, Feed(c.content));
        ASSERT_EQ(1, content_->Count());
        EXPECT_EQ(c.segments, Segments(Elem(0)));
        EXPECT_EQ(c.candidate, state_->lastPath.get() == Elem(0));
        delete state_;
        state_ = nullptr;
    }
}

// W and W* mark the next painted path as a clipping path; an empty path
// leaves the mark for later.
TEST_F(PDEParserPathTest, ClippingPaths) {
    Begin();
    ASSERT_EQ(0, Feed("W n"));
    EXPECT_EQ(2u, state_->current->pendingClipOp);
    EXPECT_EQ(0, StateClip()->Count());
    state_->current->ctm = {2, 0, 0, 2, 0, 0};
    // re W n: one clip path and nothing in the content.
    ASSERT_EQ(0, Feed("0 0 10 10 re n"));
    EXPECT_EQ(0, content_->Count());
    EXPECT_EQ(0u, state_->current->pendingClipOp);
    ASSERT_EQ(1, StateClip()->Count());
    _t_PDEElement* clipPath = StateClip()->elements[0].get();
    EXPECT_EQ(2u, PaintOp(clipPath));
    EXPECT_EQ((std::vector<float>{5, 0, 0, 10, 10}), Segments(clipPath));
    EXPECT_TRUE(KEDoubleMatrixEqual(&state_->current->ctm, clipPath->GetMatrix()));
    _t_PDEClip* first = StateClip();
    // A second clip path before anything is drawn changes the same clip.
    ASSERT_EQ(0, Feed("1 1 5 5 re W* n"));
    EXPECT_EQ(first, StateClip());
    ASSERT_EQ(2, StateClip()->Count());
    EXPECT_EQ(4u, PaintOp(StateClip()->elements[1].get()));
}

// re W f: the filled path goes to the content under the clip as it was, and
// a copy of it joins the clip.
TEST_F(PDEParserPathTest, FillAndClipTogether) {
    ASSERT_EQ(0, Parse("0 0 10 10 re W f 1 1 m 2 2 l S"));
    ASSERT_EQ(2, content_->Count());
    EXPECT_EQ(2u, PaintOp(Elem(0)));
    EXPECT_EQ(nullptr, Elem(0)->clip.get());
    _t_PDEClip* clip = Elem(1)->clip.get();
    ASSERT_NE(nullptr, clip);
    ASSERT_EQ(1, clip->Count());
    EXPECT_NE(Elem(0), clip->elements[0].get());
    EXPECT_EQ(2u, PaintOp(clip->elements[0].get()));
    EXPECT_EQ(Segments(Elem(0)), Segments(clip->elements[0].get()));
}

// Elements drawn under one clip share it; a clip change after them makes a
// new clip for what follows and leaves theirs as it was.
TEST_F(PDEParserPathTest, ClipSharedUntilChanged) {
    ASSERT_EQ(0, Parse("0 0 10 10 re W n 0 0 m 1 1 l S 0 0 m 2 2 l f "
                       "2 2 5 5 re W n 0 0 m 3 3 l S"));
    ASSERT_EQ(3, content_->Count());
    _t_PDEClip* before = Elem(0)->clip.get();
    ASSERT_NE(nullptr, before);
    EXPECT_EQ(before, Elem(1)->clip.get());
    EXPECT_EQ(1, before->Count());
    _t_PDEClip* after = Elem(2)->clip.get();
    ASSERT_NE(nullptr, after);
    EXPECT_NE(before, after);
    ASSERT_EQ(2, after->Count());
    EXPECT_EQ(before->elements[0].get(), after->elements[0].get());
}

// A pending clip with an empty path waits for the next painted path: here
// the fill, whose copy then joins the clip.
TEST_F(PDEParserPathTest, PendingClipWaitsForAPath) {
    ASSERT_EQ(0, Parse("W S 0 0 4 4 re f 1 1 m 2 2 l S"));
    ASSERT_EQ(2, content_->Count());
    EXPECT_EQ(nullptr, Elem(0)->clip.get());
    ASSERT_NE(nullptr, Elem(1)->clip.get());
    EXPECT_EQ(1, Elem(1)->clip->Count());
}
