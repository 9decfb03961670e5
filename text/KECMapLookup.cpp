// Lookups in a compiled CMap converter: the code at an input found in the
// mapping ranges, then the notdef ranges, and its length otherwise taken
// from the code space. Lookups allocate nothing and never read past the
// bytes they are given.
#include <algorithm>

#include "support/KEMem.h"
#include "text/KECMap.h"
#include "text/KECMapInternal.h"

using ke_cmap::Entry;
using ke_cmap::Header;

namespace ke_cmap {

// The offsets follow the word order written by the compiler: the two lengths, then a first page
// and page count for each list, then those of the data pages. The code space, list 2, is thus read
// from bytes 24 and 28. Page 0 must exist.
Header ReadHeader(const KECMapPageStore* store) noexcept {
    Header header{};
    const uint8_t* page = store->pages[0];
    header.minLength = Load32(page);
    header.maxLength = Load32(page + 4);
    for (uint32_t list = 0; list < 3; ++list) {
        header.listFirst[list] = Load32(page + 8 + 8 * list);
        header.listCount[list] = Load32(page + 12 + 8 * list);
    }
    header.dataFirst = Load32(page + 32);
    header.dataCount = Load32(page + 36);
    return header;
}

// The offset counts through all stored strings as if they were one block, so each page passed
// takes its used bytes off it: with 100 used in the first page, offset 130 is 30 in the second.
// This relies on strings being whole within a page and in their original order. The result points
// into the page and lives as long as the store.
bool FindString(const KECMapPageStore* store, const Header& header, uint32_t offset, const uint8_t** bytes,
                uint32_t* length) noexcept {
    for (uint32_t i = 0; i < header.dataCount; ++i) {
        const uint8_t* page = store->pages[header.dataFirst + i];
        const uint32_t used = Load32(page);
        if (offset < used) {
            *length = page[4 + offset];
            *bytes = page + 5 + offset;
            return true;
        }
        offset -= used;
    }
    return false;
}

}  // namespace ke_cmap

namespace {

struct Found {
    Entry entry;
    uint32_t code;      // the code, its length's bytes of the input
    uint32_t position;  // its position in the entry's range
};

// Searches one list for the left-aligned input g of n bytes: the pages by
// their keys, then the page's entries by high key. The entry reached
// matches when it is a real entry whose code length fits the input and
// whose range holds the code.
bool Search(const KECMapPageStore* store, const Header& header, uint32_t list, uint32_t g, uint32_t n,
            Found* found) noexcept {
    const uint32_t first = header.listFirst[list];
    const uint32_t count = header.listCount[list];
    uint32_t lo = 0;
    // The subtraction cannot wrap, since even an empty list is written with one page.
    uint32_t hi = count - 1;  // the last page's key stops every search
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        // A page's key is the high key of its last entry, so this finds the first page that can
        // still hold g.
        if (ke_cmap::Load32(store->pages[first + mid]) < g)
            lo = mid + 1;
        else
            hi = mid;
    }
    const uint8_t* page = store->pages[first + lo];
    const uint32_t entries = ke_cmap::Load32(page + 4);
    uint32_t a = 0;
    // The closing entry has the key 0xFFFFFFFF, so the search always ends on an entry whose key is
    // not below g.
    uint32_t b = entries - 1;  // the closing entry
    while (a < b) {
        const uint32_t mid = a + (b - a) / 2;
        if (ke_cmap::ReadEntry(page, mid).key < g)
            a = mid + 1;
        else
            b = mid;
    }
    // Landing on the closing entry means that g lies above every range. An empty list's page has
    // only that entry and ends here too.
    if (a + 1 >= entries) return false;
    const Entry entry = ke_cmap::ReadEntry(page, a);
    const uint32_t m = entry.CodeLength();
    // An entry whose codes need more bytes than the input has cannot match.
    if (m < 1 || m > n) return false;
    // The key is known to be at least g, so only the lower bound is left to test. For the range
    // 0x8140 to 0x817E and the input 81 45 20, c is 0x8145, h is 0x817E and the span is 0x3E,
    // which gives a low code of 0x8140 and position 5.
    const uint32_t c = ke_cmap::CodeOf(g, m);
    const uint32_t h = ke_cmap::CodeOf(entry.key, m);
    if (c < h - entry.span) return false;
    *found = Found{entry, c, c - (h - entry.span)};
    return true;
}

uint32_t ByteAt(uint32_t code, uint32_t length, uint32_t index) noexcept {
    return (code >> (8 * (length - 1 - index))) & 0xFF;
}

