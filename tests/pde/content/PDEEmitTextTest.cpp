// Writing text back: exact bytes of small text objects (placement, strings
// and TJ arrays, text state, replacement-text spans, clip text, pieces with
// their own positions), refusals, and text read, written and read again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "include/KEErrors.h"
#include "pd/PDDocOpen.h"
#include "pd/PDPage.h"
#include "pde/PDEGroup.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEFont.h"
#include "pde/PDEText.h"
#include "pde/content/PDEResourceNames.h"
#include "pde/content/PEStmWrite.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/pde/content/PDEEmitTestUtil.h"

namespace {

// Operators end with a space, so a text object reads as one line; the
// graphics state and text state of a fresh level count as known.
constexpr PDEEmitFlags kOneLine = 0x400 | 0x80;

// Reads page text into content, writes that content back and hands out the bytes. A test calls
// Load, may then change the runs that were read, and calls WriteAll and Written; Emit does all of
// this in one call for text that needs no change. The writer works on the very object that read_
// holds, so changes made between Load and WriteAll show up in the output.
class PDEEmitTextTest : public PDEEmitTest {
protected:
    void TearDown() override {
        // The writer goes first: it holds what was read.
        delete emit_;
        // The base TearDown deletes emit_ as well, and null turns that into a no-op.
        emit_ = nullptr;
        read_.Reset();
        PDEEmitTest::TearDown();
    }

    // Resources with two fonts, F1 and F2.
    CosObj FontResources() {
        const CosObj fonts = CosNewDict(a_, false, 2);
        for (const char* name : {"F1", "F2"}) {
            const CosObj font = CosNewDict(a_, true, 3);
            Put(font, "Type", Name(a_, "Font"));
            Put(font, "Subtype", Name(a_, "Type1"));
            Put(font, "BaseFont", Name(a_, name));
            Put(fonts, name, font);
        }
        const CosObj resources = CosNewDict(a_, false, 1);
        Put(resources, "Font", fonts);
        return resources;
    }

    // Reads text and starts a writer over what was read.
    bool Load(const std::string& text, PDEEmitFlags flags = kOneLine) {
        // A test may call this repeatedly. The content of the previous round stays alive through
        // content_ until Begin has deleted the writer that uses it.
        read_ = Read(text, FontResources());
        if (!read_) return false;
        return Begin(flags, read_.get()) == 0;
    }

    // Counts text elements only, from zero, and does not look into containers or groups. The
    // pointer is borrowed from read_, and null means there are not that many texts.
    _t_PDEText* TextAt(size_t index) {
        size_t seen = 0;
        for (const auto& elem : read_->elements)
            if (elem->GetType() == kPDEText && seen++ == index) return static_cast<_t_PDEText*>(elem.get());
        return nullptr;
    }

    // Writes every text element of what was read, then ends the text
    // object; the raised code, 0 when all went well.
    KEErrorCode WriteAll(bool asClip = false) {
        // EndText has to come last, because it writes the string still pending and the closing ET.
        // When a run raises, it is skipped and the stream stays unfinished.
        return KECatchRaise([&] {
            for (const auto& elem : read_->elements)
                if (elem->GetType() == kPDEText) emit_->EmitText(static_cast<_t_PDEText*>(elem.get()), false, asClip);
            emit_->EndText();
        });
    }

    // The emitted form of text (with the first font named T1_0, the second
    // T1_1), or the raised code as text.
    std::string Emit(const std::string& text, PDEEmitFlags flags = kOneLine) {
        // Failures come back as text, so a table comparison fails and shows the reason in place of
        // the bytes.
        if (!Load(text, flags)) return "read or set-up failed";
        const KEErrorCode code = WriteAll();
        if (code != 0) return "raised " + std::to_string(code);
        return Written();
    }

    // What the string writer makes of bytes.
    static std::string Literal(const std::string& bytes) {
        // Uses the writer's own string function, so expected values built from it do not repeat
        // its escaping rules and follow them if they change.
        PEStm stm = nullptr;
        PEStmRecNewDefault(&stm);
        PEStmWriteLiteralString(stm, reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), false);
        std::string out(size_t(PEStmGetSize(stm)), '\0');
        PEStmSeek(stm, 0);
        PEStmRead(stm, out.data(), out.size());
        PEStmRecRelease(stm);
        return out;
    }

