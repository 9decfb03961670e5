// The trailers of a repair scan. A damaged file's only trailer is often
// damaged too (a stray brace or parenthesis among its entries): its
// entries are read one by one, whatever stands between them, so that the
// catalog it names is found. What no entry can give is left to the
// catalogs the scan met (CosFileContext::Rebuild).
#include <utility>

#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileRepairScan.h"
#include "cosfile/read/CosParser.h"
#include "support/KEExceptions.h"

namespace {

// Failures of PDF syntax and of the Cos layer: a damaged value, not a
// failure of the machine.
bool IsSyntaxFailure(KEErrorCode code) {
    const uint32_t system = (uint32_t(code) >> 16) & 0xFF;
    return code != kCosErrKeepAsIs && (system == 1 || system == 2);
}

// Dictionaries inside a trailer (an /Info given directly, an /Encrypt) are
// read the same way down to this depth.
constexpr int32_t kMaxLenientDepth = 8;

// Words that start the next structure of a file rather than a value.
bool EndsTrailer(const Token& token) {
    return token.kind == kCosTokenEnd || token.IsWord(">>") || token.IsWord("startxref") || token.IsWord("xref") ||
           token.IsWord("trailer") || token.IsWord("endobj") || token.IsWord("obj") || token.IsWord("stream") ||
           token.IsWord("endstream");
}

}  // namespace

void CosRepairScan::ReadTrailer() {
    Token open;
    queue_.NextToken(&open, 1);
    // Only a dictionary counts as a trailer: anything else leaves the
    // trailers found before in place.
    if (!open.IsWord("<<")) {
        queue_.PushBack(std::move(open));
        return;
    }
    // A dictionary of which nothing could be read (cut off by the end of
    // the file, say) is no trailer either.
    Obj dict = ReadLenientDict(open.start, 0);
    if (dict->Count() > 0) TakeTrailer(dict);
}

Obj CosRepairScan::ReadLenientDict(int64_t position, int32_t depth) {
    Obj result(new DictObject(position));
    auto* dict = static_cast<DictObject*>(result.get());
    for (;;) {
        Token token;
        queue_.NextToken(&token, 1);
        if (EndsTrailer(token)) {
            // ">>" is the dictionary's own end; the other words belong to
            // what follows it.
            if (!token.IsWord(">>")) queue_.PushBack(std::move(token));
            break;
        }
        if (token.kind == kCosTokenInteger) {
            // The header of the next object ends the dictionary.
            Token second;
            Token third;
            queue_.NextToken(&second, 1);
            queue_.NextToken(&third, 1);
            const bool header = second.kind == kCosTokenInteger && third.IsWord("obj");
            queue_.PushBack(std::move(third));
            queue_.PushBack(std::move(second));
            if (header) {
                queue_.PushBack(std::move(token));
                break;
            }
            continue;
        }
        // Anything else where a key should stand is passed over.
        if (!token.IsName()) continue;
        Token next;
        queue_.NextToken(&next, 1);
        // A key without its value.
        if (EndsTrailer(next)) {
            queue_.PushBack(std::move(next));
            continue;
        }
        Obj value;
        if (next.IsWord("<<") && depth < kMaxLenientDepth) {
            value = ReadLenientDict(next.start, depth + 1);
            dict->Put(CosParseName(token.text.c_str() + 1, token.text.size() - 1), std::move(value));
            continue;
        }
        queue_.PushBack(std::move(next));
        const KEErrorCode code = KECatchRaise([&] { CosParseObject(&value, queue_, 1, depth + 1); });
        if (code != 0) {
            if (!IsSyntaxFailure(code)) KERaiseFatal(code);
            // The value is lost; the tokens after it may still be entries.
            continue;
        }
        if (value.IsValid()) dict->Put(CosParseName(token.text.c_str() + 1, token.text.size() - 1), std::move(value));
    }
    return result;
}
