// The enumerator's state and its walk over documents, pages, annotations
// and Resources dictionaries, with the dispatch of each resource to the
// operation of its category.
#include "cos/CosResourceEnumerator.h"

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "support/KEExceptions.h"

namespace {

// These atoms are compile-time constants, so EnumResource can use them as case labels.
// "Properties" is interned at run time and has to be compared separately.
constexpr KEAtom kAtomPages = 53;
constexpr KEAtom kAtomPage = 54;
constexpr KEAtom kAtomAnnots = 56;
constexpr KEAtom kAtomKids = 65;
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomParent = 70;
constexpr KEAtom kAtomResources = 201;
constexpr KEAtom kAtomFont = 206;
constexpr KEAtom kAtomColorSpace = 29;
constexpr KEAtom kAtomXObject = 345;
constexpr KEAtom kAtomSubtype = 346;
constexpr KEAtom kAtomImage = 347;
constexpr KEAtom kAtomForm = 348;
constexpr KEAtom kAtomGroup = 354;
constexpr KEAtom kAtomProcSet = 396;
constexpr KEAtom kAtomPS = 470;
constexpr KEAtom kAtomS = 522;
constexpr KEAtom kAtomN = 519;
constexpr KEAtom kAtomR = 6;
constexpr KEAtom kAtomD = 40;
constexpr KEAtom kAtomI = 42;
constexpr KEAtom kAtomWidget = 141;
constexpr KEAtom kAtomExtGState = 695;
constexpr KEAtom kAtomShading = 700;
constexpr KEAtom kAtomPattern = 703;
constexpr KEAtom kAtomTransparency = 800;
constexpr KEAtom kAtomRI = 817;
constexpr KEAtom kAtomAP = 1642;
constexpr KEAtom kAtomDR = 2122;
constexpr KEAtom kAtomMK = 2328;

// Keys without a predefined atom, looked up by their text (no atom is
// added for them).
bool LookupByText(CosObj dict, const char* text, CosObj* value) {
    NOV_NT_MT::CNOVStringAtom key{kKEAtomNone, text};
    return CosDictLookupObj(&dict, key, value);
}

bool Lookup(CosObj dict, KEAtom key, CosObj* value) { return CosDictLookup(&dict, key, value); }

bool IsDictOrStream(CosObj obj) {
    const CosType type = CosObjGetType(obj);
    return type == kCosDict || type == kCosStream;
}

// The atom of a name, kKEAtomNone for anything else (no raise).
KEAtom AtomOfName(CosObj obj) {
    return CosObjGetType(obj) == kCosName ? CosNameAtomIfKnown(obj) : kKEAtomNone;
}

// A Group whose "S" is /Transparency.
bool IsTransparencyGroup(CosObj owner, CosObj* group) {
    return Lookup(owner, kAtomGroup, group) && CosNameAtomIfKnown(CosDictGet(*group, kAtomS)) == kAtomTransparency;
}

}  // namespace

// Members are initialised in the order of their declaration, so atomProperties_ must stay declared
// before categories_, which copies it.
CosResourceEnumerator::CosResourceEnumerator()
    : atomProperties_(KEAtomFromString("Properties")),
      categories_{kAtomExtGState, kAtomColorSpace, kAtomPattern, kAtomShading, kAtomXObject, kAtomFont,
                  atomProperties_} {
    // With null marked from the start, IsVisited answers true for it and callers that test only
    // that skip it.
    MarkVisited(CosNullObj());
}

CosResourceEnumerator::~CosResourceEnumerator() = default;

bool CosResourceEnumerator::IsVisited(CosObj obj) const { return visited.count(obj) != 0; }

void CosResourceEnumerator::MarkVisited(CosObj obj) { visited.insert(obj); }

// True only the first time an object comes by. An image used on two pages passes on the first and
// is refused on the second; null is refused each time.
bool CosResourceEnumerator::Enter(CosObj obj) {
    if (CosObjGetType(obj) == kCosNull) return false;
    return visited.insert(obj).second;
}

