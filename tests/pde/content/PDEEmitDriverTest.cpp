// Writing an element list as a whole: the frame of form mode, the stream
// dictionary and its filters, ProcSet, nesting, and the map of objects
// copied during a write.
#include <gtest/gtest.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEStm.h"
#include "pde/PDEClip.h"
#include "pde/PDECosCopy.h"
#include "pde/PDEFont.h"
#include "pde/PDEGroup.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEPath.h"
#include "pde/PDEText.h"
#include "pde/PDETextItem.h"
#include "pde/content/PDEContentEmit.h"
#include "tests/pde/content/PDEEmitTestUtil.h"

namespace {

class PDEEmitDriverTest : public PDEEmitTest {
protected:
    // Writes content into A; the code raised, and the outputs in stream_
    // and resources_.
    KEErrorCode Write(_t_PDEContent* content, PDEEmitFlags flags, const PDEContentAttrs* attrs = nullptr,
                      const PDEFilterArray* filters = nullptr) {
        stream_ = CosNullObj();
        resources_ = CosNullObj();
        return KECatchRaise(
            [&] { PDEContentEmitStream(content, flags, attrs, 0, a_, filters, &stream_, &resources_); });
    }

    static std::string DataOf(CosObj stream) {
        KEStm stm = CosStreamOpen(stream, COS_STREAM_DECODED);
        std::string out;
        char buffer[256];
        for (;;) {
            const int32_t got = KEStmRead(buffer, 1, int32_t(sizeof buffer), stm);
            if (got <= 0) break;
            out.append(buffer, size_t(got));
        }
        KEStmClose(stm);
        return out;
    }

    static std::string Names(CosObj value) {
        if (CosObjGetType(value) == kCosName) return KEAtomGetString(CosNameValue(value));
        if (CosObjGetType(value) != kCosArray) return CosObjIsNull(value) ? "null" : "?";
        std::string out;
        for (int32_t i = 0; i < CosArrayLength(value); ++i) out += (i ? " " : "") + Names(CosArrayGet(value, i));
        return out;
    }

    static std::string Numbers(CosObj array) {
        std::string out;
        for (int32_t i = 0; CosObjGetType(array) == kCosArray && i < CosArrayLength(array); ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "%s%g", i ? " " : "", CosRealValue(CosArrayGet(array, i)));
            out += text;
        }
        return out;
    }

    CosObj Key(CosObj dict, const char* key) { return CosDictGet(dict, KEAtomFromString(key)); }

    // count groups, each holding the next; the innermost holds nothing.
    PDECountedPointer<_t_PDEContent> Nested(int32_t count) {
        PDECountedPointer<_t_PDEContent> inner = PDEMakeCounted<_t_PDEContent>();
        for (int32_t i = 0; i < count; ++i) {
            PDECountedPointer<_t_PDEGroup> group = PDEMakeCounted<_t_PDEGroup>();
            group->SetContent(inner);
            PDECountedPointer<_t_PDEContent> outer = PDEMakeCounted<_t_PDEContent>();
            outer->InsertElem(0, PDECountedPointer<_t_PDEElement>(group.get()));
            inner = outer;
        }
        return inner;
    }

    CosObj stream_ = CosNullObj();
    CosObj resources_ = CosNullObj();
};

// Nothing to write gives an empty stream; form mode with explicit fields
// frames the content, each operator ended by the flags' separator.
TEST_F(PDEEmitDriverTest, EmptyAndFramedContent) {
    const struct {
        PDEEmitFlags flags;
        const char* bytes;
    } cases[] = {
        {0, ""},
        {0x10, ""},
        {0x802, "0 TL\nq\nQ\n"},
        {0xC02, "0 TL q Q "},
    };
    for (const auto& test : cases) {
        PDECountedPointer<_t_PDEContent> content = PDEMakeCounted<_t_PDEContent>();
        ASSERT_EQ(0, Write(content.get(), test.flags)) << test.flags;
        ASSERT_EQ(kCosStream, CosObjGetType(stream_));
        EXPECT_TRUE(CosObjIsIndirect(stream_));
        EXPECT_EQ(test.bytes, DataOf(stream_)) << test.flags;
        ASSERT_EQ(kCosDict, CosObjGetType(resources_));
        EXPECT_FALSE(CosObjIsIndirect(resources_));
        EXPECT_FALSE(CosDictKnown(resources_, KEAtomFromString("ProcSet"))) << test.flags;
    }
}

