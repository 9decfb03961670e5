/*
 * Gives parse-tree nodes their behaviour: shared ownership through handles, typed access to values
 * and key lookup in dictionaries. A value request on a handle goes to its node, whose kind
 * overrides the operations it supports; the others land in the base and raise. Dictionary entries
 * are found by text alone, so a lookup by atom first fetches the atom's text from the atom table.
 */
#include "cosfile/read/ParseTree.h"

#include "cosfile/read/CosParseErrors.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"

// Names.

CosParseName::CosParseName(const char* name, size_t length) : text(name, length) {
    KEAtom found = kKEAtomNone;
    if (KEAtomExistsForString(text.c_str(), &found)) atom = found;
}

NOV_NT_MT::CNOVStringAtom CosParseName::Key() const noexcept {
    NOV_NT_MT::CNOVStringAtom key;
    // Atom and text are chosen by the same test, so an atom is never paired with text that is not
    // the table's.
    const char* tableText = atom != kKEAtomNone ? KEAtomGetString(atom) : nullptr;
    key.InitFromNameAndAtom(tableText ? tableText : text.c_str(), tableText ? atom : kKEAtomNone);
    return key;
}

// Handles.

Obj::Obj() : node_(new NullObject()) {}

Obj::Obj(Object* object) : node_(object ? object : new NullObject()) {}

Obj::Obj(const Obj& other) noexcept : node_(other.node_) {
    // Relaxed order is enough, since other's own share keeps the node alive meanwhile. Copying an
    // emptied handle gives another empty one.
    if (node_) node_->extraShares_.fetch_add(1, std::memory_order_relaxed);
}

void Obj::Drop() noexcept {
    Object* node = node_;
    // Cleared first, so a second Drop, such as the destructor's after Reset, finds nothing to
    // release.
    node_ = nullptr;
    if (!node) return;
    // The release orders this handle's use of the node before the deletion
    // that the last handle's acquire then sees.
    if (node->extraShares_.fetch_sub(1, std::memory_order_acq_rel) == 0) delete node;
}

// An emptied handle also counts as not valid; the accessors below use the node unchecked and need
// a handle that has one.
bool Obj::IsValid() const { return get() && get()->IsValid(); }

Obj& Obj::DictGetByName(const char* name) const {
    NOV_NT_MT::CNOVStringAtom key;
    key.InitFromNameAndAtom(name, kKEAtomNone);
    return get()->DictGet(key);
}

Obj& Obj::DictGet(KEAtom atom) const {
    NOV_NT_MT::CNOVStringAtom key;
    KEAtomGetStringAtom(&key, atom);
    // Without this check an atom that has no text would be looked up as the empty key.
    if (!key.name) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return get()->DictGet(key);
}

int32_t Obj::GetInt32() const { return get()->GetInt32(); }
uint32_t Obj::GetUInt32() const { return get()->GetUInt32(); }
int64_t Obj::GetInt64() const { return get()->GetInt64(); }
uint64_t Obj::GetUInt64() const { return get()->GetUInt64(); }
double Obj::GetReal() const { return get()->GetReal(); }
bool Obj::GetBoolean() const { return get()->GetBoolean(); }
Obj Obj::GetArrayElement(uint32_t index) const { return get()->ArrayGet(index); }

// The base: every operation a kind does not have raises.

Object::~Object() = default;