// The length of an unmapped code: the code-space range whose bounds hold
// the most leading input bytes (a tie going to the shorter length), min
// when none holds the first; never more than the n bytes at hand.
uint32_t UnmappedLength(const KECMapPageStore* store, const Header& header, const uint8_t* input, uint32_t n,
                        uint32_t min, uint32_t max) noexcept {
    uint32_t length = min;
    // When all codes have one length there is nothing to choose, and the scan is skipped.
    if (min != max) {
        uint32_t best = 0;
        const uint32_t pages = header.listCount[ke_cmap::kCodeSpace];
        for (uint32_t p = 0; p < pages; ++p) {
            const uint8_t* page = store->pages[header.listFirst[ke_cmap::kCodeSpace] + p];
            const uint32_t entries = ke_cmap::Load32(page + 4);
            // Stops before the closing entry, which is not a range.
            for (uint32_t i = 0; i + 1 < entries; ++i) {
                const Entry entry = ke_cmap::ReadEntry(page, i);
                const uint32_t m = entry.CodeLength();
                if (m < 1 || m > 4) continue;
                uint32_t held = 0;
                // Each byte is compared with its own bounds, not the code as a whole, and a range
                // longer than the input can still count for the bytes present.
                for (uint32_t k = 0; k < m && k < n; ++k) {
                    const uint32_t byte = input[k];
                    if (byte < ByteAt(entry.value, m, k) || byte > ByteAt(entry.key, m, k)) break;
                    ++held;
                }
                // With ranges 00 to 80 and 8140 to 9FFC, the input 81 20 is held for no byte by
                // the first and for one byte by the second, so two bytes are skipped. The test on
                // held keeps a range that matches nothing from winning a tie.
                if (held > best || (held == best && held > 0 && m < length)) {
                    best = held;
                    length = m;
                }
            }
        }
        if (best == 0) length = min;
    }
    return std::min(length, n);
}

// A code in a gap of a packed entry (its value 0) is not mapped by it; the
// notdef ranges may still hold it.
bool PackedGap(const KECMapPageStore* store, const Header& header, const Found& found) noexcept {
    if (!(found.entry.flags & ke_cmap::kPacked)) return false;
    const uint32_t width = found.entry.DestinationBytes();
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // A string that cannot be found, or a position past its end, counts as a gap.
    if (!ke_cmap::FindString(store, header, found.entry.value, &bytes, &length) ||
        (found.position + 1) * width > length)
        return true;
    // Zero can stand for a gap because the compiler never packs a code whose value is 0. With
    // width 2 and only 0x20 and 0x22 mapped, position 1 reads 00 00 and is a gap.
    for (uint32_t b = 0; b < width; ++b)
        if (bytes[found.position * width + b] != 0) return false;
    return true;
}

