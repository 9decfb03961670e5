// Reading forms, images, shadings and an inline image with every allocation
// refused in turn: a refusal ends the read with the out-of-memory code,
// leaves no content, and loses nothing (every block comes back).
#include <gtest/gtest.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEStm.h"
#include "include/KEErrors.h"
#include "include/VornInit.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pde/content/PDEContentParse.h"
#include "support/KEAtom.h"
#include "support/KELifecycle.h"
#include "tests/files/RefusingAllocatorNode.h"

namespace {

void Put(CosObj dict, const char* key, CosObj value) { CosDictPut(dict, KEAtomFromString(key), value); }

// Builds the stream from a memory reader over the bytes of data and closes the reader itself, so a
// caller keeps only the returned object.
CosObj NewStream(_t_CosDoc* doc, const std::string& data, CosObj dict) {
    KEStm stm = KEStmNewMemoryReader(data.data(), int32_t(data.size()));
    const CosObj stream = CosNewStream(CosDocHandle(doc), 1, stm, 0, 0, dict, CosNullObj(), int32_t(data.size()));
    KEStmClose(stm);
    return stream;
}

// Resources with a form Fm, an image Im and a shading Sh.
CosObj Resources(_t_CosDoc* doc) {
    const CosObj resources = CosNewDict(doc, 0, 4);
    const CosObj xobjects = CosNewDict(doc, 0, 2);
    const CosObj form = CosNewDict(doc, 0, 2);
    Put(form, "Subtype", CosNewNameFromString(doc, 0, "Form"));
    Put(xobjects, "Fm", NewStream(doc, "0 0 m 1 1 l S", form));
    // One pixel of three 8-bit DeviceRGB components takes 3 bytes, which is why the data below is
    // "abc"; a change of size, depth or colour space has to change the data with it.
    const CosObj image = CosNewDict(doc, 0, 5);
    Put(image, "Subtype", CosNewNameFromString(doc, 0, "Image"));
    Put(image, "Width", CosNewInteger(doc, 0, 1));
    Put(image, "Height", CosNewInteger(doc, 0, 1));
    Put(image, "BitsPerComponent", CosNewInteger(doc, 0, 8));
    Put(image, "ColorSpace", CosNewNameFromString(doc, 0, "DeviceRGB"));
    Put(xobjects, "Im", NewStream(doc, "abc", image));
    Put(resources, "XObject", xobjects);
    const CosObj shadings = CosNewDict(doc, 0, 1);
    // Holds only a type and a colour space, no Coords or Function; the last pass still expects an
    // element for it.
    const CosObj shading = CosNewDict(doc, 0, 2);
    Put(shading, "ShadingType", CosNewInteger(doc, 0, 2));
    Put(shading, "ColorSpace", CosNewNameFromString(doc, 0, "DeviceRGB"));
    Put(shadings, "Sh", shading);
    Put(resources, "Shading", shadings);
    return resources;
}

TEST(PDEParserXObjectAlloc, ReadingSurvivesRefusals) {
    ASSERT_TRUE(VornInitCountIsZero());
    ASSERT_EQ(0, VornInit(nullptr));
    refusing::Push(0);
    _t_PDDoc* doc = nullptr;
    CosObj contents = {};
    CosObj resources = {};
    // The document, contents and resources are made once, before any refusal is set, and every
    // pass reads the same objects again. A refused read must therefore leave them fit for the next
    // one.
    ASSERT_EQ(0, KECatchRaise([&] {
        doc = PDDocCreate();
        resources = Resources(doc->cosDoc);
        // The inline image is 6 gray pixels of 8 bits, so its hex data is 12 digits, closed by
        // ">". The clipping path ends in n and paints nothing, so it adds no element to the count.
        contents = NewStream(doc->cosDoc,
                             "q 1 0 0 rg 0 0 5 5 re W n /Fm Do /Im Do /Sh sh "
                             "BI /W 6 /H 1 /BPC 8 /CS /G /F /AHx ID 010203040506> EI Q",
                             CosNewDict(doc->cosDoc, 0, 1));
    }));
    // Pass n refuses the nth request of the read. If a read made 50 requests, passes 1 to 50 would
    // each meet a refusal and pass 51 would run through and end the loop. The upper bound stops a
    // read that never gets through.
    long n = 1;
    for (; n < 20000; ++n) {
        refusing::g_counts.requests = 0;
        refusing::g_counts.refuseAt = n;
        // Declared inside the loop, so what a pass read is released before the next pass starts
        // counting.
        PDECountedPointer<_t_PDEContent> content;
        const KEErrorCode code = KECatchRaise([&] { PDEContentParse(&content, contents, &resources); });
        // Taken before the checks below, so that only requests made up to the end of the read
        // count.
        const bool reached = refusing::g_counts.requests >= n;
        // Switched off here so that neither the checks nor the release of content meets a refusal.
        refusing::g_counts.refuseAt = 0;
        // Code 0 is accepted even when the refusal was reached, since a read may get by without
        // that block.
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        if (code) EXPECT_FALSE(content) << n;
        if (!reached) {
            EXPECT_EQ(0, code);
            ASSERT_TRUE(content);
            // The path inside the form is not counted here, only the form itself.
            EXPECT_EQ(4, content->Count()) << "form, image, shading and inline image";
            break;
        }
    }
    // Shows that refusals really took place: leaving the loop at 11 means passes 1 to 10 each
    // reached theirs.
    EXPECT_GT(n, 10);
    // The document and then the library have to go first, or blocks they still hold would count as
    // lost.
    EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(doc); }));
    VornTerm();
    EXPECT_TRUE(refusing::g_counts.live.empty()) << refusing::g_counts.live.size() << " blocks lost";
}

}  // namespace