void Object::ArrayAppend(const Obj&) { KERaiseFatal(kCosErrParseNotContainer); }
uint32_t Object::Count() const { KERaiseFatal(kCosErrParseNotContainer); }
Obj& Object::StreamDict() { KERaiseFatal(kCosErrParseNotStream); }
Obj& Object::DictGet(const NOV_NT_MT::CNOVStringAtom&) { KERaiseFatal(kCosErrParseNotContainer); }
Obj Object::ArrayGet(uint32_t) const { KERaiseFatal(kCosErrParseNotContainer); }
int32_t Object::GetInt32() const { KERaiseFatal(kCosErrParseNotInteger); }
uint32_t Object::GetUInt32() const { KERaiseFatal(kCosErrParseNotUnsigned); }
int64_t Object::GetInt64() const { KERaiseFatal(kCosErrParseNotInteger); }
uint64_t Object::GetUInt64() const { KERaiseFatal(kCosErrParseNotUnsigned); }
double Object::GetReal() const { KERaiseFatal(kCosErrParseNotReal); }
bool Object::GetBoolean() const { KERaiseFatal(kCosErrParseNotBoolean); }
KE_basic_string<char> Object::GetString() const { KERaiseFatal(kCosErrParseNotString); }
NOV_NT_MT::CNOVStringAtom Object::GetName() const { KERaiseFatal(kCosErrParseNotName); }
CosObj Object::Materialise(_t_CosDoc*, CosXrefEntry*, const KEIOStmPtr&) { KERaiseFatal(kCosErrBadToken); }

uint32_t Object::ObjNum() const {
    // Number 0 marks an object without a number of its own; Generation tests it too, because
    // generation 0 is an ordinary value.
    if (objNum == 0) KERaiseFatal(kCosErrParseNotIndirect);
    return objNum;
}

uint16_t Object::Generation() const {
    if (objNum == 0) KERaiseFatal(kCosErrParseNotIndirect);
    return generation;
}

// Numbers.

int32_t IntegerObject::GetInt32() const { return KEConvI64ToI32(value); }
// Two checked steps: -1 fails on becoming unsigned, 4294967296 on narrowing to 32 bits.
uint32_t IntegerObject::GetUInt32() const { return KEConvU64ToU32(KEConvI64ToU64(value)); }
uint64_t IntegerObject::GetUInt64() const { return KEConvI64ToU64(value); }
// For example, 16777217 comes back as 16777216.
double IntegerObject::GetReal() const { return double(KEConvI64ToFloat(value)); }

int32_t RealObject::GetInt32() const { return KEConvRealToI32(value); }
uint32_t RealObject::GetUInt32() const { return KEConvRealToU32(value); }
int64_t RealObject::GetInt64() const { return KEConvRealToI64(value); }
uint64_t RealObject::GetUInt64() const { return KEConvRealToU64(value); }

// Names, dictionaries, arrays and streams.

NameObject::NameObject(const char* text, size_t length, int64_t position) : Object(position), name(text, length) {}

Obj& DictObject::DictGet(const NOV_NT_MT::CNOVStringAtom& key) {
    const char* text = key.name ? key.name : "";
    // The first key not less than text is either the match or the place where the new entry
    // belongs, so one search serves both.
    auto found = entries.lower_bound(text);
    if (found != entries.end() && std::strcmp(found->first.text.c_str(), text) == 0) return found->second;
    CosParseName name;
    name.text.assign(text);
    name.atom = key.name && key.atom != kKEAtomNone ? KEAtom(key.atom) : kKEAtomNone;
    return entries.emplace_hint(found, std::move(name), Obj())->second;
}

bool DictObject::Find(const char* name, Obj* out) const {
    const auto found = entries.find(name ? name : "");
    // When the key is missing, out keeps what it held.
    if (found == entries.end()) return false;
    if (out) *out = found->second;
    return true;
}

void DictObject::Put(CosParseName&& key, Obj value) {
    auto found = entries.find(key.text.c_str());
    if (found != entries.end()) {
        // For a repeated key the last value wins, while the stored name and its atom stay those of
        // the first.
        found->second = std::move(value);
        return;
    }
    entries.emplace(std::move(key), std::move(value));
}

Obj ArrayObject::ArrayGet(uint32_t index) const {
    if (index >= elements.size()) KERaiseFatal(kCosErrParseBadIndex);
    return elements[index];
}

// Lets callers look up keys on a stream as on a dictionary; a missing key is inserted into the
// stream's dictionary.
Obj& StreamObject::DictGet(const NOV_NT_MT::CNOVStringAtom& key) { return dict.get()->DictGet(key); }