// The lookup of slot 0 without consuming.
void LookUp(KECMapConverter* converter, const uint8_t* input, int32_t remaining, bool notdefOnly,
            KECMapCodeInfo* info) noexcept {
    *info = KECMapCodeInfo{};
    // This is the answer for an unmapped code, with value 0 and font 0, unless a range found below
    // replaces it.
    info->kind = kKECMapNotdef;
    const KECMapPageStore* store = converter->pages;
    const Header header = ke_cmap::ReadHeader(store);
    // Brings the limits into 1 to 4. A CMap without code-space ranges is compiled with 0 and 4, so
    // its codes are tried at 1 to 4 bytes.
    const uint32_t min = std::max<uint32_t>(1, header.minLength);
    const uint32_t max = std::max(min, std::min<uint32_t>(4, header.maxLength));
    const uint32_t n = remaining <= 0 ? 0 : std::min<uint32_t>(uint32_t(remaining), max);
    // The length stays 0, so the callers' Consume leaves the cursor where it is.
    if (n == 0) return;
    uint32_t g = 0;
    for (uint32_t i = 0; i < n; ++i) g = g << 8 | input[i];
    // Aligns the input to the left like the stored keys, so that codes of different lengths
    // compare by their leading bytes: 81 45 becomes 0x81450000.
    g = ke_cmap::LowKey(g, n);

    Found found{};
    // The order matters: PackedGap needs the entry that Search filled in, and a gap falls through
    // to the notdef ranges, whose search overwrites found.
    if (!notdefOnly && Search(store, header, ke_cmap::kMappings, g, n, &found) && !PackedGap(store, header, found)) {
        const Entry& entry = found.entry;
        info->code = found.code;
        info->length = uint16_t(entry.CodeLength());
        info->font = entry.font;
        info->kind = entry.Kind();
        if (info->kind == kKECMapString || info->kind == kKECMapSharedString) {
            const uint8_t* bytes = nullptr;
            uint32_t length = 0;
            if (ke_cmap::FindString(store, header, entry.value, &bytes, &length) && length > 0) {
                // The string is copied because its last byte may have to change, and the page must
                // stay as compiled. The next string lookup overwrites scratch, so a caller must
                // use or copy the result before then, and two threads must not look up in one
                // converter at once.
                std::copy_n(bytes, length, converter->scratch);
                // One stored string serves the whole range: if it ends in 0x41, the code at
                // position 2 gets 0x43. A shared string is delivered unchanged to every code.
                if (info->kind == kKECMapString)
                    converter->scratch[length - 1] = uint8_t(converter->scratch[length - 1] + found.position);
                info->dest.string = converter->scratch;
                info->stringLength = length;
            } else {
                // The code and its length are kept, so the input still moves on past it.
                info->kind = kKECMapNotdef;
            }
        } else if (entry.flags & ke_cmap::kPacked) {
            const uint32_t width = entry.DestinationBytes();
            const uint8_t* bytes = nullptr;
            uint32_t length = 0;
            uint32_t value = 0;
            if (ke_cmap::FindString(store, header, entry.value, &bytes, &length) &&
                (found.position + 1) * width <= length) {
                // Packed values are stored high byte first, one slot of width bytes per code, so
                // the position picks the slot.
                for (uint32_t b = 0; b < width; ++b) value = value << 8 | bytes[found.position * width + b];
            }
            info->dest.number.value = value;
            info->dest.number.byteCount = width;
        } else {
            info->dest.number.value = entry.value + found.position;
            info->dest.number.byteCount = entry.DestinationBytes();
        }
        return;
    }
    if (Search(store, header, ke_cmap::kNotdefs, g, n, &found)) {
        info->code = found.code;
        info->length = uint16_t(found.entry.CodeLength());
        info->font = found.entry.font;
        info->kind = kKECMapNotdef;
        // The position is not added: every code of a notdef range has the same CID.
        info->dest.number.value = found.entry.value;
        info->dest.number.byteCount = found.entry.DestinationBytes();
        return;
    }
    // Neither list holds the code. The length is at least 1, as min and n both are, so a loop over
    // the input always advances.
    const uint32_t length = UnmappedLength(store, header, input, n, min, max);
    info->length = uint16_t(length);
    // Keeps the first length bytes of the aligned input as the code.
    info->code = ke_cmap::CodeOf(g, length);
}

void Consume(const uint8_t** cursor, int32_t* remaining, uint32_t length) noexcept {
    *cursor += length;
    *remaining -= int32_t(length);
}

int32_t CompiledNext(KECMapConverter* converter, const uint8_t** cursor, int32_t* remaining, int32_t flags,
                     KECMapCodeInfo* info) {
    // Any nonzero flags value skips the mappings and looks only at the notdef ranges and the code
    // space.
    LookUp(converter, *cursor, *remaining, flags != 0, info);
    Consume(cursor, remaining, info->length);
    return 1;
}

int32_t CompiledNextBytes(KECMapConverter* converter, const uint8_t** cursor, int32_t* remaining, uint8_t* output,
                          int32_t capacity, uint16_t* font) {
    KECMapCodeInfo info;
    LookUp(converter, *cursor, *remaining, false, &info);
    // The code is consumed even when the output is null or too small; unlike with the built-in
    // converters, a caller asking for the size has to restore the cursor before trying again.
    Consume(cursor, remaining, info.length);
    if (font) *font = info.font;
    if (info.kind == kKECMapString || info.kind == kKECMapSharedString) {
        const auto count = int32_t(info.stringLength);
        if (output && capacity >= count) std::copy_n(info.dest.string, count, output);
        return count;
    }
    // CIDs and unmapped codes are delivered as 2 bytes, high byte first, so 0x1234 gives 12 34 and
    // an unmapped code gives 00 00. Only plain values use their own byte count.
    const int32_t count = info.kind == kKECMapValue ? int32_t(info.dest.number.byteCount) : 2;
    if (output && capacity >= count)
        for (int32_t b = 0; b < count; ++b) output[b] = uint8_t(info.dest.number.value >> (8 * (count - 1 - b)));
    return count;
}

uint32_t CompiledNextCode(KECMapConverter* converter, const uint8_t** cursor, int32_t* remaining) {
    KECMapCodeInfo info;
    LookUp(converter, *cursor, *remaining, false, &info);
    Consume(cursor, remaining, info.length);
    // An unmapped code is returned as well, so the result does not show whether a mapping exists.
    return info.code;
}

