// Form internals no table reaches yet: writing a form's XObject into
// another document (once per document, and refused when the form paints
// itself), and copies of forms that keep the resources they were given.
#include <gtest/gtest.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEStm.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pde/PDEForm.h"
#include "pde/PDEMarkedContent.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using PDEFormTest = LibraryTest;

KEAtom Atom(const char* text) { return KEAtomFromString(text); }

CosObj Numbers(_t_CosDoc* doc, std::initializer_list<int> values) {
    const CosObj array = CosNewArray(doc, 0, int32_t(values.size()));
    int32_t i = 0;
    for (int v : values) CosArrayPut(array, i++, CosNewInteger(doc, 0, v));
    return array;
}

// Resources naming P0 = << /K k >>.
CosObj Properties(_t_CosDoc* doc, int k) {
    const CosObj p0 = CosNewDict(doc, 0, 1);
    CosDictPut(p0, Atom("K"), CosNewInteger(doc, 0, k));
    const CosObj props = CosNewDict(doc, 0, 1);
    CosDictPut(props, Atom("P0"), p0);
    const CosObj resources = CosNewDict(doc, 0, 1);
    CosDictPut(resources, Atom("Properties"), props);
    return resources;
}

CosObj FormXObject(_t_CosDoc* doc, bool withResources, bool flate = false) {
    static const char kData[] = "/Tag /P0 BDC\nEMC\n";
    const CosObj dict = CosNewDict(doc, 0, 4);
    if (flate) CosDictPut(dict, Atom("Filter"), CosNewName(doc, 0, Atom("FlateDecode")));
    CosDictPut(dict, Atom("Subtype"), CosNewName(doc, 0, Atom("Form")));
    CosDictPut(dict, Atom("BBox"), Numbers(doc, {0, 0, 100, 50}));
    CosDictPut(dict, Atom("Matrix"), Numbers(doc, {2, 0, 0, 2, 10, 10}));
    if (withResources) CosDictPut(dict, Atom("Resources"), Properties(doc, 7));
    KEStm stm = KEStmNewMemoryReader(kData, int32_t(sizeof kData - 1));
    CosObj stream = CosNullObj();
    const KEErrorCode code = KECatchRaise([&] {
        stream = CosNewStream(CosDocHandle(doc), 1, stm, 0, flate, dict, CosNullObj(), int32_t(sizeof kData - 1));
    });
    KEStmClose(stm);
    if (code) KERaiseFatal(code);
    return stream;
}

// The K of the content's first container, else -1.
int ContainerK(const PDECountedPointer<_t_PDEContent>& content) {
    if (!content || content->Count() < 1 || content->elements[0]->GetType() != kPDEContainer) return -1;
    CosObj dict = CosNullObj();
    KEBool16 isInline = 0;
    if (!static_cast<PDEMarkedElement*>(content->elements[0].get())->GetDict(&dict, &isInline)) return -1;
    const CosObj k = CosDictGet(dict, Atom("K"));
    return CosObjGetType(k) == kCosInteger ? CosIntegerValue(k) : -1;
}

// Marked-content information that asks for the form's copy again while the
// copy is being written, as a form inside its own content would.
class Reenter : public PEMCInfoRec {
public:
    void PageWritten(CosObj, uint32_t) override {}
    void StreamWritten(CosObj) override {
        ++calls;
        if (raiseInstead) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        inner = KECatchRaise([&] { form->GetCosObjForDoc(target); });
    }
    void Call(void*, void*, void*, void*, void*) override {}

    _t_PDEForm* form = nullptr;
    _t_CosDoc* target = nullptr;
    KEErrorCode inner = 0;
    int calls = 0;
    bool raiseInstead = false;
};

TEST_F(PDEFormTest, CopiedIntoAnotherDocumentOnce) {
    PDDoc a = PDDocCreate();
    PDDoc b = PDDocCreate();
    {
        const CosObj xobject = FormXObject(a->cosDoc, true);
        PDECountedPointer<_t_PDEForm> form(PDEFormCreate(&xobject, nullptr, nullptr));
        form->Release();
        const CosObj copy = form->GetCosObjForDoc(b->cosDoc);
        ASSERT_EQ(kCosStream, CosObjGetType(copy));
        EXPECT_TRUE(CosObjIsIndirect(copy));
        EXPECT_EQ(b->cosDoc, CosObjGetDocRecord(copy));
        const CosObj dict = CosStreamDict(copy);
        EXPECT_EQ(Atom("Form"), CosNameValue(CosDictGet(dict, Atom("Subtype"))));
        EXPECT_EQ(4, CosArrayLength(CosDictGet(dict, Atom("BBox"))));
        EXPECT_EQ(6, CosArrayLength(CosDictGet(dict, Atom("Matrix"))));
        EXPECT_EQ(kCosDict, CosObjGetType(CosDictGet(dict, Atom("Resources"))));
        // The second time, and for another element over the same XObject,
        // the same stream.
        EXPECT_TRUE(CosObjEqual(copy, form->GetCosObjForDoc(b->cosDoc)));
        PDECountedPointer<_t_PDEForm> other(PDEFormCreate(&xobject, nullptr, nullptr));
        other->Release();
        EXPECT_TRUE(CosObjEqual(copy, other->GetCosObjForDoc(b->cosDoc)));
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { form->GetCosObjForDoc(nullptr); }));
    }
    PDDocClose(b);
    PDDocClose(a);
}

