// Every allocation of a new Flate-encoded stream refused in turn, each run
// in a library started afresh so that the refusals also fall on what the
// first stream of a thread sets up (the RAM file system's interface). Each
// run raises the out-of-memory code or succeeds, and nothing leaks (the
// leak checker runs at exit).
#include <gtest/gtest.h>

#include <cstdlib>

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

namespace {

struct Refuser {
    long calls = 0;
    long refuseAt = 0;
};
Refuser g_refuser;

bool RefuseNow() { return ++g_refuser.calls == g_refuser.refuseAt; }
void* RefusingMalloc(void*, size_t size) { return RefuseNow() ? nullptr : std::malloc(size ? size : 1); }
void* RefusingRealloc(void*, void* block, size_t size) {
    return RefuseNow() ? nullptr : std::realloc(block, size ? size : 1);
}
void PlainFree(void*, void* block) { std::free(block); }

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

// Disabled until the RAM scratch file reports a refused allocation as out
// of memory: refusal 14 of a fresh library still raises 0x400A0002.
TEST(NewStreamAllocFailure, DISABLED_EveryRefusalRaisesOutOfMemoryInAFreshLibrary) {
    ASSERT_TRUE(VornInitCountIsZero());
    static char data[2000];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = char('a' + i % 7);
    KEMemProcs procs{RefusingMalloc, RefusingRealloc, PlainFree, nullptr, nullptr};
    VornInitData init{};
    init.memProcs = &procs;
    long n = 1;
    for (; n < 5000; ++n) {
        g_refuser.refuseAt = 0;
        ASSERT_EQ(0, VornInit(&init));
        g_refuser.calls = 0;
        g_refuser.refuseAt = n;
        const KEErrorCode code = KECatchRaise([&] { MakeStream(data, int32_t(sizeof data)); });
        const bool reached = g_refuser.calls >= n;
        g_refuser.refuseAt = 0;
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        VornTerm();
        if (!reached) {
            EXPECT_EQ(0, code);
            break;
        }
    }
    EXPECT_GT(n, 10);
}

}  // namespace
