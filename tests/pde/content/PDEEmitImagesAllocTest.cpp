// Writing back paths, inline images, shadings, forms and marked content
// with every allocation refused in turn: each write either finishes or
// raises the out-of-memory code, and nothing leaks.
#include <gtest/gtest.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEStm.h"
#include "include/KEErrors.h"
#include "include/VornInit.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pde/content/PDEContentEmit.h"
#include "pde/content/PDEContentParse.h"
#include "support/KEAtom.h"
#include "support/KELifecycle.h"
#include "tests/files/RefusingAllocatorNode.h"

namespace {

// The bytes reach the stream through a memory reader that is closed before returning. Callers pass
// temporaries such as the form's "0 0 1 1 re f", so data must have been consumed by the time this
// call ends.
CosObj NewStream(_t_CosDoc* doc, const std::string& data, CosObj dict) {
    KEStm stm = KEStmNewMemoryReader(data.data(), int32_t(data.size()));
    const CosObj stream = CosNewStream(CosDocHandle(doc), 1, stm, 0, 0, dict, CosNullObj(), int32_t(data.size()));
    KEStmClose(stm);
    return stream;
}

void Put(CosObj dict, const char* key, CosObj value) { CosDictPut(dict, KEAtomFromString(key), value); }

TEST(PDEEmitImagesAlloc, WritesSurviveRefusals) {
    // The library must not be running yet, so that the single VornTerm below matches the single
    // VornInit and the check for live blocks afterwards means something.
    ASSERT_TRUE(VornInitCountIsZero());
    ASSERT_EQ(0, VornInit(nullptr));
    refusing::Push(0);
    // One element of each kind the writer handles. The names S0, X0 and Pr0 are looked up in the
    // resources built below. The text goes through a C string, which would end at a zero byte, so
    // the image samples are all nonzero.
    const std::string ops = std::string(
                                "100 200 m 150 200 l S 0 0 5 5 re f "
                                "BI /W 1 /H 1 /BPC 8 /CS /RGB ID \xFF\x01\x02 EI "
                                "BI /W 2 /H 1 /BPC 8 /CS [/I /RGB 1 <FF000000FF00>] ID \x01\x01 EI "
                                "BI /W 1 /H 1 /BPC 8 /CS [/Lab <</WhitePoint [1 1 1]>>] /D [0 1 0 1 0 1] ID xyz EI "
                                "1 0 0 rg BI /W 8 /H 1 /IM true ID \xAA EI "
                                "/S0 sh /X0 Do /P <</MCID 0 /A [1 (s) <00>]>> BDC /Q MP EMC /R /Pr0 DP");
    _t_PDDoc* doc = nullptr;
    CosObj contents = {};
    CosObj resources = {};
    ASSERT_EQ(0, KECatchRaise([&] {
        doc = PDDocCreate();
        _t_CosDoc* cos = doc->cosDoc;
        contents = NewStream(cos, ops, CosNewDict(cos, 0, 1));
        resources = CosNewDict(cos, false, 3);
        const CosObj shading = CosNewDict(cos, true, 3);
        Put(shading, "ShadingType", CosNewInteger(cos, false, 2));
        Put(shading, "ColorSpace", CosNewNameFromString(cos, false, "DeviceRGB"));
        const CosObj shadings = CosNewDict(cos, false, 1);
        Put(shadings, "S0", shading);
        Put(resources, "Shading", shadings);
        const CosObj formDict = CosNewDict(cos, false, 3);
        Put(formDict, "Subtype", CosNewNameFromString(cos, false, "Form"));
        const CosObj box = CosNewArray(cos, false, 4);
        // Gives the box [0 0 9 9].
        for (int i = 0; i < 4; ++i) CosArrayInsert(box, i, CosNewInteger(cos, false, i < 2 ? 0 : 9));
        Put(formDict, "BBox", box);
        const CosObj xobjects = CosNewDict(cos, false, 1);
        Put(xobjects, "X0", NewStream(cos, "0 0 1 1 re f", formDict));
        Put(resources, "XObject", xobjects);
        const CosObj properties = CosNewDict(cos, false, 1);
        const CosObj list = CosNewDict(cos, false, 1);
        Put(list, "Name", CosNewNameFromString(cos, false, "L"));
        Put(properties, "Pr0", list);
        Put(resources, "Properties", properties);
    }));
    PDECountedPointer<_t_PDEContent> content;
    // Parsed once, before any refusal is armed; each pass of the loop below writes this same
    // content again.
    ASSERT_EQ(0, KECatchRaise([&] { PDEContentParse(&content, contents, &resources); }));
    long n = 1;
    // Pass n refuses the n-th request of one complete write: n = 1 hits the first allocation, n =
    // 2 the second, and so on. The first n that the write never gets to shows that all its
    // allocations have had their turn, and the loop stops there.
    for (; n < 40000; ++n) {
        CosObj stream = {};
        CosObj written = {};
        // Counting starts afresh in each pass; otherwise n would count requests left over from
        // earlier writes.
        refusing::g_counts.requests = 0;
        refusing::g_counts.refuseAt = n;
        const KEErrorCode code = KECatchRaise([&] {
            PDEContentEmitStream(content.get(), 0, nullptr, 0, doc->cosDoc, nullptr, &stream, &written);
        });
        // Whether the refusal was reached is noted first, and the refusal is then disarmed, so
        // that the checks and the clean-up run with normal allocation.
        const bool reached = refusing::g_counts.requests >= n;
        refusing::g_counts.refuseAt = 0;
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        // Nothing was refused in this pass, so running out of memory is no excuse and the write
        // has to succeed.
        if (!reached) {
            EXPECT_EQ(0, code);
            break;
        }
    }
    // If the write's requests were not being counted, the loop would stop at n = 1 and prove
    // nothing.
    EXPECT_GT(n, 10);
    // The content is let go before its document, and both before VornTerm, so that a block still
    // live at the end is a leak.
    content = PDECountedPointer<_t_PDEContent>();
    EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(doc); }));
    VornTerm();
    EXPECT_TRUE(refusing::g_counts.live.empty()) << refusing::g_counts.live.size() << " blocks lost";
}

}  // namespace
