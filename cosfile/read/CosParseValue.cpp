#include "cosfile/read/CosParseValue.h"

#include <algorithm>
#include <utility>

#include "cos/ArrayBody.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjAPI.h"
#include "cos/CosHandle.h"
#include "cos/CosScalars.h"
#include "cos/DictBody.h"
#include "cos/ObjMaster.h"
#include "cos/StringBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosParseErrors.h"
#include "cosfile/read/ParseTree.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"

namespace {

constexpr int64_t kMaxObjNum = 2147483647;
constexpr int64_t kMaxGeneration = 65535;

// A value read, not attached to anything yet. skip marks the "null"
// keyword, which a dictionary does not store (an earlier value of the key
// stays); a reference to an object the file lacks is a null that does
// replace it.
struct Parsed {
    CosObj obj;
    bool skip;
};

// The values of the containers being read, innermost last, with their keys
// for dictionaries. Everything on the stack belongs to nothing yet: a
// value leaves it as it is attached, and what is left when reading fails
// is destroyed.
using Entry = CosParseEntry;

class ValueReader {
public:
    static constexpr size_t kStackStart = 16;

    // On the caller's stack when given (which must be empty), else on one
    // of its own.
    ValueReader(_t_CosDoc* doc, TokenQueue& queue, CosParseStack* stack)
        : doc_(doc), queue_(queue), stack_(stack ? *stack : own_) {}
    ~ValueReader() { Drop(0); }

    // The value of the next object, built.
    Parsed Value(int32_t refsAllowed, int32_t depth);
    // The entries of a dictionary whose "<<" was read, pushed; returns
    // where they start on the stack.
    size_t Entries(int32_t depth);
    // The elements of an array whose "[" was read, pushed (depth counts
    // the array).
    size_t Elements(int32_t depth);
    // Attaches the entries from base on to the dictionary or array body
    // of self and takes them off the stack.
    void FillDict(DictBody* body, CosObj self, size_t base);
    // FillDict for a new dictionary of at most kOrderedFill entries: the
    // entries go in sorted once rather than one by one.
    void FillDictOrdered(DictBody* body, CosObj self, size_t base);
    static constexpr size_t kOrderedFill = 32;
    void FillArray(ArrayBody* body, CosObj self, size_t base);
    // Destroys the values from base on and takes them off the stack.
    void Drop(size_t base) noexcept;

    size_t Count(size_t base) const noexcept { return stack_.size() - base; }
    // Room for the values of most objects at once: the stack would grow
    // through several allocations for each.
    void Reserve() { stack_.reserve(kStackStart); }
    _t_CosDoc* Doc() const noexcept { return doc_; }

private:
    CosObj Reference(const Token& number, const Token& generation) const {
        const uint32_t n = uint32_t(KEConvI64ToI32(number.Int()));
        const uint16_t g = KEConvU64ToU16(uint64_t(generation.Int()));
        return doc_->fileContext ? doc_->fileContext->GetOrMakeObj(n, g) : CosNewNull();
    }
    void Push(CosObj value) { stack_.push_back(Entry{CosParseName(), value}); }
    // A new dictionary or array holding the values from base on.
    CosObj MakeDict(size_t base);
    CosObj MakeArray(size_t base);

