// Marked content in the content reader: containers that only clip move into
// the clip at their EMC with their points in order, containers that draw
// join the content, and the operands of the marked-content operators.
#include <gtest/gtest.h>

#include <string>

#include "pde/PDEClip.h"
#include "pde/PDEGroup.h"
#include "pde/PDEMarkedContent.h"
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEParseState.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

// A compact picture of a list of elements: P a path, T text, U an unknown
// operator, MP(tag) a point, C(tag)[...] a container, G[...] a group.
std::string Describe(const KE_vector<PDECountedPointer<_t_PDEElement>>& elements);

std::string DescribeElem(_t_PDEElement* elem) {
    PDECountedPointer<_t_PDEContent> inner;
    switch (elem->GetType()) {
        case kPDEPath:
            return "P";
        case kPDEText:
            return "T";
        case kPDEUnknown:
            return "U";
        case kPDEPlace:
            return std::string("MP(") + KEAtomGetString(static_cast<_t_PDEPlace*>(elem)->tag) + ")";
        case kPDEContainer:
            elem->GetContent(&inner);
            return std::string("C(") + KEAtomGetString(static_cast<_t_PDEContainer*>(elem)->tag) + ")[" +
                   Describe(inner->elements) + "]";
        case kPDEGroup:
            elem->GetContent(&inner);
            return "G[" + Describe(inner->elements) + "]";
        default:
            return "?";
    }
}

std::string Describe(const KE_vector<PDECountedPointer<_t_PDEElement>>& elements) {
    std::string out;
    for (const PDECountedPointer<_t_PDEElement>& elem : elements) {
        if (!out.empty()) out += " ";
        out += DescribeElem(elem.get());
    }
    return out;
}

class PDEParserMarkedTest : public PDECosTest {
protected:
    void TearDown() override {
        delete state_;
        state_ = nullptr;
        content_.Reset();
        PDECosTest::TearDown();
    }

    // Reads text to its end with a reader state that is kept for looking
    // at afterwards; the raised code.
    KEErrorCode Run(const std::string& text, CosObj resources = CosNullObj()) {
        delete state_;
        state_ = nullptr;
        content_ = PDEMakeCounted<_t_PDEContent>();
        const CosObj contents = Stream(a_, text, CosNewDict(a_, 0, 1));
        return KECatchRaise([&] {
            state_ = new _t_PDEState(content_.get(), contents, resources, nullptr);
            state_->Parse();
        });
    }

    std::string ContentPicture() const { return Describe(content_->elements); }
    std::string ClipPicture() const { return Describe(state_->current->clip->elements); }
    _t_PDEElement* Elem(_t_PDEContent* content, size_t index) { return content->elements.at(index).get(); }
    _t_PDEContent* Inner(_t_PDEElement* elem) {
        PDECountedPointer<_t_PDEContent> inner;
        elem->GetContent(&inner);
        return inner.get();
    }

    PDECountedPointer<_t_PDEContent> content_;
    _t_PDEState* state_ = nullptr;
};