    // Counts matches that do not overlap. The searched text must not be empty, since the position
    // would then never advance and the loop would not end.
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
        return n;
    }

    PDECountedPointer<_t_PDEContent> read_;
};

TEST_F(PDEEmitTextTest, PlacementAndStringsAreWrittenExactly) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    // Some numbers behind the expected bytes: the adjustment of -100 at size 10 moves the pen by
    // 100 / 1000 * 10 = 1 unit. The TD of 0 -14 sets a leading of 14, so the next move of 0 -14 is
    // a T*. In the quote case the operands 1 and 2 are word and character spacing, hence 2 Tc and
    // 1 Tw. Under the matrix with many places, the 14 of Tm and the 739.8898 of cm add up to
    // 753.8898.
    const Case cases[] = {
        {"a run continuing where the pen stands joins the pending string",
         "BT /F1 12 Tf 72 700 Td (Hello) Tj ( World) Tj ET", "BT /T1_0 12 Tf 72 700 Td (Hello World)Tj ET "},
        {"a line offset with TD sets the leading, the same move again is T*",
         "BT /F1 10 Tf 0 -14 TD (a) Tj T* (b) Tj ET", "BT /T1_0 10 Tf 0 -14 TD (a)Tj T* (b)Tj ET "},
        {"a move with x is Td", "BT /F1 10 Tf 72 700 Td (a) Tj 0 -20 Td (b) Tj ET",
         "BT /T1_0 10 Tf 72 700 Td (a)Tj 0 -20 TD (b)Tj ET "},
        {"an adjustment of a tenth of the size is -100 in a TJ array", "BT /F1 10 Tf 1 2 Td [(a) -100 (b)] TJ ET",
         "BT /T1_0 10 Tf 1 2 Td [(a)-100 (b)]TJ ET "},
        {"an adjustment below one half writes no number", "BT /F1 10 Tf 1 2 Td [(a) -0.4 (b)] TJ ET",
         "BT /T1_0 10 Tf 1 2 Td (ab)Tj ET "},
        {"the array lasts until the next operator", "BT /F1 10 Tf 1 2 Td [(a) 250 (b)] TJ (c) Tj 0 -10 Td (d) Tj ET",
         "BT /T1_0 10 Tf 1 2 Td [(a)250 (bc)]TJ 0 -10 TD (d)Tj ET "},
        {"a new text matrix is Tm with four places", "BT /F1 10 Tf 2 0 0 2 50.123456 60 Tm (a) Tj ET",
         "BT /T1_0 10 Tf 2 0 0 2 50.1235 60 Tm (a)Tj ET "},
        {"a change of font or size ends the string", "BT /F1 10 Tf 1 2 Td (a) Tj /F2 10 Tf (b) Tj /F2 8 Tf (c) Tj ET",
         "BT /T1_0 10 Tf 1 2 Td (a)Tj /T1_1 10 Tf (b)Tj /T1_1 8 Tf (c)Tj ET "},
        {"text-state values are written once, with four places",
         "BT /F1 10 Tf 0.12345 Tc 2 Tw 3 Ts 90 Tz 1 Tr 1 2 Td (a) Tj (b) Tj ET",
         "BT /T1_0 10 Tf 0.1235 Tc 2 Tw 3 Ts 90 Tz 1 Tr 1 2 Td (ab)Tj ET "},
        {"the quote operators become a line move and plain strings",
         "BT /F1 10 Tf 12 TL (a) ' 1 2 (b) \" ET", "BT /T1_0 10 Tf 0 -12 TD (a)Tj 2 Tc 1 Tw T* (b)Tj ET "},
        {"string bytes are escaped", "BT /F1 10 Tf 1 2 Td (a\\) Tj \\(x\\)) Tj ET",
         "BT /T1_0 10 Tf 1 2 Td (a\\) Tj \\(x\\))Tj ET "},
        {"a run after one in another font continues where it ended, under a matrix with many places",
         "1 0 0 1 78 739.8898 cm BT 1 0 0 1 0 14 Tm /F1 10 Tf (The ) Tj /F2 10 Tf (word) Tj ET",
         "BT /T1_0 10 Tf 1 0 0 1 78 753.8898 Tm (The )Tj /T1_1 10 Tf (word)Tj ET "},
        // Placed by the nominal advance of one em per byte: where a glyph is
        // narrower or wider than that, "b" lands off its origin.
        {"two text objects stay one", "BT /F1 10 Tf (a) Tj ET BT /F1 10 Tf (b) Tj ET",
         "BT /T1_0 10 Tf [(a)1000 (b)]TJ ET "},
        {"an empty string's adjustment joins the next string's", "BT /F1 10 Tf 1 2 Td [(a) -100 () -100 (b)] TJ ET",
         "BT /T1_0 10 Tf 1 2 Td [(a)-200 (b)]TJ ET "},
    };
    // Whole outputs are compared, so the order of the operators counts too. For the two joined
    // text objects, the nominal pen stands at 10 after "a" while "b" starts at 0; going back 10
    // units at size 10 gives the 1000 in the array.
    for (const Case& test : cases) EXPECT_EQ(test.out, Emit(test.in)) << test.name;
}

