// The annotation operations no table entry reaches: subject and contents
// buffers, texts, the open state that never makes a document need saving,
// entries with the action-or-destination key, appearances, the kind tests,
// highlight modes, quadrilaterals, popups, the unchecked page readers, and
// the per-thread handler registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "include/PDModel.h"
#include "pd/PDAnnotExtras.h"
#include "pd/PDAnnotHandler.h"
#include "pd/PDAnnotRead.h"
#include "pd/PDDoc.h"
#include "pd/PDGlobals.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/pd/PDAnnotTestUtil.h"
#include "tests/pd/PDClientCorpus.h"
#include "text/KEText.h"

namespace {

using pdclient::ClientTry;

// Tests here build annotation dictionaries in memory with the base fixture's helpers, call one
// operation on them, and compare the answer or the resulting dictionary entries. Calls that may
// raise run inside KECatchRaise, which turns a raise into its error code and gives 0 when nothing
// was raised. The page, its dictionary and the document come from the fixture, so steps within a
// test build on each other and their order matters. The handler test works on registry state
// outside the fixture, and so ends by tearing that registry down. The constant is the code seen
// when an entry is looked up on something that is not a dictionary, which includes the null object
// standing for an annotation that is not valid.
constexpr KEErrorCode kDictType = 0x2001000E;

class PDAnnotExtrasTest : public pdannot::PDAnnotPageTest {
protected:
    // Annotations made by Annot carry a Rect and so pass as valid. Tests that need an invalid one
    // build a bare Dict without Rect instead.
    PDAnnotExtrasTest() { annotRect_ = {0, 0, 10, 10}; }
    // Makes a new stream on each call, so two forms never compare equal and CosObjEqual can tell
    // which appearance was picked. The content itself is never looked at.
    CosObj Form() {
        const CosObj form = CosNewStreamFromStm(cos_, syntaxtest::Reader("0 0 m"), 0, false, CosNullObj(),
                                                CosNullObj(), -1, false);
        CosDictPut(CosStreamDict(form), kPDAtomSubtype, Name("Form"));
        return form;
    }
    // Replaces the whole Annots array, so a second call in a test drops the earlier list.
    void SetAnnots(const std::vector<CosObj>& annots) { CosDictPut(page_->pageDict, kPDAtomAnnots, Arr(annots)); }
};

TEST_F(PDAnnotExtrasTest, SubjectAndContentsBuffersOfNoRoomAreNeverWritten) {
    const CosObj note = Annot("Text", {{"Subj", Str("Review")}, {"Contents", Str("Looks fine")}});
    // The calls below go through this popup, which has no Subj or Contents of its own, so the
    // answers must come from the note under Parent.
    const CosObj popup = Annot("Popup", {{"Parent", note}});
    struct Case {
        bool contents;
        int32_t size;
        int32_t answer;
        const char* text;  // null: untouched
    };
    // With room, the answer is the number of characters copied, one less than the size when cut
    // short: "Review" in 4 bytes gives "Rev", a terminator and 3. With a size of 0 or less, the
    // answer is the full length, 6 or 10, so a caller can ask first and allocate after.
    const Case cases[] = {
        {false, 4, 3, "Rev"}, {false, 0, 6, nullptr}, {false, -5, 6, nullptr}, {false, 7, 6, "Review"},
        {true, 5, 4, "Look"}, {true, 0, 10, nullptr}, {true, -1, 10, nullptr}, {true, 40, 10, "Looks fine"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The buffer passed starts 8 bytes in, and the largest size, 40, ends at byte 48 of 64.
        // That leaves marker bytes on both sides to show a write out of bounds.
        std::memset(buffer, '#', sizeof buffer);
        int32_t answer = -9;
        ASSERT_EQ(0, KECatchRaise([&] {
                      answer = c.contents ? PDAnnotGetContents(popup, buffer + 8, c.size)
                                          : PDAnnotGetSubject(popup, buffer + 8, c.size);
                  }));
        EXPECT_EQ(c.answer, answer) << c.contents << " " << c.size;
        if (c.text) EXPECT_STREQ(c.text, buffer + 8);
        // Contents zero-fill the whole buffer given; nothing outside it.
        const size_t end = !c.text ? 8 : c.contents ? 8 + size_t(c.size) : 8 + std::strlen(c.text) + 1;
        // For the subject in 4 bytes, end is 8 + 3 + 1 = 12, so bytes 12 to 63 must still hold the
        // marker. For contents in 40 bytes, end is 48, and bytes 18 to 47 must be zero.
        for (size_t i = 0; i < sizeof buffer; ++i)
            if (i < 8 || i >= end) ASSERT_EQ('#', buffer[i]) << c.size << " byte " << i;
        if (c.text && c.contents)
            for (size_t i = 8 + std::strlen(c.text); i < end; ++i) EXPECT_EQ(0, buffer[i]);
    }
    KEBool16 has = 0;
    ASSERT_EQ(0, KECatchRaise([&] { has = PDAnnotHasContents(note); }));
    EXPECT_TRUE(has);
    ASSERT_EQ(0, KECatchRaise([&] { has = PDAnnotHasContents(Annot("Text", {{"Contents", Str("")}})); }));
    EXPECT_FALSE(has);
    // A size of 0 does not skip the check of the annotation: a string object still raises.
    EXPECT_EQ(0x20030009, KECatchRaise([&] { PDAnnotGetContents(Str("x"), nullptr, 0); }));
}

TEST_F(PDAnnotExtrasTest, TitleAndContentsAsTextReadUtf16) {
    // The length is given because the bytes hold zeros, at which a plain C string would end. After
    // the byte order mark FE FF come three big-endian units: 0048, 0069 and 20AC.
    const std::string utf16("\xFE\xFF\x00H\x00i\x20\xAC", 8);  // "Hi€"
    const CosObj note = Annot("Text", {{"T", Str(utf16)}, {"Contents", Str("plain")}});
    // The text starts with content and is reused for each getter, so the checks also show that a
    // getter replaces what was there instead of adding to it.
    KEText text = KETextFromEncoded("old", 0);
    ASSERT_EQ(0, KECatchRaise([&] { PDAnnotGetTitleText(note, text); }));
    const uint16_t* units = KETextGetUnicode(text);
    ASSERT_NE(nullptr, units);
    EXPECT_EQ(u'H', units[0]);
    EXPECT_EQ(u'i', units[1]);
    EXPECT_EQ(0x20AC, units[2]);
    EXPECT_EQ(0, units[3]);
    ASSERT_EQ(0, KECatchRaise([&] { PDAnnotGetContentsText(note, text); }));
    units = KETextGetUnicode(text);
    ASSERT_NE(nullptr, units);
    EXPECT_EQ(u'p', units[0]);
    // Five units, not more, shows that "plain" is properly ended after the shorter title held
    // before.
    EXPECT_EQ(5, int(std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(units))));
    // No title: the text is emptied.
    ASSERT_EQ(0, KECatchRaise([&] { PDAnnotGetTitleText(Annot("Text"), text); }));
    units = KETextGetUnicode(text);
    // An emptied text may give either no pointer or a pointer to a terminator, so callers must
    // handle both.
    EXPECT_TRUE(!units || units[0] == 0);
    KETextDestroy(text);
}

// Putting an entry in a dictionary normally marks the document changed, as the put of T below
// shows. PDAnnotSetOpen must therefore leave the flag as it found it. Always clearing it would
// lose the need to save other edits, which is why the dirty case is tested as well.
TEST_F(PDAnnotExtrasTest, OpeningANoteLeavesTheDocumentUnchanged) {
    const CosObj note = Annot("Text");
    CosDictPut(page_->pageDict, kPDAtomAnnots, Arr({note}));
    // A document with no changes: saved state taken as clean.
    doc_->cosDoc->SetDirty(false);
    ASSERT_FALSE(doc_->cosDoc->IsDirty());
    // Starts true, so the false expected for a note without Open must come from the getter.
    KEBool16 open = 1;
    ASSERT_EQ(0, KECatchRaise([&] { open = PDAnnotGetOpen(note); }));
    EXPECT_FALSE(open);
    ASSERT_EQ(0, KECatchRaise([&] {
                  PDAnnotSetOpen(note, 1);
                  open = PDAnnotGetOpen(note);
              }));
    EXPECT_TRUE(open);
    EXPECT_EQ(kCosBoolean, CosObjGetType(CosDictGet(note, kPDAtomOpen)));
    EXPECT_FALSE(doc_->cosDoc->IsDirty());
    PDDocFlags flags = 0;
    // The flag is also read through the client's table, since a client decides on saving by
    // PD_DOC_NEEDS_SAVE and not by the Cos document's own flag.
    ASSERT_EQ(0, ClientTry(t_, [&] { flags = PD(t_, PDDocGetFlags)(doc_); }));
    EXPECT_FALSE(flags & PD_DOC_NEEDS_SAVE);
    // A document with changes keeps them.
    CosDictPut(note, kPDAtomT, Str("x"));
    ASSERT_TRUE(doc_->cosDoc->IsDirty());
    ASSERT_EQ(0, KECatchRaise([&] { PDAnnotSetOpen(note, 0); }));
    EXPECT_TRUE(doc_->cosDoc->IsDirty());
    EXPECT_FALSE(CosBooleanValue(CosDictGet(note, kPDAtomOpen)));
}

TEST_F(PDAnnotExtrasTest, TheActionKeyStandsForDestOrA) {
    const CosObj dest = Arr({page_->pageDict, Name("Fit")});
    const CosObj action = Dict({{"S", Name("URI")}});
    const CosObj both = Annot("Link", {{"Dest", dest}, {"A", action}});
    const CosObj onlyAction = Annot("Link", {{"A", action}});
    const CosObj neither = Annot("Link");
    // "U" is not stored in any of these annotations. It is answered with Dest when there is one,
    // otherwise with A, and counts as missing when both are.
    const KEAtom u = KEAtomFromString("U");
    CosObj got = CosNewNull();
    KEBool16 has = 0;
    ASSERT_EQ(0, KECatchRaise([&] { got = PDAnnotGetEntry(both, u); }));
    EXPECT_TRUE(CosObjEqual(dest, got));
    ASSERT_EQ(0, KECatchRaise([&] { got = PDAnnotGetEntry(onlyAction, u); }));
    EXPECT_TRUE(CosObjEqual(action, got));
    // The two answers are joined with "or", so one check covers both the special key and an
    // ordinary missing entry.
    ASSERT_EQ(0, KECatchRaise([&] { has = PDAnnotHasEntry(neither, u) || PDAnnotHasEntry(neither, kPDAtomC); }));
    EXPECT_FALSE(has);
    ASSERT_EQ(0, KECatchRaise([&] { has = PDAnnotHasEntry(onlyAction, u) && PDAnnotHasEntry(onlyAction, kPDAtomRect); }));
    EXPECT_TRUE(has);
    ASSERT_EQ(0, KECatchRaise([&] { got = PDAnnotGetEntry(both, kPDAtomSubtype); }));
    EXPECT_EQ(kPDAtomLink, CosNameValue(got));
    // Errors are converted unless the strict-error switch is on.
    const CosObj string = Str("no dictionary");
    EXPECT_EQ(0x2003002E, KECatchRaise([&] { PDAnnotGetEntry(string, u); }));
    EXPECT_EQ(0x2003002E, KECatchRaise([&] { PDAnnotHasEntry(string, kPDAtomA); }));
    // The switch stays on until the end of the enclosing block, so the calls that expect the
    // converted code have to come before it.
    PDStrictErrorsScope strict(1);
    EXPECT_EQ(kDictType, KECatchRaise([&] { PDAnnotGetEntry(string, u); }));
}

TEST_F(PDAnnotExtrasTest, AppearanceStateSelectsTheStream) {
    const CosObj on = Form();
    const CosObj off = Form();
    const CosObj down = Form();
    // N holds one stream per state, so AS must choose between On and Off. D is a stream itself, so
    // it is returned whatever AS says.
    const CosObj box = Annot("Widget", {{"AP", Dict({{"N", Dict({{"On", on}, {"Off", off}})}, {"D", down}})},
                                        {"AS", Name("Off")}});
    CosObj out = CosNewNull();
    KEBool16 found = 0;
    ASSERT_EQ(0, KECatchRaise([&] { found = PDAnnotGetNormalAppearance(box, &out); }));
    EXPECT_TRUE(found);
    EXPECT_TRUE(CosObjEqual(off, out));
    ASSERT_EQ(0, KECatchRaise([&] { found = PDAnnotGetAppearance(box, &out, kPDAtomD); }));
    EXPECT_TRUE(found);
    EXPECT_TRUE(CosObjEqual(down, out));
    // A missing rollover appearance is reported as not found. The getter does not fall back to N,
    // so a caller wanting that must ask again.
    ASSERT_EQ(0, KECatchRaise([&] { found = PDAnnotGetAppearance(box, &out, kPDAtomR); }));
    EXPECT_FALSE(found);
    // A state with no stream, or no state at all.
    CosDictPut(box, kPDAtomAS, Name("Maybe"));
    ASSERT_EQ(0, KECatchRaise([&] { found = PDAnnotGetNormalAppearance(box, nullptr); }));
    EXPECT_FALSE(found);
    CosDictRemove(box, kPDAtomAS);
    ASSERT_EQ(0, KECatchRaise([&] { found = PDAnnotGetNormalAppearance(box, &out); }));
    EXPECT_FALSE(found);
    {
        // The same missing state that answered false a moment ago raises in strict mode. The
        // braces switch the mode off again before the checks that follow.
        PDStrictErrorsScope strict(1);
        EXPECT_NE(0, KECatchRaise([&] { PDAnnotGetNormalAppearance(box, &out); }));
    }
    KEBool16 has = 0;
    KEBool16 bare = 0;
    const CosObj note = Annot("Text");
    ASSERT_EQ(0, KECatchRaise([&] {
                  // The box has lost AS, so no normal stream can be selected, yet it still counts
                  // as having an appearance because AP is there.
                  has = PDAnnotHasAppearance(box);
                  bare = PDAnnotIsTextWithoutAppearance(note);
              }));
    EXPECT_TRUE(has);
    EXPECT_TRUE(bare);
    CosDictPut(note, kPDAtomAP, Dict({{"N", Form()}}));
    ASSERT_EQ(0, KECatchRaise([&] { bare = PDAnnotIsTextWithoutAppearance(note); }));
    EXPECT_FALSE(bare);
    // Something that is not a dictionary answers false here instead of raising, unlike the entry
    // readers.
    ASSERT_EQ(0, KECatchRaise([&] { has = PDAnnotHasAppearance(Str("x")); }));
    EXPECT_FALSE(has);
}

TEST_F(PDAnnotExtrasTest, KindTests) {
    const CosObj widget = Annot("Widget");
    const CosObj screen = Annot("Screen");
    const CosObj trap = Annot("TrapNet");
    const CosObj mark = Annot("PrinterMark");
    const CosObj typewriter = Annot("FreeText", {{"IT", Name("FreeTextTypewriter")}});
    const CosObj callout = Annot("FreeText", {{"IT", Name("FreeTextCallout")}});
    const CosObj noRect = Dict({{"Subtype", Name("Widget")}});
    KEBool16 r[12] = {};
    // The second argument asks for a validity check, which fails without Rect. The third is the
    // subtype if the caller already knows it, and -1 makes the function read it from the
    // dictionary.
    ASSERT_EQ(0, KECatchRaise([&] {
                  r[0] = PDAnnotIsWidget(widget, 1, -1);
                  r[1] = PDAnnotIsWidget(noRect, 1, -1);  // not valid
                  r[2] = PDAnnotIsWidget(noRect, 0, -1);  // not asked
                  r[3] = PDAnnotIsWidget(screen, 1, kPDAtomWidget);  // the subtype given wins
                  r[4] = PDAnnotIsScreen(screen, 1, -1);
                  r[5] = PDAnnotIsTrapNetOrPrinterMark(trap, 1, -1);
                  r[6] = PDAnnotIsTrapNetOrPrinterMark(mark, 1, -1);
                  r[7] = PDAnnotIsTrapNetOrPrinterMark(widget, 1, -1);
                  r[8] = PDAnnotIsFreeTextTypewriter(typewriter, 1, -1);
                  r[9] = PDAnnotIsFreeTextTypewriter(callout, 1, -1);
                  r[10] = PDAnnotIsScreen(widget, 0, -1);
              }));
    const bool want[] = {true, false, true, true, true, true, true, false, true, false, false};
    // sizeof gives the element count, 11, because a bool takes one byte here; an array of a wider
    // type would need a division. The twelfth slot of r stays unused.
    for (size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(want[i], r[i] != 0) << i;
    // The "IT" of an annotation that is not valid is read on the null
    // object.
    const CosObj freeNoRect = Dict({{"Subtype", Name("FreeText")}, {"IT", Name("FreeTextTypewriter")}});
    EXPECT_EQ(kDictType, KECatchRaise([&] { PDAnnotIsFreeTextTypewriter(freeNoRect, 0, -1); }));

    KEBool16 hasTrap = 1;
    // The string and the widget without Rect show that entries which are not valid annotations are
    // passed over without raising. The flag starts true so that the false must come from the scan.
    SetAnnots({widget, Str("junk"), noRect});
    ASSERT_EQ(0, KECatchRaise([&] { hasTrap = PDPageHasTrapNetAnnot(page_); }));
    EXPECT_FALSE(hasTrap);
    SetAnnots({widget, Str("junk"), mark});
    ASSERT_EQ(0, KECatchRaise([&] { hasTrap = PDPageHasTrapNetAnnot(page_); }));
    EXPECT_TRUE(hasTrap);
}

TEST_F(PDAnnotExtrasTest, HighlightModeFallsBackToInvisibleRectThenInvert) {
    const CosObj link = Annot("Link", {{"InvisibleRect", Name("N")}});
    KEAtom mode = 0;
    ASSERT_EQ(0, KECatchRaise([&] { mode = PDAnnotGetHighlight(link); }));
    EXPECT_EQ(kPDAtomN, mode);
    // Setting the mode writes H and also removes InvisibleRect, so no older value is left to
    // disagree with the new one.
    ASSERT_EQ(0, KECatchRaise([&] {
                  PDAnnotSetHighlight(link, kPDAtomP);
                  mode = PDAnnotGetHighlight(link);
              }));
    EXPECT_EQ(kPDAtomP, mode);
    EXPECT_EQ(kPDAtomP, CosNameValue(CosDictGet(link, kPDAtomH)));
    EXPECT_FALSE(CosDictKnown(link, KEAtomFromString("InvisibleRect")));
    // H counts only when it is a name. A string is ignored, and with no InvisibleRect the answer
    // is invert.
    ASSERT_EQ(0, KECatchRaise([&] { mode = PDAnnotGetHighlight(Annot("Link", {{"H", Str("O")}})); }));
    EXPECT_EQ(kPDAtomI, mode);
    const CosObj noRect = Dict({{"H", Name("O")}});
    EXPECT_EQ(kDictType, KECatchRaise([&] { PDAnnotGetHighlight(noRect); }));
    EXPECT_EQ(kDictType, KECatchRaise([&] { PDAnnotSetHighlight(noRect, kPDAtomP); }));
    // The refused call must leave the old mode in place: the annotation is checked before anything
    // is written.
    EXPECT_EQ(KEAtomFromString("O"), CosNameValue(CosDictGet(noRect, kPDAtomH)));
}

TEST_F(PDAnnotExtrasTest, QuadPointsRoundTripInTheirFileOrder) {
    const CosObj mark = Annot("Highlight");
    const PDAnnotQuad quads[2] = {{{0, 1, 2, 3, 4, 5, 6, 7}}, {{10, 11, 12, 13, 14, 15, 16, 17.5}}};
    ASSERT_EQ(0, KECatchRaise([&] { PDAnnotSetQuadPoints(mark, quads, 2); }));
    const CosObj array = CosDictGet(mark, kPDAtomQuadPoints);
    ASSERT_EQ(16, CosArrayLength(array));
    // Each number is the place in PDAnnotQuad that is written at that position, so the four points
    // go out as the third, fourth, second and first. Array entry 11 is position 3 of the second
    // quadrilateral, which takes its place 7, the 17.5 checked below.
    const double order[8] = {4, 5, 6, 7, 2, 3, 0, 1};
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(order[i], CosFloatValue(CosArrayGet(array, i))) << i;
    EXPECT_EQ(17.5, CosFloatValue(CosArrayGet(array, 11)));
    int32_t count = -1;
    PDAnnotQuad* back = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { back = PDAnnotGetQuadPoints(mark, &count); }));
    ASSERT_EQ(2, count);
    ASSERT_NE(nullptr, back);
    // A byte comparison works because whole numbers and 17.5 survive the trip through Cos numbers
    // exactly.
    EXPECT_EQ(0, std::memcmp(quads, back, sizeof quads));
    // The block belongs to the caller and goes back through KEMemFree.
    KEMemFree(back);
    // Lengths that are no multiple of 8, and none.
    struct Case {
        int32_t length;
        KEBool16 has;
        int32_t count;
        bool block;
    };
    // The count is the length divided by 8, rounded down, even when the array is refused: 12
    // numbers give 12 / 8 = 1 but no block. Callers must therefore test the pointer, not the
    // count, before reading.
    for (const Case c : {Case{0, 0, 0, false}, Case{7, 0, 0, false}, Case{12, 0, 1, false}, Case{8, 1, 1, true}}) {
        CosDictPut(mark, kPDAtomQuadPoints, Nums(std::vector<double>(size_t(c.length), 1.0)));
        // Starts at 9 so that the comparison with 0 or 1 fails if nothing is assigned.
        KEBool16 has = 9;
        ASSERT_EQ(0, KECatchRaise([&] {
                      has = PDAnnotHasQuadPoints(mark);
                      back = PDAnnotGetQuadPoints(mark, &count);
                  }));
        EXPECT_EQ(c.has, has) << c.length;
        EXPECT_EQ(c.count, count) << c.length;
        EXPECT_EQ(c.block, back != nullptr) << c.length;
        // The pointer is null for three of the four cases, so this also relies on KEMemFree
        // accepting null.
        KEMemFree(back);
    }
    // A quadrilateral of no numbers raises, and the block is not leaked.
    CosDictPut(mark, kPDAtomQuadPoints, Arr({Num(1), Num(2), Num(3), Num(4), Num(5), Num(6), Num(7), Str("8")}));
    // The string is the last entry, so seven good numbers come before the one that raises.
    EXPECT_EQ(0x20010010, KECatchRaise([&] { PDAnnotGetQuadPoints(mark, &count); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDAnnotSetQuadPoints(mark, quads, -1); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDAnnotSetQuadPoints(mark, nullptr, 1); }));
    const CosObj noRect = Dict({});
    EXPECT_EQ(kDictType, KECatchRaise([&] { PDAnnotSetQuadPoints(noRect, quads, 1); }));
}

