// The CMap builder: ranges collected in the order they are defined, to be
// resolved (later definitions win) when the builder is compiled.
#include <algorithm>
#include <cstring>

#include "support/KEExceptions.h"
#include "text/KECMap.h"
#include "text/KECMapInternal.h"

using ke_cmap::Node;

namespace ke_cmap {

// The returned offset is the position of the length byte, not of the first byte: with 5 bytes
// stored, a string of 3 gives 5 and leaves the store at 9. The length must fit in one byte. Null
// bytes reserve a zero-filled string. The bytes must not lie in the store itself, as push_back may
// move its buffer before they are copied.
uint32_t StoreString(KE_vector<uint8_t>& store, const uint8_t* bytes, uint32_t length) {
    const auto offset = uint32_t(store.size());
    store.push_back(uint8_t(length));
    if (bytes)
        store.insert(store.end(), bytes, bytes + length);
    else
        store.resize(store.size() + length, 0);
    return offset;
}

}  // namespace ke_cmap

namespace {

uint32_t LastByte(uint32_t code) noexcept { return code & 0xFF; }

// Index 0 is the leading byte: for 0x8140 with length 2 it gives 0x81, and index 1 gives 0x40. The
// index must be below the length, or the shift count wraps.
uint32_t ByteAt(uint32_t code, uint32_t length, uint32_t index) noexcept {
    return (code >> (8 * (length - 1 - index))) & 0xFF;
}

uint32_t ListFor(uint32_t kind) noexcept {
    if (kind == kKECMapCodeSpace) return ke_cmap::kCodeSpace;
    if (kind == kKECMapNotdef) return ke_cmap::kNotdefs;
    return ke_cmap::kMappings;
}

bool ValidCode(uint32_t code, uint32_t length) noexcept {
    // Length 4 is tested before the shift because shifting a 32-bit value by 32 is undefined. A
    // code with bits beyond its length is refused: 0x100 as a 1-byte code leaves 1 after the
    // shift.
    return length >= 1 && length <= 4 && (length == 4 || code >> (8 * length) == 0);
}

// Runs body, turning a raise (memory ran out) into 2.
template <class Body>
int32_t Guarded(Body&& body) noexcept {
    int32_t result = kKECMapOK;
    try {
        // The result body returns, such as a bad range, passes through unchanged; only a raise or
        // a C++ exception replaces it.
        const KEErrorCode code = KECatchRaise([&] { result = body(); });
        if (code != 0) return kKECMapNoMemory;
    } catch (...) {
        return kKECMapNoMemory;
    }
    return result;
}

void Append(KECMapBuilder* builder, uint32_t list, const Node& node) {
    builder->lists[list].push_back(node);
    // One count covers all three lists, since the node limit applies to the builder as a whole. It
    // moves only after push_back has succeeded.
    ++builder->nodeCount;
}

// Adds low..high as a byte-wise rectangle: one node per combination of
// leading bytes (the innermost running fastest), each covering the last
// bytes from low's to high's. make (low code, high code, codes before it)
// gives the node. What a few bytes of a CMap may expand to is bounded by
// the builder's node limit, checked before anything is added.
uint64_t Rows(uint32_t low, uint32_t high, uint32_t length) noexcept {
    // The last byte is not counted, as one node covers its whole span: 0x8140 to 0x9F7E gives 0x9F
    // - 0x81 + 1 = 31 rows, and a 1-byte range gives 1. Sixty-four bits leave room for the string
    // overload to multiply the result by a stored size.
    uint64_t combinations = 1;
    for (uint32_t i = 0; i + 1 < length; ++i) {
        const uint32_t a = ByteAt(low, length, i);
        const uint32_t b = ByteAt(high, length, i);
        if (b < a) return 0;  // an empty leading-byte range yields nothing
        combinations *= b - a + 1;
    }
    return combinations;
}

template <class Make>
int32_t ForEachRow(KECMapBuilder* builder, uint32_t list, uint32_t low, uint32_t high, uint32_t length, Make&& make) {
    const uint64_t combinations = Rows(low, high, length);
    // The subtraction cannot wrap, because this check and the one for code-space ranges keep
    // nodeCount at or below the limit. Zero combinations pass, add nothing and count as success.
    if (combinations > kKECMapMaxNodes - builder->nodeCount) return kKECMapBadRange;
    KE_vector<Node>& nodes = builder->lists[list];
    // Room for every row is made before the loop. Growing to at least twice the capacity keeps
    // many small ranges from copying the whole list each time.
    if (nodes.capacity() < nodes.size() + combinations)
        nodes.reserve(std::max(nodes.size() + size_t(combinations), 2 * nodes.capacity()));
    // Rows continue the numbering of the row before: in 0x8140 to 0x827E a row has 63 codes, so
    // the row at 0x8240 starts 63 further on. Callers have already refused a high last byte below
    // the low one, which would wrap here.
    const uint32_t codesPerRow = LastByte(high) - LastByte(low) + 1;
    uint32_t lead[3] = {};
    for (uint32_t i = 0; i + 1 < length; ++i) lead[i] = ByteAt(low, length, i);
    for (uint64_t n = 0; n < combinations; ++n) {
        uint32_t prefix = 0;
        for (uint32_t i = 0; i + 1 < length; ++i) prefix = prefix << 8 | lead[i];
        Append(builder, list, make(prefix << 8 | LastByte(low), prefix << 8 | LastByte(high), uint32_t(n) * codesPerRow));
        // Counts up like an odometer: the rightmost leading byte below its high bound moves on,
        // and those already at their bound return to low and carry. The index is signed so that a
        // 1-byte code, starting at -1, skips the loop.
        for (int32_t i = int32_t(length) - 2; i >= 0; --i) {
            if (lead[i] < ByteAt(high, length, uint32_t(i))) {
                ++lead[i];
                break;
            }
            lead[i] = ByteAt(low, length, uint32_t(i));
        }
    }
    return kKECMapOK;
}

}  // namespace

