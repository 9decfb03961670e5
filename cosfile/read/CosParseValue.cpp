#include "cosfile/read/CosParseValue.h"
#include "cosfile/read/CosValueReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "cos/ArrayBody.h"
#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "cos/CosDoc.h"
#include "cos/CosStorage.h"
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
#include "cosfile/read/CosParser.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"

namespace {

constexpr int64_t kMaxObjNum = 2147483647;
constexpr int64_t kMaxGeneration = 65535;

// Counted for CosValueReader::LenientRaises.
std::atomic<uint64_t> g_lenientRaises{0};

using Entry = CosParseEntry;

// The text of a name token, after its "/".
const char* NameText(const Token& token) noexcept { return token.text.c_str() + 1; }

// The atom of a name token's text, or kKEAtomNone when the table lacks it.
KEAtom NameAtom(const Token& token) noexcept {
    KEAtom atom = kKEAtomNone;
    return KEAtomExistsForString(NameText(token), &atom) ? atom : kKEAtomNone;
}

// The key of a name token the atom table lacks: its own text.
NOV_NT_MT::CNOVStringAtom KeyWithoutAtom(const Token& token) noexcept {
    NOV_NT_MT::CNOVStringAtom key;
    key.InitFromNameAndAtom(NameText(token), kKEAtomNone);
    return key;
}

// Frees a string, array or dictionary made here (with its direct values);
// scalars need nothing, and references are the file's objects.
void DestroyUnattached(CosObj value) noexcept {
    if (CosHandleIsDirectComposite(value)) KECatchRaise([&] { CosObjDestroy(value); });
}

}  // namespace

CosObj CosValueReader::Reference(const Token& number, const Token& generation) const {
    const uint32_t n = uint32_t(KEConvI64ToI32(number.Int()));
    const uint16_t g = KEConvU64ToU16(uint64_t(generation.Int()));
    if (!doc_->fileContext) return CosNewNull();
    // A reference to an object the file does not hold stays a reference,
    // to nothing.
    const CosObj obj = doc_->fileContext->GetOrMakeObj(n, g);
    return CosObjIsZero(obj) ? doc_->storage->MissingIndirectHandle() : obj;
}

NOV_NT_MT::CNOVStringAtom CosValueReader::Key(const CosParseEntry& entry) const noexcept {
    NOV_NT_MT::CNOVStringAtom key;
    key.InitFromNameAndAtom(KeyText(entry), entry.atom);
    return key;
}

const char* CosValueReader::KeyText(const CosParseEntry& entry) const noexcept {
    if (entry.atom != kKEAtomNone) return KEAtomGetString(entry.atom);
    return entry.text == CosParseEntry::kNoText ? "" : texts_.c_str() + entry.text;
}

bool CosValueReader::SameKey(const CosParseEntry& a, const CosParseEntry& b) const noexcept {
    // One text has one atom (or none), so keys with an atom compare by it.
    if (a.atom != kKEAtomNone || b.atom != kKEAtomNone) return a.atom == b.atom;
    return strcmp(KeyText(a), KeyText(b)) == 0;
}

// A key given again replaces the earlier value, which the dictionary
// would only detach: an earlier value of a repeated key is destroyed here
// and never attached (the last one is what the tree's path keeps).
void CosValueReader::DropRepeatedKeys(size_t base) {
    KE_vector<Entry>& stack = stack_;
    const size_t n = stack.size() - base;
    if (n < 2) return;
    auto same = [&](size_t i, size_t j) { return SameKey(stack[i], stack[j]); };
    KE_vector<size_t> order;
    bool repeated = false;
    if (n <= 16) {
        for (size_t i = base; i < stack.size() && !repeated; ++i)
            for (size_t j = i + 1; j < stack.size() && !repeated; ++j) repeated = same(i, j);
    } else {
        order.reserve(n);
        for (size_t i = base; i < stack.size(); ++i) order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return strcmp(KeyText(stack[a]), KeyText(stack[b])) < 0; });
        for (size_t k = 1; k < order.size() && !repeated; ++k) repeated = same(order[k - 1], order[k]);
    }
    if (!repeated) return;
    const auto drop = [&](size_t i) {
        DestroyUnattached(stack[i].value);
        // Neither key nor value: skipped below.
        stack[i] = Entry{CosNullObj(), kKEAtomNone, CosParseEntry::kNoText};
    };
    if (n <= 16) {
        for (size_t i = base; i < stack.size(); ++i)
            for (size_t j = i + 1; j < stack.size(); ++j)
                if (same(i, j)) {
                    drop(i);
                    break;
                }
        return;
    }
    // The sort kept the order of equal keys: in each run of one key, every
    // entry but the last read goes. A dictionary of many keys costs its
    // sort, not the square of its size.
    for (size_t k = 0; k + 1 < order.size(); ++k)
        if (same(order[k], order[k + 1])) drop(order[k]);
}