int32_t CompiledCodeLength(KECMapConverter* converter, const uint8_t* bytes, int32_t remaining) {
    KECMapCodeInfo info;
    // Passing true leaves the mappings out, so the length comes from a notdef range or else from
    // the code space. An empty input gives 0.
    LookUp(converter, bytes, remaining, true, &info);
    return info.length;
}

}  // namespace

namespace ke_cmap {

const KECMapConverterOps kCompiledOps = {CompiledNext, CompiledNextBytes, CompiledNextCode, CompiledCodeLength,
                                         ReleaseConverter};

void ReleaseConverter(KECMapConverter* converter) {
    if (!converter || --converter->refCount > 0) return;
    // heapOwned is tested first, so such a converter is destroyed even if an uncache procedure is
    // set.
    if (converter->heapOwned || !converter->uncache)
        KECMapConverterDestroy(converter);
    else
        converter->uncache(converter);
}

}  // namespace ke_cmap

void KECMapConverterDestroy(KECMapConverter* converter) noexcept {
    if (!converter) return;
    // The built-in converters have no pages, and deleting null does nothing. The pages go first
    // because the pointer to them is in the converter.
    KECMapPageStoreDestroy(converter->pages);
    KEMemFree(converter);
}

// Replays the compiled ranges as new definitions, so they win over ranges already in the builder.
// Null arguments or a converter without pages copy nothing and give 0. The first failure ends the
// copy with its result, and ranges added before it remain.
int32_t KECMapConverterCopyRanges(KECMapConverter* converter, KECMapBuilder* builder, bool codeSpaceOnly) noexcept {
    if (!converter || !builder || !converter->pages) return 0;
    const KECMapPageStore* store = converter->pages;
    const Header header = ke_cmap::ReadHeader(store);
    // Starting at the last list is enough to copy the code space alone.
    for (uint32_t list = codeSpaceOnly ? uint32_t(ke_cmap::kCodeSpace) : 0; list < 3; ++list) {
        for (uint32_t p = 0; p < header.listCount[list]; ++p) {
            const uint8_t* page = store->pages[header.listFirst[list] + p];
            const uint32_t entries = ke_cmap::Load32(page + 4);
            for (uint32_t i = 0; i + 1 < entries; ++i) {
                const Entry entry = ke_cmap::ReadEntry(page, i);
                const uint32_t m = entry.CodeLength();
                int32_t result = 0;
                if (list == ke_cmap::kCodeSpace) {
                    // Code-space entries hold their low and high codes as they are, not as aligned
                    // keys, so no conversion is made.
                    result = KECMapBuilderAddRange(builder, entry.value, entry.key, m, 0, 0, kKECMapCodeSpace);
                    if (result != 0) return result;
                    continue;
                }
                const uint32_t high = ke_cmap::CodeOf(entry.key, m);
                // A mapping or notdef entry stores only its high end; the span of the last byte
                // gives back the low one.
                const uint32_t low = high - entry.span;
                const uint8_t* bytes = nullptr;
                uint32_t length = 0;
                if (entry.Kind() == kKECMapString || entry.Kind() == kKECMapSharedString) {
                    // The builder stores its own copy, so the source converter may be destroyed
                    // afterwards.
                    if (ke_cmap::FindString(store, header, entry.value, &bytes, &length))
                        result = KECMapBuilderAddStringRange(builder, low, high, m, bytes, length, entry.Kind());
                } else if (entry.flags & ke_cmap::kPacked) {
                    const uint32_t width = entry.DestinationBytes();
                    if (width < 1 || width > 4 || !ke_cmap::FindString(store, header, entry.value, &bytes, &length))
                        continue;
                    // A packed entry is taken apart into single codes, which a later compile may
                    // pack again.
                    for (uint32_t k = 0; k <= entry.span && (k + 1) * width <= length && result == 0; ++k) {
                        uint32_t value = 0;
                        for (uint32_t b = 0; b < width; ++b) value = value << 8 | bytes[k * width + b];
                        // Gaps are left out, since adding them would map those codes to 0: values
                        // 5, 0, 7 from 0x20 on become ranges for 0x20 and 0x22 only.
                        if (value == 0) continue;
                        result = KECMapBuilderAddRange(builder, low + k, low + k, m, value,
                                                       entry.Kind() == kKECMapValue ? width : 2, entry.Kind());
                    }
                } else {
                    // Plain mappings and notdef ranges both pass here; the kind leads the builder
                    // to the right list.
                    result = KECMapBuilderAddRange(builder, low, high, m, entry.value, entry.DestinationBytes(),
                                                   entry.Kind());
                }
                if (result != 0) return result;
            }
        }
    }
    return 0;
}
