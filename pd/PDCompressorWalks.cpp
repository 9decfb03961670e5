// The compressor's walks over the catalog's trees. Each object a walk
// enters is entered once per run; nested walks count levels (Level), while
// sibling chains are followed in loops and cost no level.
#include "cos/CosObjAPI.h"
#include "pd/PDCompressor.h"
#include "include/PDModel.h"
#include "pd/PDCompressorKeys.h"
#include "pd/PDPageTreeWalk.h"
#include "support/KEExceptions.h"

using namespace pdcompress;

// ---- structure tree: groups 0 to 2

void Compressor::AddStructTree(CosObj root) {
    if (!FirstVisit(root)) return;
    Level level(this);
    Add(kPDCompressStructTree, root);
    const CosObj kids = Get(root, kPDAtomK);
    if (IsDict(kids)) {
        AddStructElem(kids);
    } else if (IsArray(kids)) {
        Add(kPDCompressStructTree, kids);
        if (FirstVisit(kids))
            for (int32_t i = 0; i < CosArrayLength(kids); ++i) AddStructElem(CosArrayGet(kids, i));
    }
    AddIDTree(Get(root, kPDAtomIDTree));
    AddParentTree(Get(root, kPDAtomParentTree));
}

void Compressor::AddStructElem(CosObj elem) {
    if (CosObjIsNull(elem)) return;
    if (!IsDict(elem)) KERaiseFatal(COS_ERR_EXPECTED_DICT);
    if (!FirstVisit(elem)) return;
    Level level(this);
    Add(kPDCompressStructTree, elem);
    const CosObj kids = Get(elem, kPDAtomK);
    if (!IsArray(kids)) {
        AddStructKid(kids);
        return;
    }
    Add(kPDCompressStructTree, kids);
    if (!FirstVisit(kids)) return;
    for (int32_t i = 0; i < CosArrayLength(kids); ++i) AddStructKid(CosArrayGet(kids, i));
}

void Compressor::AddStructKid(CosObj kid) {
    if (!IsDict(kid)) return;
    CosObj type;
    if (CosDictLookup(&kid, kPDAtomType, &type) && PDNameAtom(type) != kPDAtomStructElem) {
        // A marked-content or object reference: grouped, not descended.
        Add(kPDCompressStructTree, kid);
        return;
    }
    AddStructElem(kid);
}

void Compressor::AddIDTree(CosObj node) {
    if (!IsDict(node) || !FirstVisit(node)) return;
    Level level(this);
    Add(kPDCompressIDTree, node);
    const CosObj kids = Get(node, kPDAtomKids);
    if (CosObjIsNonNull(kids)) {
        Add(kPDCompressIDTree, kids);
        if (IsArray(kids) && FirstVisit(kids))
            for (int32_t i = 0; i < CosArrayLength(kids); ++i) AddIDTree(CosArrayGet(kids, i));
        return;
    }
    const CosObj names = Get(node, kPDAtomNames);
    if (CosObjIsNull(names)) return;
    Add(kPDCompressIDTree, names);
    if (!IsArray(names) || !FirstVisit(names)) return;
    for (int32_t i = 1; i < CosArrayLength(names); i += 2) AddStructElem(CosArrayGet(names, i));
}

void Compressor::AddParentTree(CosObj node) {
    if (!IsDict(node) || !FirstVisit(node)) return;
    Level level(this);
    Add(kPDCompressParentTree, node);
    const CosObj kids = Get(node, kPDAtomKids);
    if (CosObjIsNonNull(kids)) {
        Add(kPDCompressParentTree, kids);
        if (IsArray(kids) && FirstVisit(kids))
            for (int32_t i = 0; i < CosArrayLength(kids); ++i) AddParentTree(CosArrayGet(kids, i));
        return;
    }
    const CosObj nums = Get(node, kPDAtomNums);
    if (CosObjIsNull(nums)) return;
    Add(kPDCompressParentTree, nums);
    if (!IsArray(nums) || !FirstVisit(nums)) return;
    for (int32_t i = 1; i < CosArrayLength(nums); i += 2) {
        const CosObj value = CosArrayGet(nums, i);
        if (!IsArray(value)) {
            AddStructElem(value);
            continue;
        }
        // The elements that own the marked content of one page or form.
        Add(kPDCompressParentTree, value);
        if (!FirstVisit(value)) continue;
        for (int32_t k = 0; k < CosArrayLength(value); ++k) AddStructElem(CosArrayGet(value, k));
    }
}

// ---- outlines and articles: groups 3, 4 and 6

void Compressor::AddOutlines(CosObj root) {
    if (!IsDict(root) || !FirstVisit(root)) return;
    Add(kPDCompressOutlines, root);
    const CosObj first = Get(root, kPDAtomFirst);
    const CosObj last = Get(root, kPDAtomLast);
    if (CosObjIsNonNull(first) && CosObjIsNonNull(last)) AddOutlineItems(first, last);
    AddStructElem(Get(root, kPDAtomSE));
}

