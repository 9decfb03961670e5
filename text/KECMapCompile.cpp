// Compiling a CMap builder: overlapping ranges resolved (the range defined
// later wins), runs of nearby single codes packed into one entry with an
// array of values, and the result written into pages.
#include <algorithm>

#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KECMap.h"
#include "text/KECMapInternal.h"

using ke_cmap::Node;

namespace {

using NodeMap = KE_map<uint32_t, Node>;

// The part lowKey..highKey of node, its value moved on by the codes that
// precede that part (notdef values stay; a string is stored again with its
// last byte moved on, as a lookup would deliver it).
Node Piece(const Node& node, uint32_t lowKey, uint32_t highKey, KE_vector<uint8_t>& store) {
    const uint32_t m = node.CodeLength();
    const uint32_t first = ke_cmap::CodeOf(lowKey, m);
    const uint32_t skipped = first - ke_cmap::CodeOf(node.lowKey, m);
    Node piece = node;
    piece.lowKey = lowKey;
    piece.highKey = highKey;
    piece.span = uint8_t((ke_cmap::CodeOf(highKey, m) & 0xFF) - (first & 0xFF));
    switch (node.Kind()) {
        case kKECMapNotdef:
        case kKECMapSharedString:
            break;
        case kKECMapString:
            if (skipped != 0) {
                const uint32_t length = store[node.value];
                uint8_t bytes[kKECMapMaxString];
                std::copy_n(store.begin() + node.value + 1, length, bytes);
                bytes[length - 1] = uint8_t(bytes[length - 1] + skipped);
                piece.value = ke_cmap::StoreString(store, bytes, length);
            }
            break;
        default:
            piece.value = node.value + skipped;
            break;
    }
    return piece;
}

// Ranges in definition order to disjoint ranges in ascending order; where
// two share codes, the later one wins and the earlier one is dropped,
// trimmed or split around it.
KE_vector<Node> Resolve(const KE_vector<Node>& nodes, KE_vector<uint8_t>& store) {
    NodeMap map;
    for (const Node& node : nodes) {
        auto it = map.upper_bound(node.lowKey);
        if (it != map.begin()) {
            --it;
            if (it->second.highKey < node.lowKey) ++it;
        }
        while (it != map.end() && it->second.lowKey <= node.highKey) {
            const Node earlier = it->second;
            it = map.erase(it);
            if (earlier.lowKey < node.lowKey)
                map.emplace(earlier.lowKey, Piece(earlier, earlier.lowKey, node.lowKey - 1, store));
            if (earlier.highKey > node.highKey)
                map.emplace(node.highKey + 1, Piece(earlier, node.highKey + 1, earlier.highKey, store));
        }
        map.emplace(node.lowKey, node);
    }
    KE_vector<Node> sorted;
    sorted.reserve(map.size());
    for (const auto& entry : map) sorted.push_back(entry.second);
    return sorted;
}

// Bytes of each value in a packed entry, or 0 when node cannot join one:
// a single code mapped to a value or CID that is not 0 (0 stands for a gap)
// and fits the value width.
uint32_t PackWidth(const Node& node) noexcept {
    if (node.span != 0 || node.value == 0 || (node.flags & ke_cmap::kPacked)) return 0;
    uint32_t width = 0;
    if (node.Kind() == kKECMapValue)
        width = node.DestinationBytes();
    else if (node.Kind() == kKECMapCID)
        width = 2;
    if (width < 1 || width > 4) return 0;
    if (width < 4 && node.value >> (8 * width) != 0) return 0;
    return width;
}

bool Joins(const Node& previous, const Node& next, uint32_t width) noexcept {
    if (PackWidth(next) != width || next.lengths != previous.lengths || next.font != previous.font ||
        next.Kind() != previous.Kind())
        return false;
    const uint32_t m = next.CodeLength();
    const uint32_t a = ke_cmap::CodeOf(previous.lowKey, m);
    const uint32_t b = ke_cmap::CodeOf(next.lowKey, m);
    return b > a && b - a <= 4 && (a >> 8) == (b >> 8);
}

// Runs of at least two nearby single codes become one entry whose value is
// the offset of a string holding each code's value (0 in the gaps).
KE_vector<Node> Pack(const KE_vector<Node>& nodes, KE_vector<uint8_t>& store) {
    KE_vector<Node> packed;
    packed.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size();) {
        const Node& first = nodes[i];
        const uint32_t width = PackWidth(first);
        size_t j = i;
        if (width != 0) {
            const uint32_t m = first.CodeLength();
            const uint32_t start = ke_cmap::CodeOf(first.lowKey, m);
            while (j + 1 < nodes.size() && Joins(nodes[j], nodes[j + 1], width) &&
                   (ke_cmap::CodeOf(nodes[j + 1].lowKey, m) - start + 1) * width <= kKECMapMaxString)
                ++j;
        }
        if (j == i) {
            packed.push_back(first);
            ++i;
            continue;
        }
        const uint32_t m = first.CodeLength();
        const uint32_t start = ke_cmap::CodeOf(first.lowKey, m);
        const uint32_t end = ke_cmap::CodeOf(nodes[j].lowKey, m);
        uint8_t bytes[kKECMapMaxString] = {};
        for (size_t k = i; k <= j; ++k) {
            const uint32_t at = (ke_cmap::CodeOf(nodes[k].lowKey, m) - start) * width;
            for (uint32_t b = 0; b < width; ++b) bytes[at + b] = uint8_t(nodes[k].value >> (8 * (width - 1 - b)));
        }
        const uint32_t length = (end - start + 1) * width;
        Node node = first;
        node.highKey = nodes[j].highKey;
        node.value = ke_cmap::StoreString(store, bytes, length);
        node.span = uint8_t((end & 0xFF) - (start & 0xFF));
        node.lengths = uint8_t(m | width << 4);
        node.flags = uint8_t(first.Kind() | ke_cmap::kPacked);
        packed.push_back(node);
        i = j + 1;
    }
    return packed;
}

