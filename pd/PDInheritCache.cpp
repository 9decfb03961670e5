#include "pd/PDInheritCache.h"

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPageTreeWalk.h"
#include "support/KEExceptions.h"

namespace {

uint64_t NodeKey(CosObj obj) noexcept { return uint64_t(obj.tag) << 32 | obj.payload; }

}  // namespace

void PDInheritCache::Clear() noexcept {
    KE_unordered_map<Key, CosObj, KeyHash>().swap(holders_);
    serial_ = 0;
}

CosObj PDInheritCache::Holder(_t_PDDoc* doc, CosObj node, KEAtom key) {
    const uint64_t serial = doc ? doc->cosDoc->serialCounter : 0;
    if (doc && serial != serial_) {
        // Given back whole: a clear would keep the buckets of the largest
        // tree seen and wipe them on every change, which edits between
        // lookups make often.
        if (!holders_.empty()) Clear();
        serial_ = serial;
    }
    PDPageTreeWalk walk;
    CosObj holder = CosNullObj();
    // The nodes passed below the one that answered.
    uint64_t passed = 0;
    for (CosObj current = node; PDIsDict(current); current = CosDictGet(current, kPDAtomParent)) {
        ++steps;
        // The node asked about is looked at, never kept: most are pages,
        // each asked about once per key, and keeping them would cost more
        // than their own lookup. Their ancestors are what a climb repeats.
        if (doc && passed > 0) {
            const auto known = holders_.find(Key{NodeKey(current), key});
            if (known != holders_.end()) {
                holder = known->second;
                break;
            }
        }
        walk.Visit(current);
        if (CosObjIsNonNull(CosDictGet(current, key))) {
            holder = current;
            break;
        }
        ++passed;
    }
    // Reading the nodes may itself have changed the document (a repaired
    // file's corrections): then nothing read now is kept.
    if (!doc || doc->cosDoc->serialCounter != serial_ || passed == 0) return holder;
    // The answer is kept with the ancestors passed, climbing again over
    // objects read already; without room for it, it is only not kept.
    KECatchRaise([&] {
        CosObj current = CosDictGet(node, kPDAtomParent);
        for (uint64_t i = 1; i < passed; ++i, current = CosDictGet(current, kPDAtomParent))
            holders_[Key{NodeKey(current), key}] = holder;
        if (!CosObjIsZero(holder)) holders_[Key{NodeKey(holder), key}] = holder;
    });
    return holder;
}
