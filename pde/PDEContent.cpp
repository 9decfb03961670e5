#include "pde/PDEContent.h"

#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"
#include "support/KESafeString.h"

namespace {

// Index of a default colour space by its family name, or -1.
int DefaultSpaceIndex(KEAtom family) {
    const char* name = KEAtomGetString(family);
    if (!name) return -1;
    if (std::strcmp(name, "DefaultGray") == 0) return 0;
    if (std::strcmp(name, "DefaultCMYK") == 0) return 1;
    if (std::strcmp(name, "DefaultRGB") == 0) return 2;
    return -1;
}

// Where an index inserts: after it, so a negative index is the front and
// one at or past the last element appends.
size_t InsertPosition(int32_t index, size_t count) {
    if (index < 0) return 0;
    if (static_cast<size_t>(index) < count) return static_cast<size_t>(index) + 1;
    return count;
}

// Page trees deeper than this are not followed for inherited Resources.
constexpr int kMaxParentDepth = 256;

}  // namespace

void PEMCInfoRec::OnAdded(_t_PDEContent* content) {
    if (link.get() != content->mcInfo.get()) link = content->mcInfo;
    content->mcInfo = CountedPointer<PEMCInfoRec>(this);
}

void PEMCInfoRec::OnRemoved(_t_PDEContent* content) {
    if (content->mcInfo.get() == this) content->mcInfo = link;
}

_t_PDEContent::~_t_PDEContent() {
    DropResourceMaps();
    // A record attached must detach itself; one that does not is dropped so
    // that destruction ends.
    while (mcInfo) {
        PEMCInfoRec* before = mcInfo.get();
        before->OnRemoved(this);
        if (mcInfo.get() == before) mcInfo.Reset();
    }
    defaultSpaces[2].Reset();
    defaultSpaces[1].Reset();
    defaultSpaces[0].Reset();
}

void _t_PDEContent::CreateResourceMaps() {
    if (!resourceNumbers) resourceNumbers = new KE_map<_t_PDEObject*, unsigned int>;
    if (!cosResourceNumbers) cosResourceNumbers = new KE_map<CosObj, unsigned int, CosObjLess>;
}

void _t_PDEContent::DropResourceMaps() noexcept {
    if (KE_map<_t_PDEObject*, unsigned int>* held = resourceNumbers) {
        // Out of the content first: a release may destroy an object whose
        // destruction reaches this content again.
        resourceNumbers = nullptr;
        for (auto& entry : *held) entry.first->Release();
        delete held;
    }
    delete cosResourceNumbers;
    cosResourceNumbers = nullptr;
}

void _t_PDEContent::ResetResourceCounters() noexcept {
    for (uint32_t& counter : resourceCounters) counter = 0;
}

void _t_PDEContent::Dump(uint32_t level, PDEDumpProc proc, void* clientData) {
    DumpTypeLine(level, proc, clientData);
    if (!proc) return;
    char flags[80] = "";
    if (attrs.flags & PDE_CONTENT_CACHE_DEVICE) KEstrcat_safe(flags, sizeof flags, "cachedevice ");
    if (attrs.flags & PDE_CONTENT_CHAR_WIDTH) KEstrcat_safe(flags, sizeof flags, "charwidth ");
    if (attrs.flags & PDE_CONTENT_FORM) KEstrcat_safe(flags, sizeof flags, "form matrix ");
    if (!flags[0]) KEstrcat_safe(flags, sizeof flags, "none");
    char line[128];
    KEsprintf_safe(line, "Content flags: %s\tNum mElems: %d", flags, static_cast<int>(Count()));
    proc(this, line, clientData);
    // By index, as a callback may change the list; the elements are not
    // held, so that their lines show their own reference counts.
    for (size_t i = 0; i < elements.size(); ++i) elements[i]->Dump(level + 1, proc, clientData);
}

int32_t _t_PDEContent::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    for (size_t i = 0; i < elements.size(); ++i) {
        // A callback may change the list; hold the element while it runs.
        PDECountedPointer<_t_PDEElement> elem = elements[i];
        if (!elem->EnumResources(proc, clientData)) return 0;
    }
    return 1;
}

void _t_PDEContent::GetBBox(KEDoubleRect* out) {
    if (!out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEDoubleRect result = kPDEUnsetBox;
    for (const PDECountedPointer<_t_PDEElement>& elem : elements) {
        KEDoubleRect box = kPDEUnsetBox;
        elem->GetBBox(&box);
        KEDoubleRectUnion(&result, &result, &box);
    }
    *out = result;
}

void _t_PDEContent::CopyConstruct(const _t_PDEContent& source, uint32_t flags) {
    elements.reserve(source.elements.size());
    for (const PDECountedPointer<_t_PDEElement>& elem : source.elements) {
        PDECountedPointer<_t_PDEElement> copy;
        elem->Copy(&copy, flags);
        InsertElem(Count(), copy);
    }
}

void _t_PDEContent::GetElem(PDECountedPointer<_t_PDEElement>* out, int32_t index) const {
    if (index < 0 || index >= Count()) {
        out->Reset();
        return;
    }
    *out = elements[static_cast<size_t>(index)];
}

void _t_PDEContent::InsertElem(int32_t index, const PDECountedPointer<_t_PDEElement>& elem) {
    if (!elem) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const size_t at = InsertPosition(index, elements.size());
    elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(at), elem);
    elem->NotifyAdded(this);
}