// A page's stream gets no form keys; a form's gets Subtype, BBox (left,
// bottom, right, top) and, when its attributes hold one, Matrix.
TEST_F(PDEEmitDriverTest, StreamDictionaryOfPagesAndForms) {
    PDEContentAttrs attrs = {};
    attrs.formBBox = {1, 40, 30, 2};
    attrs.formMatrix = {2, 0, 0, 2, 5, 6};
    const struct {
        PDEEmitFlags flags;
        uint32_t attrFlags;
        const char* subtype;
        const char* bbox;
        const char* matrix;
    } cases[] = {
        {0x10, PDE_CONTENT_FORM, "null", "", ""},
        {0x12, 0, "Form", "1 2 30 40", ""},
        {0x12, PDE_CONTENT_FORM, "Form", "1 2 30 40", "2 0 0 2 5 6"},
    };
    for (const auto& test : cases) {
        attrs.flags = test.attrFlags;
        PDECountedPointer<_t_PDEContent> content = PDEMakeCounted<_t_PDEContent>();
        ASSERT_EQ(0, Write(content.get(), test.flags, &attrs));
        const CosObj dict = CosStreamDict(stream_);
        EXPECT_EQ(test.subtype, Names(Key(dict, "Subtype"))) << test.flags;
        EXPECT_EQ(test.bbox, Numbers(Key(dict, "BBox"))) << test.flags;
        EXPECT_EQ(test.matrix, Numbers(Key(dict, "Matrix"))) << test.flags;
    }
}

// One filter names itself; several give a name array. Encoding
// parameters go to the encoder; the decoding ones, when any is given, go to
// DecodeParms (one value, or an array in filter order), so that data encoded
// with a predictor reads back.
TEST_F(PDEEmitDriverTest, FiltersAndTheirParameters) {
    struct {
        uint32_t count;
        PDEFilterSpec spec[2];
    } filters = {};
    // A direct dictionary stands in one place: each use gets its own.
    const auto predictor = [&] {
        const CosObj parms = CosNewDict(a_, false, 2);
        CosDictPut(parms, KEAtomFromString("Predictor"), CosNewInteger(a_, false, 12));
        CosDictPut(parms, KEAtomFromString("Columns"), CosNewInteger(a_, false, 3));
        return parms;
    };
    const struct {
        uint32_t count;
        const char* first;
        const char* second;
        bool withParms;
        const char* filter;
        const char* decodeParms;
    } cases[] = {
        {1, "FlateDecode", "", false, "FlateDecode", "null"},
        {1, "FlateDecode", "", true, "FlateDecode", "?"},
        {2, "ASCIIHexDecode", "FlateDecode", false, "ASCIIHexDecode FlateDecode", "null"},
        {2, "FlateDecode", "ASCIIHexDecode", true, "FlateDecode ASCIIHexDecode", "? null"},
    };
    for (const auto& test : cases) {
        filters.count = test.count;
        filters.spec[0] = {test.withParms ? predictor() : CosNullObj(), test.withParms ? predictor() : CosNullObj(),
                           KEAtomFromString(test.first), 0};
        filters.spec[1] = {CosNullObj(), CosNullObj(), KEAtomFromString(test.second), 0};
        PDECountedPointer<_t_PDEContent> content = PDEMakeCounted<_t_PDEContent>();
        ASSERT_EQ(0, Write(content.get(), 0x802, nullptr, reinterpret_cast<const PDEFilterArray*>(&filters)));
        const CosObj dict = CosStreamDict(stream_);
        EXPECT_EQ(test.filter, Names(Key(dict, "Filter"))) << test.filter;
        EXPECT_EQ(test.decodeParms, Names(Key(dict, "DecodeParms"))) << test.filter;
        // The data reads back through the filters.
        EXPECT_EQ("0 TL\nq\nQ\n", DataOf(stream_)) << test.filter;
    }
}

