// What the CMap builder, compiler and lookups share: range nodes, code keys
// and the compiled page layout.
#pragma once

#include <cstdint>
#include <cstring>

#include "support/KEAlloc.h"
#include "support/KEContainers.h"
#include "text/KECMap.h"

namespace ke_cmap {

// A code of n bytes is kept left-aligned in 32 bits, so that codes of
// different lengths sort by their leading bytes: its low key is
// code << Shift(n), its high key the low key with every bit after the
// code's bytes set.
inline uint32_t Shift(uint32_t n) noexcept { return n >= 4 ? 0 : 32 - 8 * n; }
inline uint32_t Tail(uint32_t n) noexcept { return n >= 4 ? 0 : 0xFFFFFFFFu >> (8 * n); }
inline uint32_t LowKey(uint32_t code, uint32_t n) noexcept { return n >= 4 ? code : code << Shift(n); }
inline uint32_t HighKey(uint32_t code, uint32_t n) noexcept { return LowKey(code, n) | Tail(n); }
inline uint32_t CodeOf(uint32_t key, uint32_t n) noexcept { return n >= 4 ? key : key >> Shift(n); }

// Bits of a node's flags.
constexpr uint8_t kKindMask = 0x07;
constexpr uint8_t kPacked = 0x08;

struct Node {
    uint32_t lowKey;
    uint32_t highKey;
    uint32_t value;  // start value, CID or string offset
    uint8_t span;    // high code's last byte minus low code's
    uint8_t font;
    uint8_t lengths;  // low nibble: code bytes; high nibble: destination bytes
    uint8_t flags;
    uint32_t CodeLength() const noexcept { return lengths & 0x0F; }
    uint32_t DestinationBytes() const noexcept { return lengths >> 4; }
    uint32_t Kind() const noexcept { return flags & kKindMask; }
};

// Lists of a builder and of a compiled converter.
enum ListIndex { kMappings = 0, kNotdefs = 1, kCodeSpace = 2 };

}  // namespace ke_cmap

struct KECMapBuilder : public KEAllocNoVD {
    // Ranges in the order they were defined.
    KE_vector<ke_cmap::Node> lists[3];
    // Stored strings: a length byte and the bytes, one after another; a
    // string's offset is its length byte's position.
    KE_vector<uint8_t> strings;
    // Kind 3 strings by content, to store each once.
    KE_map<KE_basic_string<char>, uint32_t> shared;
    uint32_t longest = 0;
    uint32_t font = 0;
    uint32_t nodeCount = 0;
};

namespace ke_cmap {

// Appends a string to a store (length byte and bytes); returns its offset.
uint32_t StoreString(KE_vector<uint8_t>& store, const uint8_t* bytes, uint32_t length);

// Compiled layout. Page 0 is the header; each list has at least one range
// page; data pages hold whole stored strings.
constexpr uint32_t kHeaderWords = 10;
constexpr uint32_t kEntrySize = 12;
constexpr uint32_t kEntriesPerPage = 665;  // before the closing entry
constexpr uint32_t kDataCapacity = kKECMapPageSize - 4;

struct Header {
    uint32_t minLength;
    uint32_t maxLength;
    uint32_t listFirst[3];
    uint32_t listCount[3];
    uint32_t dataFirst;
    uint32_t dataCount;
};

inline uint32_t Load32(const uint8_t* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) noexcept { std::memcpy(p, &v, 4); }

// A range entry as stored in a page.
struct Entry {
    uint32_t key;  // high key (code-space pages: the high code)
    uint32_t value;  // code-space pages: the low code
    uint8_t span;
    uint8_t font;
    uint8_t lengths;
    uint8_t flags;
    uint32_t CodeLength() const noexcept { return lengths & 0x0F; }
    uint32_t DestinationBytes() const noexcept { return lengths >> 4; }
    uint32_t Kind() const noexcept { return flags & kKindMask; }
};

inline Entry ReadEntry(const uint8_t* page, uint32_t index) noexcept {
    const uint8_t* p = page + 8 + kEntrySize * index;
    return Entry{Load32(p), Load32(p + 4), p[8], p[9], p[10], p[11]};
}

}  // namespace ke_cmap

struct KECMapPageStore : public KEAllocNoVD {
    KE_vector<uint8_t*> pages;
    ~KECMapPageStore();
};

namespace ke_cmap {

Header ReadHeader(const KECMapPageStore* store) noexcept;
// The stored string at offset (its bytes and length), or false when the
// offset lies outside the data pages.
bool FindString(const KECMapPageStore* store, const Header& header, uint32_t offset, const uint8_t** bytes,
                uint32_t* length) noexcept;

}  // namespace ke_cmap

namespace ke_cmap {

// The operations of compiled converters.
extern const KECMapConverterOps kCompiledOps;
// The release shared by all converters: at the last reference a heap-owned
// or uncached converter is destroyed, a cached one handed to its cache.
void ReleaseConverter(KECMapConverter* converter);

}  // namespace ke_cmap