uint8_t* NewPage(KECMapPageStore* store) {
    auto* page = static_cast<uint8_t*>(KEMemCallocOrRaise(1, kKECMapPageSize));
    store->pages.push_back(page);
    return page;
}

// Writes a list's entries, 665 a page, each page closed by an entry that
// stops every search; returns the number of pages.
uint32_t WriteList(KECMapPageStore* store, const KE_vector<Node>& nodes, bool codeSpace, uint32_t maxLength) {
    uint32_t pages = 0;
    size_t at = 0;
    do {
        uint8_t* page = NewPage(store);
        ++pages;
        const size_t count = std::min<size_t>(ke_cmap::kEntriesPerPage, nodes.size() - at);
        for (size_t i = 0; i < count; ++i) {
            const Node& node = nodes[at + i];
            uint8_t* p = page + 8 + ke_cmap::kEntrySize * i;
            if (codeSpace) {
                ke_cmap::Store32(p, ke_cmap::CodeOf(node.highKey, node.CodeLength()));
                ke_cmap::Store32(p + 4, ke_cmap::CodeOf(node.lowKey, node.CodeLength()));
            } else {
                ke_cmap::Store32(p, node.highKey);
                ke_cmap::Store32(p + 4, node.value);
            }
            p[8] = node.span;
            p[9] = node.font;
            p[10] = node.lengths;
            p[11] = codeSpace ? uint8_t(kKECMapNotdef) : node.flags;
        }
        uint8_t* closing = page + 8 + ke_cmap::kEntrySize * count;
        ke_cmap::Store32(closing, 0xFFFFFFFFu);
        closing[10] = uint8_t(maxLength);
        closing[11] = kKECMapNotdef;
        at += count;
        const bool last = at >= nodes.size();
        ke_cmap::Store32(page, last || count == 0 ? 0xFFFFFFFFu : nodes[at - 1].highKey);
        ke_cmap::Store32(page + 4, uint32_t(count + 1));
    } while (at < nodes.size());
    return pages;
}

