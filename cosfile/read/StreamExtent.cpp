#include "cosfile/read/StreamExtent.h"

#include <cstring>

#include "cos/CosDoc.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosLexInternal.h"
#include "cosfile/read/XrefEntryHandler.h"
#include "files/KEFileAPI.h"
#include "files/KEIOStmMemory.h"
#include "include/KEWarningHFT.h"
#include "support/KEExceptions.h"

namespace {

// Bytes of white space and comments looked through for "endstream" after
// a stream's data; the word stands much closer in any real file, and a
// bound keeps a wrong /Length from costing a read of the whole file.
constexpr int32_t kEndStreamLookahead = 256;
constexpr size_t kSearchChunk = 4096;

constexpr char kEndStream[] = "endstream";
constexpr char kEndObj[] = "endobj";
constexpr size_t kEndStreamLength = sizeof kEndStream - 1;
constexpr size_t kEndObjLength = sizeof kEndObj - 1;

bool IsLineEnd(int32_t c) { return c == '\r' || c == '\n'; }
bool IsWhite(char c) { return (CosCharClass(uint8_t(c)) & kCosClassWhite) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where an object header "N G obj" whose "obj" stands at i begins, or -1.
// Numbers cut off at the start of the chunk still count.
int64_t HeaderStart(const char* chunk, size_t i) {
    size_t p = i;
    for (int number = 0; number < 2; ++number) {
        if (p == 0 || !IsWhite(chunk[p - 1])) return -1;
        while (p > 0 && IsWhite(chunk[p - 1])) --p;
        const size_t digitsEnd = p;
        while (p > 0 && IsDigit(chunk[p - 1])) --p;
        if (p == digitsEnd) return -1;
    }
    if (p > 0 && !(CosCharClass(uint8_t(chunk[p - 1])) & kCosClassEndsToken)) return -1;
    return int64_t(p);
}

}  // namespace

bool CosEndStreamFollows(KEIOStmRec* s) {
    int32_t budget = kEndStreamLookahead;
    int32_t c = CosLexGet(s);
    for (;;) {
        while (c >= 0 && (CosCharClass(c) & kCosClassWhite) && --budget > 0) c = CosLexGet(s);
        if (c != '%' || budget <= 0) break;
        while (c >= 0 && !IsLineEnd(c) && --budget > 0) c = CosLexGet(s);
    }
    for (size_t i = 0; i < kEndStreamLength; ++i) {
        if (c != kEndStream[i]) return false;
        c = CosLexGet(s);
    }
    if (c < 0) return true;
    if (!(CosCharClass(c) & kCosClassEndsToken) && c != '%') return false;
    s->Unget();
    return true;
}

int64_t CosFindStreamEnd(KEIOStmRec* s, int64_t from, int64_t end, bool endObjToo) {
    // A keyword counts when a token ends after it; it may begin anywhere,
    // data often runs into it on the same line. A match may span two
    // chunks: the bytes that could hold one (and an object header's
    // numbers before "obj") are carried over.
    constexpr size_t kCarry = 32;
    char chunk[kCarry + kSearchChunk];
    size_t carried = 0;
    int64_t at = from;
    s->SeekTo(from);
    while (at < end) {
        const int64_t want = end - at < int64_t(kSearchChunk) ? end - at : int64_t(kSearchChunk);
        s->Read(chunk + carried, int32_t(want));
        const int32_t n = s->GetLastCount();
        if (n <= 0) break;
        const size_t held = carried + size_t(n);
        const bool last = at + n >= end;
        for (size_t i = 0; i + 3 <= held; ++i) {
            size_t length = 0;
            int64_t found = -1;
            if (chunk[i] == 'e') {
                if (i + kEndStreamLength <= held && std::memcmp(chunk + i, kEndStream, kEndStreamLength) == 0)
                    length = kEndStreamLength;
                else if (endObjToo && i + kEndObjLength <= held && std::memcmp(chunk + i, kEndObj, kEndObjLength) == 0)
                    length = kEndObjLength;
                found = int64_t(i);
            } else if (endObjToo && chunk[i] == 'o' && std::memcmp(chunk + i, "obj", 3) == 0) {
                length = 3;
                found = HeaderStart(chunk, i);
            }
            if (length == 0 || found < 0) continue;
            // A match whose following byte is not held yet waits for the
            // next chunk, unless the data ends here.
            if (i + length == held && !last) break;
            if (i + length == held || (CosCharClass(uint8_t(chunk[i + length])) & kCosClassEndsToken))
                return at - int64_t(carried) + found;
        }
        at += n;
        carried = held < kCarry ? held : kCarry;
        std::memmove(chunk, chunk + held - carried, carried);
    }
    return -1;
}

int64_t CosMeasureStreamData(KEIOStmRec* s, int64_t dataStart, int64_t declared, int64_t end, bool* corrected) {
    *corrected = false;
    if (declared >= 0 && declared <= end - dataStart) {
        s->SeekTo(dataStart + declared);
        if (CosEndStreamFollows(s)) return declared;
    }
    // The data ends where its own "endstream" stands; a stream that has
    // none ends at the "endobj" of its object.
    const int64_t found = CosFindStreamEnd(s, dataStart, end, true);
    int64_t length = 0;
    if (found >= 0)
        length = found - dataStart;
    else
        length = declared >= 0 && declared <= end - dataStart ? declared : end - dataStart;
    *corrected = length != declared;
    return length;
}

namespace {

constexpr int32_t kMeasureBlock = 1024;

// Whether "endstream" follows at position of the document's own file, read
// from the blocks the document's reader keeps (most often read already)
// rather than by a read of its own. False also when the reader cannot
// tell: the caller then measures the usual way.
bool EndStreamFollowsInKeptBlocks(const CosFileContext* context, int64_t position, int64_t end) {
    auto* reader = dynamic_cast<CosFileIStmRec*>(context->stream.get());
    if (!reader || reader->start != 0 || reader->end != uint64_t(end) || position < 0 || position > end) return false;
    // The word and the white space before it lie well within the window:
    // the look stops after kEndStreamLookahead + 10 bytes, or at the end
    // of the file, which the window then reaches too.
    constexpr int64_t kWindow = kEndStreamLookahead + 32;
    uint8_t window[kWindow];
    const int64_t want = end - position < kWindow ? end - position : kWindow;
    if (want > 0 && reader->CopyKept(position, window, uint64_t(want)) != uint64_t(want)) return false;
    KEIOStmPtr memory(new KEIOMemRdStm(window, int32_t(want), nullptr, nullptr));
    bool follows = false;
    if (KECatchRaise([&] { follows = CosEndStreamFollows(memory.get()); }) != 0) return false;
    return follows;
}

}  // namespace

void CosCheckStreamSourceExtent(_t_CosDoc* doc, CosObj obj, CosStreamSource& source) {
    if (source.length > uint64_t(INT64_MAX)) return;
    const int64_t declared = int64_t(source.length);
    int64_t measured = declared;
    bool corrected = false;
    if (source.file) {
        KEIOStmPtr reader;
        // The document's own file is as long as its context says (a save
        // that lengthens it says so); only other files are asked.
        const CosFileContext* context = doc->fileContext;
        const bool own = context && context->file == source.file && !context->isTarget && context->fileLength > 0;
        const int64_t end = own ? context->fileLength : KEFileGetEOF64(source.file);
        // The usual case: the data ends where its length says.
        if (own && declared <= end - int64_t(source.start) &&
            EndStreamFollowsInKeptBlocks(context, int64_t(source.start) + declared, end))
            return;
        CosFileIStmOpen(reader, source.file, kMeasureBlock, 0, uint64_t(end), 0);
        measured = CosMeasureStreamData(reader.get(), int64_t(source.start), declared, end, &corrected);
    } else if (source.stream) {
        KEIOStmRec* s = source.stream.get();
        const int64_t saved = s->Tell();
        const KEErrorCode code = KECatchRaise([&] {
            s->Seek(0, 3);
            const int64_t end = s->Tell();
            measured = CosMeasureStreamData(s, int64_t(source.start), declared, end, &corrected);
        });
        s->SeekTo(saved);
        if (code) KERaiseFatal(code);
    }
    if (!corrected) return;
    source.length = uint64_t(measured);
    uint32_t number = 0;
    uint16_t generation = 0;
    if (doc->fileContext) doc->fileContext->GetFileObjNumAndGen(obj, &number, &generation);
    XrefSendWarning(doc, KE_WARNING_XREF_STREAM_LENGTH, number, generation);
}
