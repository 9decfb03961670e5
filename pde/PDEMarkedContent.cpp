#include "pde/PDEMarkedContent.h"

#include <cstring>

#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDECosCopy.h"
#include "support/KEExceptions.h"

PDEMarkedElement::PDEMarkedElement(KEAtom tagAtom, const CosObj* dict, uint16_t inlineFlag)
    : tag(tagAtom), isInline(inlineFlag) {
    if (dict && CosObjIsNonNull(*dict)) SetCosObj(*dict, 1);
}

int32_t PDEMarkedElement::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    if (!_t_PDECosElement::EnumResources(proc, clientData)) return 0;
    // A named property dictionary is a resource of the content; an inline
    // one is written in the stream itself.
    if (CosObjIsNonNull(GetCosObj()) && !isInline && !proc(this, this, clientData)) return 0;
    return 1;
}

bool PDEMarkedElement::GetDict(CosObj* dict, KEBool16* inlineOut) {
    const CosObj obj = GetCosObj();
    if (inlineOut) *inlineOut = static_cast<KEBool16>(isInline);
    if (dict) *dict = obj;
    return CosObjGetType(obj) == kCosDict;
}

void PDEMarkedElement::SetDict(const CosObj* dict, uint16_t inlineFlag) {
    SetCosObj(dict ? *dict : CosNullObj(), 1);
    isInline = inlineFlag;
}

// A copy of a place or begin-container: a new element from the same tag,
// property object and flag; its box starts unset.
void _t_PDEPlace::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t) {
    const CosObj dict = GetCosObj();
    *out = PDEMakeCounted<_t_PDEPlace>(tag, &dict, isInline);
}

void _t_PDEBeginContainer::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t) {
    const CosObj dict = GetCosObj();
    *out = PDEMakeCounted<_t_PDEBeginContainer>(tag, &dict, isInline);
}

void _t_PDEBeginContainer::NotifyAdded(_t_PDEContent* content) {
    if (mcInfo) mcInfo->OnAdded(content);
}

void _t_PDEBeginContainer::NotifyRemoved(_t_PDEContent* content) {
    if (mcInfo) mcInfo->OnRemoved(content);
}

void _t_PDEBeginContainer::SetMCInfo(const CountedPointer<PEMCInfoRec>& info) { mcInfo = info; }

// An end marker carries nothing: a copy is a new marker, so that a list or
// group holding one can be copied.
void _t_PDEEndContainer::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t) {
    *out = PDEMakeCounted<_t_PDEEndContainer>();
}

_t_PDEContainer::_t_PDEContainer(KEAtom tagAtom, const CosObj* dict, uint16_t inlineFlag)
    : PDEMarkedElement(tagAtom, dict, inlineFlag), group(PDEMakeCounted<_t_PDEGroup>()) {}

CosObj _t_PDEContainer::GetCosObjForDoc(_t_CosDoc* target) {
    // Optional-content markers ("OC", and the tags that are a prefix of it)
    // carry groups that must exist in the target document as well.
    const char* name = KEAtomGetString(tag);
    if (!name) name = "";
    if (std::strncmp(name, "OC", std::strlen(name)) == 0) {
        const CosObj dict = GetCosObj();
        if (CosObjGetDocRecord(dict) != target) return PDECosObjCopyToDocWithOC(target, dict, true);
    }
    return _t_PDECosElement::GetCosObjForDoc(target);
}

int32_t _t_PDEContainer::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    if (!PDEMarkedElement::EnumResources(proc, clientData)) return 0;
    return group->EnumResources(proc, clientData);
}

void _t_PDEContainer::GetBBox(KEDoubleRect* out) { group->GetBBox(out); }

void _t_PDEContainer::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) {
    PDECountedPointer<_t_PDEContainer> copy = PDEMakeCounted<_t_PDEContainer>(tag, nullptr, isInline);
    copy->bbox = bbox;
    copy->wrapper = wrapper;
    copy->group = group->CopyGroup(flags);
    const CosObj dict = GetCosObj();
    if (CosObjIsNonNull(dict) && isInline) {
        // An inline dictionary belongs to this container alone: the copy
        // gets its own.
        const CosObj own = PDECosObjCopyToDoc(CosObjGetDocRecord(dict), dict, CosObjIsIndirect(dict) != 0);
        copy->SetCosObj(own, 1);
    }
    *out = copy;
}

void _t_PDEContainer::NotifyAdded(_t_PDEContent* content) {
    if (mcInfo) mcInfo->OnAdded(content);
}

void _t_PDEContainer::NotifyRemoved(_t_PDEContent* content) {
    if (mcInfo) mcInfo->OnRemoved(content);
}

void _t_PDEContainer::SetMCInfo(const CountedPointer<PEMCInfoRec>& info) { mcInfo = info; }

int32_t _t_PDEContainer::Walk(PDEWalkProc proc, void* clientData) { return group->Walk(proc, clientData); }

void _t_PDEContainer::GetContent(PDECountedPointer<_t_PDEContent>* out) { group->GetContent(out); }

void _t_PDEContainer::SetContent(const PDECountedPointer<_t_PDEContent>& content) { group->SetContent(content); }