// Where EMC puts a container: into the clip when everything inside it only
// clipped or marked a point, into the content otherwise; what stays in the
// clip and whether the enclosing level counts as drawn.
TEST_F(PDEParserMarkedTest, ClipOnlySequencesMoveIntoTheClip) {
    struct Case {
        const char* text;
        const char* content;
        const char* clip;
        uint16_t drawn;
    };
    const Case cases[] = {
        {"/Span BMC 0 0 10 10 re W n EMC", "", "C(Span)[P]", 0},
        {"/Span BMC 0 0 10 10 re f EMC", "C(Span)[P]", "", 1},
        // Points keep their order among the clipping paths.
        {"/S BMC 0 0 9 9 re W n /A MP 1 1 2 2 re W n EMC", "", "C(S)[P MP(A) P]", 0},
        {"/S BMC /A MP /B <</K 1>> DP 0 0 9 9 re W n EMC", "", "C(S)[MP(A) MP(B) P]", 0},
        {"/S BMC 0 0 9 9 re W n /A MP EMC", "", "C(S)[P MP(A)]", 0},
        // Clipping done before the container stays outside it.
        {"0 0 9 9 re W n /A MP /S BMC 1 1 2 2 re W n /B MP EMC", "MP(A)", "P C(S)[P MP(B)]", 0},
        // Nested sequences: the inner one is already in the clip when the
        // outer one closes, and a container of points only is carried along.
        {"/O BMC 1 1 2 2 re W n /I BMC 0 0 1 1 re W n /A MP EMC /B MP EMC", "", "C(O)[P C(I)[P MP(A)] MP(B)]", 0},
        {"/O BMC /S BMC /A MP EMC 0 0 1 1 re W n EMC", "", "C(O)[C(S)[MP(A)] P]", 0},
        // Only points, no clipping: the container joins the content.
        {"/S BMC /A MP EMC", "C(S)[MP(A)]", "", 0},
        {"/S BMC EMC", "C(S)[]", "", 0},
        // Drawing anywhere inside, q, Q and PS make a sequence an ordinary one.
        {"/O BMC 0 0 1 1 re W n /I BMC 0 0 1 1 re f EMC EMC", "C(O)[C(I)[P]]", "P", 1},
        {"/S BMC q 0 0 1 1 re W n Q EMC", "C(S)[]", "", 1},
        {"/S BMC 0 0 1 1 re W n PS EMC", "C(S)[]", "P", 1},
        {"/S BMC 0 0 1 1 re W f EMC", "C(S)[P]", "P", 1},
        // An operator without handler cannot stand in a clip: the container
        // stays in the content with it, and the clip keeps its path.
        {"/S BMC 0 0 1 1 re W n foo EMC", "C(S)[U]", "P", 0},
        {"/O BMC /I BMC foo EMC 0 0 1 1 re W n EMC", "C(O)[C(I)[U]]", "P", 0},
        // A container left open at the end is closed as EMC would close it.
        {"/S BMC 0 0 1 1 re W n", "", "C(S)[P]", 0},
        {"/O BMC 0 0 1 1 re W n /I BMC /A MP", "", "C(O)[P C(I)[MP(A)]]", 0},
    };
    for (const Case& test : cases) {
        ASSERT_EQ(0, Run(test.text)) << test.text;
        EXPECT_EQ(test.content, ContentPicture()) << test.text;
        EXPECT_EQ(test.clip, ClipPicture()) << test.text;
        ASSERT_EQ(1u, state_->levels.size()) << test.text;
        EXPECT_EQ(test.drawn, state_->levels.back()->drawn) << test.text;
    }
}

// Text objects inside containers and crossing their ends: clip text and
// the points between its runs move into the clip in order, a container
// closed inside a text object sets the crossing flag, and ET then only
// marks the level drawn.
TEST_F(PDEParserMarkedTest, TextObjectsInsideAndAcrossContainers) {
    const CosObj resources = CosNewDict(a_, 0, 1);
    const CosObj fonts = CosNewDict(a_, 0, 1);
    const CosObj f1 = CosNewDict(a_, 1, 2);
    Put(f1, "Type", Name(a_, "Font"));
    Put(f1, "Subtype", Name(a_, "Type1"));
    Put(fonts, "F1", f1);
    Put(resources, "Font", fonts);
    struct Case {
        const char* text;
        const char* content;
        const char* clip;
        uint16_t drawn;
        uint16_t crosses;
    };
    const Case cases[] = {
        {"/S BMC BT 7 Tr (a) Tj ET EMC", "", "C(S)[T]", 0, 0},
        {"/S BMC BT 7 Tr (a) Tj /A MP (b) Tj ET EMC", "", "C(S)[G[T MP(A) T]]", 0, 0},
        {"/S BMC /A MP BT 7 Tr (a) Tj /B MP (b) Tj ET /C MP EMC", "", "C(S)[MP(A) G[T MP(B) T] MP(C)]", 0, 0},
        {"/S BMC 0 0 1 1 re W n BT 7 Tr /A MP (a) Tj ET EMC", "", "C(S)[P G[MP(A) T]]", 0, 0},
        {"/S BMC BT /F1 9 Tf (a) Tj ET EMC", "C(S)[T]", "", 1, 0},
        // Closed inside the text object: the clip text shown so far goes
        // with the container, and ET marks the enclosing level drawn.
        {"/S BMC BT 7 Tr (a) Tj EMC ET", "", "C(S)[T]", 1, 1},
        {"/S BMC BT 7 Tr (a) Tj EMC (b) Tj ET", "", "C(S)[T] T", 1, 1},
        // Opened inside the text object: ET marks the container drawn.
        {"BT /S BMC 7 Tr (a) Tj ET EMC", "C(S)[]", "T", 1, 0},
        {"BT /S BMC 7 Tr (a) Tj ET EMC BT 7 Tr (b) Tj ET", "C(S)[]", "T T", 1, 0},
    };
    for (const Case& test : cases) {
        ASSERT_EQ(0, Run(test.text, resources)) << test.text;
        EXPECT_EQ(test.content, ContentPicture()) << test.text;
        EXPECT_EQ(test.clip, ClipPicture()) << test.text;
        ASSERT_EQ(1u, state_->levels.size()) << test.text;
        EXPECT_EQ(test.drawn, state_->levels.back()->drawn) << test.text;
        EXPECT_EQ(test.crosses, state_->mcCrossesText) << test.text;
    }
}

