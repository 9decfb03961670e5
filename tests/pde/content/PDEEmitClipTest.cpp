// The clip writers: pairing of markers into containers and groups, the q
// levels a clip stands for, and what a clip may hold.
#include <gtest/gtest.h>

#include "pde/PDEClip.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEPath.h"
#include "pde/PDEUnknown.h"
#include "support/KEMatrix.h"
#include "tests/pde/content/PDEEmitTestUtil.h"

namespace {

// Checks how clips are paired, written and closed, by handing clips built in memory to the emitter
// and comparing element shapes, written bytes and stack levels. Clip turns a pattern into a flat
// list with markers, Shape turns the paired result back into text, and Bytes returns what one call
// added to the output. Begin has to come before emit_ is used, and calls that follow on the same
// emitter start from the clip and levels the previous one left. A derived fixture further down
// goes through content text instead, writing it, reading it back and writing it again.
class PDEEmitClipTest : public PDEEmitTest {
protected:
    // A rectangle path filled (nonzero) or with the even-odd rule.
    static PDECountedPointer<_t_PDEElement> Rect(float x, float y, PDEPathPaintOp op = PDE_PATH_FILL) {
        PDECountedPointer<_t_PDEPath> path = PDEMakeCounted<_t_PDEPath>(nullptr, 0);
        path->AddSegment(kPDERect, x, y, 10, 10, 0, 0);
        path->SetPaintOp(op);
        return PDECountedPointer<_t_PDEElement>(path.get());
    }
    // A clip from a pattern: p a path, [ and ] container markers, ( and )
    // group markers.
    static PDECountedPointer<_t_PDEClip> Clip(const char* pattern) {
        PDECountedPointer<_t_PDEClip> clip = PDEMakeCounted<_t_PDEClip>();
        // Balance is not checked here, so patterns that must be refused can be built as well. Use
        // only the five characters handled below; another one would push an empty pointer.
        for (const char* c = pattern; *c; ++c) {
            PDECountedPointer<_t_PDEElement> elem;
            switch (*c) {
                case 'p': elem = Rect(0, 0); break;
                // The temporary handle lasts until the end of the full statement, so elem takes
                // its own reference before the first one is released.
                case '[': elem = PDECountedPointer<_t_PDEElement>(
                              PDEMakeCounted<_t_PDEBeginContainer>(Atom("Span"), nullptr, 0).get());
                    break;
                case ']': elem = PDECountedPointer<_t_PDEElement>(PDEMakeCounted<_t_PDEEndContainer>().get()); break;
                case '(': elem = PDECountedPointer<_t_PDEElement>(PDEMakeCounted<_t_PDEBeginGroup>().get()); break;
                case ')': elem = PDECountedPointer<_t_PDEElement>(PDEMakeCounted<_t_PDEEndGroup>().get()); break;
            }
            clip->elements.push_back(elem);
        }
        return clip;
    }
    // The shape of a list: p, C{...} for a container, G{...} for a group.
    static std::string Shape(const KE_vector<PDECountedPointer<_t_PDEElement>>& list) {
        // Goes down into containers and groups. A marker left unpaired shows as ?, so a list that
        // was not fully paired cannot match an expected shape. Missing and empty content both give
        // empty braces.
        std::string shape;
        for (const auto& elem : list) {
            switch (elem->GetType()) {
                case kPDEPath: shape += 'p'; break;
                case kPDEContainer:
                case kPDEGroup: {
                    PDECountedPointer<_t_PDEContent> child;
                    elem->GetContent(&child);
                    shape += elem->GetType() == kPDEContainer ? "C{" : "G{";
                    if (child) shape += Shape(child->elements);
                    shape += '}';
                    break;
                }
                default: shape += '?';
            }
        }
        return shape;
    }
    // Runs body and returns only the bytes it appended. When it raises, the result is the code in
    // decimal, so 0x40000003 reads as "raised 1073741827", and bytes written before the raise are
    // not shown.
    template <class F>
    std::string Bytes(F body) {
        const size_t before = Written().size();
        const KEErrorCode code = KECatchRaise(body);
        if (code != 0) return "raised " + std::to_string(code);
        return Written().substr(before);
    }
};

TEST_F(PDEEmitClipTest, MarkersPairIntoContainersAndGroups) {
    struct Case {
        const char* list;
        const char* shape;  // null: refused
    };
    // A closing marker must match the innermost open one. "p]" and ")" have nothing open, while
    // "[p)" and "(p]" close the wrong kind. In "(p[pp])" the container becomes one element of the
    // group.
    const Case cases[] = {
        {"pp", "pp"},
        {"p[p]p", "pC{p}p"},
        {"(p[pp])", "G{pC{pp}}"},
        {"[]", "C{}"},
        {"(p)(p)", "G{p}G{p}"},
        {"p]", nullptr},
        {")", nullptr},
        {"[p)", nullptr},
        {"(p]", nullptr},
    };
    for (const Case& test : cases) {
        // Begins anew for each case, so a refused list leaves nothing behind for the next one.
        ASSERT_EQ(0, Begin(0));
        PDECountedPointer<_t_PDEClip> clip = Clip(test.list);
        // Starts at -1 so that a count the call did not set cannot pass for a real one.
        int32_t count = -1;
        const KEErrorCode code = KECatchRaise([&] { count = emit_->NormalizeClip(clip.get()); });
        if (!test.shape) {
            EXPECT_EQ(0x40000003, code) << test.list;
            continue;
        }
        ASSERT_EQ(0, code) << test.list;
        // The call rewrites the clip in place, so shape and count are taken from the same clip
        // that went in flat.
        EXPECT_EQ(test.shape, Shape(clip->elements)) << test.list;
        EXPECT_EQ(clip->Count(), count) << test.list;
    }
}

TEST_F(PDEEmitClipTest, PairedContainerKeepsTagAndProperties) {
    ASSERT_EQ(0, Begin(0));
    const CosObj props = CosNewDict(a_, false, 1);
    Put(props, "MCID", Int(4));
    // The pattern's [ always makes a Span without properties, so the list starts with only the
    // closing marker, and a begin marker with its own tag, dictionary and inline flag is put in
    // front.
    PDECountedPointer<_t_PDEClip> clip = Clip("p]");
    clip->elements.insert(clip->elements.begin(), PDECountedPointer<_t_PDEElement>(
                                                       PDEMakeCounted<_t_PDEBeginContainer>(Atom("P"), &props, 1).get()));
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_EQ(1, emit_->NormalizeClip(clip.get())); }));
    ASSERT_EQ(kPDEContainer, clip->elements[0]->GetType());
    auto* container = static_cast<_t_PDEContainer*>(clip->elements[0].get());
    EXPECT_EQ(Atom("P"), container->tag);
    EXPECT_EQ(1, container->isInline);
    CosObj dict;
    ASSERT_TRUE(container->GetDict(&dict, nullptr));
    EXPECT_EQ(4, CosIntegerValue(Get(dict, "MCID")));
}