size_t CosValueReader::TextsFrom(size_t base) const noexcept {
    // Texts are stored in the order their keys are read, so the first key
    // from base on that has one starts the room of them all.
    for (size_t i = base; i < stack_.size(); ++i)
        if (stack_[i].text != CosParseEntry::kNoText) return stack_[i].text;
    return texts_.size();
}

void CosValueReader::Drop(size_t base) noexcept {
    for (size_t i = base; i < stack_.size(); ++i) DestroyUnattached(stack_[i].value);
    texts_.resize(TextsFrom(base));
    stack_.resize(base);
}

void CosValueReader::FillDict(DictBody* body, CosObj self, size_t base) {
    const size_t n = stack_.size() - base;
    if (n <= kOrderedFill && body->ElementCount() == 0) return FillDictOrdered(body, self, base);
    const size_t texts = TextsFrom(base);
    DropRepeatedKeys(base);
    for (size_t i = base; i < stack_.size(); ++i) {
        const Entry& entry = stack_[i];
        if (entry.atom == kKEAtomNone && entry.text == CosParseEntry::kNoText && CosObjIsZero(entry.value)) continue;
        const CosObj value = entry.value;
        stack_[i].value = CosNullObj();
        body->Put(Key(stack_[i]), value, self, true);
    }
    texts_.resize(texts);
    stack_.resize(base);
}