    _t_CosDoc* doc_;
    TokenQueue& queue_;
    KE_vector<Entry> own_;
    KE_vector<Entry>& stack_;
};

// Frees a string, array or dictionary made here (with its direct values);
// scalars need nothing, and references are the file's objects.
void DestroyUnattached(CosObj value) noexcept {
    if (CosHandleIsDirectComposite(value)) KECatchRaise([&] { CosObjDestroy(value); });
}

void ValueReader::Drop(size_t base) noexcept {
    for (size_t i = base; i < stack_.size(); ++i) DestroyUnattached(stack_[i].value);
    stack_.resize(base);
}

// A key given again replaces the earlier value, which the dictionary
// would only detach: an earlier value of a repeated key is destroyed here
// and never attached (the last one is what the tree's path keeps).
void DropRepeatedKeys(KE_vector<Entry>& stack, size_t base) {
    const size_t n = stack.size() - base;
    if (n < 2) return;
    // One text has one atom (or none), so keys with an atom compare by it.
    auto same = [&](size_t i, size_t j) {
        const CosParseName& a = stack[i].key;
        const CosParseName& b = stack[j].key;
        if (a.atom != kKEAtomNone || b.atom != kKEAtomNone) return a.atom == b.atom;
        return a.text == b.text;
    };
    KE_vector<size_t> order;
    bool repeated = false;
    if (n <= 16) {
        for (size_t i = base; i < stack.size() && !repeated; ++i)
            for (size_t j = i + 1; j < stack.size() && !repeated; ++j) repeated = same(i, j);
    } else {
        order.reserve(n);
        for (size_t i = base; i < stack.size(); ++i) order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return CosParseNameLess()(stack[a].key, stack[b].key); });
        for (size_t k = 1; k < order.size() && !repeated; ++k) repeated = same(order[k - 1], order[k]);
    }
    if (!repeated) return;
    for (size_t i = base; i < stack.size(); ++i)
        for (size_t j = i + 1; j < stack.size(); ++j)
            if (same(i, j)) {
                DestroyUnattached(stack[i].value);
                stack[i].value = CosNullObj();
                stack[i].key.text.clear();  // skipped below
                break;
            }
}

void ValueReader::FillDict(DictBody* body, CosObj self, size_t base) {
    const size_t n = stack_.size() - base;
    if (n <= kOrderedFill && body->ElementCount() == 0) return FillDictOrdered(body, self, base);
    DropRepeatedKeys(stack_, base);
    for (size_t i = base; i < stack_.size(); ++i) {
        if (stack_[i].key.text.empty() && CosObjIsZero(stack_[i].value)) continue;
        const CosObj value = stack_[i].value;
        stack_[i].value = CosNullObj();
        body->Put(stack_[i].key.Key(), value, self, true);
    }
    stack_.resize(base);
}

void ValueReader::FillDictOrdered(DictBody* body, CosObj self, size_t base) {
    // The canonical keys in key order, sorted by insertion: a key given
    // again lands after its earlier copies, so the last value read of a
    // repeated key ends its run.
    DictBody::Entry ordered[kOrderedFill];
    size_t from[kOrderedFill];
    const CNSALess less;
    size_t count = 0;
    for (size_t i = base; i < stack_.size(); ++i) {
        const DictBody::Key key = CosCanonicalNameKey(doc_, stack_[i].key.Key());
        size_t at = count;
        while (at > 0 && less(key, ordered[at - 1].first)) {
            ordered[at] = ordered[at - 1];
            from[at] = from[at - 1];
            --at;
        }
        ordered[at] = DictBody::Entry(key, stack_[i].value);
        from[at] = i;
        ++count;
    }
    // Of a repeated key only the last value counts; the earlier ones are
    // destroyed, never attached.
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
        if (k + 1 < count && !less(ordered[k].first, ordered[k + 1].first)) {
            DestroyUnattached(stack_[from[k]].value);
            stack_[from[k]].value = CosNullObj();
            continue;
        }
        // A null value (a reference to an object the file lacks) removes
        // the key, which no earlier value keeps now.
        if (CosObjIsZero(ordered[k].second)) continue;
        stack_[from[k]].value = CosNullObj();
        ordered[kept++] = ordered[k];
    }
    stack_.resize(base);
    body->FillOrdered(ordered, kept, self, true);
}

void ValueReader::FillArray(ArrayBody* body, CosObj self, size_t base) {
    int32_t index = 0;
    for (size_t i = base; i < stack_.size(); ++i) {
        const CosObj value = stack_[i].value;
        stack_[i].value = CosNullObj();
        body->InsertAt(index++, value, self, true);
    }
    stack_.resize(base);
}