TEST_F(PDEEmitClipTest, WhatAClipCannotHoldIsRefused) {
    ASSERT_EQ(0, Begin(0));
    // An unknown operator is no clipping element.
    PDECountedPointer<_t_PDEClip> withOther = PDEMakeCounted<_t_PDEClip>();
    withOther->elements.push_back(PDECountedPointer<_t_PDEElement>(PDEMakeCounted<_t_PDEUnknown>(Atom("sh")).get()));
    EXPECT_EQ("raised 1073741827", Bytes([&] { emit_->SetClip(withOther.get()); }));

    // A group without content, and an empty container outside any other.
    ASSERT_EQ(0, Begin(0));
    PDECountedPointer<_t_PDEGroup> bare = PDEMakeCounted<_t_PDEGroup>();
    EXPECT_EQ("raised 1073741827", Bytes([&] { emit_->EmitClipElem(bare.get(), 0); }));
    PDECountedPointer<_t_PDEContainer> empty = PDEMakeCounted<_t_PDEContainer>(Atom("Span"), nullptr, 0);
    // Gives the container a content with no elements, so it is refused for being empty, unlike the
    // group above, which has no content set.
    empty->SetContent(PDEMakeCounted<_t_PDEContent>());
    EXPECT_EQ("raised 1073741827", Bytes([&] { emit_->EmitClipElem(empty.get(), 0); }));
    // Deeper than the writer goes.
    EXPECT_EQ("raised 1073741827", Bytes([&] { emit_->EmitClipElem(bare.get(), kPDEEmitMaxDepth + 1); }));
}