KECMapBuilder* KECMapBuilderNew() noexcept {
    KECMapBuilder* builder = nullptr;
    try {
        if (KECatchRaise([&] { builder = new KECMapBuilder; }) != 0) return nullptr;
    } catch (...) {
        return nullptr;
    }
    return builder;
}

int32_t KECMapBuilderDestroy(KECMapBuilder* builder) noexcept {
    delete builder;
    return 0;
}

int32_t KECMapBuilderSetFont(KECMapBuilder* builder, uint32_t font) noexcept {
    // Affects only ranges added afterwards, since each node takes a copy of the low 8 bits when it
    // is made.
    if (builder) builder->font = font;
    return 0;
}

int32_t KECMapBuilderAddRange(KECMapBuilder* builder, uint32_t low, uint32_t high, uint32_t length, uint32_t value,
                              uint32_t destinationBytes, uint32_t kind) noexcept {
    // destinationBytes is limited to 15 because it shares one byte with the code length, as the
    // high nibble: 2-byte codes with 2-byte values are stored as 0x22.
    if (!builder || !ValidCode(low, length) || !ValidCode(high, length) || kind > kKECMapString ||
        destinationBytes > 15)
        return kKECMapBadRange;
    const uint32_t list = ListFor(kind);
    const auto lengths = uint8_t(length | destinationBytes << 4);
    const auto font = uint8_t(builder->font);
    // A code-space range stays a single node, because lookups compare its bounds byte by byte and
    // do not use the span. It is therefore not split into rows, and its last bytes need not be in
    // order.
    if (kind == kKECMapCodeSpace) {
        if (builder->nodeCount >= kKECMapMaxNodes) return kKECMapBadRange;
        const Node node{ke_cmap::LowKey(low, length), ke_cmap::HighKey(high, length), value,
                        uint8_t(LastByte(high) - LastByte(low)), font, lengths, uint8_t(kind)};
        return Guarded([&] {
            Append(builder, list, node);
            return kKECMapOK;
        });
    }
    if (LastByte(high) < LastByte(low)) return kKECMapBadRange;
    return Guarded([&] {
        return ForEachRow(builder, list, low, high, length, [&](uint32_t lowCode, uint32_t highCode, uint32_t skipped) {
            // Every code of a notdef range has the one CID.
            const uint32_t start = kind == kKECMapNotdef ? value : value + skipped;
            return Node{ke_cmap::LowKey(lowCode, length), ke_cmap::HighKey(highCode, length), start,
                        uint8_t(LastByte(highCode) - LastByte(lowCode)), font, lengths, uint8_t(kind)};
        });
    });
}

int32_t KECMapBuilderAddStringRange(KECMapBuilder* builder, uint32_t low, uint32_t high, uint32_t length,
                                    const uint8_t* string, uint32_t stringLength, uint32_t kind) noexcept {
    if (!builder || !ValidCode(low, length) || !ValidCode(high, length) ||
        (kind != kKECMapSharedString && kind != kKECMapString))
        return kKECMapBadRange;
    if (LastByte(high) < LastByte(low)) return kKECMapBadRange;
    // A stored string has one length byte.
    if (!string || stringLength == 0 || stringLength > kKECMapMaxString) return kKECMapBadRange;
    // Budgets one copy per row, even for a shared string that will be stored once: 3 rows of a
    // 4-byte string need 15 free bytes. Checking first means a refused range leaves the store
    // untouched.
    if (Rows(low, high, length) * (stringLength + 1) > kKECMapMaxStore - builder->strings.size())
        return kKECMapBadRange;
    return Guarded([&] {
        if (stringLength > builder->longest) builder->longest = stringLength;
        uint8_t shifted[kKECMapMaxString];
        return ForEachRow(builder, ke_cmap::kMappings, low, high, length,
                          [&](uint32_t lowCode, uint32_t highCode, uint32_t skipped) {
                              uint32_t offset = 0;
                              // Rows of this range, and later ranges with the same bytes, all
                              // reuse the first stored offset. The key is built with an explicit
                              // length, so zero bytes inside a string count as content.
                              if (kind == kKECMapSharedString) {
                                  KE_basic_string<char> key(reinterpret_cast<const char*>(string), stringLength);
                                  auto found = builder->shared.find(key);
                                  if (found != builder->shared.end()) {
                                      offset = found->second;
                                  } else {
                                      offset = ke_cmap::StoreString(builder->strings, string, stringLength);
                                      builder->shared.emplace(key, offset);
                                  }
                              } else {
                                  // A later row goes on where the previous one ended.
                                  std::memcpy(shifted, string, stringLength);
                                  // Only the last byte moves, modulo 256 and without a carry, just
                                  // as a lookup moves it within a row. With 3 codes per row, a
                                  // string ending in 0x41 is stored for the second row ending in
                                  // 0x44.
                                  shifted[stringLength - 1] = uint8_t(shifted[stringLength - 1] + skipped);
                                  offset = ke_cmap::StoreString(builder->strings, shifted, stringLength);
                              }
                              return Node{ke_cmap::LowKey(lowCode, length), ke_cmap::HighKey(highCode, length), offset,
                                          uint8_t(LastByte(highCode) - LastByte(lowCode)), uint8_t(builder->font),
                                          uint8_t(length), uint8_t(kind)};
                          });
    });
}
