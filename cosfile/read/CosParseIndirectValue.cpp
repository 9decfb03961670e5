// Indirect objects read from a file straight into their masters, without
// a parse tree: the objects of files without object streams, and stream
// dictionaries in every file, are read by the hundred thousand.
#include <utility>

#include "cos/CosDoc.h"
#include "cos/CosHandle.h"
#include "cos/CosScalars.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosParseErrors.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/CosParseValue.h"
#include "cosfile/read/CosValueReader.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomType = 69;

// The name atom of value, when it is a name that has one.
KEAtom NameAtom(CosObj value) {
    return value.tag == kCosTagName && !CosNameWordIsExtended(value.payload) ? KEAtom(value.payload) : kKEAtomNone;
}

// The token after a body that is not a dictionary: "endobj" must end it.
int64_t ReadEndObj(TokenQueue& queue) {
    Token next;
    queue.NextToken(&next, 1);
    if (!next.IsWord("endobj")) KERaiseFatal(kCosErrBadObjectHeader);
    return next.end;
}

}  // namespace

void CosParseIndirectIntoMaster(ObjMaster* master, TokenQueue& queue, uint32_t number, uint16_t generation,
                                CosIndirectRead* out) {
    Token first;
    Token second;
    if (!CosReadObjectHeader(queue, &first, &second)) KERaiseFatal(kCosErrBadObjectHeader);
    if (first.Int() != int64_t(number) || second.Int() != int64_t(generation)) KERaiseFatal(kCosErrBadObjectHeader);
    out->start = first.start;

    Token token;
    queue.NextToken(&token, 1);
    // An object with nothing between its header and "endobj" is null, as
    // other readers take it.
    if (token.IsWord("endobj")) {
        out->end = token.end;
        return master->ClearBody();
    }
    CosValueReader reader(master->Doc(), queue, nullptr);
    reader.KeepDirectStreams();
    if (master->Doc()->fileContext && master->Doc()->fileContext->repairAllowed) reader.Lenient();
    const CosTopKind kind = CosTopKindOf(token);
    switch (kind) {
        case CosTopKind::kScalar:
            out->end = ReadEndObj(queue);
            return CosMasterSetScalar(master, token);
        case CosTopKind::kNull:
            out->end = ReadEndObj(queue);
            return master->ClearBody();
        case CosTopKind::kArray: {
            reader.Reserve();
            const size_t base = reader.Elements(1);
            out->end = ReadEndObj(queue);
            return reader.FillMaster(master, false, base);
        }
        case CosTopKind::kDict:
            break;
    }
    reader.Reserve();
    const size_t base = reader.Entries(0);
    Token next;
    queue.NextToken(&next, 1);
    if (next.IsWord("endobj")) {
        out->end = next.end;
        return reader.FillMaster(master, true, base);
    }
    if (!next.IsWord("stream")) {
        // A dictionary without "endobj" is taken as it is.
        out->end = next.start;
        queue.PushBack(std::move(next));
        return reader.FillMaster(master, true, base);
    }
    CosObj value;
    int64_t measured = 0;
    const bool hasLength = reader.Find(base, kAtomLength, &value);
    out->dataStart = CosReadStreamStart(queue, hasLength ? nullptr : &measured);
    if (!hasLength) reader.PushEntry(kAtomLength, CosNewInteger64(master->Doc(), false, measured));
    out->streamType = reader.Find(base, kAtomType, &value) ? NameAtom(value) : kKEAtomNone;
    out->stream = queue.GetStream();
    out->streamDict = reader.MakeDict(base);
}