void CosValueReader::FillDictOrdered(DictBody* body, CosObj self, size_t base) {
    // The canonical keys in key order, sorted by insertion: a key given
    // again lands after its earlier copies, so the last value read of a
    // repeated key ends its run.
    DictBody::Entry ordered[kOrderedFill];
    size_t from[kOrderedFill];
    const CNSALess less;
    size_t count = 0;
    for (size_t i = base; i < stack_.size(); ++i) {
        // A key with an atom carries the atom table's text: canonical already.
        const DictBody::Key key =
            stack_[i].atom != kKEAtomNone ? Key(stack_[i]) : CosCanonicalNameKey(doc_, Key(stack_[i]));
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
    texts_.resize(TextsFrom(base));
    stack_.resize(base);
    body->FillOrdered(ordered, kept, self, true);
}

void CosValueReader::FillArray(ArrayBody* body, CosObj self, size_t base) {
    // Room for every element at once: one size report instead of one each.
    body->ReserveMore(stack_.size() - base);
    for (size_t i = base; i < stack_.size(); ++i) {
        const CosObj value = stack_[i].value;
        stack_[i].value = CosNullObj();
        body->AppendReserved(value, self, true);
    }
    stack_.resize(base);
}

CosObj CosValueReader::MakeDict(size_t base) {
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

CosObj CosValueReader::MakeArray(size_t base) {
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

bool CosValueReader::IsDirectDict(CosObj value) {
    return CosHandleIsDirectComposite(value) && CosObjGetType(value) == kCosDict;
}

CosObj CosValueReader::DirectStream(CosObj dict) {
    constexpr KEAtom kAtomLength = 18;
    int64_t declared = -1;
    int64_t start = 0;
    int64_t measured = 0;
    if (const KEErrorCode code = KECatchRaise([&] {
            const CosObj length = CosDictGet(dict, kAtomLength);
            if (!CosHandleIsIndirect(length) && CosObjGetType(length) == kCosInteger)
                declared = CosInteger64Value(length);
            CosSkipDirectStreamData(queue_, declared, &start, &measured);
            if (keepStreams_ && doc_->fileContext) CosDictPut(dict, kAtomLength, CosNewInteger64(doc_, false, measured));
        })) {
        DestroyUnattached(dict);
        KERaiseFatal(code);
    }
    if (!keepStreams_ || !doc_->fileContext) {
        DestroyUnattached(dict);
        return CosNullObj();
    }
    ObjMasterHolder holder;
    const CosObj stream = doc_->storage->NewIndirect(&holder);
    // The stream takes the dictionary over, or destroys it when it fails.
    const KEErrorCode code =
        KECatchRaise([&] { CosMasterSetStream(holder.get(), dict, kKEAtomNone, queue_.GetStream(), start); });
    if (code == 0) {
        holder->Touch();
        return stream;
    }
    holder.Reset();
    KECatchRaise([&] { doc_->storage->Free(stream); });
    const uint32_t system = (uint32_t(code) >> 16) & 0xFF;
    if (code == kCosErrKeepAsIs || (system != 1 && system != 2)) KERaiseFatal(code);
    return CosNullObj();
}

size_t CosValueReader::Entries(int32_t depth) {
    const size_t base = stack_.size();
    Token token;
    // Whether the last entry pushed holds the dictionary read last.
    bool lastIsDict = false;
    for (;;) {
        Next(&token);
        if (token.kind != kCosTokenWord && !lenient_) KERaiseFatal(kCosErrBadDictEntry);
        if (token.IsWord(">>")) break;
        if (token.IsWord("stream") && lastIsDict) {
            // A stream given as the value: its data follows.
            lastIsDict = false;
            CosParseEntry& entry = stack_.back();
            entry.value = DirectStream(std::exchange(entry.value, CosNullObj()));
            continue;
        }
        lastIsDict = false;
        if (lenient_ && !token.IsName()) {
            if (EndsDamagedContainer(token)) break;
            continue;
        }
        if (!token.IsName()) KERaiseFatal(kCosErrBadDictEntry);
        // The key by its atom; a text the atom table lacks is kept aside.
        const KEAtom atom = NameAtom(token);
        uint32_t at = CosParseEntry::kNoText;
        if (atom == kKEAtomNone) {
            const size_t length = token.text.size() - 1;
            if (texts_.size() + length + 1 >= CosParseEntry::kNoText) KERaiseFatal(KE_ERR_NO_MEMORY);
            at = uint32_t(texts_.size());
            texts_.append(NameText(token), length + 1);
        }
        CosParsedValue value{CosNullObj(), true};
        if (!lenient_) {
            value = Value(1, depth + 1);
        } else if (!LenientValue(1, depth + 1, &value)) {
            if (at != CosParseEntry::kNoText) texts_.resize(at);
            continue;
        }
        if (value.skip) {
            if (at != CosParseEntry::kNoText) texts_.resize(at);
            continue;
        }
        stack_.push_back(Entry{value.obj, atom, at});
        lastIsDict = IsDirectDict(value.obj);
    }
    return base;
}

size_t CosValueReader::Elements(int32_t depth) {
    const size_t base = stack_.size();
    // A window of three tokens that slides by turning the pointers round
    // rather than moving the tokens.
    Token tokens[3];
    Token* t1 = &tokens[0];
    Token* t2 = &tokens[1];
    Token* t3 = &tokens[2];
    Next(t1);
    for (;;) {
        if (t1->IsWord("]")) break;
        if (t1->IsIntegerIn(0, kMaxObjNum)) {
            // Runs of numbers and references, as the tree parser reads them.
            Next(t2);
            bool reference = false;
            while (t2->IsIntegerIn(0, kMaxGeneration)) {
                Next(t3);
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
                Next(t1);
                continue;
            }
            Push(CosNewInteger64(doc_, false, t1->Int()));
            std::swap(t1, t2);
            continue;
        }
        if (t1->IsWord("stream") && stack_.size() > base && IsDirectDict(stack_.back().value)) {
            CosParseEntry& entry = stack_.back();
            entry.value = DirectStream(std::exchange(entry.value, CosNullObj()));
            Next(t1);
            continue;
        }
        if (lenient_ && EndsDamagedContainer(*t1)) break;
        queue_.PushBack(std::move(*t1));
        CosParsedValue value{CosNullObj(), true};
        if (!lenient_)
            Push(Value(1, depth).obj);
        else if (LenientValue(1, depth, &value))
            Push(value.obj);
        Next(t1);
    }
    return base;
}

void CosValueReader::Next(Token* token) {
    if (!lenient_) return queue_.NextToken(token, 1);
    const KEErrorCode code = KECatchRaise([&] { queue_.NextToken(token, 1); });
    if (code == 0) return;
    const uint32_t system = (uint32_t(code) >> 16) & 0xFF;
    if (code == kCosErrKeepAsIs || (system != 1 && system != 2)) KERaiseFatal(code);
    // Bytes that make no token end a damaged container as its data's end
    // would.
    *token = Token();
}

uint64_t CosValueReader::LenientRaises() noexcept { return g_lenientRaises.load(std::memory_order_relaxed); }

bool CosValueReader::EndsDamagedContainer(Token& token) {
    bool ends = token.kind == kCosTokenEnd || token.IsWord("endobj") || token.IsWord("stream") ||
                token.IsWord("endstream") || token.IsWord("obj") || token.IsWord(">>") || token.IsWord("xref") ||
                token.IsWord("trailer") || token.IsWord("startxref");
    if (!ends && token.kind == kCosTokenInteger) {
        // The header of the next object.
        Token second;
        Token third;
        Next(&second);
        Next(&third);
        ends = second.kind == kCosTokenInteger && third.IsWord("obj");
        queue_.PushBack(std::move(third));
        queue_.PushBack(std::move(second));
    }
    // An array's stray ">>" is passed over; a dictionary's ends it before
    // this is asked.
    if (ends) queue_.PushBack(std::move(token));
    return ends;
}

bool CosValueReader::LenientValue(int32_t refsAllowed, int32_t depth, CosParsedValue* value) {
    if (depth > kCosMaxParseDepth) {
        // Too deep to build: the token is passed over as Value would pass
        // it, without a raise. A run of thousands of brackets past the
        // depth fails once for each of them.
        Token token;
        Next(&token);
        return false;
    }
    const size_t mark = stack_.size();
    const size_t texts = texts_.size();
    const KEErrorCode code = KECatchRaise([&] { *value = Value(refsAllowed, depth); });
    if (code == 0) return true;
    g_lenientRaises.fetch_add(1, std::memory_order_relaxed);
    const uint32_t system = (uint32_t(code) >> 16) & 0xFF;
    if (code == kCosErrKeepAsIs || (system != 1 && system != 2)) KERaiseFatal(code);
    // What the value left half built goes.
    Drop(mark);
    texts_.resize(texts);
    return false;
}

CosParsedValue CosValueReader::Value(int32_t refsAllowed, int32_t depth) {
    Token token;
    queue_.NextToken(&token, 1);
    // The token is taken even when it lies too deep: a lenient reader that
    // passes over the failed value goes on after it, not from it again.
    if (depth > kCosMaxParseDepth) KERaiseFatal(kCosErrTooDeep);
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
        // A direct name is its name word: the atom, when there is one.
        const KEAtom atom = NameAtom(token);
        if (atom != kKEAtomNone) return {CosMakeObj(kCosTagName, atom), false};
        return {CosNewNameFromKey(doc_, false, KeyWithoutAtom(token)), false};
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

void CosValueReader::FillMaster(ObjMaster* master, bool dict, size_t base) {
    const int32_t count = int32_t(Count(base));
    try {
        if (dict) {
            master->SetBody(new DictBody(doc_->storage, count), kCosDict);
            FillDict(master->GetDictBody(), master->handle, base);
        } else {
            master->SetBody(new ArrayBody(doc_->storage, count), kCosArray);
            FillArray(master->GetArrayBody(), master->handle, base);
        }
    } catch (...) {
        // A value that could not be set whole is not kept.
        master->Unload();
        throw;
    }
}

bool CosValueReader::Find(size_t base, KEAtom key, CosObj* value) const noexcept {
    for (size_t i = stack_.size(); i > base; --i)
        if (stack_[i - 1].atom == key) {
            *value = stack_[i - 1].value;
            return true;
        }
    return false;
}

CosTopKind CosTopKindOf(const Token& token) {
    switch (token.kind) {
        case kCosTokenEnd:
            KERaiseFatal(kCosErrUnexpectedEnd);
        case kCosTokenInteger:
        case kCosTokenReal:
        case kCosTokenString:
            return CosTopKind::kScalar;
        case kCosTokenWord:
            break;
        default:
            KERaiseFatal(kCosErrBadToken);
    }
    if (token.IsName() || token.IsWord("true") || token.IsWord("false")) return CosTopKind::kScalar;
    if (token.IsWord("null")) return CosTopKind::kNull;
    if (token.IsWord("<<")) return CosTopKind::kDict;
    if (token.IsWord("[")) return CosTopKind::kArray;
    KERaiseFatal(kCosErrUnexpectedWord);
}

void CosMasterSetScalar(ObjMaster* master, const Token& token) {
    _t_CosDoc* doc = master->Doc();
    switch (token.kind) {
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
        default:
            break;
    }
    if (token.IsName()) {
        const KEAtom atom = NameAtom(token);
        const uint32_t word = atom != kKEAtomNone ? uint32_t(atom) : CosNameWordOfKey(doc, KeyWithoutAtom(token));
        master->SetBody(nullptr, kCosNull);
        master->SetName(word);
        return;
    }
    master->SetBody(nullptr, kCosNull);
    master->SetBoolean(token.IsWord("true"));
}

void CosParseIntoMaster(ObjMaster* master, TokenQueue& queue, CosParseStack* scratch, bool lenient) {
    if (scratch) scratch->clear();
    CosValueReader reader(master->Doc(), queue, scratch);
    if (lenient) reader.Lenient();
    Token token;
    queue.NextToken(&token, 1);
    // Scalars and strings are set as they are read; a failure before the
    // value is set leaves the object as it was.
    switch (CosTopKindOf(token)) {
        case CosTopKind::kScalar:
            return CosMasterSetScalar(master, token);
        case CosTopKind::kNull:
            return master->ClearBody();
        case CosTopKind::kDict:
            // A container's values are all read before the object takes
            // its body.
            reader.Reserve();
            return reader.FillMaster(master, true, reader.Entries(0));
        case CosTopKind::kArray:
            reader.Reserve();
            return reader.FillMaster(master, false, reader.Elements(1));
    }
}
