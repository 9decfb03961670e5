// Opening a file with every library allocation refused in turn, each run in
// a library started afresh so that the refusals also fall on what the first
// open sets up (the file system's interface, the RAM file table, the
// encryptor of a scratch file on disk). Each run
// reports the out-of-memory code or opens the file, and gives back every
// block it took: a scratch file's value, made before the file layer takes
// it over, is closed when no handle can be made for it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "files/KERamFileSys.h"
#include "files/KEUnixFileSys.h"
#include "include/KEErrors.h"
#include "include/VornInit.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "tests/files/RefusingAllocatorNode.h"

namespace {

// Opens a file, writes a few bytes and closes it; the code raised or
// returned by the first step that failed.
using OpenWriteClose = std::function<KEErrorCode()>;

KEErrorCode WriteAndClose(KEFile file) {
    static const char kText[] = "scratch bytes";
    KEErrorCode code = KECatchRaise([&] { KEFileWriteAt(file, 0, kText, sizeof kText); });
    KEErrorCode closed = 0;
    const KEErrorCode raised = KECatchRaise([&] { closed = KEFileClose(file); });
    if (!code) code = raised ? raised : closed;
    return code;
}

KEErrorCode Scratch(KEFileSys fs) {
    KEFile file = nullptr;
    KEErrorCode opened = 0;
    const KEErrorCode raised = KECatchRaise([&] { opened = KEFileOpenScratch(fs, &file); });
    if (raised || opened) {
        EXPECT_EQ(nullptr, file);
        return raised ? raised : opened;
    }
    return WriteAndClose(file);
}
KEErrorCode RamScratch() { return Scratch(KERamFileSysGet()); }
// No name leads to it, so nothing is left in the temporary folder.
KEErrorCode UnixScratch() { return Scratch(KEUnixFileSysGet()); }

KEErrorCode RamNamed() {
    KEPathName path = nullptr;
    KEFile file = nullptr;
    KEErrorCode opened = 0;
    const KEErrorCode raised = KECatchRaise([&] {
        path = KEFileSysCreatePathName(nullptr, kKEAtomCstring, "alloc-failure-named", nullptr);
        opened = KEFileSysOpenFile(KERamFileSysGet(), path,
                                   KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE, &file);
    });
    KEErrorCode code = raised ? raised : opened;
    if (!code) {
        code = WriteAndClose(file);
        // The RAM file outlives its handle until removed.
        KEErrorCode removed = 0;
        const KEErrorCode raised = KECatchRaise([&] { removed = KEFileSysRemoveFile(KERamFileSysGet(), path); });
        if (!code) code = raised ? raised : removed;
    }
    if (path) KEFileSysReleasePathName(nullptr, path);
    return code;
}

struct Case {
    const char* name;
    KEErrorCode (*run)();
};

TEST(FileOpenAllocFailure, EveryRefusalReportsOutOfMemoryAndLosesNothing) {
    ASSERT_TRUE(VornInitCountIsZero());
    for (const Case& one : {Case{"RAM scratch file", RamScratch}, Case{"Unix scratch file", UnixScratch},
                            Case{"named RAM file", RamNamed}}) {
        SCOPED_TRACE(one.name);
        long n = 1;
        for (; n < 2000; ++n) {
            ASSERT_EQ(0, VornInit(nullptr));
            refusing::Push(n);
            const KEErrorCode code = one.run();
            const bool reached = refusing::g_counts.requests >= n;
            refusing::g_counts.refuseAt = 0;
            EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " gave " << std::hex << code;
            VornTerm();
            EXPECT_TRUE(refusing::g_counts.live.empty())
                << "refusal " << n << " lost " << refusing::g_counts.live.size() << " blocks";
            if (!reached) {
                EXPECT_EQ(0, code);
                break;
            }
        }
        EXPECT_GT(n, 5);
    }
}

}  // namespace