TEST_F(PDEEmitTextTest, ManyAdjustmentsOfUnevenSizeStayOneArray) {
    // Each adjustment is rounded where it is written; the pen must not
    // drift by those roundings and leave the array for line moves.
    std::string in = "BT /F1 9.9626 Tf 1 2 Td [(a)";
    // Each step moves the pen by 333.3333 / 1000 * 9.9626, about 3.321 units, a value that short
    // decimals cannot hit exactly. Forty of them in a row let a small error per step grow until it
    // would show.
    for (int i = 0; i < 40; ++i) in += " -333.3333 (b)";
    in += "] TJ ET";
    const std::string out = Emit(in);
    // One TJ and one Td mean that the array was never closed to place a string by a line move.
    EXPECT_EQ(1u, Count(out, "TJ")) << out;
    EXPECT_EQ(1u, Count(out, "Td")) << out;
    // All forty strings stand apart, so no adjustment was dropped as too small, which would have
    // joined its neighbours.
    EXPECT_EQ(40u, Count(out, "(b)")) << out;
}

TEST_F(PDEEmitTextTest, OperatorsEndWithTheSeparatorAndNumbersWithTheContentsPlaces) {
    // Without 0x400 each operator ends with a line feed, and the content's three places turn
    // -14.12345 into -14.123.
    EXPECT_EQ("BT\n/T1_0 10 Tf\n0 -14.123 TD\n(a)Tj\nET\n", Emit("BT /F1 10 Tf 0 -14.12345 TD (a) Tj ET", 0x80));
    // Five places with 0x200; the text state keeps its own four and more.
    EXPECT_EQ("BT /T1_0 10 Tf 0.12346 Tc 0 -14.12345 TD (a)Tj ET ",
              Emit("BT /F1 10 Tf 0.123456 Tc 0 -14.12345 TD (a) Tj ET", kOneLine | 0x200));
    // The text state is written with places of its own, and the content's precision must be
    // unchanged afterwards.
    EXPECT_EQ(5u, content_->precision);
}

TEST_F(PDEEmitTextTest, PendingBytesAreFlushedBeforeTheyWouldReach128) {
    const std::string a100(100, 'a');
    const std::string b40(40, 'b');
    const std::string c20(20, 'c');
    const std::string d200(200, 'd');
    const std::string e10(10, 'e');
    struct Case {
        std::string in;
        std::string out;
    };
    // 100 + 40 bytes would pass the limit, so the first string is written before the second is
    // taken in, while 100 + 20 stay together. A string of 200 bytes is written whole, and the 10
    // bytes after it start a new one. Inside a TJ array the long string becomes an element of its
    // own and the array stays open.
    const Case cases[] = {
        {"(" + a100 + ") Tj (" + b40 + ") Tj", Literal(a100) + "Tj " + Literal(b40) + "Tj "},
        {"(" + a100 + ") Tj (" + c20 + ") Tj", Literal(a100 + c20) + "Tj "},
        {"(" + d200 + ") Tj", Literal(d200) + "Tj "},
        {"(" + e10 + ") Tj (" + d200 + ") Tj (" + e10 + ") Tj",
         Literal(e10) + "Tj " + Literal(d200) + "Tj " + Literal(e10) + "Tj "},
        {"[(" + e10 + ") -500 (" + d200 + ")] TJ", "[" + Literal(e10) + "-500 " + Literal(d200) + "]TJ "},
    };
    for (const Case& test : cases)
        EXPECT_EQ("BT /T1_0 1 Tf 1 2 Td " + test.out + "ET ", Emit("BT /F1 1 Tf 1 2 Td " + test.in + " ET")) << test.in;
}

