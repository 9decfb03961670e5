// CMap converters: codes of 1 to 4 bytes (as in a PostScript CMap) mapped to
// Unicode values or strings, CIDs, or the CID of an unmapped range. Ranges
// are collected in a builder and compiled into a converter whose ranges
// live in 8,000-byte pages searched by halving; the identity and one-byte
// table converters are built in. Converters are reference-counted and have
// no locks: each belongs to one thread.
#pragma once

#include <cstdint>

#include "include/KETypes.h"

// Destination kinds of a range.
enum KECMapRangeKind : uint32_t {
    kKECMapValue = 0,         // a numeric value of 1 to 4 bytes (Unicode)
    kKECMapCID = 1,           // a CID
    kKECMapNotdef = 2,        // a notdef CID; also every unmapped code
    kKECMapSharedString = 3,  // a string stored once
    kKECMapCodeSpace = 4,     // a code-space range
    kKECMapString = 5,        // a string destination longer than 4 bytes
};

// Results of the builder's operations.
constexpr int32_t kKECMapOK = 0;
constexpr int32_t kKECMapNoMemory = 2;
constexpr int32_t kKECMapBadRange = 6;

// Stored strings hold at most this many bytes (one length byte each).
constexpr uint32_t kKECMapMaxString = 255;
// A builder holds at most this many ranges, whatever its ranges expand to.
constexpr uint32_t kKECMapMaxNodes = 1u << 20;
// and its stored strings at most this many bytes.
constexpr uint32_t kKECMapMaxStore = 1u << 24;
constexpr uint32_t kKECMapPageSize = 8000;

// The next code of an input and its destination.
struct KECMapCodeInfo {
    uint32_t code;
    uint16_t length;  // code bytes consumed
    uint16_t font;
    union {
        struct {
            uint32_t value;
            uint32_t byteCount;  // destination bytes of the value
        } number;
        const uint8_t* string;  // kinds 3 and 5
    } dest;
    uint32_t stringLength;
    uint32_t kind;
};

struct KECMapConverter;
struct KECMapBuilder;
struct KECMapPageStore;

struct KECMapConverterOps {
    // Decodes and looks up the next code, advancing *cursor and decreasing
    // *remaining by its length; flags non-zero searches the notdef ranges
    // only. Returns 1.
    int32_t (*next)(KECMapConverter* converter, const uint8_t** cursor, int32_t* remaining, int32_t flags,
                    KECMapCodeInfo* info);
    // Writes the next code's destination (a string's bytes, or a value
    // big-endian) when capacity holds it; returns its byte count either way.
    int32_t (*nextBytes)(KECMapConverter* converter, const uint8_t** cursor, int32_t* remaining, uint8_t* output,
                         int32_t capacity, uint16_t* font);
    // The next code as a number, consumed.
    uint32_t (*nextCode)(KECMapConverter* converter, const uint8_t** cursor, int32_t* remaining);
    // The length of the code at bytes, not consumed.
    int32_t (*codeLength)(KECMapConverter* converter, const uint8_t* bytes, int32_t remaining);
    // Drops one reference.
    void (*release)(KECMapConverter* converter);
};

// Called when the last reference of a converter that is not heap-owned
// goes: the owner (a cache) takes it out and destroys it.
using KECMapUncacheProc = void (*)(KECMapConverter* converter);

struct KECMapConverter {
    const KECMapConverterOps* ops;
    int32_t refCount;
    KEAtom name;
    KECMapPageStore* pages;  // null for the built-in converters
    uint16_t heapOwned;      // belongs to its caller, not to a cache
    KECMapUncacheProc uncache;
    const char* const* byteTable;  // the one-byte table converter's strings
    uint8_t scratch[kKECMapMaxString + 1];  // the delivered form of a string
};

// Builder.
KECMapBuilder* KECMapBuilderNew() noexcept;
int32_t KECMapBuilderDestroy(KECMapBuilder* builder) noexcept;
// Adds low..high (codes of length bytes) with a start value of
// destinationBytes bytes; a range spanning several leading bytes is added as
// one range per leading-byte combination. 0, 2 or 6 (a high code whose last
// byte is below the low code's, a length outside 1 to 4, too many ranges).
int32_t KECMapBuilderAddRange(KECMapBuilder* builder, uint32_t low, uint32_t high, uint32_t length, uint32_t value,
                              uint32_t destinationBytes, uint32_t kind) noexcept;
// Adds low..high mapped to a string (kind 3 or 5). 6 also for an empty
// string or one longer than 255 bytes.
int32_t KECMapBuilderAddStringRange(KECMapBuilder* builder, uint32_t low, uint32_t high, uint32_t length,
                                    const uint8_t* string, uint32_t stringLength, uint32_t kind) noexcept;
int32_t KECMapBuilderSetFont(KECMapBuilder* builder, uint32_t font) noexcept;

// Compiles the builder's ranges into store (which the converter then owns).
// The caller sets the converter's reference count, name and heap-owned
// flag. Null when memory runs out (store destroyed). The builder stays.
KECMapConverter* KECMapCompile(KECMapBuilder* builder, KECMapPageStore* store) noexcept;
KECMapPageStore* KECMapPageStoreNew() noexcept;
void KECMapPageStoreDestroy(KECMapPageStore* store) noexcept;
// Adds every range of converter to builder (the code-space ranges alone
// when codeSpaceOnly). 0, or the builder's error.
int32_t KECMapConverterCopyRanges(KECMapConverter* converter, KECMapBuilder* builder, bool codeSpaceOnly) noexcept;

// Built-in converters, with one reference each.
KECMapConverter* KECMapIdentityConverterNew();
KECMapConverter* KECMapByteTableConverterNew(const char* const* table);
// Frees a converter whatever its reference count.
void KECMapConverterDestroy(KECMapConverter* converter) noexcept;
// Adds a reference.
inline KECMapConverter* KECMapConverterRetain(KECMapConverter* converter) noexcept {
    if (converter) ++converter->refCount;
    return converter;
}
inline void KECMapConverterRelease(KECMapConverter* converter) {
    if (converter) converter->ops->release(converter);
}
