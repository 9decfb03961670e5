// Classic cross-reference tables: "xref", subsections of "first count"
// followed by one entry per object ("offset generation n|f"), and the
// trailer dictionary after "trailer". Entries are read through the lexer,
// so any white space between fields is accepted; counts the rest of the
// file could not hold and object numbers beyond the cap are refused before
// anything is stored.
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/TokenQueue.h"
#include "support/KEExceptions.h"

Obj CosFileContext::ReadXrefTable(int64_t offset) {
    TokenQueue queue(stream, Absolute(offset));
    Token token;
    queue.NextToken(&token, 1);
    if (!token.IsWord("xref")) KERaiseFatal(kCosErrBadXref);
    for (;;) {
        queue.NextToken(&token, 1);
        if (token.IsWord("trailer")) break;
        if (!token.IsIntegerIn(0, kCosMaxObjNum)) KERaiseFatal(kCosErrBadXref);
        const int64_t first = token.Int();
        queue.NextToken(&token, 1);
        // Every entry takes at least 18 bytes: a count the rest of the file
        // cannot hold is refused before anything is read.
        const int64_t room = (fileLength - queue.GetPos()) / 18 + 1;
        if (!token.IsIntegerIn(0, room) || first + token.Int() > int64_t(kCosMaxObjNum) + 1)
            KERaiseFatal(kCosErrBadXref);
        const int64_t count = token.Int();
        for (int64_t k = 0; k < count; ++k) {
            Token where, gen, kind;
            queue.NextToken(&where, 1);
            queue.NextToken(&gen, 1);
            queue.NextToken(&kind, 1);
            if (!where.IsIntegerIn(0, 9999999999LL) || !gen.IsIntegerIn(0, 65535) ||
                !(kind.IsWord("n") || kind.IsWord("f")))
                KERaiseFatal(kCosErrBadXref);
            const uint32_t number = uint32_t(first + k);
            // Entries of newer sections were read first and win.
            auto [slot, added] = entries.try_emplace(number);
            if (!added) continue;
            InfoForObjInFile& entry = slot->second;
            if (kind.IsWord("n") && where.Int() > 0 && where.Int() < fileLength - readStart) {
                entry.state = kCosEntryInUse;
                entry.offset = where.Int();
                entry.generation = uint16_t(gen.Int());
            } else {
                entry.state = kCosEntryFree;
            }
        }
    }
    Obj dict;
    CosParseDirectObject(&dict, queue, 0);
    if (dict->Type() != kCosParseDict) KERaiseFatal(kCosErrBadXref);
    return dict;
}
