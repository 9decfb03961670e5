// Entries on the structural elements: groups, marked-content containers,
// places, the flat begin and end markers, and clips.
#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDEGlobals.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDFEditHFT.h"
#include "support/KEExceptions.h"

namespace {

// Permission request made before handing out or building content of a
// document.
constexpr int32_t kPermObjDoc = 1;
constexpr int32_t kPermOpContent = 21;

// These helpers raise on a handle of the wrong type, so an entry can use the result without a
// further test.
_t_PDEGroup* CheckGroup(const void* obj) { return PDECheckAs<_t_PDEGroup>(obj, kPDEGroup); }
_t_PDEContainer* CheckContainer(const void* obj) { return PDECheckAs<_t_PDEContainer>(obj, kPDEContainer); }
_t_PDEPlace* CheckPlace(const void* obj) { return PDECheckAs<_t_PDEPlace>(obj, kPDEPlace); }
_t_PDEBeginContainer* CheckBegin(const void* obj) {
    return PDECheckAs<_t_PDEBeginContainer>(obj, kPDEBeginContainer);
}
_t_PDEClip* CheckClip(const void* obj) { return PDECheckAs<_t_PDEClip>(obj, kPDEClip); }

// The content an element would hold; null stays null. Refuses a content
// that holds the element already (the list would contain itself).
PDECountedPointer<_t_PDEContent> NewChildContent(_t_PDEElement* holder, PDEContent content) {
    // The setters pass the empty pointer on to SetContent, so null is a valid argument for them.
    if (!content) return PDECountedPointer<_t_PDEContent>();
    _t_PDEContent* object = PDECheckAs<_t_PDEContent>(content, kPDEContent);
    // Say content C lists a container whose content lists group G. Giving C to G would close the
    // loop C, container, G, C: reference counts would never fall to zero and a recursive walk
    // would not end. The test follows indirect holders as well as direct ones.
    if (PDEObjectReaches(object, holder)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return PDECountedPointer<_t_PDEContent>(object);
}

// GetContent fills a counted pointer whose reference ends with this function, so the caller gets a
// borrowed pointer. A client that wants to keep the content after the element lets go of it must
// take its own reference.
PDEContent ContentOf(_t_PDEElement* elem) {
    PDECountedPointer<_t_PDEContent> content;
    elem->GetContent(&content);
    // Held by the element beyond this call: handed out without a reference.
    return content.get();
}

// Groups.
PDEGroup PDEGroupCreate(void) { return PDENewObject<_t_PDEGroup>(); }

PDEContent PDEGroupGetContent(PDEGroup group) { return ContentOf(CheckGroup(group)); }

void PDEGroupSetContent(PDEGroup group, PDEContent content) {
    // The group is checked first because NewChildContent needs the typed holder for its loop test.
    _t_PDEGroup* object = CheckGroup(group);
    object->SetContent(NewChildContent(object, content));
}

// Containers.
PDEContainer PDEContainerCreate(KEAtom tag, const CosObj* dict, KEBool16 isInline) {
    // The cast changes only the type: the flag is passed on without being folded to 0 or 1.
    return PDENewObject<_t_PDEContainer>(tag, dict, static_cast<uint16_t>(isInline));
}

PDEContainer PDEContainerCreateChecked(KEAtom tag, const CosObj* dict, KEBool16 isInline) {
    // Permission is asked for before the container is made, so a refusal leaves nothing to
    // release. A null dict names no document, and the request is then skipped.
    if (dict) PDEDocRequirePermission(*dict, kPermObjDoc, kPermOpContent);
    return PDEContainerCreate(tag, dict, isInline);
}

KEAtom PDEContainerGetMCTag(PDEContainer container) { return CheckContainer(container)->tag; }

// Writes the field directly; the tag is not compared with the dictionary in any way.
void PDEContainerSetMCTag(PDEContainer container, KEAtom tag) { CheckContainer(container)->tag = tag; }

KEBool16 PDEContainerGetDict(PDEContainer container, CosObj* dict, KEBool16* isInline) {
    // Both out pointers go straight to GetDict, and its bool becomes 1 or 0 for the client.
    return CheckContainer(container)->GetDict(dict, isInline) ? 1 : 0;
}

void PDEContainerSetDict(PDEContainer container, const CosObj* dict, KEBool16 isInline) {
    CheckContainer(container)->SetDict(dict, static_cast<uint16_t>(isInline));
}

PDEContent PDEContainerGetContent(PDEContainer container) { return ContentOf(CheckContainer(container)); }

PDEContent PDEContainerGetContentChecked(PDEContainer container) {
    _t_PDEContainer* object = CheckContainer(container);
    // The container's own Cos object stands for the document here, and the request comes before
    // the content is fetched.
    PDEDocRequirePermission(object->GetCosObj(), kPermObjDoc, kPermOpContent);
    return ContentOf(object);
}

void PDEContainerSetContent(PDEContainer container, PDEContent content) {
    _t_PDEContainer* object = CheckContainer(container);
    // Containers go through the same loop test as groups, since either can sit inside the content
    // it is given.
    object->SetContent(NewChildContent(object, content));
}

// Places.
PDEPlace PDEPlaceCreate(KEAtom tag, const CosObj* dict, KEBool16 isInline) {
    // A place takes a tag and a dictionary like a container but has no content entries, so no loop
    // test is needed for it.
    return PDENewObject<_t_PDEPlace>(tag, dict, static_cast<uint16_t>(isInline));
}

KEAtom PDEPlaceGetMCTag(PDEPlace place) { return CheckPlace(place)->tag; }

void PDEPlaceSetMCTag(PDEPlace place, KEAtom tag) { CheckPlace(place)->tag = tag; }

KEBool16 PDEPlaceGetDict(PDEPlace place, CosObj* dict, KEBool16* isInline) {
    return CheckPlace(place)->GetDict(dict, isInline) ? 1 : 0;
}

void PDEPlaceSetDict(PDEPlace place, const CosObj* dict, KEBool16 isInline) {
    CheckPlace(place)->SetDict(dict, static_cast<uint16_t>(isInline));
}

// Flat markers.
PDEBeginContainer PDEBeginContainerCreate(KEAtom tag, const CosObj* dict, KEBool16 isInline) {
    // The begin marker carries the tag and dictionary for the span it opens. It holds no content:
    // what it encloses is whatever follows it in the list.
    return PDENewObject<_t_PDEBeginContainer>(tag, dict, static_cast<uint16_t>(isInline));
}

KEAtom PDEBeginContainerGetMCTag(PDEBeginContainer begin) { return CheckBegin(begin)->tag; }

void PDEBeginContainerSetMCTag(PDEBeginContainer begin, KEAtom tag) { CheckBegin(begin)->tag = tag; }

KEBool16 PDEBeginContainerGetDict(PDEBeginContainer begin, CosObj* dict, KEBool16* isInline) {
    return CheckBegin(begin)->GetDict(dict, isInline) ? 1 : 0;
}

void PDEBeginContainerSetDict(PDEBeginContainer begin, const CosObj* dict, KEBool16 isInline) {
    CheckBegin(begin)->SetDict(dict, static_cast<uint16_t>(isInline));
}

// The end marker takes no arguments and nothing here ties it to a begin marker, so the caller has
// to place the two in matching order. The same holds for the group markers below.
PDEEndContainer PDEEndContainerCreate(void) { return PDENewObject<_t_PDEEndContainer>(); }

PDEBeginGroup PDEBeginGroupCreate(void) { return PDENewObject<_t_PDEBeginGroup>(); }

PDEEndGroup PDEEndGroupCreate(void) { return PDENewObject<_t_PDEEndGroup>(); }

// Clips.
PDEClip PDEClipCreate(void) { return PDENewObject<_t_PDEClip>(); }

int32_t PDEClipGetNumElems(PDEClip clip) { return CheckClip(clip)->Count(); }

PDEElement PDEClipGetElem(PDEClip clip, int32_t index) {
    const _t_PDEClip* object = CheckClip(clip);
    // An index outside the list gives null and does not raise, so a client may step until null.
    // With three elements, 0 to 2 are valid, while -1 and 3 give null.
    if (index < 0 || index >= object->Count()) return nullptr;
    // Borrowed from the clip's list: no reference is added for the client.
    return object->elements[static_cast<size_t>(index)].get();
}

void PDEClipAddElem(PDEClip clip, int32_t index, PDEElement elem) {
    _t_PDEClip* object = CheckClip(clip);
    // The counted pointer takes a reference of its own, so the clip shares the element with the
    // client and does not take over the client's reference.
    object->InsertElem(index, PDECountedPointer<_t_PDEElement>(PDERequireElement(elem)));
}

void PDEClipRemoveElems(PDEClip clip, int32_t index, int32_t count) { CheckClip(clip)->RemoveElems(index, count); }

PDEClip PDEClipCopy(PDEClip clip) {
    const _t_PDEClip* source = CheckClip(clip);
    PDECountedPointer<_t_PDEClip> copy = PDEMakeCounted<_t_PDEClip>();
    // The copy is filled from the source before any handle to it leaves this function.
    copy->CopyConstruct(*source, true);
    _t_PDEClip* result = copy.get();
    // The local pointer drops its reference on return; this one stays behind for the client to
    // release.
    result->AddRef();
    return result;
}

KEBool16 PDEClipFlattenedEnumElems(PDEClip clip, PDEElementEnumProc proc, void* clientData) {
    _t_PDEClip* object = CheckClip(clip);
    // A missing callback is refused here, before the walk starts.
    if (!proc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return PDEClipFlattenedEnum(object, proc, clientData) ? 1 : 0;
}

}  // namespace

// Publishes the entries above, which are local to this file and can be reached only through these
// rows.
void PDEServeStructureEntries(PDFEditProcs& procs) {
    PDE_SERVE_WRITE(procs, PDEGroupCreate, PDEGroupCreate);
    PDE_SERVE_READ(procs, PDEGroupGetContent, PDEGroupGetContent);
    PDE_SERVE_WRITE(procs, PDEGroupSetContent, PDEGroupSetContent);
    // With procs.first set, the table gets the two container entries that ask for permission;
    // otherwise it gets the plain ones. The checked creator ends in the plain one, so a change
    // there reaches both, but the two content getters are separate and have to be kept in step.
    if (procs.first) {
        PDE_SERVE_WRITE(procs, PDEContainerCreateChecked, PDEContainerCreateChecked);
        PDE_SERVE_READ(procs, PDEContainerGetContentChecked, PDEContainerGetContentChecked);
    } else {
        PDE_SERVE_WRITE(procs, PDEContainerCreate, PDEContainerCreate);
        PDE_SERVE_READ(procs, PDEContainerGetContent, PDEContainerGetContent);
    }
    // From here on the rows are the same for both tables, and setting a container's content asks
    // for no permission in either.
    PDE_SERVE_READ(procs, PDEContainerGetMCTag, PDEContainerGetMCTag);
    PDE_SERVE_WRITE(procs, PDEContainerSetMCTag, PDEContainerSetMCTag);
    PDE_SERVE_READ(procs, PDEContainerGetDict, PDEContainerGetDict);
    PDE_SERVE_WRITE(procs, PDEContainerSetDict, PDEContainerSetDict);
    PDE_SERVE_WRITE(procs, PDEContainerSetContent, PDEContainerSetContent);
    PDE_SERVE_WRITE(procs, PDEPlaceCreate, PDEPlaceCreate);
    PDE_SERVE_READ(procs, PDEPlaceGetMCTag, PDEPlaceGetMCTag);
    PDE_SERVE_WRITE(procs, PDEPlaceSetMCTag, PDEPlaceSetMCTag);
    PDE_SERVE_READ(procs, PDEPlaceGetDict, PDEPlaceGetDict);
    PDE_SERVE_WRITE(procs, PDEPlaceSetDict, PDEPlaceSetDict);
    PDE_SERVE_WRITE(procs, PDEBeginContainerCreate, PDEBeginContainerCreate);
    PDE_SERVE_READ(procs, PDEBeginContainerGetMCTag, PDEBeginContainerGetMCTag);
    PDE_SERVE_WRITE(procs, PDEBeginContainerSetMCTag, PDEBeginContainerSetMCTag);
    PDE_SERVE_READ(procs, PDEBeginContainerGetDict, PDEBeginContainerGetDict);
    PDE_SERVE_WRITE(procs, PDEBeginContainerSetDict, PDEBeginContainerSetDict);
    PDE_SERVE_WRITE(procs, PDEEndContainerCreate, PDEEndContainerCreate);
    PDE_SERVE_WRITE(procs, PDEBeginGroupCreate, PDEBeginGroupCreate);
    PDE_SERVE_WRITE(procs, PDEEndGroupCreate, PDEEndGroupCreate);
    PDE_SERVE_WRITE(procs, PDEClipCreate, PDEClipCreate);
    PDE_SERVE_READ(procs, PDEClipGetNumElems, PDEClipGetNumElems);
    PDE_SERVE_READ(procs, PDEClipGetElem, PDEClipGetElem);
    PDE_SERVE_WRITE(procs, PDEClipAddElem, PDEClipAddElem);
    PDE_SERVE_WRITE(procs, PDEClipRemoveElems, PDEClipRemoveElems);
    PDE_SERVE_WRITE(procs, PDEClipCopy, PDEClipCopy);
    PDE_SERVE_READ(procs, PDEClipFlattenedEnumElems, PDEClipFlattenedEnumElems);
}