// ProcSet starts with PDF and names the kinds used, in a fixed order.
TEST_F(PDEEmitDriverTest, ProcSetNamesTheKindsUsed) {
    const struct {
        uint32_t bits;
        const char* names;
    } cases[] = {{0x1, "PDF Text"}, {0xA, "PDF ImageB ImageI"}, {0xF, "PDF Text ImageB ImageC ImageI"}};
    for (const auto& test : cases) {
        ASSERT_EQ(0, Begin(0));
        emit_->topContent->procSet = test.bits;
        CosObj stream = CosNullObj();
        CosObj resources = CosNullObj();
        ASSERT_EQ(0, KECatchRaise([&] { emit_->MakeStream(nullptr, &stream, &resources); }));
        EXPECT_EQ(test.names, Names(Key(resources, "ProcSet"))) << test.bits;
    }
}

// Nested contents are written with the precision of the top content; too
// deep a nesting is refused and leaves null outputs.
TEST_F(PDEEmitDriverTest, NestingTakesPrecisionAndIsBounded) {
    PDECountedPointer<_t_PDEContent> content = Nested(3);
    ASSERT_EQ(0, Write(content.get(), 0x200));
    PDECountedPointer<_t_PDEContent> inner = content;
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(5u, inner->precision) << i;
        PDECountedPointer<_t_PDEContent> next;
        inner->elements[0]->GetContent(&next);
        inner = next;
    }
    EXPECT_EQ("", DataOf(stream_));

    content = Nested(kPDEEmitMaxDepth + 5);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Write(content.get(), 0));
    EXPECT_TRUE(CosObjIsNull(stream_));
    EXPECT_TRUE(CosObjIsNull(resources_));
}

// A write nested in another uses the outer write's map and leaves it in
// place, whether it ends well or not; the outermost write removes it.
TEST_F(PDEEmitDriverTest, NestedWriteKeepsTheCopiedObjectMap) {
    const CosObj target = CosNewDict(a_, true, 1);
    CosObj found = CosNullObj();
    EXPECT_FALSE(PDEEmitObjMapLookup(a_, 7, &found));
    {
        PDEEmitObjMapScope outer;
        PDEEmitObjMapSet(a_, 7, target);
        ASSERT_TRUE(PDEEmitObjMapLookup(a_, 7, &found));
        EXPECT_TRUE(CosObjEqual(target, found));
        // The copy belongs to A: another document finds nothing.
        EXPECT_FALSE(PDEEmitObjMapLookup(b_, 7, &found));

        PDECountedPointer<_t_PDEContent> content = PDEMakeCounted<_t_PDEContent>();
        ASSERT_EQ(0, Write(content.get(), 0));
        EXPECT_TRUE(PDEEmitObjMapLookup(a_, 7, &found));
        content = Nested(kPDEEmitMaxDepth + 5);
        ASSERT_EQ(KE_ERR_BAD_PARAMETER, Write(content.get(), 0));
        EXPECT_TRUE(PDEEmitObjMapLookup(a_, 7, &found));
    }
    EXPECT_FALSE(PDEEmitObjMapLookup(a_, 7, &found));
    // Without a write running nothing is recorded.
    PDEEmitObjMapSet(a_, 7, target);
    EXPECT_FALSE(PDEEmitObjMapLookup(a_, 7, &found));
}

