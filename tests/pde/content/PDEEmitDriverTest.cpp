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
#include "pde/PDECosCopy.h"
#include "pde/PDEGroup.h"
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

// One filter names itself; several give a name array, and a parameters
// array in filter order as soon as one of them has parameters.
TEST_F(PDEEmitDriverTest, FiltersAndTheirParameters) {
    struct {
        uint32_t count;
        PDEFilterSpec spec[2];
    } filters = {};
    const CosObj parms = CosNewDict(a_, false, 1);
    CosDictPut(parms, KEAtomFromString("Predictor"), CosNewInteger(a_, false, 1));
    const struct {
        uint32_t count;
        const char* first;
        const char* second;
        bool secondParms;
        const char* filter;
        const char* decodeParms;
    } cases[] = {
        {1, "FlateDecode", "", false, "FlateDecode", "null"},
        {2, "ASCIIHexDecode", "FlateDecode", false, "ASCIIHexDecode FlateDecode", "null"},
        {2, "ASCIIHexDecode", "FlateDecode", true, "ASCIIHexDecode FlateDecode", "null ?"},
    };
    for (const auto& test : cases) {
        filters.count = test.count;
        filters.spec[0] = {CosNullObj(), CosNullObj(), KEAtomFromString(test.first), 0};
        filters.spec[1] = {CosNullObj(), test.secondParms ? parms : CosNullObj(), KEAtomFromString(test.second), 0};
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

}  // namespace