// Containers are tracked apart from visited, so walking a dictionary or array does not make it
// count as a visited object.
bool CosResourceEnumerator::FirstWalk(CosObj container) { return walked_.insert(container).second; }

CosObj CosResourceEnumerator::InheritedResources(CosObj page) {
    CosObj resources;
    // The page's own entry wins, and neither the parents nor the cache are consulted.
    if (Lookup(page, kAtomResources, &resources)) return resources;
    // Up through the parents until a node that has resources, one whose
    // answer is known, the end of the chain or a node met before; every
    // node passed then knows the answer too.
    KE_vector<CosObj> passed;
    KE_set<CosObj, CosObjLess> seen;
    resources = CosNullObj();
    // The page itself counts as met, so a Parent chain that leads back to it ends there instead of
    // looping.
    seen.insert(page);
    for (CosObj node = CosDictGet(page, kAtomParent); CosObjGetType(node) != kCosNull && seen.insert(node).second;
         node = CosDictGet(node, kAtomParent)) {
        // The cache also holds null answers, so a branch known to have no resources is not climbed
        // again.
        const auto known = inherited_.find(node);
        if (known != inherited_.end()) {
            resources = known->second;
            break;
        }
        passed.push_back(node);
        if (Lookup(node, kAtomResources, &resources)) break;
    }
    // If a page's parent A has no resources but A's parent B has R, both A and B are stored with
    // R. The next page under A then stops after one step. The node that supplied the answer is in
    // the list because it is pushed before its lookup.
    for (const CosObj node : passed) inherited_[node] = resources;
    return resources;
}

CosResourceEnumerator::DepthGuard::DepthGuard(CosResourceEnumerator* owner) : owner_(owner) {
    // The test comes before the increment, so a refused level is not counted. Nested walks share
    // the one counter: EnumDocument, EnumPage, EnumResources and EnumResource together already use
    // four levels.
    if (owner_->depth_ >= kCosResourceEnumMaxDepth) KERaiseFatal(kCosErrResourcesTooDeep);
    ++owner_->depth_;
}

// Hands out a pointer into the enumerator's own array, so it must not be used after the enumerator
// is gone.
const KEAtom* CosResourceEnumerator::GetResourceCategories(int32_t* count) {
    *count = int32_t(sizeof categories_ / sizeof categories_[0]);
    return categories_;
}

// The form's default resources are taken first, then the pages in tree order. After each call that
// can set stop the flag is tested, so that the walk ends without touching further nodes.
void CosResourceEnumerator::EnumDocument(CosDoc doc) {
    DepthGuard guard(this);
    const CosObj root = CosDocGetRoot(doc);
    if (CosObjGetType(root) == kCosNull) return;
    CosObj form;
    if (LookupByText(root, "AcroForm", &form)) {
        EnumResources(CosDictGet(form, kAtomDR));
        if (stop) return;
    }
    CosObj tree;
    if (!Lookup(root, kAtomPages, &tree)) return;
    // Depth first over a stack of our own; every node is taken once, so a
    // "Kids" entry that leads back to an ancestor ends the walk there.
    KE_vector<CosObj> pending;
    pending.push_back(tree);
    while (!pending.empty()) {
        const CosObj node = pending.back();
        pending.pop_back();
        if (CosObjGetType(node) == kCosNull || IsVisited(node)) continue;
        CosObj type;
        bool page;
        // A node with a Type is a page only if the name is Page; any other value makes it a tree
        // node. Without a Type, a node that has no Kids is taken for a page.
        if (Lookup(node, kAtomType, &type))
            page = CosNameAtomIfKnown(type) == kAtomPage;
        else
            page = !Lookup(node, kAtomKids, nullptr);
        if (page) {
            // The page is not marked here: EnumPage does so through Enter, and marking it earlier
            // would make that call return at once.
            EnumPage(node);
            if (stop) return;
            continue;
        }
        MarkVisited(node);
        const CosObj kids = CosDictGet(node, kAtomKids);
        const int32_t count = CosArrayLength(kids);
        // A Kids array shared by two nodes is expanded only for the first of them.
        if (!FirstWalk(kids)) continue;
        // Pushed last to first, because the stack hands back the newest entry: for kids A, B, C
        // the order of pushing is C, B, A and A is taken next.
        for (int32_t i = count; i-- > 0;) pending.push_back(CosArrayGet(kids, i));
    }
}