// During a write, an object of another document is copied once however
// many copies ask for it; outside one, each copy is its own.
TEST_F(PDEEmitDriverTest, ObjectOfAnotherDocumentCopiedOncePerWrite) {
    const CosObj shared = CosNewDict(b_, true, 1);
    CosDictPut(shared, KEAtomFromString("N"), CosNewInteger(b_, false, 3));
    const CosObj holder = CosNewArray(b_, false, 1);
    CosArrayPut(holder, 0, shared);
    CosObj first = CosNullObj(), second = CosNullObj(), nested = CosNullObj();
    {
        PDEEmitObjMapScope write;
        ASSERT_EQ(0, KECatchRaise([&] {
            first = PDECosObjCopyToDoc(a_, shared, true);
            second = PDECosObjCopyToDoc(a_, shared, true);
            nested = CosArrayGet(PDECosObjCopyToDoc(a_, holder, false), 0);
        }));
    }
    EXPECT_TRUE(CosObjSame(first, second));
    EXPECT_TRUE(CosObjSame(first, nested));
    EXPECT_EQ(3, CosIntegerValue(CosDictGet(first, KEAtomFromString("N"))));
    ASSERT_EQ(0, KECatchRaise([&] { second = PDECosObjCopyToDoc(a_, shared, true); }));
    EXPECT_FALSE(CosObjSame(first, second));
}

// Contents read from small streams, written back and read again.
class PDEEmitRoundTripTest : public PDEEmitDriverTest {
protected:
    // Fonts F1 and F2 and graphics states: K with a text-knockout entry, H
    // half transparent.
    CosObj PageResources() {
        const CosObj font = CosNewDict(a_, true, 3);
        CosDictPut(font, KEAtomFromString("Type"), Name(a_, "Font"));
        CosDictPut(font, KEAtomFromString("Subtype"), Name(a_, "Type1"));
        CosDictPut(font, KEAtomFromString("BaseFont"), Name(a_, "Helvetica"));
        const CosObj times = CosNewDict(a_, true, 3);
        CosDictPut(times, KEAtomFromString("Type"), Name(a_, "Font"));
        CosDictPut(times, KEAtomFromString("Subtype"), Name(a_, "Type1"));
        CosDictPut(times, KEAtomFromString("BaseFont"), Name(a_, "Times-Roman"));
        const CosObj fonts = CosNewDict(a_, false, 2);
        CosDictPut(fonts, KEAtomFromString("F1"), font);
        CosDictPut(fonts, KEAtomFromString("F2"), times);
        const CosObj knockout = CosNewDict(a_, true, 1);
        CosDictPut(knockout, KEAtomFromString("TK"), CosNewBoolean(a_, false, true));
        const CosObj states = CosNewDict(a_, false, 1);
        CosDictPut(states, KEAtomFromString("K"), knockout);
        const CosObj resources = CosNewDict(a_, false, 2);
        CosDictPut(resources, KEAtomFromString("Font"), fonts);
        CosDictPut(resources, KEAtomFromString("ExtGState"), states);
        return resources;
    }

    // The written bytes of text read with the page's resources; the
    // content read in *read.
    std::string Emit(const std::string& text, PDEEmitFlags flags = 0,
                     PDECountedPointer<_t_PDEContent>* read = nullptr) {
        PDECountedPointer<_t_PDEContent> content = Read(text, PageResources());
        EXPECT_TRUE(content) << text;
        if (!content) return "<unreadable>";
        if (read) *read = content;
        const KEErrorCode code = Write(content.get(), flags);
        EXPECT_EQ(0, code) << text;
        return code ? "<raised>" : DataOf(stream_);
    }