TEST_F(PDAnnotExtrasTest, PopupsAndTheirParents) {
    const CosObj popup = Annot("Popup");
    const CosObj note = Annot("Text", {{"Popup", popup}});
    const CosObj other = Annot("Text", {{"Popup", Dict({{"Subtype", Name("Popup")}})}});
    // The other note comes first and names a different popup, so the search has to go past an
    // entry that does not match.
    SetAnnots({other, note, popup});
    CosObj out = CosNewNull();
    KEBool16 found = 0;
    ASSERT_EQ(0, KECatchRaise([&] { found = PDAnnotGetPopup(note, &out); }));
    EXPECT_TRUE(found);
    EXPECT_TRUE(CosObjEqual(popup, out));
    ASSERT_EQ(0, KECatchRaise([&] { found = PDAnnotGetPopup(other, &out) || PDAnnotGetPopup(Str("x"), &out); }));
    EXPECT_FALSE(found);  // a popup without "Rect" is not valid
    // Found through the page, then through "Parent".
    ASSERT_EQ(0, KECatchRaise([&] { found = PDPageFindPopupParent(page_, popup, &out); }));
    EXPECT_TRUE(found);
    EXPECT_TRUE(CosObjEqual(note, out));
    const CosObj elsewhere = Annot("Square");
    CosDictPut(popup, kPDAtomParent, elsewhere);
    // Parent now wins over the search: the note on the page still names the popup, yet the square
    // is returned, although it is not in Annots.
    ASSERT_EQ(0, KECatchRaise([&] { found = PDPageFindPopupParent(page_, popup, &out); }));
    EXPECT_TRUE(found);
    EXPECT_TRUE(CosObjEqual(elsewhere, out));
    ASSERT_EQ(0, KECatchRaise([&] { found = PDPageFindPopupParent(page_, note, &out); }));
    EXPECT_FALSE(found);
    CosDictRemove(popup, kPDAtomParent);
    SetAnnots({other});
    ASSERT_EQ(0, KECatchRaise([&] { found = PDPageFindPopupParent(page_, popup, &out); }));
    EXPECT_FALSE(found);
    CosDictRemove(page_->pageDict, kPDAtomAnnots);
    // Parent is set again to show that even a direct link is not followed when the page has no
    // Annots array.
    CosDictPut(popup, kPDAtomParent, elsewhere);
    ASSERT_EQ(0, KECatchRaise([&] { found = PDPageFindPopupParent(page_, popup, &out); }));
    EXPECT_FALSE(found);  // no "Annots" array
    EXPECT_EQ(0x20030009, KECatchRaise([&] { PDPageFindPopupParent(page_, CosNewNull(), &out); }));
}