// Enter marks the page before its contents are looked at, so a page reached again, even from
// within its own walk, does nothing. Resources come first, then a transparency group, then the
// annotations.
void CosResourceEnumerator::EnumPage(CosObj page) {
    if (!Enter(page)) return;
    DepthGuard guard(this);
    // Sibling pages often inherit the same dictionary; EnumResources walks it for the first page
    // and returns at once for the others.
    EnumResources(InheritedResources(page));
    if (stop) return;
    CosObj group;
    if (IsTransparencyGroup(page, &group)) {
        EnumGroup(group);
        if (stop) return;
    }
    CosObj annots;
    if (!Lookup(page, kAtomAnnots, &annots)) return;
    const int32_t count = CosArrayLength(annots);
    if (!FirstWalk(annots)) return;
    for (int32_t i = 0; i < count; ++i) {
        EnumAnnot(CosArrayGet(annots, i));
        if (stop) return;
    }
}

void CosResourceEnumerator::EnumResources(CosObj resources) {
    if (CosObjGetType(resources) == kCosNull || !FirstWalk(resources)) return;
    DepthGuard guard(this);
    // CosObjEnum takes a plain function and a data pointer, so the lambdas cannot capture. This
    // carries what they need and lives on the stack for the length of the enumeration.
    struct Walk {
        CosResourceEnumerator* self;
        KEAtom category;
        CosObj categoryDict;
    };
    int32_t count = 0;
    const KEAtom* categories = GetResourceCategories(&count);
    for (int32_t i = 0; i < count; ++i) {
        Walk walk{this, categories[i], CosNullObj()};
        // The category dictionary is checked separately from the Resources dictionary, since two
        // different Resources may share one Font dictionary, which is then walked once.
        if (!Lookup(resources, walk.category, &walk.categoryDict) || !FirstWalk(walk.categoryDict)) continue;
        if (walk.category == kAtomProcSet && CosObjGetType(walk.categoryDict) == kCosArray) {
            // The procedure sets are a list: each element is a resource
            // without a name.
            CosObjEnum(
                walk.categoryDict,
                [](CosObj element, CosObj, void* data) -> KEBool16 {
                    Walk* w = static_cast<Walk*>(data);
                    if (CosObjGetType(element) == kCosNull) return 1;
                    return w->self->EnumResource(CosNullObj(), element, w->category, w->categoryDict) ? 1 : 0;
                },
                &walk);
        } else {
            CosObjEnum(
                walk.categoryDict,
                [](CosObj name, CosObj value, void* data) -> KEBool16 {
                    Walk* w = static_cast<Walk*>(data);
                    // Returning 1 goes on to the next entry and 0 ends the enumeration, so a null
                    // value is passed over without stopping the rest.
                    if (CosObjGetType(value) == kCosNull) return 1;
                    return w->self->EnumResource(name, value, w->category, w->categoryDict) ? 1 : 0;
                },
                &walk);
        }
        if (stop) return;
    }
}