    // Element tree as text: types, run bytes, sizes and matrices, path
    // data and paint, tags, nesting.
    static std::string Describe(_t_PDEContent* content) {
        std::string out;
        char text[96];
        for (const auto& elem : content->elements) {
            const PDEType type = elem->GetType();
            out += std::to_string(int(type));
            if (type == kPDEText) {
                for (const auto& run : static_cast<_t_PDEText*>(elem.get())->runs) {
                    const KEDoubleMatrix& m = run->matrix;
                    std::snprintf(text, sizeof text, "[%.*s %g %.3f %.3f %.3f %.3f %.3f %.3f", int(run->length),
                                  reinterpret_cast<const char*>(run->bytes), run->textState.fontSize, m.a, m.b,
                                  m.c, m.d, m.h, m.v);
                    out += text;
                    const KEDoublePoint* at = run->offsets;
                    std::snprintf(text, sizeof text, " %.3f %.3f %.3f %.3f ", at[0].h + at[1].h, at[0].v + at[1].v,
                                  at[0].h, at[0].v);
                    out += text;
                    const CosObj base = run->font ? CosDictGet(run->font->GetCosObj(), KEAtomFromString("BaseFont"))
                                                  : CosNullObj();
                    out += (CosObjGetType(base) == kCosName ? KEAtomGetString(CosNameValue(base)) : "-");
                    out += "]";
                }
            } else if (type == kPDEPath) {
                const auto* path = static_cast<_t_PDEPath*>(elem.get());
                const uint8_t* begin = nullptr;
                const uint8_t* end = nullptr;
                path->GetData(&begin, &end);
                // Points through the element's matrix (a writer may move a
                // path's origin into cm); a rectangle's size is a vector.
                const KEDoubleMatrix& m = *elem->GetMatrix();
                out += "p" + std::to_string(path->paintOp) + ":";
                KE_vector<float> values;
                for (const uint8_t* at = begin; at && at < end; at += 4) {
                    float value;
                    std::memcpy(&value, at, 4);
                    values.push_back(value);
                }
                static const int kOperands[7] = {2, 2, 6, 4, 4, 4, 0};
                for (size_t k = 0; k < values.size();) {
                    const int op = int(values[k++]);
                    out += std::to_string(op) + ":";
                    const int count = op >= 0 && op < 7 ? kOperands[op] : 0;
                    for (int j = 0; j + 1 < count + 1 && k + 1 < values.size() + 1 && j < count; j += 2, k += 2) {
                        const double x = values[k], y = values[k + 1];
                        const bool vector = op == 5 && j == 2;
                        std::snprintf(text, sizeof text, "%.3f,%.3f,", x * m.a + y * m.c + (vector ? 0 : m.h),
                                      x * m.b + y * m.d + (vector ? 0 : m.v));
                        out += text;
                    }
                }
            } else if (type == kPDEContainer || type == kPDEPlace) {
                out += std::string("/") + KEAtomGetString(static_cast<PDEMarkedElement*>(elem.get())->tag);
            }
            if (elem->clip) out += "c" + std::to_string(elem->clip->Count());
            if (type == kPDEContainer || type == kPDEGroup) {
                PDECountedPointer<_t_PDEContent> inner;
                elem->GetContent(&inner);
                out += "{" + (inner ? Describe(inner.get()) : std::string()) + "}";
            }
            out += " ";
        }
        return out;
    }

    // Every q closed by a later Q, and nothing else closed.
    static bool Balanced(const std::string& bytes) {
        int32_t open = 0;
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t start = bytes.find_first_not_of(" \n\r", at);
            if (start == std::string::npos) break;
            size_t stop = bytes.find_first_of(" \n\r", start);
            if (stop == std::string::npos) stop = bytes.size();
            const std::string token = bytes.substr(start, stop - start);
            if (token == "q") ++open;
            if (token == "Q" && --open < 0) return false;
            at = stop;
        }
        return open == 0;
    }
};