// The decoded data of a stream.
std::string DataOf(CosObj stream) {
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

// A filtered XObject is written compressed; "Ref" travels only with both
// its file name (a string) and its page.
TEST_F(PDEFormTest, CopyKeepsCompressionAndReference) {
    PDDoc a = PDDocCreate();
    PDDoc b = PDDocCreate();
    {
        struct RefCase {
            const char* what;
            bool file, fileIsString, page, kept;
        };
        static const RefCase kCases[] = {{"file and page", true, true, true, true},
                                         {"no page", true, true, false, false},
                                         {"file not a string", true, false, true, false},
                                         {"no file", false, false, true, false}};
        for (const RefCase& c : kCases) {
            SCOPED_TRACE(c.what);
            const CosObj xobject = FormXObject(a->cosDoc, true, true);
            const CosObj ref = CosNewDict(a->cosDoc, 0, 3);
            if (c.file)
                CosDictPut(ref, Atom("F"), c.fileIsString ? CosNewString(a->cosDoc, 0, "other.pdf", 9)
                                                          : CosNewDict(a->cosDoc, 0, 0));
            if (c.page) CosDictPut(ref, Atom("Page"), CosNewInteger(a->cosDoc, 0, 2));
            CosDictPut(CosStreamDict(xobject), Atom("Ref"), ref);
            PDECountedPointer<_t_PDEForm> form(PDEFormCreate(&xobject, nullptr, nullptr));
            form->Release();
            const CosObj copy = form->GetCosObjForDoc(b->cosDoc);
            const CosObj dict = CosStreamDict(copy);
            EXPECT_EQ(Atom("FlateDecode"), CosNameValue(CosDictGet(dict, Atom("Filter"))));
            EXPECT_NE(std::string::npos, DataOf(copy).find("BDC"));
            const CosObj made = CosDictGet(dict, Atom("Ref"));
            EXPECT_EQ(c.kept, CosObjGetType(made) == kCosDict);
            if (c.kept) {
                int32_t length = 0;
                const char* text = CosStringValue(CosDictGet(made, Atom("F")), &length);
                EXPECT_EQ("other.pdf", std::string(text, size_t(length)));
                EXPECT_EQ(2, CosIntegerValue(CosDictGet(made, Atom("Page"))));
            }
        }
    }
    PDDocClose(b);
    PDDocClose(a);
}

// The stand-in writer cannot write a form inside a form yet, so the
// re-entry a self-painting form makes is made here from the writer's
// notification, while the copy is still in progress.
TEST_F(PDEFormTest, SelfPaintingFormIsRefused) {
    PDDoc a = PDDocCreate();
    PDDoc b = PDDocCreate();
    {
        const CosObj xobject = FormXObject(a->cosDoc, true);
        PDECountedPointer<_t_PDEForm> form(PDEFormCreate(&xobject, nullptr, nullptr));
        form->Release();
        PDECountedPointer<_t_PDEContent> content;
        form->GetContent(&content);
        CountedPointer<Reenter> reenter(new Reenter);
        reenter->form = form.get();
        reenter->target = b->cosDoc;
        content->mcInfo = CountedPointer<PEMCInfoRec>(reenter.get());

        // A failure while the copy is in progress takes the mark away.
        reenter->raiseInstead = true;
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { form->GetCosObjForDoc(b->cosDoc); }));
        EXPECT_FALSE(PDEFormCopyMark::IsMarked(form->wrapper.get(), b->cosDoc));

        reenter->raiseInstead = false;
        CosObj copy = CosNullObj();
        EXPECT_EQ(0, KECatchRaise([&] { copy = form->GetCosObjForDoc(b->cosDoc); }));
        EXPECT_EQ(2, reenter->calls);
        EXPECT_EQ(KE_ERR_ARRAY_OVERFLOW, reenter->inner);
        EXPECT_FALSE(PDEFormCopyMark::IsMarked(form->wrapper.get(), b->cosDoc));
        // Registered: no second writing.
        EXPECT_TRUE(CosObjEqual(copy, form->GetCosObjForDoc(b->cosDoc)));
        EXPECT_EQ(2, reenter->calls);
        content->mcInfo.Reset();
    }
    PDDocClose(b);
    PDDocClose(a);
}

// The content reader gives its forms the resources in force where they are
// painted; an XObject without its own keeps them in the element, and a
// copy of the element reads with them too.
TEST_F(PDEFormTest, CopyReadsWithKeptResources) {
    PDDoc a = PDDocCreate();
    {
        const CosObj xobject = FormXObject(a->cosDoc, false);
        const CosObj resources = Properties(a->cosDoc, 3);
        PDECountedPointer<_t_PDEForm> form =
            PDEMakeCounted<_t_PDEForm>(xobject, &resources, nullptr, CountedPointer<RefCountedObj>());
        EXPECT_TRUE(CosObjEqual(resources, form->keptResources));
        EXPECT_FALSE(CosDictKnown(CosStreamDict(xobject), Atom("Resources")));
        PDECountedPointer<_t_PDEElement> copy;
        form->Copy(&copy, 0);
        PDECountedPointer<_t_PDEContent> content;
        copy->GetContent(&content);
        EXPECT_EQ(3, ContainerK(content));
        const PDETextStateRec& state = static_cast<_t_PDEForm*>(copy.get())->textState;
        EXPECT_EQ(100.0f, state.hScale);
        EXPECT_EQ(1.0f, state.fontSize);
    }
    PDDocClose(a);
}

}  // namespace
