// The root of every page-content object and the base of everything that can
// stand in an element list. Objects are reference counted (plain counts:
// they belong to one thread), carry a type code, a display name and optional
// client tags, and answer a fixed set of virtual operations through which
// the tables, the parser, the emitter and the per-document object map treat
// them without knowing their class.
#pragma once

#include <cstdint>

#include "include/CosObj.h"
#include "include/KEGeometry.h"
#include "include/PDFEdit.h"
#include "support/KEContainers.h"
#include "support/KECountedPointer.h"
#include "support/KERefCounted.h"

struct _t_CosDoc;
struct _t_PDEObject;
struct _t_PDEElement;
struct _t_PDEContent;
struct _t_PDEClip;
struct PDEGraphicState;
struct _t_PDEGraphicStatePriv;
class PEMCInfoRec;

template <class T>
using PDECountedPointer = CountedPointer<T>;

// Type codes at or above this are not page-content objects.
constexpr PDEType kPDETypeLimit = 37;

// The unset bounding box: the neutral value of a rectangle union.
constexpr KEDoubleRect kPDEUnsetBox = {1e30, -1e30, -1e30, 1e30};
inline bool PDEBoxIsUnset(const KEDoubleRect& box) noexcept { return box.left == 1e30; }

// Called for each resource an element uses; answering 0 stops the walk.
using PDEResourceEnumProc = int32_t (*)(_t_PDEObject* resource, _t_PDEElement* elem, void* clientData);
// Called for each leaf element of a walk; answering 0 stops the walk.
using PDEWalkProc = PDEElementEnumProc;

// A client's tag on an object: (client id, key) -> value. The value is never
// dereferenced.
struct PDETag : public RefCountedObj {
    PDETag(void* id, uint32_t k, void* v) noexcept : clientId(id), key(k), value(v) {}
    void* clientId;
    uint32_t key;
    void* value;
};

struct _t_PDEObject : public RefCountedObj {
    _t_PDEObject() noexcept = default;
    _t_PDEObject(const _t_PDEObject&) = delete;
    _t_PDEObject& operator=(const _t_PDEObject&) = delete;
    ~_t_PDEObject() override;

    virtual PDEType GetType() const = 0;
    virtual const char* GetTypeName() const = 0;
    // Writes the type line; classes with more to say add their own lines.
    virtual void Dump(uint32_t level, PDEDumpProc proc, void* clientData);
    virtual CosObj GetCosObj();
    virtual void GetCosObjInto(CosObj* out);
    // The object's Cos object as valid in the target document.
    virtual CosObj GetCosObjForDoc(_t_CosDoc* target);
    virtual void SetCosObj(CosObj obj, uint16_t move);
    // Nonzero when the walk finished, 0 when a callback answered 0.
    virtual int32_t EnumResources(PDEResourceEnumProc proc, void* clientData);
    virtual void GetBBox(KEDoubleRect* out);
    virtual void SetMatrix(const KEDoubleMatrix* matrix);
    virtual const KEDoubleMatrix* GetMatrix();

    // The root's type line alone, whatever the class adds.
    void DumpTypeLine(uint32_t level, PDEDumpProc proc, void* clientData);

    // Tags. Setting appends (an earlier tag of the same pair stays first);
    // a null value removes the first match.
    void SetTag(void* clientId, uint32_t key, void* value);
    void* GetTag(void* clientId, uint32_t key) const noexcept;
    void RemoveTag(void* clientId, uint32_t key) noexcept;

private:
    KE_list<PDECountedPointer<PDETag>>* tags_ = nullptr;
};

struct _t_PDEElement : public _t_PDEObject {
    _t_PDEElement() noexcept = default;
    ~_t_PDEElement() override = default;

    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;
    void GetBBox(KEDoubleRect* out) override;
    const KEDoubleMatrix* GetMatrix() override;

    virtual bool CanBeInClip();
    // out receives a new object holding one reference.
    virtual void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags);
    virtual bool HasGState(PDEGraphicState* out, uint32_t size);
    virtual void GetGState(PDEGraphicState* out, uint32_t size);
    virtual void NotSupported17();
    // Takes a private state; the element interns what it keeps.
    virtual void SetGState(const _t_PDEGraphicStatePriv* state);
    virtual void NotifyAdded(_t_PDEContent* content);
    virtual void NotifyRemoved(_t_PDEContent* content);
    virtual void SetMCInfo(const CountedPointer<PEMCInfoRec>& info);
    // 0 when a callback answered 0.
    virtual int32_t Walk(PDEWalkProc proc, void* clientData);
    virtual void GetContent(PDECountedPointer<_t_PDEContent>* out);
    virtual void SetContent(const PDECountedPointer<_t_PDEContent>& content);

    KEDoubleRect bbox = kPDEUnsetBox;
    PDECountedPointer<_t_PDEClip> clip;
};

// An element bound to a Cos object (an XObject, a property dictionary)
// through the wrapper the document's object map keeps for it.
struct _t_PDECosElement : public _t_PDEElement {
    _t_PDECosElement() noexcept = default;
    ~_t_PDECosElement() override = default;

    CosObj GetCosObj() override;
    void GetCosObjInto(CosObj* out) override;
    CosObj GetCosObjForDoc(_t_CosDoc* target) override;
    void SetCosObj(CosObj obj, uint16_t move) override;

    PDECountedPointer<_t_PDEObject> wrapper;
};

// Raises error code 0, the answer of operations a class does not have.
[[noreturn]] void PDERaiseUnsupported();
// Raises 0x40100002 unless obj is a page-content object; returns it.
_t_PDEObject* PDECheckObject(const void* obj);
// Raises 0x40100002 unless obj is a page-content object of the given type.
_t_PDEObject* PDECheckType(const void* obj, PDEType type);

// Whether obj is an element: one of the types that can stand in a list.
bool PDEObjectIsElement(const void* obj) noexcept;
// Raises 0x40100002 unless obj is an element.
_t_PDEElement* PDERequireElement(const void* obj);

template <class T>
T* PDECheckAs(const void* obj, PDEType type) {
    return static_cast<T*>(PDECheckType(obj, type));
}

// Makes a new object and hands it out holding one reference (what every
// creating entry returns).
template <class T, class... Args>
T* PDENewObject(Args&&... args) {
    T* obj = new T(static_cast<Args&&>(args)...);
    obj->AddRef();
    return obj;
}

// A counted pointer to a new object (one reference, the pointer's).
template <class T, class... Args>
PDECountedPointer<T> PDEMakeCounted(Args&&... args) {
    return PDECountedPointer<T>(new T(static_cast<Args&&>(args)...));
}
