// The parser of PostScript CMap text: the blocks of code-space, CID,
// Unicode and notdef mappings read into a builder, usecmap and usefont
// obeyed, everything else passed over; the builder is then compiled.
#include <cstring>

#include "cosfile/read/CosCMap.h"
#include "cosfile/read/CosToken.h"
#include "support/KEExceptions.h"

namespace {

// The kind picks the entry grammar in Entry: one code or a low and high pair, followed by nothing,
// a CID or a Unicode destination.
enum class Block { kCodeSpace, kCIDRange, kBfRange, kCIDChar, kBfChar, kNotdefRange, kNotdefChar };

struct BlockWords {
    const char* begin;
    const char* end;
    Block block;
};

constexpr BlockWords kBlocks[] = {
    {"begincodespacerange", "endcodespacerange", Block::kCodeSpace},
    {"begincidrange", "endcidrange", Block::kCIDRange},
    {"beginbfrange", "endbfrange", Block::kBfRange},
    {"begincidchar", "endcidchar", Block::kCIDChar},
    {"beginbfchar", "endbfchar", Block::kBfChar},
    {"beginnotdefrange", "endnotdefrange", Block::kNotdefRange},
    {"beginnotdefchar", "endnotdefchar", Block::kNotdefChar},
};

[[noreturn]] void Malformed() { KERaiseFatal(kKECMapErrSyntax); }

// Whatever the builder's failure result is, the caller sees it as a syntax error of the CMap.
void Check(int32_t builderResult) {
    if (builderResult != kKECMapOK) Malformed();
}

// A word's text without one leading "/".
const char* WordText(const CosToken& token) noexcept {
    // Names and bare words compare alike afterwards, so "/Base" before usecmap yields "Base", and
    // a lone "/" yields an empty text.
    const char* text = token.text.c_str();
    return text[0] == '/' ? text + 1 : text;
}

class Parser {
public:
    Parser(const KEIOStmPtr& stream, KECMapBuilder* builder) : stream_(stream), builder_(builder) {}

    // PostScript puts operands before their operator, so the loop remembers the last integer and
    // the last unrecognised word until an operator needs one. In "2 begincidrange" the 2 is stored
    // first and then read as the number of entries. Reading stops at endcmap or at the end of the
    // text, whichever comes first.
    void Run() {
        int64_t count = 0;
        KE_basic_string<char> previous;
        CosToken token;
        for (;;) {
            Next(&token);
            if (token.kind == kCosTokenEnd) return;
            if (token.kind == kCosTokenInteger) {
                // An integer outside 32 bits is skipped and the earlier count stays in force.
                if (token.Int() >= INT32_MIN && token.Int() <= INT32_MAX) count = token.Int();
                continue;
            }
            if (token.kind != kCosTokenWord) continue;
            const char* word = WordText(token);
            if (std::strcmp(word, "endcmap") == 0) return;
            if (const BlockWords* block = BeginWord(word)) {
                // A count of zero or less reads no entry, so the end word must follow at once. A
                // count larger than the block really holds cannot run on: the next entry starts
                // with a code, and an end word or the end of the text is not a string, which
                // raises.
                for (int64_t i = 0; i < count; ++i) Entry(block->block);
                Next(&token);
                // The end word must belong to the block that was opened and be written bare; the
                // raw text is compared here, so a name with a slash does not close a block.
                if (token.kind != kCosTokenWord || token.IsName() || token.text != block->end) Malformed();
                continue;
            }
            if (IsEndWord(word)) Malformed();
            if (std::strcmp(word, "usecmap") == 0) {
                UseCMap(previous);
                continue;
            }
            if (std::strcmp(word, "usefont") == 0) {
                // The cast turns a negative count into a huge one, so this single comparison
                // admits just 0 to 255.
                if (uint64_t(count) > 255) Malformed();
                KECMapBuilderSetFont(builder_, uint32_t(count));
                continue;
            }
            // The text is copied because word points into token, which the next read overwrites.
            // Integers and strings leave it alone, but another word such as def replaces it.
            previous = word;
        }
    }

private:
    static const BlockWords* BeginWord(const char* word) noexcept {
        for (const BlockWords& block : kBlocks)
            if (std::strcmp(word, block.begin) == 0) return &block;
        return nullptr;
    }
    static bool IsEndWord(const char* word) noexcept {
        for (const BlockWords& block : kBlocks)
            if (std::strcmp(word, block.end) == 0) return true;
        return false;
    }

