// Sections a few bytes away from the offset that names them: writers that
// miscount a line end or two leave "startxref", /Prev or /XRefStm pointing
// just before or after the section. Around the offset, the nearest
// "xref" keyword or cross-reference stream object is taken.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosLexInternal.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/TokenQueue.h"
#include "support/KEExceptions.h"

namespace {

// How far from the offset a section is looked for, either way.
constexpr int64_t kNearWindow = 256;

bool IsWhite(uint8_t c) { return (CosCharClass(c) & kCosClassWhite) != 0; }
bool EndsToken(uint8_t c) { return (CosCharClass(c) & kCosClassEndsToken) != 0; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

struct Candidate {
    int64_t position;  // counted from the header
    bool table;
};

// Where "N G obj" whose "obj" stands at i begins, or -1.
int64_t HeaderBefore(const uint8_t* bytes, int64_t i) {
    int64_t p = i - 1;
    if (p < 0 || !IsWhite(bytes[p])) return -1;
    while (p >= 0 && IsWhite(bytes[p])) --p;
    if (p < 0 || !IsDigit(bytes[p])) return -1;
    while (p >= 0 && IsDigit(bytes[p])) --p;
    if (p < 0 || !IsWhite(bytes[p])) return -1;
    while (p >= 0 && IsWhite(bytes[p])) --p;
    if (p < 0 || !IsDigit(bytes[p])) return -1;
    while (p >= 0 && IsDigit(bytes[p])) --p;
    if (p >= 0 && !EndsToken(bytes[p])) return -1;
    return p + 1;
}

}  // namespace

bool CosFileContext::IsXrefStreamAt(int64_t position) {
    bool found = false;
    const KEErrorCode code = KECatchRaise([&] {
        TokenQueue queue(stream, Absolute(position));
        Token number;
        Token generation;
        if (!CosReadObjectHeader(queue, &number, &generation)) return;
        Obj dict;
        CosParseDirectObject(&dict, queue, 0);
        Obj type;
        found = dict->Type() == kCosParseDict && static_cast<const DictObject*>(dict.get())->Find("Type", &type) &&
                type->Type() == kCosParseName && std::strcmp(type->GetName().name, "XRef") == 0;
    });
    if (code == kCosErrKeepAsIs) KERaiseFatal(code);
    return found;
}

int64_t CosFileContext::FindSectionNear(uint64_t offset, bool* table) {
    const int64_t length = Length();
    const int64_t from = std::max<int64_t>(int64_t(offset) - kNearWindow, 0);
    const int64_t to = std::min<int64_t>(int64_t(offset) + kNearWindow, length);
    if (from >= to) return -1;
    uint8_t bytes[2 * kNearWindow];
    stream->SeekTo(Absolute(from));
    stream->Read(bytes, int32_t(to - from));
    const int64_t n = stream->GetLastCount();

    KE_vector<Candidate> candidates;
    for (int64_t i = 0; i + 4 <= n; ++i) {
        const bool starts = from + i == 0 || (i > 0 && EndsToken(bytes[i - 1]));
        if (std::memcmp(bytes + i, "xref", 4) == 0 && starts && (i + 4 == n || EndsToken(bytes[i + 4])))
            candidates.push_back(Candidate{from + i, true});
        if (std::memcmp(bytes + i, "obj", 3) == 0 && (i + 3 == n || EndsToken(bytes[i + 3]))) {
            const int64_t header = HeaderBefore(bytes, i);
            if (header >= 0) candidates.push_back(Candidate{from + header, false});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        return std::llabs(a.position - int64_t(offset)) < std::llabs(b.position - int64_t(offset));
    });
    for (const Candidate& candidate : candidates) {
        if (!candidate.table && !IsXrefStreamAt(candidate.position)) continue;
        *table = candidate.table;
        return candidate.position;
    }
    return -1;
}