TEST_F(PDEEmitTextTest, ReplacementTextSpansTheRun) {
    struct Case {
        KE_vector<uint32_t> text;
        const char* hex;
    };
    // The hex digits are UTF-16 with the high byte first, after the mark FEFF. For 0x1F600,
    // subtracting 0x10000 leaves 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
    const Case cases[] = {
        {{'H', 'i'}, "00480069"},
        {{0x1F600}, "D83DDE00"},
    };
    for (const Case& test : cases) {
        ASSERT_TRUE(Load("BT /F1 10 Tf 1 2 Td (a) Tj (b) Tj ET"));
        TextAt(0)->runs[0]->actualText = test.text;
        ASSERT_EQ(0, WriteAll());
        // The second run would otherwise join the pending string. It must not, because the
        // replacement text covers the first run alone, so "a" is written and the span closed
        // before "b" starts.
        EXPECT_EQ(std::string("BT /T1_0 10 Tf /Span<</ActualText<FEFF") + test.hex +
                      ">>> BDC  1 2 Td (a)Tj EMC  (b)Tj ET ",
                  Written());
    }
    // A run holding nothing but replacement text still gets its span.
    ASSERT_TRUE(Load("BT /F1 10 Tf 1 2 Td (a) Tj ET"));
    // With the bytes gone there is no Tj to write, but the span still encloses the move to the
    // run's place.
    TextAt(0)->runs[0]->SetText(nullptr, 0);
    TextAt(0)->runs[0]->actualText = {'x'};
    ASSERT_EQ(0, WriteAll());
    EXPECT_EQ("BT /T1_0 10 Tf /Span<</ActualText<FEFF0078>>> BDC  1 2 Td EMC  ET ", Written());
}

TEST_F(PDEEmitTextTest, TextAsAClipIsInvisibleAndUncoloured) {
    ASSERT_TRUE(Load("BT /F1 10 Tf 2 Tr 1 2 Td (a) Tj ET"));
    // The run's own mode 2 gives way to 7, which adds the glyphs to the clipping path without
    // painting them.
    ASSERT_EQ(0, WriteAll(true));
    EXPECT_EQ("BT /T1_0 10 Tf 7 Tr 1 2 Td (a)Tj ET ", Written());
}

TEST_F(PDEEmitTextTest, PiecesWithPositionsArePlacedOneByOne) {
    ASSERT_TRUE(Load("BT /F1 10 Tf (abcd) Tj ET"));
    _t_PDETextItem* run = TextAt(0)->runs[0].get();
    // "ab" at (5, 5) with "b" following where "a" ends, "c" at (20, 5),
    // "d" following it: each piece placed by its own line matrix.
    run->glyphOffsets = {0, 1, 2, 3, 4};
    // Piece i covers the bytes from glyphOffsets[i] up to glyphOffsets[i + 1], so four pieces need
    // five offsets. An entry of (0, 0) here continues the piece before it.
    run->glyphPositions = {{5, 5}, {0, 0}, {20, 5}, {0, 0}};
    ASSERT_EQ(0, WriteAll());
    // Four pieces need only two matrices: "b" and "d" start where the pen already stands and join
    // the string before them.
    EXPECT_EQ("BT /T1_0 10 Tf 1 0 0 1 5 5 Tm (ab)Tj 1 0 0 1 20 5 Tm (cd)Tj ET ", Written());
    // The count must be back at zero after the run, or the mode for single pieces would carry over
    // to later text.
    EXPECT_EQ(0, emit_->perGlyph);
}