// Small contents of every kind come back as the same element tree, with
// every q closed.
TEST_F(PDEEmitRoundTripTest, ReadWriteReadGivesTheSameElements) {
    const char* const fixtures[] = {
        "0 0 10 10 re f 1 0 0 RG 2 w 5 5 m 20 20 l S",
        "q 2 0 0 2 10 10 cm 0 0 1 1 re f Q 3 3 m 4 4 l S",
        "BT /F1 12 Tf 10 10 Td (Hello) Tj 0 14 Td (World) Tj ET",
        "q 0 0 50 50 re W n BT /F1 10 Tf 5 5 Td (in) Tj ET Q BT /F1 10 Tf 60 60 Td (out) Tj ET",
        "/Span <</MCID 3>> BDC BT /F1 9 Tf 1 1 Td (x) Tj ET EMC /P MP 0 0 1 1 re S",
        "/Art BMC 0 0 5 5 re f /Span BMC BT /F1 9 Tf 1 1 Td (y) Tj ET EMC EMC",
    };
    for (const char* fixture : fixtures) {
        PDECountedPointer<_t_PDEContent> original;
        const std::string bytes = Emit(fixture, 0, &original);
        if (!original) continue;
        EXPECT_TRUE(Balanced(bytes)) << bytes;
        PDECountedPointer<_t_PDEContent> again = Read(bytes, resources_);
        ASSERT_TRUE(again) << fixture << "\nwritten:\n" << bytes;
        EXPECT_EQ(Describe(original.get()), Describe(again.get())) << fixture << "\nwritten:\n" << bytes;
    }
}

// Texts sharing clip and matrix share one text object; a text under
// another clip, or one read under the knockout rule, starts its own.
TEST_F(PDEEmitRoundTripTest, TextsShareTextObjects) {
    const struct {
        const char* in;
        int32_t textObjects;
    } cases[] = {
        {"BT /F1 12 Tf 10 10 Td (a) Tj ET BT /F1 12 Tf 10 30 Td (b) Tj ET", 1},
        {"BT /F1 12 Tf 10 10 Td (a) Tj ET BT /F1 12 Tf 10 30 Td (b) Tj ET "
         "q 0 0 50 50 re W n BT /F1 12 Tf 10 50 Td (c) Tj ET Q",
         2},
    };
    for (const auto& test : cases) {
        const std::string bytes = Emit(test.in);
        int32_t count = 0;
        for (size_t at = bytes.find("BT"); at != std::string::npos; at = bytes.find("BT", at + 2)) ++count;
        EXPECT_EQ(test.textObjects, count) << bytes;
        EXPECT_TRUE(Balanced(bytes)) << bytes;
    }
}

// A container inside a text object whose text needs a knockout state is
// taken back out: the bytes it wrote go, and it is written by itself from
// the whole state it found. Its font (F2 at the size already in force) was
// set by the bytes that went, so it is set again.
TEST_F(PDEEmitRoundTripTest, KnockoutContainerIsRolledBack) {
    PDECountedPointer<_t_PDEContent> original;
    const std::string bytes = Emit(
        "BT /F1 12 Tf 10 10 Td (a) Tj ET "
        "/Span BMC BT /F2 12 Tf 20 20 Td (b) Tj ET /K gs BT /F2 12 Tf 30 30 Td (c) Tj ET EMC "
        "BT /F1 12 Tf 40 40 Td (d) Tj ET",
        0, &original);
    ASSERT_TRUE(original);
    // The text object opened for the container stays, empty.
    EXPECT_EQ(
        "BT\n/T1_0 12 Tf\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 10 10 Td\n(a)Tj\nET\nBT\nET\n"
        "/Span BMC \nBT\n/T1_1 12 Tf\n20 20 Td\n(b)Tj\nET\n/GS0 gs\nBT\n30 30 Td\n(c)Tj\nET\nEMC \n"
        "BT\n/T1_0 12 Tf\n40 40 Td\n(d)Tj\nET\n",
        bytes);
    EXPECT_TRUE(Balanced(bytes)) << bytes;
    PDECountedPointer<_t_PDEContent> again = Read(bytes, resources_);
    ASSERT_TRUE(again) << bytes;
    EXPECT_EQ(Describe(original.get()), Describe(again.get())) << bytes;
}

}  // namespace