TEST_F(PDEEmitClipTest, ClipLevelsOpenAndCloseFromTheFirstDifference) {
    ASSERT_EQ(0, Begin(0));
    const auto a = Rect(0, 0);
    // The even-odd rule makes this path clip with W* where the others use W, and the differing
    // origins tell the paths apart in the written bytes.
    const auto b = Rect(1, 1, PDE_PATH_EOFILL);
    const auto c = Rect(2, 2);
    const auto d = Rect(3, 3);
    // The clips hold the same element objects, not copies, so a shared beginning such as a in ab
    // and ad is really shared.
    const auto clipOf = [](std::initializer_list<PDECountedPointer<_t_PDEElement>> elems) {
        PDECountedPointer<_t_PDEClip> clip = PDEMakeCounted<_t_PDEClip>();
        for (const auto& elem : elems) clip->elements.push_back(elem);
        return clip;
    };
    const auto ab = clipOf({a, b});
    const auto ad = clipOf({a, d});
    const auto adc = clipOf({a, d, c});
    const auto abc = clipOf({a, b, c});
    struct Step {
        _t_PDEClip* clip;
        const char* expected;
        size_t levels;
    };
    // The steps run in order on one emitter, so each expected text is the change from the clip
    // before it. The stack has one base level plus one per clip element: 3 for ab, 4 for adc.
    // Going from ab to ad keeps a, closes b with one Q and opens d with one q.
    const Step steps[] = {
        {ab.get(), "q\n0 0 10 10 re\nW n\nq\n1 1 10 10 re\nW* n\n", 3},
        {ab.get(), "", 3},
        {ad.get(), "Q\nq\n3 3 10 10 re\nW n\n", 3},
        {nullptr, "Q\nQ\n", 1},
        {adc.get(), "q\n0 0 10 10 re\nW n\nq\n3 3 10 10 re\nW n\nq\n2 2 10 10 re\nW n\n", 4},
        // c sits at the same place in both, but above the level that
        // changes: it is closed and opened again.
        {abc.get(), "Q\nQ\nq\n1 1 10 10 re\nW* n\nq\n2 2 10 10 re\nW n\n", 4},
    };
    // Set by hand because SetClip is called directly here; EmitElementClip turns the mode on for
    // the clip by itself.
    ASSERT_EQ(0, KECatchRaise([&] { emit_->SetPlainMatrixMode(true); }));
    for (const Step& step : steps) {
        EXPECT_EQ(step.expected, Bytes([&] { emit_->SetClip(step.clip); })) << step.expected;
        EXPECT_EQ(step.levels, emit_->stack.size()) << step.expected;
        // The emitter keeps the clip it was last given, which is what the next step is compared
        // with.
        EXPECT_EQ(step.clip, emit_->clip.get());
    }
}

TEST_F(PDEEmitClipTest, ClipMatricesStayInsideTheirLevel) {
    ASSERT_EQ(0, Begin(0));
    const auto moved = Rect(0, 0);
    const KEDoubleMatrix shift = {1, 0, 0, 1, 50, 0};
    moved->SetMatrix(&shift);
    PDECountedPointer<_t_PDEClip> clip = PDEMakeCounted<_t_PDEClip>();
    clip->elements.push_back(moved);
    PDECountedPointer<_t_PDEPath> painted = PDEMakeCounted<_t_PDEPath>(nullptr, 0);
    // The painted path has no segments and none of it is written; it only carries the clip.
    painted->clip = clip;
    // The element's clip is written in plain-matrix mode: the shift is a
    // plain cm inside the clip's own level, which its Q undoes.
    EXPECT_EQ("q\n1 0 0 1 50 0 cm\n0 0 10 10 re\nW n\n", Bytes([&] { emit_->EmitElementClip(painted.get()); }));
    // The mode must end with the clip, or matrices written after it would be treated as the clip's
    // own.
    EXPECT_EQ(0, emit_->plainMatrix);
    // Without a clip the next call has to close the level that the first one opened.
    painted->clip.Reset();
    EXPECT_EQ("Q\n", Bytes([&] { emit_->EmitElementClip(painted.get()); }));
    const KEDoubleMatrix identity = {1, 0, 0, 1, 0, 0};
    // The tracked matrix must go back together with the Q. If the shift of 50 stayed in it, later
    // matrices would be worked out from a wrong starting point.
    EXPECT_TRUE(KEDoubleMatrixEqual(&identity, &emit_->top->ctm));
}

}  // namespace