// Sends one resource to the operation for its category and returns false once stop is set, which
// the callbacks in EnumResources turn into the end of their enumeration.
bool CosResourceEnumerator::EnumResource(CosObj name, CosObj value, KEAtom category, CosObj categoryDict) {
    DepthGuard guard(this);
    switch (category) {
        case kAtomColorSpace:
            EnumColorSpace(name, value);
            break;
        case kAtomFont:
            EnumFont(name, value);
            break;
        case kAtomXObject: {
            // An XObject is sorted by its Subtype; one that is not a form, PostScript or image is
            // passed over without an error.
            const KEAtom subtype = CosNameAtomIfKnown(CosDictGet(value, kAtomSubtype));
            if (subtype == kAtomForm)
                EnumForm(value);
            else if (subtype == kAtomPS)
                EnumPSXObject(value);
            else if (subtype == kAtomImage)
                EnumImage(value);
            break;
        }
        case kAtomProcSet:
            EnumProcSet(name, value, category, categoryDict);
            break;
        case kAtomExtGState:
            EnumExtGState(value);
            break;
        case kAtomShading:
            EnumShading(value);
            break;
        case kAtomPattern:
            EnumPattern(value);
            break;
        default:
            // The Properties atom is known only at run time and cannot be a case label, so it is
            // tested here; other unknown categories are ignored.
            if (category != atomProperties_) break;
            EnumProperties(name, value, categoryDict);
            // The property list as a whole is reported first, then its entries. A list used under
            // several names is reported for each name, but its entries are walked once.
            if (stop || CosObjGetType(value) != kCosDict || !FirstWalk(value)) break;
            CosObjEnum(
                value,
                [](CosObj key, CosObj entry, void* data) -> KEBool16 {
                    CosResourceEnumerator* self = static_cast<CosResourceEnumerator*>(data);
                    self->EnumPropertyEntry(key, entry);
                    return self->stop ? 0 : 1;
                },
                this);
            break;
    }
    return !stop;
}

// Visits the appearance streams of an annotation and, for widgets only, the icons in MK. An
// annotation that is not a dictionary or stream is skipped, so a damaged Annots element does not
// end the page.
void CosResourceEnumerator::EnumAnnot(CosObj annot) {
    if (!IsDictOrStream(annot)) return;
    DepthGuard guard(this);
    CosObj appearances;
    if (Lookup(annot, kAtomAP, &appearances)) {
        for (const KEAtom which : {kAtomN, kAtomR, kAtomD}) {
            const CosObj appearance = CosDictGet(appearances, which);
            const CosType type = CosObjGetType(appearance);
            // Each of N, R and D may be a single form or a dictionary of states. A check box whose
            // N holds Yes and Off leads to two EnumForm calls.
            if (type == kCosStream) {
                EnumForm(appearance);
            } else if (type == kCosDict && FirstWalk(appearance)) {
                // Appearance states, each a form.
                CosObjEnum(
                    appearance,
                    [](CosObj, CosObj state, void* data) -> KEBool16 {
                        CosResourceEnumerator* self = static_cast<CosResourceEnumerator*>(data);
                        self->EnumForm(state);
                        return self->stop ? 0 : 1;
                    },
                    this);
            }
            if (stop) return;
        }
    }
    CosObj characteristics;
    // Annotations of other subtypes end here. AtomOfName is used so that a Subtype that is missing
    // or not a name simply counts as not a widget.
    if (AtomOfName(CosDictGet(annot, kAtomSubtype)) != kAtomWidget || !Lookup(annot, kAtomMK, &characteristics))
        return;
    EnumForm(CosDictGet(characteristics, kAtomI));
    if (stop) return;
    EnumForm(CosDictGet(characteristics, kAtomRI));
    if (stop) return;
    // Starts as null so that EnumForm gets a defined value when there is no IX entry.
    CosObj icon = CosNullObj();
    LookupByText(characteristics, "IX", &icon);
    EnumForm(icon);
}

// A PostScript XObject is only marked as visited; nothing inside it is followed.
void CosResourceEnumerator::EnumPSXObject(CosObj xobject) { Enter(xobject); }

void CosResourceEnumerator::EnumProcSet(CosObj, CosObj, KEAtom, CosObj) {}

// Does nothing here. EnumResource calls it for a Properties value before walking that value's
// entries, and setting stop in it would prevent that walk.
void CosResourceEnumerator::EnumProperties(CosObj, CosObj, CosObj) {}

// Called for the entries of a property list one at a time; stop is tested after each call.
void CosResourceEnumerator::EnumPropertyEntry(CosObj, CosObj) {}