TEST_F(PDEEmitTextTest, BadRunsAreRefused) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*spoil)(_t_PDETextItem* run);
    };
    const Case cases[] = {
        {"pieces past the bytes",
         [](_t_PDETextItem* run) {
             // The run has three bytes, so a piece ending at 9 would read past them.
             run->glyphOffsets = {0, 9};
             run->glyphPositions = {{1, 1}};
         }},
        {"pieces out of order",
         [](_t_PDETextItem* run) {
             // The second piece would run from byte 2 back to byte 1, a negative length.
             run->glyphOffsets = {0, 2, 1};
             run->glyphPositions = {{1, 1}, {2, 2}};
         }},
        {"offsets not one more than positions",
         [](_t_PDETextItem* run) {
             // One position needs two offsets, a start and an end; here the end is absent.
             run->glyphOffsets = {0};
             run->glyphPositions = {{1, 1}};
         }},
        {"a surrogate as replacement text", [](_t_PDETextItem* run) { run->actualText = {0xD800}; }},
        {"replacement text past the last plane", [](_t_PDETextItem* run) { run->actualText = {0x110000}; }},
        {"an infinite size", [](_t_PDETextItem* run) { run->textState.fontSize = INFINITY; }},
        {"a scaling that is no number",
         [](_t_PDETextItem* run) { run->textState.hScale = std::numeric_limits<float>::quiet_NaN(); }},
        {"an infinite position", [](_t_PDETextItem* run) { run->offsets[0].h = INFINITY; }},
        {"an infinite matrix", [](_t_PDETextItem* run) { run->matrix.h = -INFINITY; }},
    };
    for (const Case& test : cases) {
        // Read anew for each case, since the changes are made in the run itself and would pile up.
        ASSERT_TRUE(Load("BT /F1 10 Tf 1 0 0 1 3 4 Tm (abc) Tj ET"));
        test.spoil(TextAt(0)->runs[0].get());
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, WriteAll()) << test.name;
    }
}

TEST_F(PDEEmitTextTest, FontsNeedANameInTheWrittenResources) {
    ASSERT_TRUE(Load("BT /F1 10 Tf (a) Tj ET"));
    const CosObj other = CosNewDict(a_, true, 1);
    Put(other, "Type", Name(a_, "Font"));
    // The call hands over a reference. The counted pointer takes one of its own, so the first is
    // released right after.
    _t_PDEObject* found = PDEFontFindOrCreate(other);
    PDECountedPointer<_t_PDEFont> font(static_cast<_t_PDEFont*>(found));
    found->Release();
    // A run's font must have been named with the content.
    TextAt(0)->runs[0]->SetFont(font.get());
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, WriteAll());

    // A form's font is named when it is written.
    ASSERT_TRUE(Load("BT /F1 10 Tf (a) Tj ET"));
    PDETextStateRec state = PDETextStateDefault;
    state.fontSize = 9;
    ASSERT_EQ(0, KECatchRaise([&] { emit_->EmitFont(font.get(), state); }));
    // F1 took the name T1_0 when the writer was set up, so the new font gets the next one.
    EXPECT_EQ("/T1_1 9 Tf ", Written());
    EXPECT_TRUE(CosObjEqual(other, Get(Get(emit_->resources, "Font"), "T1_1")));
    // The level remembers the font it was given, which is what later text is compared with.
    EXPECT_EQ(font.get(), emit_->top->font.get());
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { emit_->EmitFont(nullptr, state); }));
}