TEST_F(PDAnnotExtrasTest, UncheckedPageReaders) {
    const CosObj link = Annot("Link");
    SetAnnots({Annot("Text"), link});
    int32_t count = -1;
    CosObj got = CosNewNull();
    ASSERT_EQ(0, KECatchRaise([&] {
                  count = PDPageGetNumAnnotsUnchecked(page_);
                  got = PDPageGetAnnotUnchecked(page_, 1);
              }));
    EXPECT_EQ(2, count);
    EXPECT_TRUE(CosObjEqual(link, got));
    // An index just past the end gives the null object instead of raising.
    ASSERT_EQ(0, KECatchRaise([&] { got = PDPageGetAnnotUnchecked(page_, 2); }));
    EXPECT_TRUE(CosObjIsNull(got));
    ASSERT_EQ(0, KECatchRaise([&] { count = PDPageGetNumAnnotsUnchecked(nullptr); }));
    EXPECT_EQ(0, count);
    CosDictRemove(page_->pageDict, kPDAtomAnnots);
    // Counting accepts a missing page and answers 0, but fetching by index needs an Annots array
    // and raises without one. The two cannot be swapped as a test for emptiness.
    EXPECT_EQ(0x2001000F, KECatchRaise([&] { PDPageGetAnnotUnchecked(page_, 0); }));
}

