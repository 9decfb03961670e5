// Every allocation of a new Flate-encoded stream refused in turn, each run
// in a library started afresh so that the refusals also fall on what the
// first stream of a thread sets up (the RAM file system's interface, the
// scratch file the encoded bytes go to). Each run raises the out-of-memory
// code or succeeds, and gives back every block it took.
#include <gtest/gtest.h>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEStm.h"
#include "files/KEIOStm.h"
#include "include/KEErrors.h"
#include "include/VornInit.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "tests/files/RefusingAllocatorNode.h"

namespace {

// A new document with one Flate-encoded stream of `length` bytes, closed.
void MakeStream(const char* data, int32_t length) {
    CosDoc doc = CosDocCreate(0);
    const KEErrorCode code = KECatchRaise([&] {
        _t_CosDoc* owner = CosDocCheck(doc);
        const CosObj dict = CosNewDict(owner, 0, 1);
        CosDictPut(dict, KEAtomFromString("Filter"), CosNewNameFromString(owner, 0, "FlateDecode"));
        KEStm source = KEStmNewMemoryReader(data, length);
        const KEErrorCode made =
            KECatchRaise([&] { CosNewStream(doc, 1, source, 0, 1, dict, CosNullObj(), -1); });
        KEStmClose(source);
        if (made) KERaiseFatal(made);
    });
    CosDocClose(doc);
    if (code) KERaiseFatal(code);
}

TEST(NewStreamAllocFailure, EveryRefusalRaisesOutOfMemoryInAFreshLibrary) {
    ASSERT_TRUE(VornInitCountIsZero());
    static char data[2000];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = char('a' + i % 7);
    long n = 1;
    for (; n < 5000; ++n) {
        ASSERT_EQ(0, VornInit(nullptr));
        refusing::Push(n);
        const KEErrorCode code = KECatchRaise([&] { MakeStream(data, int32_t(sizeof data)); });
        const bool reached = refusing::g_counts.requests >= n;
        refusing::g_counts.refuseAt = 0;
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        VornTerm();
        EXPECT_TRUE(refusing::g_counts.live.empty())
            << "refusal " << n << " lost " << refusing::g_counts.live.size() << " blocks";
        if (!reached) {
            EXPECT_EQ(0, code);
            break;
        }
    }
    EXPECT_GT(n, 30);
}

}  // namespace