void _t_PDEContent::RemoveElem(int32_t index) {
    if (index < 0 || index >= Count()) return;
    // Held until it has left the list: the notification comes first.
    PDECountedPointer<_t_PDEElement> elem = elements[static_cast<size_t>(index)];
    elem->NotifyRemoved(this);
    elements.erase(elements.begin() + index);
}

int32_t _t_PDEContent::WalkElems(PDEWalkProc proc, void* clientData) {
    for (size_t i = 0; i < elements.size(); ++i) {
        PDECountedPointer<_t_PDEElement> elem = elements[i];
        if (!elem->Walk(proc, clientData)) return 0;
    }
    return 1;
}

void _t_PDEContent::SetDefaultColorSpace(KEAtom family, const PDECountedPointer<_t_PDEColorSpace>& space) {
    const int index = DefaultSpaceIndex(family);
    if (index >= 0) defaultSpaces[index] = space;
}

_t_PDEColorSpace* _t_PDEContent::GetDefaultColorSpace(KEAtom family) const {
    const int index = DefaultSpaceIndex(family);
    return index >= 0 ? defaultSpaces[index].get() : nullptr;
}

void PDEContentSetAttrs(_t_PDEContent* content, const PDEContentAttrs* attrs) {
    if (!content || !attrs) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    std::memcpy(&content->attrs, attrs, sizeof(PDEContentAttrs));
}

void PDEWriteDefaultColorSpaces(_t_PDEContent* content, CosObj resources) {
    if (!content || CosObjIsNull(resources)) return;
    if (!content->defaultSpaces[0] && !content->defaultSpaces[1] && !content->defaultSpaces[2]) return;
    CosObj spaces = CosDictGetByString(resources, "ColorSpace");
    if (CosObjGetType(spaces) != kCosDict) {
        spaces = CosNewDict(CosObjGetDocRecord(resources), true, 3);
        CosDictPutByString(resources, "ColorSpace", spaces);
    }
    _t_CosDoc* doc = CosObjGetDocRecord(resources);
    static const struct {
        int index;
        const char* name;
    } kOrder[] = {{2, "DefaultRGB"}, {1, "DefaultCMYK"}, {0, "DefaultGray"}};
    for (const auto& entry : kOrder) {
        const PDECountedPointer<_t_PDEColorSpace>& space = content->defaultSpaces[entry.index];
        if (!space || CosDictKnownByString(spaces, entry.name)) continue;
        CosDictPutByString(spaces, entry.name, space->GetCosObjForDoc(doc));
    }
}

void PDEContentParseContentsFromDict(CosObj* contents, CosObj* resources) {
    if (!contents || !resources) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (CosObjGetType(*contents) != kCosDict) return;
    const CosObj page = *contents;
    if (CosObjIsNull(*resources)) {
        // Inherited through the page tree; a loop or an absurd depth ends
        // the search with no Resources.
        CosObj node = page;
        for (int depth = 0; depth < kMaxParentDepth && CosObjGetType(node) == kCosDict; ++depth) {
            CosObj found = CosDictGetByString(node, "Resources");
            if (CosObjIsNonNull(found)) {
                *resources = found;
                break;
            }
            node = CosDictGetByString(node, "Parent");
        }
    }
    *contents = CosDictGetByString(page, "Contents");
}

bool PDEObjectReaches(_t_PDEObject* root, _t_PDEObject* target) {
    if (!root || !target) return false;
    // Iterative, with a visited set: lists may share elements, so a plain
    // walk could revisit a subtree many times.
    KE_vector<_t_PDEObject*> pending;
    KE_set<_t_PDEObject*> seen;
    pending.push_back(root);
    while (!pending.empty()) {
        _t_PDEObject* node = pending.back();
        pending.pop_back();
        if (node == target) return true;
        if (!seen.insert(node).second) continue;
        const PDEType type = node->GetType();
        if (type == kPDEContent) {
            for (const PDECountedPointer<_t_PDEElement>& elem : static_cast<_t_PDEContent*>(node)->elements)
                pending.push_back(elem.get());
        } else if (type == kPDEGroup || type == kPDEContainer) {
            PDECountedPointer<_t_PDEContent> child;
            static_cast<_t_PDEElement*>(node)->GetContent(&child);
            if (child) pending.push_back(child.get());
        }
    }
    return false;
}

