// Direct objects: scalars, references, dictionaries and arrays.
#include "cosfile/read/CosParser.h"

#include <utility>

#include "cosfile/read/CosParseErrors.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"

namespace {

// Both bounds are inclusive, and the two conversions in MakeReference rely on them: a number
// outside them is never taken as part of a reference and stays a plain integer.
constexpr int64_t kMaxObjNum = 2147483647;
constexpr int64_t kMaxGeneration = 65535;

// Callers must have range-checked both tokens first. The node takes the position of the object
// number, where the reference begins.
Obj MakeReference(const Token& number, const Token& generation) {
    return Obj(new IndirectReference(uint32_t(KEConvI64ToI32(number.Int())),
                                     KEConvU64ToU16(uint64_t(generation.Int())), number.start));
}

// Takes the token by reference and copies out its value, so the array window can move the token
// afterwards.
Obj MakeInteger(const Token& token) { return Obj(new IntegerObject(token.Int(), token.start)); }

Obj ParseValue(TokenQueue& queue, int32_t refsAllowed, int32_t depth);

// A dictionary value followed by "stream": its data is passed over and
// the value becomes a stream node, whose /Length is what was measured.
Obj DirectStream(TokenQueue& queue, const Obj& value) {
    Obj length;
    // Only a direct integer counts as given. A /Length that is a reference is passed on as -1,
    // because nothing here can resolve it.
    const bool given = static_cast<const DictObject*>(value.get())->Find("Length", &length) &&
                       length->Type() == kCosParseInteger;
    int64_t dataStart = 0;
    int64_t measured = 0;
    CosSkipDirectStreamData(queue, given ? length->GetInt64() : -1, &dataStart, &measured);
    // Changes the dictionary node in place, so the stream built next carries the measured length
    // even where the file declared another.
    value.DictGetByName("Length") = Obj(new IntegerObject(measured, 0));
    return Obj(new StreamObject(value, dataStart, queue.GetStream(), value->position));
}

Obj ParseArray(TokenQueue& queue, int64_t position, int32_t depth) {
    ArrayObject* array = new ArrayObject(position);
    // The handle owns the node before any token is read, so an error raised further down releases
    // the partly filled array.
    Obj result(array);
    KE_vector<Obj>& elements = array->elements;
    Token t1;
    Token t2;
    Token t3;
    queue.NextToken(&t1, 1);
    for (;;) {
        if (t1.IsWord("]")) break;
        if (t1.IsIntegerIn(0, kMaxObjNum)) {
            // Runs of numbers and references go through a window of three
            // tokens, without recursion or pushing back.
            queue.NextToken(&t2, 1);
            bool reference = false;
            // Each turn settles t1 alone and shifts the window by one. For "1 2 3 0 R", 1 and 2
            // are stored as integers, then the window holds 3, 0 and R and gives one reference. A
            // shifted t1 has just passed the generation test, so it is also within the object
            // number range.
            while (t2.IsIntegerIn(0, kMaxGeneration)) {
                queue.NextToken(&t3, 1);
                if (t3.IsWord("R")) {
                    elements.push_back(MakeReference(t1, t2));
                    reference = true;
                    break;
                }
                elements.push_back(MakeInteger(t1));
                t1 = std::move(t2);
                t2 = std::move(t3);
            }
            if (reference) {
                queue.NextToken(&t1, 1);
                continue;
            }
            // t2 cannot be a generation, so t1 stands alone. t2 may still begin a reference, as
            // 70000 does in "5 70000 0 R", so it goes round the outer loop as the new t1.
            elements.push_back(MakeInteger(t1));
            t1 = std::move(t2);
            continue;
        }
        // Must be tested before the general case, where ParseValue would raise on the word
        // "stream".
        if (t1.IsWord("stream") && !elements.empty() && elements.back()->Type() == kCosParseDict) {
            elements.back() = DirectStream(queue, elements.back());
            queue.NextToken(&t1, 1);
            continue;
        }
        // Everything else goes back to the queue for ParseValue, including integers out of range
        // and the end of the data, which raises there. depth already counts this array, unlike in
        // ParseDict, which adds its own level.
        queue.PushBack(std::move(t1));
        elements.push_back(ParseValue(queue, 1, depth));
        queue.NextToken(&t1, 1);
    }
    return result;
}

Obj ParseDict(TokenQueue& queue, int64_t position, int32_t depth) {
    DictObject* dict = new DictObject(position);
    Obj result(dict);
    Token token;
    // The last value stored and its key, which a "stream" keyword turns
    // into a stream.
    Obj last;
    CosParseName lastKey;
    for (;;) {
        queue.NextToken(&token, 1);
        // The end of the data is no word either, so an unclosed dictionary raises this error and
        // not kCosErrUnexpectedEnd.
        if (token.kind != kCosTokenWord) KERaiseFatal(kCosErrBadDictEntry);
        if (token.IsWord(">>")) break;
        if (token.IsWord("stream") && last.IsValid() && last->Type() == kCosParseDict) {
            dict->Put(CosParseName(lastKey), DirectStream(queue, last));
            // Forgetting the value makes a second "stream" in a row raise as a bad entry.
            last = Obj();
            continue;
        }
        if (!token.IsName()) KERaiseFatal(kCosErrBadDictEntry);
        CosParseName key(token.text.c_str() + 1, token.text.size() - 1);
        Obj value = ParseValue(queue, 1, depth + 1);
        // A null value stores nothing, so an earlier value of the key stays.
        if (value.IsValid()) {
            // Kept before the moves below, which empty key and value.
            last = value;
            lastKey = key;
            dict->Put(std::move(key), std::move(value));
        } else {
            last = Obj();
        }
    }
    return result;
}

Obj ParseValue(TokenQueue& queue, int32_t refsAllowed, int32_t depth) {
    // Arrays and dictionaries both add one level for their contents, so this single test bounds
    // the recursion through all three functions.
    if (depth > kCosMaxParseDepth) KERaiseFatal(kCosErrTooDeep);
    Token token;
    queue.NextToken(&token, 1);
    switch (token.kind) {
        case kCosTokenEnd:
            KERaiseFatal(kCosErrUnexpectedEnd);
        case kCosTokenInteger: {
            // The mask keeps kCosParseEmptyIsNull (0x100) from switching references on by itself.
            if ((refsAllowed & 0xFF) && token.IsIntegerIn(0, kMaxObjNum)) {
                Token second;
                queue.NextToken(&second, 1);
                if (second.IsIntegerIn(0, kMaxGeneration)) {
                    Token third;
                    queue.NextToken(&third, 1);
                    if (third.IsWord("R")) return MakeReference(token, second);
                    // Pushed back in reverse order of reading, so that the second token comes out
                    // again before the third.
                    queue.PushBack(std::move(third));
                }
                queue.PushBack(std::move(second));
            }
            return MakeInteger(token);
        }
        case kCosTokenReal:
            return Obj(new RealObject(token.Real(), uint8_t(token.RealDigits()), token.start));
        case kCosTokenString:
            return Obj(new StringObject(std::move(token.text), token.start));
        case kCosTokenWord:
            break;
        default:
            KERaiseFatal(kCosErrBadToken);
    }
    if (token.IsName()) return Obj(new NameObject(token.text.c_str() + 1, token.text.size() - 1, token.start));
    if (token.IsWord("null")) return Obj(new NullObject(token.start));
    if (token.IsWord("true") || token.IsWord("false")) return Obj(new BooleanObject(token.IsWord("true"), token.start));
    if (token.IsWord("<<")) return ParseDict(queue, token.start, depth);
    if (token.IsWord("[")) return ParseArray(queue, token.start, depth + 1);
    if ((refsAllowed & kCosParseEmptyIsNull) && token.IsWord("endobj")) {
        // Saved first, since the token is moved away on the next line. "endobj" stays in the queue
        // for the caller to read.
        const int64_t at = token.start;
        queue.PushBack(std::move(token));
        return Obj(new NullObject(at));
    }
    KERaiseFatal(kCosErrUnexpectedWord);
}

}  // namespace

// The result is assigned only once parsing has returned, so an error leaves *out as it was.
void CosParseObject(Obj* out, TokenQueue& queue, int32_t refsAllowed, int32_t depth) {
    *out = ParseValue(queue, refsAllowed, depth);
}

// depth goes to the elements unchanged, so it must already count this array, as ParseValue does by
// passing depth + 1.
void CosParseArray(Obj* out, TokenQueue& queue, int64_t position, int32_t depth) {
    *out = ParseArray(queue, position, depth);
}