TEST_F(PDEEmitTextTest, TextStateWritesWhatIsUnknownOrChanged) {
    struct Case {
        const char* name;
        PDEEmitFlags flags;
        uint32_t marked;
        float charSpacing;
        bool endFirst;
        const char* out;
    };
    // 0x480 combines the space separator with a level where every field is known, and 0xC00
    // combines the separator with explicit fields. With explicit fields the mark decides, not the
    // value: a spacing of 2 that is not marked is not written and does not end the pending string
    // either.
    const Case cases[] = {
        {"nothing known: every field", 0x400, 0, 0, true, "(ab)Tj 0 Tc 0 Tw 0 Ts 100 Tz 0 Tr "},
        {"all known and equal: nothing", 0x480, 0, 0, true, ""},
        {"one change", 0x480, 0, 1.5f, true, "(ab)Tj 1.5 Tc "},
        {"the pending string may stay open", 0x480, 0, 1.5f, false, "1.5 Tc "},
        {"explicit fields: only what the record marks", 0xC00, 0x1, 2, true, "(ab)Tj 2 Tc "},
        {"explicit fields: nothing marked", 0xC00, 0, 2, true, ""},
    };
    for (const Case& test : cases) {
        ASSERT_EQ(0, Begin(test.flags));
        // Two bytes are put directly into the buffer, so the output shows whether the state change
        // wrote them first. They have to come before it, as they belong to the old state.
        std::memcpy(emit_->pending, "ab", 2);
        emit_->pendingLength = 2;
        PDETextStateRec record = PDETextStateDefault;
        record.flags = test.marked;
        record.charSpacing = test.charSpacing;
        ASSERT_EQ(0, KECatchRaise([&] { emit_->EmitTextState(record, test.endFirst); })) << test.name;
        EXPECT_EQ(test.out, Written()) << test.name;
        EXPECT_EQ(3u, content_->precision) << test.name;
    }
}

TEST_F(PDEEmitTextTest, AFirstRunNeedingUnknownFieldsResetsTheLevelInstead) {
    // A form written with explicit fields, at a level that knows a
    // character spacing the run does not set.
    ASSERT_TRUE(Load("BT /F1 10 Tf 1 2 Td (a) Tj ET", 0x2 | 0x800 | 0x400));
    _t_PDEText* text = TextAt(0);
    text->runs[0]->textState.flags = 0x8;
    int32_t result = -1;
    ASSERT_EQ(0, KECatchRaise([&] {
        emit_->PushState(true);
        // Marked on the inner level only, so the outer one still does not know the spacing. A
        // level copied from it again is then without the mark.
        emit_->top->textState.flags |= 0x1;
        result = emit_->EmitText(text, true, false);
    }));
    EXPECT_EQ(0, result);
    // The first q is from PushState, and the Q and q that follow are the reset. There is no BT: a
    // result of 0 means that the text was not written and the caller has to ask again.
    EXPECT_EQ("q Q q ", Written());
    EXPECT_EQ(2u, emit_->stack.size());
    EXPECT_EQ(0u, emit_->top->textState.flags & 0x1);
    // Not at liberty to reset: the text is written.
    ASSERT_EQ(0, KECatchRaise([&] {
        // The reset cleared the mark, so it is set again to bring back the same conflict, this
        // time without leave to reset.
        emit_->top->textState.flags |= 0x1;
        result = emit_->EmitText(text, false, false);
        emit_->EndText();
    }));
    EXPECT_EQ(1, result);
    EXPECT_NE(std::string::npos, Written().find("(a)Tj ET "));
}

TEST_F(PDEEmitTextTest, GlyphMetricsOpenAGlyphProcedure) {
    struct Case {
        PDEContentAttrFlags attrFlags;
        const char* out;
    };
    const Case cases[] = {
        {1, "500 0 -10.5 -20 510 700.125 d1 "},
        {2, "500 0 d0 "},
    };
    for (const Case& test : cases) {
        PDECountedPointer<_t_PDEContent> content = PDEMakeCounted<_t_PDEContent>();
        // Set before Begin, because the writer's constructor already writes the glyph operator.
        // Flag 1 gives d1 with all six values, flag 2 gives d0 with the first two.
        content->attrs.flags = test.attrFlags;
        const float metrics[6] = {500, 0, -10.5f, -20, 510, 700.125f};
        for (int i = 0; i < 6; ++i) content->attrs.cacheDevice[i] = metrics[i];
        ASSERT_EQ(0, Begin(0x4 | 0x400, content.get()));
        EXPECT_EQ(test.out, Written());
    }
}

// Every character of written text, read back, is shown with the same
// font, size and scaling at the same place as when it was first read (the
// reader may join runs the writer put into one string).
struct ShownChar {
    uint8_t byte;
    // The font's own object, so that fonts can be compared although the written text names them
    // differently.
    CosObj font;
    float size;
    float scaling;
    float charSpacing;
    KEDoubleMatrix placement;
};

