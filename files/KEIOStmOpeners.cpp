// Factories of the memory reader and the TamsSupport stream openers, which
// hand out the new object's KEStm handle.
#include <cstddef>

#include "files/KEIOStm.h"
#include "files/KEIOStmMemory.h"
#include "support/KEExceptions.h"

namespace {

// The handle of a new object; the object lives as long as the handle.
KEStm HandOut(KEIOStmPtr& stream) {
    KEStm stm = KEIOStmGetKEStm(stream);
    stream.Reset();
    return stm;
}

}  // namespace

KEIOStmPtr& KEIOStmNewMemoryReader(KEIOStmPtr& out, const void* data, int32_t length, KEIOMemReleaseProc release,
                                   void* clientData) {
    if (length < 0 || (!data && length != 0)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    out = KEIOStmPtr(new KEIOMemRdStm(data, length, release, clientData));
    return out;
}

KEStm KEStmNewMemoryReader(const void* data, int32_t length) {
    KEIOStmPtr stream;
    return HandOut(KEIOStmNewMemoryReader(stream, data, length, nullptr, nullptr));
}

KEStm KEStmNewProcReader(KEStmReadProc readProc, void* clientData) {
    KEStmProcReaderRec procs{};
    procs.size = sizeof(KEStmProcReaderRec);
    procs.readProc = readProc;
    KEIOStmPtr stream;
    return HandOut(KEIOStmNewProcReader(stream, &procs, clientData));
}

KEStm KEStmNewProcReaderEx(const KEStmProcReaderRec* procs, void* clientData) {
    KEIOStmPtr stream;
    return HandOut(KEIOStmNewProcReader(stream, procs, clientData));
}
