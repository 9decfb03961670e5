// Entries on element lists: creating one (empty or read from Cos objects),
// reading its attributes, box, elements and default colour spaces, adding
// and removing elements, and forwarding to marked-content information.
#include <cstring>

#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/PDEContent.h"
#include "pde/PDEGlobals.h"
#include "pde/PDFEditHFT.h"
#include "cos/CosDocHandle.h"
#include "pde/content/PDEContentEmit.h"
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEResourceNames.h"
#include "support/KEExceptions.h"

namespace {

// Permission request made before reading a document's content.
constexpr int32_t kPermObjDoc = 1;
constexpr int32_t kPermOpContent = 21;

_t_PDEContent* CheckContent(const void* obj) { return PDECheckAs<_t_PDEContent>(obj, kPDEContent); }

// A parsed content handed out with the caller's one reference.
PDEContent HandOut(PDECountedPointer<_t_PDEContent>& content) {
    _t_PDEContent* result = content.get();
    // This reference is the caller's own. The counted pointer belongs to the creating function and
    // gives up its reference when that returns, which could otherwise leave the result with none.
    result->AddRef();
    return result;
}

PDEContent PDEContentCreateFromCosObj(const CosObj* contents, const CosObj* resources) {
    if (!contents) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDECountedPointer<_t_PDEContent> content;
    PDEContentParse(&content, *contents, resources);
    // The parser may leave the pointer null. Creation has nothing to return then and raises, while
    // PDEContentEnumFromCosObj takes the same outcome as an empty list.
    if (!content) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return HandOut(content);
}

PDEContent PDEContentCreateFromCosObjChecked(const CosObj* contents, const CosObj* resources) {
    if (!contents) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Only null, a dictionary, an array or a stream goes on; a number or a name, for example,
    // raises before permission is asked.
    switch (CosObjGetType(*contents)) {
        case kCosNull:
        case kCosDict:
        case kCosArray:
        case kCosStream:
            break;
        default:
            KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
    PDEDocRequirePermission(*contents, kPermObjDoc, kPermOpContent);
    return PDEContentCreateFromCosObj(contents, resources);
}

void PDEContentGetAttrs(PDEContent content, PDEContentAttrs* attrs, uint32_t size) {
    const _t_PDEContent* object = CheckContent(content);
    // A size of 0 asks for nothing, so attrs may be null then; the handle has been checked all the
    // same.
    if (size == 0) return;
    if (!attrs) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const size_t have = sizeof(PDEContentAttrs);
    // The caller states how long its record is, so shorter and longer ones both work. If
    // PDEContentAttrs takes 128 bytes, a size of 40 copies 40, and a size of 160 copies 128 and
    // zeroes the last 32.
    const size_t copied = size < have ? size : have;
    std::memcpy(attrs, &object->attrs, copied);
    if (size > have) std::memset(reinterpret_cast<char*>(attrs) + have, 0, size - have);
}

void PDEContentGetBBox(PDEContent content, KEDoubleRect* bbox) { CheckContent(content)->GetBBox(bbox); }

int32_t PDEContentGetResources(PDEContent content, int32_t kind, PDEObject* resources) {
    return PDEContentCollectResources(CheckContent(content), kind, resources);
}

int32_t PDEContentGetNumElems(PDEContent content) { return CheckContent(content)->Count(); }

PDEElement PDEContentGetElem(PDEContent content, int32_t index) {
    const _t_PDEContent* object = CheckContent(content);
    if (index < 0 || index >= object->Count()) return nullptr;
    // Borrowed: no reference is added, unlike the content's own GetElem method. A caller that
    // needs the element after it leaves the list must add one.
    return object->elements[static_cast<size_t>(index)].get();
}

KEBool16 PDEContentEnumFromCosObj(const CosObj* contents, const CosObj* resources, void*, PDEElementEnumProc proc,
                                  void* clientData) {
    if (!contents || !proc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The content lives only for this call and is not handed out, so a callback that wants to keep
    // an element must take a reference.
    PDECountedPointer<_t_PDEContent> content;
    PDEContentParse(&content, *contents, resources);
    if (!content) return 1;
    for (size_t i = 0; i < content->elements.size(); ++i) {
        PDECountedPointer<_t_PDEElement> elem = content->elements[i];
        // The first 0 from the callback ends the enumeration and becomes the result.
        if (!proc(elem.get(), clientData)) return 0;
    }
    return 1;
}

PDEColorSpace PDEContentGetDefaultColorSpace(PDEContent content, KEAtom family) {
    return CheckContent(content)->GetDefaultColorSpace(family);
}

// The client's form of the writer: a document handle instead of the record.
void PDEContentEmitStreamEntry(PDEContent content, PDEEmitFlags flags, const PDEContentAttrs* attrs,
                               uint32_t attrsSize, CosDoc target, const PDEFilterArray* filters, CosObj* stream,
                               CosObj* resources) {
    _t_PDEContent* object = CheckContent(content);
    if (!stream || !resources || !target) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDEContentEmitStream(object, flags, attrs, attrsSize, CosDocCheck(target), filters, stream, resources);
}

PDEContent PDEContentCreate(void) { return PDENewObject<_t_PDEContent>(); }

// Drops the list's reference, so a pointer got from PDEContentGetElem may dangle afterwards.
void PDEContentRemoveElem(PDEContent content, int32_t index) { CheckContent(content)->RemoveElem(index); }

// The search runs down from the element, so a group that holds this content at whatever depth is
// refused before the list changes. With 3 elements, index -1 inserts at position 0, index 0 at
// position 1, and index 2 or 7 at position 3.
void PDEContentAddElem(PDEContent content, int32_t index, PDEElement elem) {
    _t_PDEContent* object = CheckContent(content);
    _t_PDEElement* element = PDERequireElement(elem);
    // A list may not end up inside itself.
    if (PDEObjectReaches(element, object)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    object->InsertElem(index, PDECountedPointer<_t_PDEElement>(element));
}

void PDEContentMCInfoPageWritten(PDEContent content, CosObj page, uint32_t number) {
    // The record attached last is the one called; earlier ones hang on its link and are not called
    // from here. Without a record nothing happens beyond the handle check.
    if (_t_PDEContent* object = CheckContent(content); object->mcInfo) object->mcInfo->PageWritten(page, number);
}

void PDEContentMCInfoStreamWritten(PDEContent content, CosObj stream) {
    if (_t_PDEContent* object = CheckContent(content); object->mcInfo) object->mcInfo->StreamWritten(stream);
}

void PDEContentMCInfoCall(PDEContent content, void* a, void* b, void* c, void* d, void* e) {
    if (_t_PDEContent* object = CheckContent(content); object->mcInfo) object->mcInfo->Call(a, b, c, d, e);
}

// A row kept for the table's layout; it never does anything.
void PDEUnsupportedEntry(void) { KERaiseFatal(1); }

}  // namespace

void PDEServeContentEntries(PDFEditProcs& procs) {
    // The checked variant tests the object's type and asks permission, then ends in the plain one,
    // so both parse alike.
    if (procs.first)
        PDE_SERVE_READ(procs, PDEContentCreateFromCosObjChecked, PDEContentCreateFromCosObjChecked);
    else
        PDE_SERVE_READ(procs, PDEContentCreateFromCosObj, PDEContentCreateFromCosObj);
    PDE_SERVE_READ(procs, PDEContentGetAttrs, PDEContentGetAttrs);
    PDE_SERVE_READ(procs, PDEContentGetBBox, PDEContentGetBBox);
    PDE_SERVE_READ(procs, PDEContentGetResources, PDEContentGetResources);
    PDE_SERVE_READ(procs, PDEContentGetNumElems, PDEContentGetNumElems);
    PDE_SERVE_READ(procs, PDEContentGetElem, PDEContentGetElem);
    PDE_SERVE_READ(procs, PDEContentEnumFromCosObj, PDEContentEnumFromCosObj);
    PDE_SERVE_READ(procs, PDEContentGetDefaultColorSpace, PDEContentGetDefaultColorSpace);
    PDE_SERVE_WRITE(procs, PDEContentCreate, PDEContentCreate);
    // The two names differ because PDEContentEmitStream is already the library's own writer, which
    // takes the document record instead of a handle.
    PDE_SERVE_WRITE(procs, PDEContentEmitStream, PDEContentEmitStreamEntry);
    PDE_SERVE_WRITE(procs, PDEContentRemoveElem, PDEContentRemoveElem);
    PDE_SERVE_WRITE(procs, PDEContentAddElem, PDEContentAddElem);
    PDE_SERVE_WRITE(procs, PDEContentMCInfoPageWritten, PDEContentMCInfoPageWritten);
    PDE_SERVE_WRITE(procs, PDEContentMCInfoStreamWritten, PDEContentMCInfoStreamWritten);
    PDE_SERVE_WRITE(procs, PDEContentMCInfoCall, PDEContentMCInfoCall);
    PDE_SERVE_WRITE(procs, PDEUnsupportedEntry, PDEUnsupportedEntry);
}