// A client's handler: answers one type, counts annotations with "Count",
// and records its calls.
struct TestHandler {
    // Must stay the first member: the registry passes around a pointer to the record, and Of casts
    // that pointer back to the whole TestHandler.
    _t_PDAnnotHandler record;
    KEAtom type;
    int releases = 0;
    int begins = 0;
    int prepares = 0;
    int ends = 0;
};

TestHandler* Of(PDAnnotHandler handler) { return reinterpret_cast<TestHandler*>(handler); }

// Builds a handler whose size field claims the given number of 8-byte words. The registry goes by
// that size to decide which procedures it may use, so 17 words, 136 bytes, reach all those set
// here, while 9 words, 72 bytes, hide the later ones even though they are filled in. The lambdas
// capture nothing, as they must convert to plain function pointers, so they reach their counters
// through self.
TestHandler MakeHandler(KEAtom type, uint64_t words) {
    // The empty braces leave procedures not set below null; the appearance fallback tested later
    // depends on that.
    TestHandler h{};
    h.type = type;
    h.record.size = words * 8;
    h.record.type = [](PDAnnotHandler self) { return Of(self)->type; };
    // An answer of 1 makes the annotation count towards the index and 2 leaves it out, as the
    // index checks show.
    h.record.count = [](PDAnnotHandler, PDAnnot annot) -> uint32_t { return CosDictKnownByString(annot, "Count") ? 1 : 2; };
    h.record.release = [](PDAnnotHandler self) { ++Of(self)->releases; };
    h.record.begin = [](PDAnnotHandler self, PDAnnot, PDAnnot) -> void* {
        // Begin hands back self as its data, and call answers 42 only when it gets the same
        // pointer, which proves that the context carries the data from one step to the next.
        ++Of(self)->begins;
        return self;
    };
    h.record.prepare = [](PDAnnotHandler self, PDAnnot, PDAnnot, void*) -> uint32_t { return ++Of(self)->prepares; };
    h.record.call = [](PDAnnotHandler self, PDAnnot, PDAnnot, void* data) -> uint32_t {
        return data == self ? 42 : 0;
    };
    h.record.end = [](PDAnnotHandler self, void*, void*) { ++Of(self)->ends; };
    h.record.value = [](PDAnnotHandler, PDAnnot, uint64_t value) { return value * 2; };
    return h;
}