// Stored strings into data pages, never split between pages.
uint32_t WriteData(KECMapPageStore* store, const KE_vector<uint8_t>& strings) {
    uint32_t pages = 0;
    size_t at = 0;
    while (at < strings.size()) {
        uint8_t* page = NewPage(store);
        ++pages;
        uint32_t used = 0;
        while (at < strings.size()) {
            const uint32_t size = strings[at] + 1u;
            if (used + size > ke_cmap::kDataCapacity) break;
            std::copy_n(strings.begin() + at, size, page + 4 + used);
            used += size;
            at += size;
        }
        ke_cmap::Store32(page, used);
    }
    return pages;
}

void Compile(KECMapBuilder* builder, KECMapPageStore* store, KECMapConverter** out) {
    KE_vector<uint8_t> strings = builder->strings;
    const KE_vector<Node> mappings = Pack(Resolve(builder->lists[ke_cmap::kMappings], strings), strings);
    const KE_vector<Node> notdefs = Resolve(builder->lists[ke_cmap::kNotdefs], strings);
    const KE_vector<Node>& codeSpace = builder->lists[ke_cmap::kCodeSpace];

    uint32_t minLength = 0;
    uint32_t maxLength = 4;
    if (!codeSpace.empty()) {
        minLength = 4;
        maxLength = 0;
        for (const Node& node : codeSpace) {
            minLength = std::min(minLength, node.CodeLength());
            maxLength = std::max(maxLength, node.CodeLength());
        }
    }
    uint8_t* header = NewPage(store);
    uint32_t words[ke_cmap::kHeaderWords] = {minLength, maxLength};
    const KE_vector<Node>* lists[3] = {&mappings, &notdefs, &codeSpace};
    for (uint32_t list = 0; list < 3; ++list) {
        words[2 + 2 * list] = uint32_t(store->pages.size());
        words[3 + 2 * list] = WriteList(store, *lists[list], list == ke_cmap::kCodeSpace, maxLength);
    }
    words[8] = uint32_t(store->pages.size());
    words[9] = WriteData(store, strings);
    for (uint32_t i = 0; i < ke_cmap::kHeaderWords; ++i) ke_cmap::Store32(header + 4 * i, words[i]);

    auto* converter = static_cast<KECMapConverter*>(KEMemCallocOrRaise(1, sizeof(KECMapConverter)));
    converter->ops = &ke_cmap::kCompiledOps;
    converter->pages = store;
    *out = converter;
}

}  // namespace

KECMapPageStore::~KECMapPageStore() {
    for (uint8_t* page : pages) KEMemFree(page);
}

KECMapPageStore* KECMapPageStoreNew() noexcept {
    KECMapPageStore* store = nullptr;
    try {
        if (KECatchRaise([&] { store = new KECMapPageStore; }) != 0) return nullptr;
    } catch (...) {
        return nullptr;
    }
    return store;
}

void KECMapPageStoreDestroy(KECMapPageStore* store) noexcept { delete store; }

KECMapConverter* KECMapCompile(KECMapBuilder* builder, KECMapPageStore* store) noexcept {
    if (!store) return nullptr;
    if (!builder || !store->pages.empty()) {
        KECMapPageStoreDestroy(store);
        return nullptr;
    }
    KECMapConverter* converter = nullptr;
    KEErrorCode code = 0;
    try {
        code = KECatchRaise([&] { Compile(builder, store, &converter); });
    } catch (...) {
        code = KE_ERR_NO_MEMORY;
    }
    if (code != 0) {
        KEMemFree(converter);
        KECMapPageStoreDestroy(store);
        return nullptr;
    }
    return converter;
}