    // The next token; what the lexer refuses is a malformed CMap.
    void Next(CosToken* token) {
        const KEErrorCode code = KECatchRaise([&] { CosLexReadToken(stream_, 1, token); });
        // Running out of memory says nothing about the CMap, so it keeps its own code.
        if (code == KE_ERR_NO_MEMORY) KERaiseFatal(code);
        if (code != 0) Malformed();
    }

    // A code: a string of 1 to 4 bytes, read big-endian.
    void Code(uint32_t* code, uint32_t* length) {
        CosToken token;
        Next(&token);
        if (token.kind != kCosTokenString || token.text.empty() || token.text.size() > 4) Malformed();
        uint32_t value = 0;
        // The bytes <81 40> give 0x81, then 0x8140. Without the cast a signed char of 0x81 would
        // extend its sign over the upper bits. The length is returned too, since <41> and <0041>
        // have the same value but are different codes.
        for (char c : token.text) value = value << 8 | uint8_t(c);
        *code = value;
        *length = uint32_t(token.text.size());
    }

    // Both ends must have the same byte length, because one length is stored for the whole range.
    // Whether low exceeds high is not tested here.
    void Range(uint32_t* low, uint32_t* high, uint32_t* length) {
        uint32_t highLength = 0;
        Code(low, length);
        Code(high, &highLength);
        if (highLength != *length) Malformed();
    }

    // Works on a token already read, for callers that first had to see whether it opens an array;
    // ReadInteger fetches its own.
    int64_t Integer(CosToken& token, int64_t low, int64_t high) {
        if (!token.IsIntegerIn(low, high)) Malformed();
        return token.Int();
    }

    int64_t ReadInteger(int64_t low, int64_t high) {
        CosToken token;
        Next(&token);
        return Integer(token, low, high);
    }

    // A Unicode destination for codes low..high.
    void Destination(uint32_t low, uint32_t high, uint32_t length, const CosToken& token) {
        if (token.kind != kCosTokenString || token.text.empty()) Malformed();
        const auto* bytes = reinterpret_cast<const uint8_t*>(token.text.data());
        // A longer destination is cut to its first 65535 bytes, not refused.
        const auto size = uint32_t(token.text.size() > 0xFFFF ? 0xFFFF : token.text.size());
        // Up to four bytes are packed into one big-endian number, with the size kept beside it so
        // that leading zeros count: <0041> becomes 0x41 with size 2. Anything longer is passed as
        // bytes.
        if (size <= 4) {
            uint32_t value = 0;
            for (uint32_t i = 0; i < size; ++i) value = value << 8 | bytes[i];
            Check(KECMapBuilderAddRange(builder_, low, high, length, value, size, kKECMapValue));
        } else {
            Check(KECMapBuilderAddStringRange(builder_, low, high, length, bytes, size, kKECMapString));
        }
    }