// The text elements of content, also inside containers and groups, in
// showing order.
void CollectTexts(_t_PDEContent* content, KE_vector<_t_PDEText*>* out) {
    // Descends into a container at its place in the list, which keeps the showing order. The
    // collected pointers are borrowed, so the content must outlive them.
    for (const auto& elem : content->elements) {
        const PDEType type = elem->GetType();
        if (type == kPDEContainer || type == kPDEGroup) {
            PDECountedPointer<_t_PDEContent> inner;
            elem->GetContent(&inner);
            if (inner) CollectTexts(inner.get(), out);
        } else if (type == kPDEText) {
            out->push_back(static_cast<_t_PDEText*>(elem.get()));
        }
    }
}

KE_vector<ShownChar> ShownChars(_t_PDEContent* content) {
    KE_vector<ShownChar> out;
    KE_vector<_t_PDEText*> texts;
    CollectTexts(content, &texts);
    for (_t_PDEText* elem : texts) {
        for (const auto& held : elem->runs) {
            const _t_PDETextItem* run = held.get();
            // Going byte by byte makes the split into runs irrelevant: "Hello" and " World" as two
            // runs give the same eleven entries as one joined run.
            for (int32_t i = 0; i < run->length; ++i) {
                ShownChar c = {run->bytes[i], run->font->GetCosObj(), run->textState.fontSize,
                               run->textState.hScale, run->textState.charSpacing, {}};
                run->GetPlacementMatrix(i, &c.placement);
                out.push_back(c);
            }
        }
    }
    return out;
}

void ExpectSameChars(_t_PDEContent* before, _t_PDEContent* after, const std::string& what) {
    const KE_vector<ShownChar> first = ShownChars(before);
    const KE_vector<ShownChar> second = ShownChars(after);
    // Must stop here on a difference, since the loop uses one index for both lists.
    ASSERT_EQ(first.size(), second.size()) << what;
    for (size_t i = 0; i < first.size(); ++i) {
        const ShownChar& x = first[i];
        const ShownChar& y = second[i];
        const std::string where = what + "\ncharacter " + std::to_string(i);
        EXPECT_EQ(x.byte, y.byte) << where;
        EXPECT_TRUE(CosObjEqual(x.font, y.font)) << where;
        EXPECT_EQ(x.size, y.size) << where;
        EXPECT_EQ(x.scaling, y.scaling) << where;
        EXPECT_EQ(x.charSpacing, y.charSpacing) << where;
        const double a[6] = {x.placement.a, x.placement.b, x.placement.c, x.placement.d, x.placement.h, x.placement.v};
        const double b[6] = {y.placement.a, y.placement.b, y.placement.c, y.placement.d, y.placement.h, y.placement.v};
        // Places may differ by the rounding of written decimals, while the fields above must match
        // exactly. The first mismatch ends the comparison, as a shifted pen would otherwise report
        // nearly every character after it.
        for (int k = 0; k < 6; ++k) ASSERT_NEAR(a[k], b[k], 1e-4) << where << " field " << k;
    }
}

TEST_F(PDEEmitTextTest, WrittenTextReadsBackTheSame) {
    const char* fixtures[] = {
        "BT /F1 12 Tf 72 700 Td (Hello) Tj ( World) Tj ET",
        "BT /F1 10 Tf [(A) -120.5 (W) 30 (A) -2000 (Y)] TJ ET",
        "BT /F1 10 Tf 14 TL 50 600 Td (one) Tj T* (two) Tj (three) ' 1 0.5 (four) \" ET",
        "BT /F1 10 Tf 0 -14 TD (a) Tj 0 -14 TD (b) Tj 5 -14 TD (c) Tj 0 -7 TD (d) Tj ET",
        "BT /F1 9 Tf 0.866 0.5 -0.5 0.866 100 200 Tm (rotated) Tj 0 -11 Td [(x) 500 (y)] TJ ET",
        "BT /F1 8 Tf 120 Tz 2 Ts 0.5 Tc (scaled) Tj /F2 11 Tf 0 0 Td (other) Tj 1 0 0 1 10 10 Tm (m) Tj ET",
        "BT /F1 10 Tf (a) Tj ET BT /F2 10 Tf 3 4 Td (b) Tj ET",
        "BT /F1 10 Tf 2 0 0 2 5 5 Tm [(a) 100 (b)] TJ 2 0 0 2 5 5 Tm 1 1 Td (c) Tj -1 -1 Td (d) Tj ET",
    };
    for (const char* fixture : fixtures) {
        ASSERT_TRUE(Load(fixture, 0)) << fixture;
        ASSERT_EQ(0, WriteAll()) << fixture;
        const std::string written = Written();
        // The writer's resources are needed here, because the written text uses its names, such as
        // T1_0, and not F1 and F2.
        const PDECountedPointer<_t_PDEContent> again = Read(written, emit_->resources);
        ASSERT_TRUE(again) << fixture << "\n" << written;

        ExpectSameChars(read_.get(), again.get(), std::string(fixture) + "\n" + written);
    }
}

