// Whole indirect objects: the "N G obj" header, the body, and for streams
// the end of the keyword line and the data's length when none is given.
#include <utility>

#include "cosfile/read/CosLexInternal.h"
#include "cosfile/read/CosParseErrors.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/StreamExtent.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"

namespace {

// Reads the end of the "stream" keyword's line: spaces and tabs, then a
// line feed, a carriage return, or a carriage return and a line feed.
void SkipStreamKeywordLine(KEIOStmRec* s) {
    int32_t c = CosLexGet(s);
    while (c == ' ' || c == '\t') c = CosLexGet(s);
    if (c == '\n') return;
    if (c != '\r') KERaiseFatal(kCosErrBadStreamKeyword);
    c = CosLexGet(s);
    if (c >= 0 && c != '\n') s->Unget();
}

// The length of data that starts at dataStart and has no /Length: up to
// its "endstream" (or the "endobj" of a stream that has none), or to the
// end of the data.
int64_t MeasureWithoutLength(const KEIOStmPtr& stream, int64_t dataStart) {
    KEIOStmRec* s = stream.get();
    s->Seek(0, 3);
    const int64_t end = s->Tell();
    bool corrected = false;
    const int64_t length = CosMeasureStreamData(s, dataStart, -1, end, &corrected);
    s->SeekTo(dataStart);
    return length;
}

}  // namespace

int64_t CosReadStreamStart(TokenQueue& queue, int64_t* measuredLength) {
    const KEIOStmPtr& stream = queue.GetStream();
    if (!stream) KERaiseFatal(kCosErrBadStreamKeyword);
    SkipStreamKeywordLine(stream.get());
    const int64_t dataStart = stream->Tell();
    if (measuredLength) *measuredLength = MeasureWithoutLength(stream, dataStart);
    return dataStart;
}

void CosSkipDirectStreamData(TokenQueue& queue, int64_t declared, int64_t* dataStart, int64_t* length) {
    // Tokens looked ahead at stand between the keyword and the data.
    if (!queue.IsEmpty()) KERaiseFatal(kCosErrBadStreamKeyword);
    const int64_t start = CosReadStreamStart(queue, nullptr);
    KEIOStmRec* s = queue.GetStream().get();
    s->Seek(0, 3);
    const int64_t end = s->Tell();
    bool corrected = false;
    const int64_t measured = CosMeasureStreamData(s, start, declared, end, &corrected);
    queue.Seek(start + measured);
    Token next;
    queue.NextToken(&next, 1);
    if (!next.IsWord("endstream")) queue.PushBack(std::move(next));
    *dataStart = start;
    *length = measured;
}

bool CosReadObjectHeader(TokenQueue& queue, Token* number, Token* generation) {
    Token keyword;
    queue.NextToken(number, 1);
    queue.NextToken(generation, 1);
    queue.NextToken(&keyword, 1);
    return number->IsIntegerIn(1, 2147483647) && generation->IsIntegerIn(0, 65535) && keyword.IsWord("obj");
}

void CosParseIndirectObject(Obj* out, TokenQueue& queue, int64_t* headerOffset, int64_t* endOffset) {
    Token number;
    Token generation;
    if (!CosReadObjectHeader(queue, &number, &generation)) KERaiseFatal(kCosErrBadObjectHeader);

    // An object with nothing between its header and "endobj" is null, as
    // other readers take it.
    Obj body;
    CosParseObject(&body, queue, kCosParseEmptyIsNull, 0);
    body->objNum = KEConvU64ToU32(uint64_t(number.Int()));
    body->generation = KEConvU64ToU16(uint64_t(generation.Int()));
    if (headerOffset) *headerOffset = number.start;

    Token next;
    queue.NextToken(&next, 1);
    if (next.IsWord("endobj")) {
        if (endOffset) *endOffset = next.end;
        *out = std::move(body);
        return;
    }
    if (body->Type() != kCosParseDict) KERaiseFatal(kCosErrBadObjectHeader);
    if (!next.IsWord("stream")) {
        // A dictionary without "endobj" is taken as it is.
        if (endOffset) *endOffset = next.start;
        queue.PushBack(std::move(next));
        *out = std::move(body);
        return;
    }

    Obj& length = body.DictGetByName("Length");
    int64_t found = 0;
    const int64_t dataStart = CosReadStreamStart(queue, length.IsValid() ? nullptr : &found);
    if (!length.IsValid()) length = Obj(new IntegerObject(found, 0));
    const KEIOStmPtr stream = queue.GetStream();
    StreamObject* result = new StreamObject(body, dataStart, stream, body->position);
    Obj streamObj(result);
    result->objNum = body->objNum;
    result->generation = body->generation;
    body->objNum = 0;
    body->generation = 0;
    *out = std::move(streamObj);
}