TEST_F(PDAnnotExtrasTest, HandlerRegistryOfTheThread) {
    const CosObj counted = Annot("Square", {{"Count", Num(1)}});
    const CosObj skipped = Annot("Square");
    const CosObj counted2 = Annot("Square", {{"Count", Num(1)}});
    const CosObj circle = Annot("Circle", {{"Count", Num(1)}});
    SetAnnots({counted, skipped, circle, counted2});
    // Nothing is registered: nothing found, no value, no call.
    EXPECT_EQ(nullptr, PDAnnotFindHandler(kPDAtomSquare));
    ASSERT_NE(nullptr, PDAnnotHandlerInit());
    int32_t index = 0;
    ASSERT_EQ(0, KECatchRaise([&] { index = PDAnnotHandlerGetIndex(page_, counted2); }));
    EXPECT_EQ(-1, index);
    EXPECT_EQ(1, KECatchRaise([&] { PDAnnotHandlerGetValue(counted, 1); }));
    PDAnnotHandlerContext context{};
    // Without a handler the pair raises 3. The two calls share one catch, so the test does not say
    // which of them raises.
    EXPECT_EQ(3, KECatchRaise([&] {
                  PDAnnotHandlerBegin(&context, counted, skipped);
                  PDAnnotHandlerCall(&context, counted, skipped);
              }));

    TestHandler full = MakeHandler(kPDAtomSquare, 17);
    TestHandler shortRecord = MakeHandler(kPDAtomSquare, 9);  // type and counting only
    TestHandler circles = MakeHandler(KEAtomFromString("Circle"), 17);
    PDAnnotRegisterHandler(nullptr);
    PDAnnotRegisterHandler(&shortRecord.record);
    PDAnnotRegisterHandler(&circles.record);
    EXPECT_EQ(&shortRecord.record, PDAnnotFindHandler(kPDAtomSquare));
    // Indexes start at 1 and run over all counted annotations of the page, not just those of one
    // type: counted is 1, skipped is passed over, circle is 2 and counted2 is 3.
    ASSERT_EQ(0, KECatchRaise([&] { index = PDAnnotHandlerGetIndex(page_, counted2); }));
    EXPECT_EQ(3, index);  // counted, circle, counted2
    ASSERT_EQ(0, KECatchRaise([&] { index = PDAnnotHandlerGetIndex(page_, skipped); }));
    EXPECT_EQ(-1, index);
    // The short record has no value or release procedure in reach.
    EXPECT_EQ(1, KECatchRaise([&] { PDAnnotHandlerGetValue(counted, 1); }));
    PDAnnotRegisterHandler(&full.record);
    // The short record has been replaced, but its release procedure lies beyond its stated size
    // and must not be called.
    EXPECT_EQ(0, shortRecord.releases);
    EXPECT_EQ(&full.record, PDAnnotFindHandler(kPDAtomSquare));
    uint64_t value = 0;
    uint32_t answer = 0;
    // Begin stores the handler and its data in the context, call uses them, and end clears the
    // handler, so the three must run in this order on one context. The value procedure doubles its
    // argument, 21 to 42, and needs no context.
    ASSERT_EQ(0, KECatchRaise([&] {
                  value = PDAnnotHandlerGetValue(counted, 21);
                  PDAnnotHandlerBegin(&context, counted, skipped);
                  answer = PDAnnotHandlerCall(&context, counted, skipped);
                  PDAnnotHandlerEnd(&context, nullptr);
              }));
    EXPECT_EQ(42u, value);
    EXPECT_EQ(42u, answer);
    EXPECT_EQ(1, full.begins);
    EXPECT_EQ(1, full.prepares);
    EXPECT_EQ(1, full.ends);
    EXPECT_EQ(nullptr, context.handler);
    // The appearance falls back to the normal appearance.
    const CosObj form = Form();
    CosDictPut(counted, kPDAtomAP, Dict({{"N", form}}));
    CosObj appearance = CosNewNull();
    ASSERT_EQ(0, KECatchRaise([&] { appearance = PDAnnotHandlerGetAppearance(counted, 0, 0); }));
    EXPECT_TRUE(CosObjEqual(form, appearance));
    // Registering the same type again releases the one before.
    TestHandler again = MakeHandler(kPDAtomSquare, 17);
    PDAnnotRegisterHandler(&again.record);
    EXPECT_EQ(1, full.releases);
    // Resetting the caches, for no document or for one, must not release handlers; the counts
    // after the end of the registry would otherwise be too high.
    PDAnnotHandlerCacheReset(nullptr);
    PDAnnotHandlerCacheReset(doc_);
    // The registry holds pointers to handlers that live on this test's stack, so it has to let go
    // of them before the test returns. Ending it releases the handlers still registered, once
    // each.
    PDAnnotHandlerTerm();
    EXPECT_EQ(1, again.releases);
    EXPECT_EQ(1, circles.releases);
    EXPECT_EQ(0, shortRecord.releases);
    EXPECT_EQ(nullptr, PDAnnotFindHandler(kPDAtomSquare));
    PDAnnotHandlerTerm();  // nothing left to do
}

}  // namespace