void Compressor::AddOutlineItems(CosObj item, CosObj last) {
    // One level of items; each item's children are the level below. An
    // item met before (a "Next" loop, a "First" back up the tree) ends
    // the level.
    Level level(this);
    while (IsDict(item) && FirstVisit(item)) {
        Add(kPDCompressOutlines, item);
        AddDest(Get(item, kPDAtomDest));
        const CosObj first = Get(item, kPDAtomFirst);
        if (CosObjIsNonNull(first)) AddOutlineItems(first, Get(item, kPDAtomLast));
        if (CosObjEqual(item, last)) break;
        item = Get(item, kPDAtomNext);
    }
}

void Compressor::AddThreads(CosObj threads) {
    if (CosObjIsNull(threads)) return;
    Add(kPDCompressArticles, threads);
    if (!IsArray(threads) || !FirstVisit(threads)) return;
    for (int32_t i = 0; i < CosArrayLength(threads); ++i) AddBeads(Get(CosArrayGet(threads, i), kPDAtomF));
}

void Compressor::AddBeads(CosObj first) {
    // The beads of a thread form a ring; a ring that does not come back
    // to the first bead ends at the first bead met before.
    for (CosObj bead = first; IsDict(bead) && FirstVisit(bead); bead = Get(bead, kPDAtomN)) {
        Add(kPDCompressArticles, bead);
        if (CosObjEqual(Get(bead, kPDAtomN), first)) break;
    }
}

// ---- pages: groups 5 and 7 to 9 through the page enumeration

void Compressor::AddPageTree(CosObj node) {
    if (!IsDict(node) || !FirstVisit(node)) return;
    Level level(this);
    Add(kPDCompressPageTree, node);
    CosObj type;
    const bool typed = CosDictLookup(&node, kPDAtomType, &type);
    const bool hasKids = Has(node, kPDAtomKids);
    const KEAtom kind = typed ? PDNameAtom(type) : kKEAtomNone;
    if (typed ? kind == kPDAtomPages : hasKids) {
        const CosObj kids = Get(node, kPDAtomKids);
        Add(kPDCompressPageTree, kids);
        if (!IsArray(kids) || !FirstVisit(kids)) return;
        for (int32_t i = 0; i < CosArrayLength(kids); ++i) {
            AddPageTree(CosArrayGet(kids, i));
            if (stop) return;
        }
    } else if (typed ? kind == kPDAtomPage : true) {
        Add(kPDCompressAnnots, Get(node, kPDAtomAnnots));
        // A page whose resources are malformed is saved as it stands; its
        // objects are only left ungrouped. A cancelled save or a lack of
        // memory still stops the run.
        const KEErrorCode failed = KECatchRaise([&] { EnumPage(node); });
        if (failed == PD_ERR_SAVE_CANCELLED || failed == 0x4000000A || failed == KE_ERR_NO_MEMORY)
            KERaiseFatal(failed);
    }
}

// ---- destinations and name trees: group 6

void Compressor::AddDests(CosObj dests) {
    if (CosObjIsNull(dests)) return;
    Add(kPDCompressDests, dests);
    if (IsDict(dests) && FirstVisit(dests)) CosObjEnum(dests, CompressorAddDestProc, this);
}

void Compressor::AddNames(CosObj names) {
    if (!IsDict(names) || !FirstVisit(names)) return;
    if (CosObjIsIndirect(names)) Step();
    for (const KEAtom category : {kPDAtomDests, kPDAtomAP, kPDAtomJavaScript, kPDAtomPages, kPDAtomTemplates,
                                  kPDAtomIDS, kPDAtomURLS})
        AddNameTree(Get(names, category), category);
}

void Compressor::AddNameTree(CosObj node, KEAtom category) {
    if (!IsDict(node) || !FirstVisit(node)) return;
    Level level(this);
    const CosObj names = Get(node, kPDAtomNames);
    if (CosObjIsNonNull(names)) {
        // Only the destinations are grouped; the other trees' values are
        // left where they are.
        if (category != kPDAtomDests) return;
        Add(kPDCompressDests, names);
        if (!IsArray(names) || !FirstVisit(names)) return;
        for (int32_t i = 1; i < CosArrayLength(names); i += 2) Add(kPDCompressDests, CosArrayGet(names, i));
        return;
    }
    const CosObj kids = Get(node, kPDAtomKids);
    if (!IsArray(kids) || !FirstVisit(kids)) return;
    if (CosObjIsIndirect(kids)) Step();
    for (int32_t i = 0; i < CosArrayLength(kids); ++i) AddNameTree(CosArrayGet(kids, i), category);
}

// ---- actions: group 6

void Compressor::AddActions(CosObj action) {
    // Depth first over a stack of our own, so that a long "Next" chain
    // costs no nesting; an action met before is not walked again.
    KE_vector<CosObj> pending;
    pending.push_back(action);
    while (!pending.empty()) {
        const CosObj current = pending.back();
        pending.pop_back();
        if (!IsDict(current) || !FirstVisit(current)) continue;
        const KEAtom kind = PDNameAtom(Get(current, kPDAtomS));
        if (kind == kPDAtomGoTo || kind == kPDAtomGoToR) AddDest(Get(current, kPDAtomD));
        const CosObj next = Get(current, kPDAtomNext);
        if (IsDict(next)) {
            pending.push_back(next);
        } else if (IsArray(next) && FirstVisit(next)) {
            if (CosObjIsIndirect(next)) Step();
            for (int32_t i = CosArrayLength(next); i-- > 0;) pending.push_back(CosArrayGet(next, i));
        }
    }
}
