// Which node of the page tree holds an inherited attribute (MediaBox,
// CropBox, Rotate, Resources) for a page: the page itself or its nearest
// ancestor with a value. A climb up "Parent" leaves its answer with every
// ancestor it passed (the node asked about, mostly a page asked once per
// key, is not kept), so reading the attributes of every page of a tree walks
// each node once per key rather than once per page below it (a tree a
// thousand levels deep with a page on each level took a million steps).
// The answers are dropped as soon as any object of the Cos document
// changes.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"

struct _t_PDDoc;

class PDInheritCache {
public:
    // The node holding key for node, null when none does; doc is node's
    // document, or null (nothing is kept then). A "Parent" chain that
    // loops raises 0x2003000A.
    CosObj Holder(_t_PDDoc* doc, CosObj node, KEAtom key);
    void Clear() noexcept;
    // Nodes looked at by the climbs, for the tests that bound them.
    uint64_t steps = 0;

private:
    struct Key {
        uint64_t node;
        KEAtom key;
        bool operator==(const Key& other) const noexcept { return node == other.node && key == other.key; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            return size_t((k.node ^ (uint64_t(k.key) << 40)) * 0x9E3779B97F4A7C15ull >> 16);
        }
    };
    KE_unordered_map<Key, CosObj, KeyHash> holders_;
    // The Cos document's modification serial the answers hold for.
    uint64_t serial_ = 0;
};
