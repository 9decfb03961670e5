// What of element lists no client table reaches: the unchecked second
// variants of the tables, the dumps of contents and clips, default colour
// spaces written into Resources, and the reading of a page dictionary as
// contents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "include/PDFEdit.h"
#include "pd/PDDocCreate.h"
#include "pd/PDPage.h"
#include "pd/PDPermissions.h"
#include "pde/PDEClip.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEMarkedContent.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEHFT.h"
#include "tests/security/SecurityTestUtil.h"

namespace {

// Refuses the content request (document, 21); grants the rest.
PDPermAnswer RefuseContent(PDDoc, PDPermReqObj t, PDPermReqOpr op, void*) {
    return t == 1 && op == 21 ? PD_PERM_REFUSED : PD_PERM_GRANTED;
}
KEBool16 NeverOpens(PDDoc, CosObj) { return 0; }

class PDEListsTest : public sectest::SecurityTest {
protected:
    // A one-page document whose handler refuses the content request.
    PDDoc OpenGuarded() {
        // The record is static so that the pointer given to the registration stays valid after
        // this function returns. It also lets the lambda use it without a capture.
        static PDCryptHandlerRec record = sectest::ZeroRecord();
        record.PermRequest = RefuseContent;
        record.CanOpen = NeverOpens;
        // The handler has to be registered before the document is opened, because the document
        // names it as its filter. If that fails, the null result stops the test at its first
        // assertion.
        if (KECatchRaise([] { PDRegisterCryptHandler(&record, "UnitGuard", "Unit guard"); })) return nullptr;
        return Open(sectest::OnePage("", {"<< /Filter /UnitGuard /V 1 >>"}, "/Root 1 0 R /Encrypt 4 0 R"));
    }
};

// The cast is not checked: the caller must pair each selector with the matching procedure type, or
// the call goes through a wrong signature.
template <class Proc>
Proc Row(KEHFT table, int32_t selector) {
    return reinterpret_cast<Proc>(table[selector]);
}

TEST_F(PDEListsTest, SecondVariantsAskNoPermission) {
    PDDoc doc = OpenGuarded();
    ASSERT_NE(nullptr, doc);
    const KEAtom readName = KEAtomFromString("PDFEditRead");
    const KEAtom writeName = KEAtomFromString("PDFEditWrite");
    // The same name and version lead to two tables, depending on which lookup is used. The first
    // set asks for permission, the second does not.
    KEHFT read = KEHFTFindByName(readName, PDFEDITREAD_HFT_VERSION);
    KEHFT read2 = KEHFTFindByNameSecond(readName, PDFEDITREAD_HFT_VERSION);
    KEHFT write = KEHFTFindByName(writeName, PDFEDITWRITE_HFT_VERSION);
    KEHFT write2 = KEHFTFindByNameSecond(writeName, PDFEDITWRITE_HFT_VERSION);
    ASSERT_TRUE(read && read2 && write && write2);
    // The variants differ in the three rows that ask, and only there.
    EXPECT_NE(read[PDFEditReadSel_PDEContentCreateFromCosObjChecked], read2[PDFEditReadSel_PDEContentCreateFromCosObj]);
    EXPECT_NE(read[PDFEditReadSel_PDEContainerGetContentChecked], read2[PDFEditReadSel_PDEContainerGetContent]);
    EXPECT_NE(write[PDFEditWriteSel_PDEContainerCreateChecked], write2[PDFEditWriteSel_PDEContainerCreate]);
    // Two rows that ask nothing stand for the rest: they must hold the same procedure in both
    // variants.
    EXPECT_EQ(read[PDFEditReadSel_PDEContentGetElem], read2[PDFEditReadSel_PDEContentGetElem]);
    EXPECT_EQ(write[PDFEditWriteSel_PDEClipAddElem], write2[PDFEditWriteSel_PDEClipAddElem]);

    PDPage page = PDDocAcquirePage(doc, 0);
    // The dictionary belongs to the document, so it is still used after the page has been
    // released.
    CosObj dict = PDPageGetCosObj(page);
    PDPageRelease(page);
    auto create = Row<PDFEditWritePDEContainerCreateProc>(write, PDFEditWriteSel_PDEContainerCreateChecked);
    auto create2 = Row<PDFEditWritePDEContainerCreateProc>(write2, PDFEditWriteSel_PDEContainerCreate);
    // The selector lacks "Checked", yet the call is expected to be refused below. What decides is
    // the table the row is taken from, not the name of the selector.
    auto fromCos = Row<PDFEditReadPDEContentCreateFromCosObjProc>(read, PDFEditReadSel_PDEContentCreateFromCosObj);
    auto fromCos2 = Row<PDFEditReadPDEContentCreateFromCosObjProc>(read2, PDFEditReadSel_PDEContentCreateFromCosObj);
    PDEContainer container = nullptr;
    // The refusal is raised before anything is returned, so container keeps its null.
    EXPECT_EQ(0x40030028, KECatchRaise([&] { container = create(KEAtomFromString("Span"), &dict, 0); }));
    EXPECT_EQ(nullptr, container);
    // The second table creates the container although the handler still refuses. The two content
    // calls below need this container.
    EXPECT_EQ(0, KECatchRaise([&] { container = create2(KEAtomFromString("Span"), &dict, 0); }));
    ASSERT_NE(nullptr, container);
    auto content1 = Row<PDFEditReadPDEContainerGetContentProc>(read, PDFEditReadSel_PDEContainerGetContentChecked);
    auto content2 = Row<PDFEditReadPDEContainerGetContentProc>(read2, PDFEditReadSel_PDEContainerGetContent);
    EXPECT_EQ(0x40030028, KECatchRaise([&] { content1(container); }));
    EXPECT_EQ(0, KECatchRaise([&] { content2(container); }));
    // The creating call gave the caller a reference, which is dropped once both content calls are
    // done.
    container->Release();
    EXPECT_EQ(0x40030028, KECatchRaise([&] { fromCos(&dict, nullptr); }));
    // The unchecked read goes straight to the reader.
    PDEContent content = nullptr;
    const KEErrorCode code = KECatchRaise([&] { content = fromCos2(&dict, nullptr); });
    // Only the permission error is ruled out. Whether the reader then accepts this dictionary is
    // left open, which is why the content is released only if there is one.
    EXPECT_NE(0x40030028, code);
    if (content) content->Release();
    // A null contents pointer is refused by both.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { fromCos2(nullptr, nullptr); }));
}

// The object is passed as a plain pointer, so dumping adds no reference and the printed counts
// show the caller's own holders. The callback returns 0, and the dump still runs to its end.
std::vector<std::string> DumpLines(_t_PDEObject* obj) {
    std::vector<std::string> lines;
    obj->Dump(0, [](PDEObject, const char* line, void* data) -> int32_t {
        static_cast<std::vector<std::string>*>(data)->push_back(line);
        return 0;
    }, &lines);
    return lines;
}

TEST_F(PDEListsTest, DumpsOfContentsAndClips) {
    PDECountedPointer<_t_PDEContent> content = PDEMakeCounted<_t_PDEContent>();
    std::vector<std::string> lines = DumpLines(content.get());
    // An empty content gives just two lines: its type with the reference count, and its flags with
    // the number of elements.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("    Type: PDEContent   Refcount: 1", lines[0]);
    EXPECT_EQ("Content flags: none\tNum mElems: 0", lines[1]);

    PDEContentAttrs attrs = {};
    attrs.flags = PDE_CONTENT_CACHE_DEVICE | PDE_CONTENT_FORM;
    PDEContentSetAttrs(content.get(), &attrs);
    content->InsertElem(0, PDEMakeCounted<_t_PDEPlace>(KEAtomFromString("P"), nullptr, 0));
    PDECountedPointer<_t_PDEClip> clip = PDEMakeCounted<_t_PDEClip>();
    clip->InsertElem(0, PDEMakeCounted<_t_PDEBeginGroup>());
    // Index 0 is given twice, yet the dump below lists the begin before the end: the second
    // element goes behind the one at 0, not in front of it.
    clip->InsertElem(0, PDEMakeCounted<_t_PDEEndGroup>());
    lines = DumpLines(content.get());
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("Content flags: cachedevice form matrix \tNum mElems: 1", lines[1]);
    // The count is 1 because the pointer used for inserting is gone by now and only the content
    // holds the element.
    EXPECT_EQ("    Type: PDEPlace   Refcount: 1", lines[2]);

    lines = DumpLines(clip.get());
    // Five lines: the type, the count with an opening brace, the two elements and the closing
    // brace. A content's dump has no braces.
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("    Type: PDEClip   Refcount: 1", lines[0]);
    EXPECT_EQ("Num mElems: 2 {", lines[1]);
    EXPECT_EQ("    Type: PDEBeginGroup   Refcount: 1", lines[2]);
    EXPECT_EQ("    Type: PDEEndGroup   Refcount: 1", lines[3]);
    EXPECT_EQ("}", lines[4]);
    // A null callback writes nothing and does not fail.
    EXPECT_EQ(0, KECatchRaise([&] { clip->Dump(0, nullptr, nullptr); }));
    EXPECT_EQ(0, KECatchRaise([&] { content->Dump(0, nullptr, nullptr); }));
}

// A colour space over a direct name: written as that name.
struct FixedSpace : public _t_PDEColorSpace {
    // The name serves both as the object of the space and as its family.
    explicit FixedSpace(CosObj o) : _t_PDEColorSpace(o, CosNameValue(o)) {}
};

TEST_F(PDEListsTest, DefaultColorSpacesWrittenIntoResources) {
    PDDoc doc = PDDocCreate();
    _t_CosDoc* cosDoc = doc->cosDoc;
    PDECountedPointer<_t_PDEContent> content = PDEMakeCounted<_t_PDEContent>();
    CosObj resources = CosNewDict(cosDoc, false, 2);
    // None set: nothing is written.
    PDEWriteDefaultColorSpaces(content.get(), resources);
    EXPECT_FALSE(CosDictKnownByString(resources, "ColorSpace"));

    const CosObj gray = CosNewName(cosDoc, false, KEAtomFromString("DeviceGray"));
    const CosObj rgb = CosNewName(cosDoc, false, KEAtomFromString("DeviceRGB"));
    content->SetDefaultColorSpace(KEAtomFromString("DefaultGray"), PDEMakeCounted<FixedSpace>(gray));
    content->SetDefaultColorSpace(KEAtomFromString("DefaultRGB"), PDEMakeCounted<FixedSpace>(rgb));
    // "DeviceRGB" is not one of the names a default space can be set for. The call is ignored
    // without an error, so the lookup right below finds nothing.
    content->SetDefaultColorSpace(KEAtomFromString("DeviceRGB"), PDEMakeCounted<FixedSpace>(rgb));
    EXPECT_EQ(nullptr, content->GetDefaultColorSpace(KEAtomFromString("DeviceRGB")));
    EXPECT_EQ(nullptr, content->GetDefaultColorSpace(KEAtomFromString("DefaultCMYK")));
    ASSERT_NE(nullptr, content->GetDefaultColorSpace(KEAtomFromString("DefaultRGB")));

    // An entry already there stays; the missing ones are added.
    CosObj spaces = CosNewDict(cosDoc, false, 2);
    const CosObj existing = CosNewName(cosDoc, false, KEAtomFromString("Mine"));
    // This entry differs from the space set for DefaultRGB, so an overwrite would show.
    CosDictPutByString(spaces, "DefaultRGB", existing);
    CosDictPutByString(resources, "ColorSpace", spaces);
    PDEWriteDefaultColorSpaces(content.get(), resources);
    EXPECT_TRUE(CosObjEqual(existing, CosDictGetByString(spaces, "DefaultRGB")));
    EXPECT_TRUE(CosObjEqual(gray, CosDictGetByString(spaces, "DefaultGray")));
    // No CMYK default was set, so no entry may appear for it.
    EXPECT_FALSE(CosDictKnownByString(spaces, "DefaultCMYK"));

    // Without a "ColorSpace" entry one is made.
    CosObj fresh = CosNewDict(cosDoc, false, 2);
    PDEWriteDefaultColorSpaces(content.get(), fresh);
    // Fetched only after the call, since the dictionary did not exist before it.
    CosObj made = CosDictGetByString(fresh, "ColorSpace");
    ASSERT_EQ(kCosDict, CosObjGetType(made));
    EXPECT_TRUE(CosObjEqual(rgb, CosDictGetByString(made, "DefaultRGB")));
    // The null object as Resources does nothing.
    EXPECT_EQ(0, KECatchRaise([&] { PDEWriteDefaultColorSpaces(content.get(), CosNullObj()); }));
    // The content holds spaces over objects of this document, so it is let go before the document
    // is closed.
    content.Reset();
    PDDocClose(doc);
}

TEST_F(PDEListsTest, PageDictionaryReadAsContents) {
    PDDoc doc = PDDocCreate();
    _t_CosDoc* cosDoc = doc->cosDoc;
    CosObj stream = CosNewDict(cosDoc, true, 1);  // stands for the contents
    CosObj resources = CosNewDict(cosDoc, true, 1);
    // Only the topmost of three dictionaries has Resources; the page reaches it through mid, so
    // the search has to climb two levels.
    CosObj root = CosNewDict(cosDoc, true, 2);
    CosDictPutByString(root, "Resources", resources);
    CosObj mid = CosNewDict(cosDoc, true, 2);
    CosDictPutByString(mid, "Parent", root);
    CosObj page = CosNewDict(cosDoc, true, 2);
    CosDictPutByString(page, "Parent", mid);
    CosDictPutByString(page, "Contents", stream);
    // Inherited through two parents.
    CosObj contents = page;
    CosObj found = CosNullObj();
    // Both arguments are read and written: the page goes in and its Contents entry comes out,
    // while a null found is filled with the inherited Resources.
    PDEContentParseContentsFromDict(&contents, &found);
    EXPECT_TRUE(CosObjEqual(stream, contents));
    EXPECT_TRUE(CosObjEqual(resources, found));
    // Given Resources are kept.
    contents = page;
    CosObj given = CosNewDict(cosDoc, false, 0);
    PDEContentParseContentsFromDict(&contents, &given);
    // The page could inherit Resources here too, but a dictionary passed in by the caller is not
    // replaced.
    EXPECT_FALSE(CosObjEqual(resources, given));
    // A loop of parents without Resources ends with none.
    CosDictPutByString(root, "Resources", CosNullObj());
    CosDictRemoveByString(root, "Resources");
    // The chain now runs page, mid, root, mid and so on. Without a guard against the loop the
    // search would never end.
    CosDictPutByString(root, "Parent", mid);
    contents = page;
    // Both variables have to be reset: a value left in found would count as given Resources and
    // hide the result of the search.
    found = CosNullObj();
    EXPECT_EQ(0, KECatchRaise([&] { PDEContentParseContentsFromDict(&contents, &found); }));
    EXPECT_TRUE(CosObjIsNull(found));
    // Anything but a dictionary is left alone.
    contents = CosNullObj();
    PDEContentParseContentsFromDict(&contents, &found);
    // With null contents there is nothing to look up, and the argument comes back unchanged
    // instead of raising an error.
    EXPECT_TRUE(CosObjIsNull(contents));
    PDDocClose(doc);
}

}  // namespace
