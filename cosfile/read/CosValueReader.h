// The reader behind CosParseIntoMaster and CosParseIndirectIntoMaster:
// values are built as they are read and kept on a stack, with their keys
// for dictionaries, until their container is made. Internal to the
// object readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cosfile/read/CosParseValue.h"

class ArrayBody;
class DictBody;
struct _t_CosDoc;

// A value read, not attached to anything yet. skip marks the "null"
// keyword, which a dictionary does not store (an earlier value of the key
// stays); a reference to an object the file lacks is a null that does
// replace it.
struct CosParsedValue {
    CosObj obj;
    bool skip;
};

// The values of the containers being read, innermost last. Everything on
// the stack belongs to nothing yet: a value leaves it as it is attached,
// and what is left when reading fails is destroyed.
class CosValueReader {
public:
    static constexpr size_t kStackStart = 16;

    // On the caller's stack when given (which must be empty), else on one
    // of its own.
    CosValueReader(_t_CosDoc* doc, TokenQueue& queue, CosParseStack* stack)
        : doc_(doc),
          queue_(queue),
          stack_(stack ? stack->entries : own_.entries),
          texts_(stack ? stack->texts : own_.texts) {}
    ~CosValueReader() {
        Drop(0);
        texts_.clear();
    }
    CosValueReader(const CosValueReader&) = delete;
    CosValueReader& operator=(const CosValueReader&) = delete;

    // The value of the next object, built.
    CosParsedValue Value(int32_t refsAllowed, int32_t depth);
    // The entries of a dictionary whose "<<" was read, pushed; returns
    // where they start on the stack.
    size_t Entries(int32_t depth);
    // The elements of an array whose "[" was read, pushed (depth counts
    // the array).
    size_t Elements(int32_t depth);
    // Gives master (of this reader's document) a new dictionary or array
    // body holding the values from base on. On a failure the object is
    // left not loaded.
    void FillMaster(ObjMaster* master, bool dict, size_t base);
    // A new direct dictionary holding the values from base on.
    CosObj MakeDict(size_t base);
    // Adds an entry under a key that has an atom to the dictionary being
    // read.
    void PushEntry(KEAtom key, CosObj value) {
        stack_.push_back(CosParseEntry{value, key, CosParseEntry::kNoText});
    }
    // Whether the dictionary read from base on has key, and its value
    // there (the last one given).
    bool Find(size_t base, KEAtom key, CosObj* value) const noexcept;
    // Destroys the values from base on and takes them off the stack.
    void Drop(size_t base) noexcept;

    size_t Count(size_t base) const noexcept { return stack_.size() - base; }
    // Room for the values of most objects at once: the stack would grow
    // through several allocations for each.
    void Reserve() { stack_.reserve(kStackStart); }
    // Streams met as direct values in an object read from a file (not from
    // an object stream) become new indirect streams over their data;
    // elsewhere their value is dropped.
    void KeepDirectStreams() noexcept { keepStreams_ = true; }
    // Damaged containers are read as far as they can be, as a repair
    // reads them: a token that cannot be a key is passed over, a value
    // that cannot be read drops its key (or, in an array, itself), and a
    // word that starts the next structure ("endobj", "stream", an object
    // header) ends the container.
    void Lenient() noexcept { lenient_ = true; }

private:
    CosObj Reference(const Token& number, const Token& generation) const;
    void Push(CosObj value) { stack_.push_back(CosParseEntry{value, kKEAtomNone, CosParseEntry::kNoText}); }
    // The key of an entry, as the dictionary stores keys; its text.
    NOV_NT_MT::CNOVStringAtom Key(const CosParseEntry& entry) const noexcept;
    const char* KeyText(const CosParseEntry& entry) const noexcept;
    bool SameKey(const CosParseEntry& a, const CosParseEntry& b) const noexcept;
    // An earlier value of a key given again is destroyed and its entry
    // marked to be skipped.
    void DropRepeatedKeys(size_t base);
    // Where the texts of the keys from base on start in the text store.
    size_t TextsFrom(size_t base) const noexcept;
    // Attaches the entries from base on to the dictionary or array body
    // of self and takes them off the stack.
    void FillDict(DictBody* body, CosObj self, size_t base);
    // FillDict for a new dictionary of at most kOrderedFill entries: the
    // entries go in sorted once rather than one by one.
    void FillDictOrdered(DictBody* body, CosObj self, size_t base);
    static constexpr size_t kOrderedFill = 32;
    void FillArray(ArrayBody* body, CosObj self, size_t base);
    CosObj MakeArray(size_t base);
    // After "stream" that follows value (a direct dictionary just read):
    // passes over the data and returns the stream made of it, or null
    // when it is not kept. dict is taken over either way.
    CosObj DirectStream(CosObj dict);
    // Whether value is a dictionary made here (never an indirect object,
    // which this would load).
    static bool IsDirectDict(CosObj value);

    _t_CosDoc* doc_;
    TokenQueue& queue_;
    CosParseStack own_;
    KE_vector<CosParseEntry>& stack_;
    KE_basic_string<char>& texts_;
    bool keepStreams_ = false;
    bool lenient_ = false;
    // Reads a value for a lenient container; false (with nothing left on
    // the stack from mark on) when it could not be read.
    bool LenientValue(int32_t refsAllowed, int32_t depth, CosParsedValue* value);
    // The next token; in a lenient reader bytes that make no token give
    // the end of the data.
    void Next(Token* token);
    // Whether token (read where a key or element should be) ends a
    // damaged container; it is pushed back when it does.
    bool EndsDamagedContainer(Token& token);
};

// What the first token of a top-level object starts. A token that starts
// no object raises as the parser does.
enum class CosTopKind { kScalar, kNull, kDict, kArray };
CosTopKind CosTopKindOf(const Token& token);

// Sets master to the number, string, name or boolean of token (one that
// CosTopKindOf calls a scalar).
void CosMasterSetScalar(ObjMaster* master, const Token& token);