// The text of real pages, written alone and read again, shows the same
// characters at the same places.
TEST_F(PDEEmitTextTest, TextOfRealPagesReadsBackTheSame) {
    const std::string corpus = qpdf_oracle::CorpusDir();
    const struct {
        const char* file;
        int pages;
    } files[] = {
        {"pdf/made/groff-ps-ps2pdf.pdf", 2},
        {"pdf/real/cups-filters/secret.pdf", 1},
    };
    size_t total = 0;
    for (const auto& f : files) {
        const std::string path = corpus + "/" + f.file;
        // Looks for the file first, so that a machine without the corpus skips the test and does
        // not fail it.
        if (FILE* probe = std::fopen(path.c_str(), "rb"))
            std::fclose(probe);
        else
            GTEST_SKIP() << path << " is not in the corpus";
        _t_PDDoc* doc = nullptr;
        KEPathName name = nullptr;
        ASSERT_EQ(0, KECatchRaise([&] {
            name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
            doc = PDDocOpen(name, nullptr, nullptr, 0);
        })) << path;
        KEFileSysReleasePathName(nullptr, name);
        for (int page = 0; page < f.pages; ++page) {
            const std::string where = path + " page " + std::to_string(page + 1);
            PDECountedPointer<_t_PDEContent> content;
            PDECountedPointer<_t_PDEContent> again;
            // Declared outside the lambda, so that it can be deleted after a raise too.
            _t_PDEEmitState* writer = nullptr;
            const KEErrorCode code = KECatchRaise([&] {
                PDPage pdPage = PDDocAcquirePage(doc, page);
                const CosObj dict = PDPageGetCosObj(pdPage);
                const CosObj contents = CosDictGetByString(dict, "Contents");
                const CosObj resources = CosDictGetByString(dict, "Resources");
                // The page can go at this point: the contents and resources read from it are used
                // further while the document stays open.
                PDPageRelease(pdPage);
                PDEContentParse(&content, contents, &resources);
                // Five places: with three, the rounding of relative moves adds
                // up over a page beyond the tolerance of the comparison.
                writer = new _t_PDEEmitState(content.get(), 0x200, nullptr, doc->cosDoc, nullptr);
                KE_vector<_t_PDEText*> texts;
                CollectTexts(content.get(), &texts);
                for (_t_PDEText* text : texts) writer->EmitText(text, false, false);
                writer->EndText();
                std::string written(size_t(PEStmGetSize(writer->out.get())), '\0');
                PEStmSeek(writer->out.get(), 0);
                PEStmRead(writer->out.get(), written.data(), written.size());
                const CosObj stream = Stream(doc->cosDoc, written, CosNewDict(doc->cosDoc, 0, 1));
                // Has to happen before the writer is deleted, since the fonts are looked up in its
                // resources.
                PDEContentParse(&again, stream, &writer->resources);
            });
            // Comes before the check of the code, which leaves the test on failure and would skip
            // the delete.
            delete writer;
            ASSERT_EQ(0, code) << where;
            ExpectSameChars(content.get(), again.get(), where);
            total += ShownChars(content.get()).size();
        }
        // Both contents of each page ended with their loop round, so nothing read from the
        // document is held when it closes.
        ASSERT_EQ(0, KECatchRaise([&] { PDDocClose(doc); }));
    }
    // Two empty lists would compare as equal, so a minimum number of characters proves that text
    // was really read.
    EXPECT_GE(total, 1000u);
}

}  // namespace