namespace {

class PDEEmitClipRoundTrip : public PDEEmitClipTest {
protected:
    // The content read from text written back; "raised <code>" when either
    // step raised.
    std::string Emit(const std::string& text, CosObj resources) {
        // The resources must define the names the text uses, such as G1.
        PDECountedPointer<_t_PDEContent> read = Read(text, resources);
        if (!read) return "unreadable";
        // 0x400 ends operators with a space instead of a newline, so the expected text below stays
        // on one line.
        if (const KEErrorCode code = Begin(0x400, read.get())) return "raised " + std::to_string(code);
        if (const KEErrorCode code = KECatchRaise([&] {
                emit_->EmitTopContent();
                // Closes the clip levels still open after the last element; without this the count
                // of q and Q could differ.
                emit_->SetClip(nullptr);
            }))
            return "raised " + std::to_string(code);
        return Written();
    }
};

TEST_F(PDEEmitClipRoundTrip, StateAndClipsSurviveReadingBack) {
    const CosObj resources = CosNewDict(a_, false, 1);
    const CosObj states = CosNewDict(a_, false, 1);
    const CosObj half = CosNewDict(a_, true, 1);
    Put(half, "CA", Real(a_, 0.5f));
    Put(states, "G1", half);
    Put(resources, "ExtGState", states);
    struct Case {
        const char* source;
        const char* expected;  // null: only the second round is compared
    };
    // In the first case the writer moves the path's origin into a cm: 10 10 m becomes 0 0 m after
    // a shift of 10 10, and the end point becomes 50 - 10 = 40. The inner q and Q keep that shift
    // from reaching later elements.
    const Case cases[] = {
        {"q 0 0 100 100 re W n 1 0 0 RG 2 w 10 10 m 50 50 l S Q",
         "q 0 0 100 100 re W n 1 0 0 RG 2 w  q 1 0 0 1 10 10 cm 0 0 m 40 40 l S Q Q "},
        {"q 0 0 100 100 re W n q 10 10 50 50 re W* n 0 0 1 rg 0 0 10 10 re f Q 20 20 m 30 30 l S Q", nullptr},
        {"q 2 0 0 2 10 10 cm 0 0 5 5 re f Q 0 0 5 5 re f", nullptr},
        {"[3 2] 1 d 1 J 2 j 4 M 0 0 m 10 0 l S", nullptr},
        {"/G1 gs 0 0 5 5 re f /G1 gs 1 1 5 5 re f", nullptr},
    };
    for (const Case& test : cases) {
        const std::string first = Emit(test.source, resources);
        if (test.expected) EXPECT_EQ(test.expected, first) << test.source;
        EXPECT_EQ(std::string::npos, first.find("raised")) << test.source << ": " << first;
        // What was written reads back into elements that write the same.
        const CosObj written = emit_->resources;
        // The names in the written text belong to the resources of that write, so these are used
        // for reading back. They are picked up before the second Emit begins another write.
        EXPECT_EQ(first, Emit(first, written)) << test.source;
        size_t q = 0, Q = 0;
        // Counts letters, not operators, which works only while no name or string in a case
        // contains q or Q.
        for (char c : first) q += c == 'q', Q += c == 'Q';
        EXPECT_EQ(q, Q) << test.source << ": " << first;
    }
}

}  // namespace
