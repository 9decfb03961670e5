// The transient parse tree: PDF objects as the parser reads them, before
// (and apart from) any Cos document. File-structure code reads trailers,
// cross-reference stream dictionaries and object headers from it directly
// and turns what it keeps into Cos objects by materialising it.
//
// Nodes are reference counted through Obj; an Obj always points at a node
// (a NullObject when made from nothing). Containers own their elements and
// a stream its dictionary through Obj.
//
// Names keep the text read from the file. They name an atom only when the
// atom table already holds their text: reading a file never adds atoms.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "files/KEIOStm.h"
#include "include/CosObj.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"
#include "support/KESmartPointer.h"

struct _t_CosDoc;
class CosXrefEntry;
class Object;

// Type codes of parse-tree nodes.
enum CosParseType : int32_t {
    kCosParseNull = 0,
    kCosParseInteger = 1,
    kCosParseReal = 2,
    kCosParseBoolean = 3,
    kCosParseName = 4,
    kCosParseString = 5,
    kCosParseDict = 6,
    kCosParseArray = 7,
    kCosParseStream = 8,
    kCosParseReference = 15,
};

// The text of a name (without its "/") and its atom, or kKEAtomNone when
// the atom table does not hold the text.
struct CosParseName {
    CosParseName() = default;
    // Looks the text up in the atom table without adding it.
    explicit CosParseName(const char* name, size_t length);

    // The key record: {atom, the atom table's text} for a name that has an
    // atom, else {kKEAtomNone, this name's own text}, valid while the name
    // lives.
    NOV_NT_MT::CNOVStringAtom Key() const noexcept;

    KE_basic_string<char> text;
    KEAtom atom = kKEAtomNone;
};

// Dictionary keys in the order of their text (strcmp), as Cos dictionary
// bodies order them; lookups by text need no copy of the key.
struct CosParseNameLess {
    using is_transparent = void;
    bool operator()(const CosParseName& a, const CosParseName& b) const noexcept {
        return std::strcmp(a.text.c_str(), b.text.c_str()) < 0;
    }
    bool operator()(const CosParseName& a, const char* b) const noexcept { return std::strcmp(a.text.c_str(), b) < 0; }
    bool operator()(const char* a, const CosParseName& b) const noexcept { return std::strcmp(a, b.text.c_str()) < 0; }
};

// A counted handle to a node. The count lives in the node itself: parse
// trees make millions of nodes, and a separate control block per node cost
// an allocation of its own.
class Obj {
public:
    // A new NullObject.
    Obj();
    // Takes ownership of object; null makes a new NullObject.
    explicit Obj(Object* object);
    Obj(const Obj& other) noexcept;
    Obj(Obj&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    Obj& operator=(const Obj& other) noexcept {
        Obj copy(other);
        std::swap(node_, copy.node_);
        return *this;
    }
    Obj& operator=(Obj&& other) noexcept {
        Obj taken(std::move(other));
        std::swap(node_, taken.node_);
        return *this;
    }
    ~Obj() { Drop(); }

    Object* get() const noexcept { return node_; }
    Object* operator->() const noexcept { return node_; }
    Object& operator*() const noexcept { return *node_; }
    explicit operator bool() const noexcept { return node_ != nullptr; }
    bool IsEmpty() const noexcept { return node_ == nullptr; }
    // Empties this handle, deleting the node when it was the last one.
    void Reset() noexcept { Drop(); }
    bool operator==(const Obj& other) const noexcept { return node_ == other.node_; }
    bool operator!=(const Obj& other) const noexcept { return node_ != other.node_; }

    // False for a NullObject.
    bool IsValid() const;
    // Dictionary entries by text or by atom (see Object::DictGet): a
    // missing key is inserted with a null value. No atom is added.
    Obj& DictGetByName(const char* name) const;
    Obj& DictGet(KEAtom atom) const;
    int32_t GetInt32() const;
    uint32_t GetUInt32() const;
    int64_t GetInt64() const;
    uint64_t GetUInt64() const;
    double GetReal() const;
    bool GetBoolean() const;
    Obj GetArrayElement(uint32_t index) const;

private:
    void Drop() noexcept;

    Object* node_ = nullptr;
};

class Object : public KEAlloc {
public:
    explicit Object(int64_t position = 0) noexcept : position(position) {}
    ~Object() override;

