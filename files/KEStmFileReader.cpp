// The client procedure of a "ClientProcStm" reader over a file that the
// stream consumes: chunks come from the file, and the file is closed and
// removed when the data ends or the stream is closed.
#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

int32_t KEStmFileReaderProc(uint8_t** baseField, int32_t, int32_t final, void* clientData) {
    auto* state = static_cast<KEStmFileReaderState*>(clientData);
    bool failed = false;
    if (!final) {
        if (!*baseField) *baseField = state->buffer;
        int32_t n = 0;
        KEFile file = state->file;
        const KEErrorCode code = KECatchRaise([&] { n = KEFileRead(file, state->buffer, state->chunkSize); });
        if (code == 0 && n > 0) return n;
        failed = code != 0;  // a read error is not the end of the data
    }
    // The end of the data, a failed read, or the stream's last call.
    KEFile file = state->file;
    KECatchRaise([&] { KEFileCloseAndRemove(file); });
    *baseField = nullptr;
    KEMemFree(state->buffer);
    KEMemFree(state);
    return failed ? -1 : 0;
}
