// Inline images as the content parser makes them: abbreviated keys and an
// abbreviated Indexed space rewritten to full names in place, a zeroed data
// store of the decoded size that the parser fills through the data pointer,
// and the operations that only XObject images have.
#include <gtest/gtest.h>

#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEErrors.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pde/PDEClip.h"
#include "pde/PDEImage.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using PDEImageTest = LibraryTest;

KEAtom Atom(const char* text) { return KEAtomFromString(text); }

struct Doc {
    Doc() : doc(PDDocCreate()), cos(doc->cosDoc) {}
    // Closing the document ends the life of the objects made in it, so a Doc has to outlive the
    // images built over its dictionaries.
    ~Doc() { PDDocClose(doc); }
    CosObj Name(const char* text) const { return CosNewName(cos, 0, Atom(text)); }
    void Put(CosObj dict, const char* key, CosObj value) const { CosDictPut(dict, Atom(key), value); }
    // An inline image dictionary with abbreviated keys.
    CosObj Inline(int w, int h, int bpc, CosObj space) const {
        CosObj dict = CosNewDict(cos, 0, 4);
        Put(dict, "W", CosNewInteger(cos, 0, w));
        Put(dict, "H", CosNewInteger(cos, 0, h));
        Put(dict, "BPC", CosNewInteger(cos, 0, bpc));
        // A null space leaves the CS key out altogether, which the mask and the "no space" case
        // depend on.
        if (CosObjIsNonNull(space)) Put(dict, "CS", space);
        return dict;
    }
    // This member must stay ahead of cos: members are initialised in the order they are declared,
    // and cos is read from doc.
    PDDoc doc;
    _t_CosDoc* cos;
};

const char* NameOf(CosObj obj) { return KEAtomGetString(CosNameValue(obj)); }

TEST_F(PDEImageTest, InlineIndexedSpaceIsRewrittenAndDataStoreZeroed) {
    // Declared first and so destroyed last: the images made in the loop are released before the
    // document is closed.
    Doc d;
    struct Case {
        const char* base;
        const char* full;
        int comps;
    } cases[] = {
        {"RGB", "DeviceRGB", 3}, {"G", "DeviceGray", 1}, {"CMYK", "DeviceCMYK", 4}, {"DeviceRGB", "DeviceRGB", 3}};
    for (const Case& c : cases) {
        CosObj space = CosNewArray(d.cos, 0, 4);
        CosArrayPut(space, 0, d.Name("I"));
        CosArrayPut(space, 1, d.Name(c.base));
        // The highest index is 1, so the palette has two entries and the table needs 2 times the
        // base's components in bytes: 6 for RGB, 2 for G, 8 for CMYK.
        CosArrayPut(space, 2, CosNewInteger(d.cos, 0, 1));
        const std::string table(size_t(2 * c.comps), 'x');
        CosArrayPut(space, 3, CosNewString(d.cos, 0, table.data(), int32_t(table.size())));
        const CosObj dict = d.Inline(5, 3, 8, space);
        PDECountedPointer<_t_PDEImage> image;
        ASSERT_EQ(0, KECatchRaise([&] {
            image = PDEMakeCounted<_t_PDEImage>(dict, nullptr, PDECountedPointer<_t_PDEColorSpecPriv>(),
                                                 _t_PDEImage::kInline);
        })) << c.base;
        // This reads the array that was passed in, not one fetched from the image, so it proves
        // that the rewriting happens in place. A base that already has its full name stays as it
        // is.
        EXPECT_STREQ("Indexed", NameOf(CosArrayGet(space, 0))) << c.base;
        EXPECT_STREQ(c.full, NameOf(CosArrayGet(space, 1))) << c.base;
        ASSERT_NE(nullptr, image->ColorSpace());
        EXPECT_EQ(Atom("Indexed"), image->ColorSpace()->family);
        EXPECT_NE(0u, image->Attrs().flags & PDE_IMAGE_IS_INDEXED);
        EXPECT_EQ(0u, image->Attrs().flags & PDE_IMAGE_EXTERNAL);
        // One component per sample: 5 x 3 bytes, zeroed, for the parser.
        uint64_t length = 0;
        uint8_t* data = image->GetDataPointer(&length);
        ASSERT_EQ(15u, length);
        for (uint64_t i = 0; i < length; ++i) ASSERT_EQ(0, data[i]);
        // The bytes are written through the pointer and read back with GetData, which shows that
        // the pointer leads to the image's own store and not to a copy.
        std::memset(data, 0x5A, length);
        uint8_t out[15] = {};
        image->GetData(0, out);
        EXPECT_EQ(0x5A, out[14]);
        // An inline image has no stream behind it, so both stream calls must raise.
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { image->OpenDataStream(0); }));
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { image->SetDataStream(0, nullptr, nullptr); }));
    }
}

TEST_F(PDEImageTest, InlineMaskAndRefusedDictionaries) {
    Doc d;
    // The dictionary says 0 bits per component and names no space. Both are accepted because IM is
    // true, and the depth then counts as 1.
    CosObj mask = d.Inline(9, 2, 0, CosNullObj());
    d.Put(mask, "IM", CosNewBoolean(d.cos, 0, 1));
    d.Put(mask, "D", CosNewArray(d.cos, 0, 0));
    PDECountedPointer<_t_PDEImage> image;
    ASSERT_EQ(0, KECatchRaise([&] {
        image = PDEMakeCounted<_t_PDEImage>(mask, nullptr, PDECountedPointer<_t_PDEColorSpecPriv>(),
                                             _t_PDEImage::kInline);
    }));
    EXPECT_EQ(1u, image->Attrs().bitsPerComponent);
    // Rows are padded to whole bytes: 9 pixels of 1 bit take 2 bytes, and 2 rows make 4.
    EXPECT_EQ(4u, image->DecodedSize());
    // The colour space of an inline mask is what it names (none here).
    EXPECT_EQ(nullptr, image->GetColorSpaceEx(0));
    // Each entry fails for its own reason and must raise its own code. The space may only be
    // missing for a mask, so 8 bits without one is refused. The last asks for 60000 x 60000 x 3 =
    // 10,800,000,000 bytes, more than a 32-bit size can hold.
    struct Bad {
        const char* what;
        CosObj dict;
        KEErrorCode code;
    } bad[] = {
        {"no width", CosNewDict(d.cos, 0, 1), 0x20070008},
        {"not a dictionary", CosNewInteger(d.cos, 0, 3), KE_ERR_BAD_PARAMETER},
        {"no space", d.Inline(2, 2, 8, CosNullObj()), 0x4010002D},
        {"too large for memory", d.Inline(60000, 60000, 8, d.Name("DeviceRGB")), KE_ERR_NUMERIC_OVERFLOW},
    };
    for (const Bad& b : bad) {
        // The constructor itself has to raise, so no image exists afterwards and nothing needs to
        // be released.
        EXPECT_EQ(b.code, KECatchRaise([&] {
                      PDEMakeCounted<_t_PDEImage>(b.dict, nullptr, PDECountedPointer<_t_PDEColorSpecPriv>(),
                                                  _t_PDEImage::kInline);
                  }))
            << b.what;
    }
}

}  // namespace