    virtual bool IsValid() const { return true; }
    virtual CosParseType Type() const = 0;
    // Containers; other kinds raise 0x2002002D (StreamDict 0x2002002E).
    virtual void ArrayAppend(const Obj& element);
    virtual uint32_t Count() const;
    virtual Obj& StreamDict();
    // The value under key, inserted as a new NullObject when the key is
    // missing, like a map's subscript; assigning through the reference
    // replaces the value. Lookups therefore add entries: readers that must
    // not change the dictionary use DictObject::Find.
    virtual Obj& DictGet(const NOV_NT_MT::CNOVStringAtom& key);
    // A copy of the element; an index not below the count raises
    // 0x40010018.
    virtual Obj ArrayGet(uint32_t index) const;
    // Numbers with range checks (0x4000000C when the value does not fit).
    // Other kinds raise 0x20020026 (signed), 0x20020028 (unsigned) or
    // 0x20020027 (real).
    virtual int32_t GetInt32() const;
    virtual uint32_t GetUInt32() const;
    virtual int64_t GetInt64() const;
    virtual uint64_t GetUInt64() const;
    // An integer passes through single precision.
    virtual double GetReal() const;
    virtual bool GetBoolean() const;              // else 0x20020029
    virtual KE_basic_string<char> GetString() const;  // else 0x2002002B
    virtual NOV_NT_MT::CNOVStringAtom GetName() const;  // else 0x2002002A
    // The object number and generation of an indirect object's body or of
    // a reference; 0x20020031 for other objects.
    uint32_t ObjNum() const;
    uint16_t Generation() const;
    // Turns the node into a Cos object of doc; what materialising supports
    // is defined by the file reader. The base raises 0x2002000B.
    virtual CosObj Materialise(_t_CosDoc* doc, CosXrefEntry* binding, const KEIOStmPtr& stream);

    uint32_t objNum = 0;
    uint16_t generation = 0;
    // The offset of the object's first token; 0 for objects the parser
    // made up.
    int64_t position = 0;

private:
    friend class Obj;
    // Handles sharing the node, less one: a node is made with one handle.
    // Parse trees may be handed between threads, so it changes atomically.
    std::atomic<int32_t> extraShares_{0};
};

class NullObject : public Object {
public:
    using Object::Object;
    bool IsValid() const override { return false; }
    CosParseType Type() const override { return kCosParseNull; }
};

class IntegerObject : public Object {
public:
    IntegerObject(int64_t value, int64_t position) noexcept : Object(position), value(value) {}
    CosParseType Type() const override { return kCosParseInteger; }
    int32_t GetInt32() const override;
    uint32_t GetUInt32() const override;
    int64_t GetInt64() const override { return value; }
    uint64_t GetUInt64() const override;
    double GetReal() const override;

    int64_t value;
};

class RealObject : public Object {
public:
    RealObject(double value, uint8_t digits, int64_t position) noexcept
        : Object(position), value(value), digits(digits) {}
    CosParseType Type() const override { return kCosParseReal; }
    int32_t GetInt32() const override;
    uint32_t GetUInt32() const override;
    int64_t GetInt64() const override;
    uint64_t GetUInt64() const override;
    double GetReal() const override { return value; }

    double value;
    uint8_t digits;  // significant digits as the lexer counted them
};

class BooleanObject : public Object {
public:
    BooleanObject(bool value, int64_t position) noexcept : Object(position), value(value ? 1 : 0) {}
    CosParseType Type() const override { return kCosParseBoolean; }
    bool GetBoolean() const override { return value != 0; }

    uint8_t value;
};

class NameObject : public Object {
public:
    // text is the name without its "/".
    NameObject(const char* text, size_t length, int64_t position);
    CosParseType Type() const override { return kCosParseName; }
    NOV_NT_MT::CNOVStringAtom GetName() const override { return name.Key(); }

    CosParseName name;
};

class StringObject : public Object {
public:
    StringObject(KE_basic_string<char>&& bytes, int64_t position) noexcept
        : Object(position), bytes(std::move(bytes)) {}
    CosParseType Type() const override { return kCosParseString; }
    KE_basic_string<char> GetString() const override { return bytes; }

    KE_basic_string<char> bytes;
};

class DictObject : public Object {
public:
    using Map = KE_map<CosParseName, Obj, CosParseNameLess>;

    explicit DictObject(int64_t position) noexcept : Object(position) {}
    CosParseType Type() const override { return kCosParseDict; }
    uint32_t Count() const override { return uint32_t(entries.size()); }
    Obj& DictGet(const NOV_NT_MT::CNOVStringAtom& key) override;

    // Looks a key up without inserting it; when found, out shares the
    // value (out may be null).
    bool Find(const char* name, Obj* out) const;
    // Stores value under the key, replacing an earlier value.
    void Put(CosParseName&& key, Obj value);

    Map entries;
};

class ArrayObject : public Object {
public:
    explicit ArrayObject(int64_t position) noexcept : Object(position) {}
    CosParseType Type() const override { return kCosParseArray; }
    void ArrayAppend(const Obj& element) override { elements.push_back(element); }
    uint32_t Count() const override { return uint32_t(elements.size()); }
    Obj ArrayGet(uint32_t index) const override;

    KE_vector<Obj> elements;
};

class StreamObject : public Object {
public:
    StreamObject(const Obj& dict, int64_t dataStart, const KEIOStmPtr& stream, int64_t position)
        : Object(position), dict(dict), dataStart(dataStart), stream(stream) {}
    CosParseType Type() const override { return kCosParseStream; }
    Obj& StreamDict() override { return dict; }
    Obj& DictGet(const NOV_NT_MT::CNOVStringAtom& key) override;

    Obj dict;           // a DictObject
    int64_t dataStart;  // offset of the first data byte
    KEIOStmPtr stream;  // where the data is read from
};

class IndirectReference : public Object {
public:
    IndirectReference(uint32_t number, uint16_t gen, int64_t position) noexcept : Object(position) {
        objNum = number;
        generation = gen;
    }
    CosParseType Type() const override { return kCosParseReference; }
};