    void Entry(Block block) {
        uint32_t low = 0;
        uint32_t high = 0;
        uint32_t length = 0;
        switch (block) {
            case Block::kCodeSpace:
                Range(&low, &high, &length);
                Check(KECMapBuilderAddRange(builder_, low, high, length, 0, 0, kKECMapCodeSpace));
                return;
            case Block::kCIDRange: {
                Range(&low, &high, &length);
                CosToken token;
                Next(&token);
                if (token.IsWord("[")) {
                    // One CID for each code from low on.
                    const uint64_t codes = high >= low ? uint64_t(high - low) + 1 : 0;
                    // With low 0x10 and high 0x12 there are three codes: the elements go to 0x10,
                    // 0x11 and 0x12, and a fourth is refused. A shorter array is accepted and adds
                    // nothing for the remaining codes.
                    for (uint64_t k = 0;; ++k) {
                        Next(&token);
                        if (token.IsWord("]")) break;
                        if (k >= codes) Malformed();
                        const auto cid = uint32_t(Integer(token, INT32_MIN, INT32_MAX));
                        const auto code = uint32_t(low + k);
                        Check(KECMapBuilderAddRange(builder_, code, code, length, cid, 2, kKECMapCID));
                    }
                    return;
                }
                const auto cid = uint32_t(Integer(token, INT32_MIN, INT32_MAX));
                Check(KECMapBuilderAddRange(builder_, low, high, length, cid, 2, kKECMapCID));
                return;
            }
            case Block::kBfRange: {
                Range(&low, &high, &length);
                CosToken token;
                Next(&token);
                if (token.IsWord("[")) {
                    // The difference is widened before 1 is added, so the full range 0 to
                    // 0xFFFFFFFF counts as 2^32 codes and not 0. Reversed ends give 0, which
                    // leaves an empty array as the only valid one.
                    const uint64_t codes = high >= low ? uint64_t(high - low) + 1 : 0;
                    for (uint64_t k = 0;; ++k) {
                        Next(&token);
                        if (token.IsWord("]")) break;
                        if (k >= codes) Malformed();
                        const auto code = uint32_t(low + k);
                        Destination(code, code, length, token);
                    }
                    return;
                }
                Destination(low, high, length, token);
                return;
            }
            case Block::kCIDChar: {
                Code(&low, &length);
                const auto cid = uint32_t(ReadInteger(0, 0x7FFFFFFF));
                // A single code is stored as a range whose two ends are equal.
                Check(KECMapBuilderAddRange(builder_, low, low, length, cid, 2, kKECMapCID));
                return;
            }
            case Block::kBfChar: {
                Code(&low, &length);
                CosToken token;
                Next(&token);
                Destination(low, low, length, token);
                return;
            }
            case Block::kNotdefRange: {
                Range(&low, &high, &length);
                const auto cid = uint32_t(ReadInteger(0, 0x7FFFFFFF));
                Check(KECMapBuilderAddRange(builder_, low, high, length, cid, 2, kKECMapNotdef));
                return;
            }
            case Block::kNotdefChar: {
                Code(&low, &length);
                const auto cid = uint32_t(ReadInteger(0, 0x7FFFFFFF));
                Check(KECMapBuilderAddRange(builder_, low, low, length, cid, 2, kKECMapNotdef));
                return;
            }
        }
    }

    // The ranges of the CMap named by the previous word.
    void UseCMap(const KE_basic_string<char>& name) {
        // No word came before usecmap, so there is nothing to look up.
        if (name.empty()) Malformed();
        KECMapConverter* used = KECMapConverterForName(name.c_str());
        const int32_t result = KECMapConverterCopyRanges(used, builder_, false);
        // Released before the result is checked, since a raise from Check would skip it and leak
        // the reference.
        KECMapConverterRelease(used);
        Check(result);
    }

    // Held by reference and not owned, like the builder: both must outlive the parser.
    const KEIOStmPtr& stream_;
    KECMapBuilder* builder_;
};

}  // namespace

KECMapConverter* KECMapParse(const KEIOStmPtr& stream) {
    KECMapBuilder* builder = KECMapBuilderNew();
    if (!builder) KERaiseFatal(KE_ERR_NO_MEMORY);
    // Destroys the builder on every way out, including a raise from Run.
    struct Holder {
        KECMapBuilder* builder;
        ~Holder() { KECMapBuilderDestroy(builder); }
    } holder{builder};
    Parser(stream, builder).Run();
    // The compile finishes before the holder's destructor takes the builder away.
    return KECMapCompile(builder, KECMapPageStoreNew());
}