CosObj ValueReader::MakeDict(size_t base) {
    ObjMasterHolder holder;
    const CosObj obj = CosNewComposite(doc_, false, new DictBody(doc_->storage, int32_t(Count(base))), kCosDict,
                                       &holder);
    if (const KEErrorCode code = KECatchRaise([&] { FillDict(holder->GetDictBody(), obj, base); })) {
        holder.Reset();
        DestroyUnattached(obj);
        KERaiseFatal(code);
    }
    return obj;
}

CosObj ValueReader::MakeArray(size_t base) {
    ObjMasterHolder holder;
    const CosObj obj = CosNewComposite(doc_, false, new ArrayBody(doc_->storage, int32_t(Count(base))), kCosArray,
                                       &holder);
    if (const KEErrorCode code = KECatchRaise([&] { FillArray(holder->GetArrayBody(), obj, base); })) {
        holder.Reset();
        DestroyUnattached(obj);
        KERaiseFatal(code);
    }
    return obj;
}

size_t ValueReader::Entries(int32_t depth) {
    const size_t base = stack_.size();
    Token token;
    for (;;) {
        queue_.NextToken(&token, 1);
        if (token.kind != kCosTokenWord) KERaiseFatal(kCosErrBadDictEntry);
        if (token.IsWord(">>")) break;
        if (!token.IsName()) KERaiseFatal(kCosErrBadDictEntry);
        CosParseName key(token.text.c_str() + 1, token.text.size() - 1);
        const Parsed value = Value(1, depth + 1);
        if (value.skip) continue;
        stack_.push_back(Entry{std::move(key), value.obj});
    }
    return base;
}

size_t ValueReader::Elements(int32_t depth) {
    const size_t base = stack_.size();
    // A window of three tokens that slides by turning the pointers round
    // rather than moving the tokens.
    Token tokens[3];
    Token* t1 = &tokens[0];
    Token* t2 = &tokens[1];
    Token* t3 = &tokens[2];
    queue_.NextToken(t1, 1);
    for (;;) {
        if (t1->IsWord("]")) break;
        if (t1->IsIntegerIn(0, kMaxObjNum)) {
            // Runs of numbers and references, as the tree parser reads them.
            queue_.NextToken(t2, 1);
            bool reference = false;
            while (t2->IsIntegerIn(0, kMaxGeneration)) {
                queue_.NextToken(t3, 1);
                if (t3->IsWord("R")) {
                    Push(Reference(*t1, *t2));
                    reference = true;
                    break;
                }
                Push(CosNewInteger64(doc_, false, t1->Int()));
                Token* oldest = t1;
                t1 = t2;
                t2 = t3;
                t3 = oldest;
            }
            if (reference) {
                queue_.NextToken(t1, 1);
                continue;
            }
            Push(CosNewInteger64(doc_, false, t1->Int()));
            std::swap(t1, t2);
            continue;
        }
        queue_.PushBack(std::move(*t1));
        Push(Value(1, depth).obj);
        queue_.NextToken(t1, 1);
    }
    return base;
}