// The clip that elements drawn before and after a clip-only sequence refer
// to, and the clip of the points moved into it, are the ones they had.
TEST_F(PDEParserMarkedTest, MovingIntoTheClipLeavesEarlierClipsAlone) {
    ASSERT_EQ(0, Run("0 0 9 9 re W n 0 0 1 1 re f /S BMC 1 1 2 2 re W n /A MP EMC 0 0 3 3 re f"));
    ASSERT_EQ("P P", ContentPicture());
    _t_PDEClip* before = Elem(content_.get(), 0)->clip.get();
    _t_PDEClip* after = Elem(content_.get(), 1)->clip.get();
    ASSERT_NE(nullptr, before);
    ASSERT_NE(nullptr, after);
    EXPECT_EQ("P", Describe(before->elements));
    EXPECT_EQ("P C(S)[P MP(A)]", Describe(after->elements));

    // The point saw the outer path and the path before it: its clip is
    // the one in effect when it was read.
    _t_PDEElement* container = after->elements.at(1).get();
    _t_PDEElement* place = Elem(Inner(container), 1);
    ASSERT_NE(nullptr, place->clip.get());
    EXPECT_EQ("P P", Describe(place->clip->elements));
    EXPECT_EQ(after->elements[0].get(), place->clip->elements[0].get());
    EXPECT_EQ(Elem(Inner(container), 0), place->clip->elements[1].get());

    // A state saved by q before the sequence keeps its clip at Q.
    ASSERT_EQ(0, Run("q /S BMC 0 0 1 1 re W n EMC Q 0 0 2 2 re f"));
    ASSERT_EQ("P", ContentPicture());
    EXPECT_EQ(nullptr, Elem(content_.get(), 0)->clip.get());
}

// A container closed the ordinary way carries the clip in effect when it
// began, and one holding only points leaves a record so that an enclosing
// clip-only sequence can take it along.
TEST_F(PDEParserMarkedTest, OrdinaryCloseKeepsTheClipOfTheBeginning) {
    ASSERT_EQ(0, Run("0 0 9 9 re W n /S BMC 1 1 2 2 re W 0 0 1 1 re f EMC"));
    ASSERT_EQ("C(S)[P]", ContentPicture());
    _t_PDEElement* container = Elem(content_.get(), 0);
    ASSERT_NE(nullptr, container->clip.get());
    EXPECT_EQ("P", Describe(container->clip->elements));
    EXPECT_EQ("P P", ClipPicture());

    ASSERT_EQ(0, Run("/S BMC /A MP EMC"));
    const auto& records = state_->levels.back()->clipRecords;
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(0, records[0].first);
    EXPECT_EQ(-1, records[0].second);
}

// Operands of the marked-content operators: what is accepted, what is
// refused and with which code.
TEST_F(PDEParserMarkedTest, OperandsAreCheckedOrDropped) {
    struct Case {
        const char* text;
        KEErrorCode code;
    };
    const Case cases[] = {
        {"1 2 /Tag BMC EMC", 0},  // BMC drops what stands before its tag
        {"/OC /oc1 BDC EMC", 0x2001000E},  // a name needs resources to be looked up in
        {"/OC /oc1 DP", 0x2001000E},
        {"/OC <<>> DP", 0},
        {"PS", 0},
        {"(x) PS", 0},
        {"1 PS", 0x20070022},
        {"(x) (y) PS", 0x20070022},
        {"1 2 /Tag MP", 0x20070022},
        {"/OC 1 BDC", KE_ERR_BAD_PARAMETER},
        {"/OC (x) DP", KE_ERR_BAD_PARAMETER},
        {"/OC [/a] BDC", KE_ERR_BAD_PARAMETER},
        {"1 <<>> BDC", 0x20010012},
        {"(t) MP", 0x20010012},
        {"/OC BDC", 0x40100004},
        {"BMC", 0x40100004},
        {"EMC", KE_ERR_BAD_PARAMETER},
        {"/S BMC EMC EMC", KE_ERR_BAD_PARAMETER},
    };
    for (const Case& test : cases) EXPECT_EQ(test.code, Run(test.text)) << test.text;

    // A point is added before its left-over operands are found.
    ASSERT_EQ(0x20070022, Run("1 2 /Tag MP"));
    EXPECT_EQ("MP(Tag)", ContentPicture());

    const CosObj bare = CosNewDict(a_, 0, 1);
    ASSERT_EQ(0, Run("/OC /oc1 BDC EMC", bare));
    CosObj dict = CosNullObj();
    KEBool16 isInline = 9;
    EXPECT_FALSE(static_cast<_t_PDEContainer*>(Elem(content_.get(), 0))->GetDict(&dict, &isInline));
}

}  // namespace
