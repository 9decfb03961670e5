/*
 * Gives the resources a content uses short names such as Im0 and enters each in the fitting
 * sub-dictionary of a Resources dictionary, so that written operators can refer to them. Naming
 * looks in the element map first, then in the Cos object map; when both miss, it draws a number
 * from the row's counter and adds an entry. Maps and counters belong to the content, so names stay
 * the same from call to call, and the maps must exist before naming starts. Resource enumeration
 * drives two callbacks, one that names what it meets and one that gathers distinct resources for
 * counting or listing.
 */
#include "pde/content/PDEResourceNames.h"

#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/PDEContent.h"
#include "pde/PDECosCopy.h"
#include "pde/PDEForm.h"
#include "support/KEExceptions.h"
#include "support/KESafeString.h"

namespace {

constexpr KEErrorCode kWrongObject = 0x40100002;
constexpr KEErrorCode kNoResourceRow = 0x40100003;

// Form emit flag: numbers written with five decimals.
constexpr PDEEmitFlags kEmitFiveDecimals = 0x200;

struct Row {
    const char* key;
    const char* prefix;
};

// Indexed by PDEResourceRow, so the order must follow that enum. Three rows share "XObject" but
// count separately; their different prefixes keep Fm0, Im0 and PS0 from overwriting each other.
const Row kRows[kPDEResRowCount] = {
    {"Font", "T1_"},     {"XObject", "Fm"}, {"XObject", "Im"}, {"XObject", "PS"},        {"ExtGState", "GS"},
    {"ColorSpace", "CS"}, {"Pattern", "P"},  {"Shading", "Sh"}, {"Properties", "MC"},
};

// The generic XObject type falls to -1 like any other type without a row; PDEResourceKind turns
// that into a raise before it can serve as an index.
int32_t RowOfType(PDEType type) {
    switch (type) {
        case kPDEFont: return kPDEResFont;
        case kPDEForm: return kPDEResForm;
        case kPDEImage: return kPDEResImage;
        case kPDEPS: return kPDEResPS;
        case kPDEExtGState: return kPDEResExtGState;
        case kPDEColorSpace: return kPDEResColorSpace;
        case kPDEPattern: return kPDEResPattern;
        case kPDEShading: return kPDEResShading;
        case kPDEPlace:
        case kPDEContainer:
        case kPDEGroup:
        case kPDEBeginContainer:
        case kPDEBeginGroup: return kPDEResProperties;
        default: return -1;
    }
}

void RequireMaps(const _t_PDEContent* content) {
    if (!content || !content->resourceNumbers || !content->cosResourceNumbers) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

// The sub-dictionary of a row in resources, made direct when missing.
CosObj SubDictionary(CosObj resources, const char* key) {
    const KEAtom atom = KEAtomFromString(key);
    CosObj sub = CosDictGet(resources, atom);
    // An entry that is not a dictionary counts as missing too, and the new dictionary replaces it.
    if (CosObjGetType(sub) == kCosDict) return sub;
    sub = CosNewDict(CosObjGetDocRecord(resources), false, 4);
    CosDictPut(resources, atom, sub);
    return sub;
}

bool IsOCMD(CosObj dict) {
    const CosObj type = CosDictGetByString(dict, "Type");
    if (CosObjGetType(type) != kCosName) return false;
    const char* name = KEAtomGetString(CosNameValue(type));
    return name && std::strcmp(name, "OCMD") == 0;
}

// Lives on the stack of NameResources and is reached through the callback's void pointer, so it is
// valid only while the enumeration runs.
struct NameAll {
    _t_PDEContent* content;
    _t_CosDoc* doc;
    CosObj resources;
};

int32_t NameOne(_t_PDEObject* resource, _t_PDEElement*, void* data) {
    const NameAll* all = static_cast<const NameAll*>(data);
    const PDEType type = resource->GetType();
    // Graphics states and forms are passed over here; they get a name when PDEContentNameResource
    // is called for them directly.
    if (type != kPDEExtGState && type != kPDEForm)
        PDEContentNameResource(all->content, resource, all->doc, all->resources);
    return 1;
}

// The set turns away duplicates, while the vector keeps the order of first meeting. Both hold bare
// pointers without references.
struct Collected {
    KE_vector<_t_PDEObject*> order;
    KE_set<_t_PDEObject*> seen;
};

int32_t CollectOne(_t_PDEObject* resource, _t_PDEElement*, void* data) {
    Collected* collected = static_cast<Collected*>(data);
    // A refusal on the way leaves a collection that is thrown away whole.
    if (resource && collected->seen.insert(resource).second) collected->order.push_back(resource);
    return 1;
}

}  // namespace

const char* PDEResourceRowKey(int32_t row) noexcept {
    return row >= 0 && row < kPDEResRowCount ? kRows[row].key : nullptr;
}

const char* PDEResourceRowPrefix(int32_t row) noexcept {
    return row >= 0 && row < kPDEResRowCount ? kRows[row].prefix : nullptr;
}

int32_t PDEResourceKind(const _t_PDEContent*, const _t_PDEObject* elem) {
    const _t_PDEObject* object = PDECheckObject(elem);
    const int32_t row = RowOfType(object->GetType());
    if (row < 0) KERaiseFatal(kNoResourceRow);
    return row;
}

KEAtom PDEContentFindResourceName(const _t_PDEContent* content, const _t_PDEObject* elem) {
    if (!content || !content->resourceNumbers || !elem) return kKEAtomNone;
    // The map's key is a non-const pointer; the cast serves the lookup alone and the element is
    // not changed.
    const auto found = content->resourceNumbers->find(const_cast<_t_PDEObject*>(elem));
    return found == content->resourceNumbers->end() ? kKEAtomNone : found->second;
}

KEAtom PDEContentFindObjectName(const _t_PDEContent* content, CosObj obj) {
    if (!content || !content->cosResourceNumbers) return kKEAtomNone;
    const auto found = content->cosResourceNumbers->find(obj);
    return found == content->cosResourceNumbers->end() ? kKEAtomNone : found->second;
}

KEAtom PDEContentNameResource(_t_PDEContent* content, _t_PDEObject* elem, _t_CosDoc* doc, CosObj resources) {
    RequireMaps(content);
    _t_PDEObject* object = PDECheckObject(elem);
    if (!doc || CosObjGetType(resources) != kCosDict) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Checked first, so that an element with no row raises whether or not
    // it has a Cos object.
    const int32_t row = PDEResourceKind(content, object);

    // A form whose writer is asked for five decimals passes them on to its
    // own content.
    if (content->precision == 5 && object->GetType() == kPDEForm) {
        // Done before the name lookup, so that a form named earlier still receives the flag.
        _t_PDEForm* form = static_cast<_t_PDEForm*>(object);
        form->emitFlags |= kEmitFiveDecimals;
    }

    KEAtom name = PDEContentFindResourceName(content, object);
    if (name != kKEAtomNone) return name;

    const CosObj cos = object->GetCosObjForDoc(doc);
    // Leaving before the counter moves means that an element without a Cos object uses up no
    // number.
    if (CosObjIsNull(cos)) return kKEAtomNone;

    // A second element over the same Cos object finds the name here, say Im0, and is only added to
    // the element map below.
    name = PDEContentFindObjectName(content, cos);
    if (name == kKEAtomNone) {
        // The old value is used and the counter then moves on: with 2 in the image row the name is
        // Im2 and the next one Im3.
        const uint32_t number = content->resourceCounters[row]++;
        char text[32];
        KEsprintf_safe(text, "%s%lu", kRows[row].prefix, static_cast<unsigned long>(number));
        name = KEAtomFromString(text);
        const CosObj sub = SubDictionary(resources, kRows[row].key);
        // The entry is written before the maps learn the name, so a copy that raises leaves no
        // recorded name without an entry; the number drawn is merely skipped.
        CosDictPut(sub, name, PDEResourceCopyToDoc(cos, resources));
        (*content->cosResourceNumbers)[cos] = name;
    }
    // The map's reference is taken only once the entry is in.
    const auto inserted = content->resourceNumbers->emplace(object, name);
    if (inserted.second) object->AddRef();
    return name;
}

CosObj PDEResourceCopyToDoc(CosObj obj, CosObj resources) {
    const CosType type = CosObjGetType(obj);
    // Copying is limited to direct containers, and the type test also guarantees IsOCMD a
    // dictionary to look into.
    if ((type != kCosDict && type != kCosArray) || CosObjIsIndirect(obj)) return obj;
    // A direct value belongs to the one place that holds it; the entry gets
    // its own copy, in the document of the dictionary that will hold it.
    _t_CosDoc* target = CosObjGetDocRecord(resources);
    if (type == kCosDict && IsOCMD(obj)) return PDECosObjCopyToDocWithOC(target, obj, false);
    return PDECosObjCopyToDoc(target, obj, false);
}

void _t_PDEContent::NameResources(_t_CosDoc* doc, CosObj resources) {
    // Checked here as well as for each resource, so missing maps raise even when the content has
    // nothing to name.
    RequireMaps(this);
    NameAll all = {this, doc, resources};
    EnumResources(NameOne, &all);
}

// Can be called twice: first with a null out to learn the count, then with an array of that size.
int32_t PDEContentCollectResources(_t_PDEContent* content, int32_t kind, _t_PDEObject** out) {
    if (!content || PDECheckObject(content)->GetType() != kPDEContent) KERaiseFatal(kWrongObject);
    PDEType wanted;
    switch (kind) {
        case 0: wanted = kPDEFont; break;
        case 1: wanted = kPDEXObject; break;
        case 2: wanted = kPDEColorSpace; break;
        default: KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
    Collected collected;
    content->EnumResources(CollectOne, &collected);
    int32_t count = 0;
    for (_t_PDEObject* resource : collected.order) {
        // The collection holds resources of every kind, so the filter comes afterwards. For kind 1
        // an object must report the generic XObject type itself; those reporting the image or form
        // type are not counted.
        if (resource->GetType() != wanted) continue;
        if (out) out[count] = resource;
        ++count;
    }
    return count;
}