Parsed ValueReader::Value(int32_t refsAllowed, int32_t depth) {
    if (depth > kCosMaxParseDepth) KERaiseFatal(kCosErrTooDeep);
    Token token;
    queue_.NextToken(&token, 1);
    switch (token.kind) {
        case kCosTokenEnd:
            KERaiseFatal(kCosErrUnexpectedEnd);
        case kCosTokenInteger: {
            if ((refsAllowed & 0xFF) && token.IsIntegerIn(0, kMaxObjNum)) {
                Token second;
                queue_.NextToken(&second, 1);
                if (second.IsIntegerIn(0, kMaxGeneration)) {
                    Token third;
                    queue_.NextToken(&third, 1);
                    if (third.IsWord("R")) return {Reference(token, second), false};
                    queue_.PushBack(std::move(third));
                }
                queue_.PushBack(std::move(second));
            }
            return {CosNewInteger64(doc_, false, token.Int()), false};
        }
        case kCosTokenReal:
            return {CosNewRealDigits(doc_, false, uint8_t(token.RealDigits()), token.Real()), false};
        case kCosTokenString:
            return {CosNewComposite(doc_, false, new StringBody(doc_->storage, token.text.data(), token.text.size()),
                                    kCosString),
                    false};
        case kCosTokenWord:
            break;
        default:
            KERaiseFatal(kCosErrBadToken);
    }
    if (token.IsName()) {
        const CosParseName name(token.text.c_str() + 1, token.text.size() - 1);
        // A direct name is its name word: the atom, when there is one.
        if (name.atom != kKEAtomNone) return {CosMakeObj(kCosTagName, name.atom), false};
        return {CosNewNameFromKey(doc_, false, name.Key()), false};
    }
    if (token.IsWord("null")) return {CosNewNull(), true};
    if (token.IsWord("true") || token.IsWord("false")) return {CosNewBoolean(doc_, false, token.IsWord("true")), false};
    if (token.IsWord("<<")) {
        const size_t base = Entries(depth);
        return {MakeDict(base), false};
    }
    if (token.IsWord("[")) {
        const size_t base = Elements(depth + 1);
        return {MakeArray(base), false};
    }
    KERaiseFatal(kCosErrUnexpectedWord);
}

}  // namespace

void CosParseIntoMaster(ObjMaster* master, TokenQueue& queue, CosParseStack* scratch) {
    _t_CosDoc* doc = master->doc;
    if (scratch) scratch->clear();
    ValueReader reader(doc, queue, scratch);
    Token token;
    queue.NextToken(&token, 1);
    // Scalars and strings are set as they are read; a failure before the
    // value is set leaves the object as it was.
    switch (token.kind) {
        case kCosTokenEnd:
            KERaiseFatal(kCosErrUnexpectedEnd);
        case kCosTokenInteger:
            master->SetBody(nullptr, kCosNull);
            master->SetInteger(token.Int());
            return;
        case kCosTokenReal:
            master->SetBody(nullptr, kCosNull);
            master->SetReal(token.RealDigits(), token.Real());
            return;
        case kCosTokenString:
            master->SetBody(new StringBody(doc->storage, token.text.data(), token.text.size()), kCosString);
            return;
        case kCosTokenWord:
            break;
        default:
            KERaiseFatal(kCosErrBadToken);
    }
    if (token.IsName()) {
        const CosParseName name(token.text.c_str() + 1, token.text.size() - 1);
        master->SetBody(nullptr, kCosNull);
        master->SetName(name.atom != kKEAtomNone ? uint32_t(name.atom) : CosNameWordOfKey(doc, name.Key()));
        return;
    }
    if (token.IsWord("null")) {
        master->ClearBody();
        return;
    }
    if (token.IsWord("true") || token.IsWord("false")) {
        master->SetBody(nullptr, kCosNull);
        master->SetBoolean(token.IsWord("true"));
        return;
    }
    const bool dict = token.IsWord("<<");
    if (!dict && !token.IsWord("[")) KERaiseFatal(kCosErrUnexpectedWord);
    // A container's values are all read before the object takes its body.
    reader.Reserve();
    const size_t base = dict ? reader.Entries(0) : reader.Elements(1);
    const int32_t count = int32_t(reader.Count(base));
    try {
        if (dict) {
            master->SetBody(new DictBody(doc->storage, count), kCosDict);
            reader.FillDict(master->GetDictBody(), master->handle, base);
        } else {
            master->SetBody(new ArrayBody(doc->storage, count), kCosArray);
            reader.FillArray(master->GetArrayBody(), master->handle, base);
        }
    } catch (...) {
        // A value that could not be set whole is not kept.
        master->Unload();
        throw;
    }
}
