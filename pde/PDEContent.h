// An element list: the parsed content of a page, of a form XObject, of a
// group or marked-content container, or of a glyph procedure. Besides its
// elements it carries the attributes the parser or the form code fills, up
// to three default colour spaces, and what the emitter needs (ProcSet bits,
// number precision, resource numbering while it writes).
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEObject.h"
#include "support/KEAtom.h"

struct _t_PDEContent;

// Marked-content information a container or content may carry. Nothing in
// the library makes one; the operations that would use it forward to it.
class PEMCInfoRec : public RefCountedObj {
public:
    ~PEMCInfoRec() override = default;
    virtual void OnAdded(_t_PDEContent* content);
    virtual void OnRemoved(_t_PDEContent* content);
    virtual void PageWritten(CosObj page, uint32_t number) = 0;
    virtual void StreamWritten(CosObj stream) = 0;
    virtual void Call(void* a, void* b, void* c, void* d, void* e) = 0;

    CountedPointer<PEMCInfoRec> link;
};

struct _t_PDEContent : public _t_PDEObject {
    _t_PDEContent() noexcept = default;
    ~_t_PDEContent() override;

    PDEType GetType() const override { return kPDEContent; }
    const char* GetTypeName() const override { return "PDEContent"; }
    void Dump(uint32_t level, PDEDumpProc proc, void* clientData) override;
    int32_t EnumResources(PDEResourceEnumProc proc, void* clientData) override;
    void GetBBox(KEDoubleRect* out) override;

    // Elements copied one by one through their Copy with the same flags;
    // nothing else is copied.
    void CopyConstruct(const _t_PDEContent& source, uint32_t flags);
    int32_t Count() const noexcept { return static_cast<int32_t>(elements.size()); }
    // The element with a reference added, or null out of range.
    void GetElem(PDECountedPointer<_t_PDEElement>* out, int32_t index) const;
    // After the index (negative: the front; at or past the end: appended),
    // then the element's NotifyAdded.
    void InsertElem(int32_t index, const PDECountedPointer<_t_PDEElement>& elem);
    // Out of range does nothing.
    void RemoveElem(int32_t index);
    // Each top-level element's Walk in order; 0 when one answered 0.
    int32_t WalkElems(PDEWalkProc proc, void* clientData);
    // DefaultGray, DefaultRGB or DefaultCMYK; other atoms do nothing.
    void SetDefaultColorSpace(KEAtom family, const PDECountedPointer<_t_PDEColorSpace>& space);
    // No reference added; null when unset or for any other atom.
    _t_PDEColorSpace* GetDefaultColorSpace(KEAtom family) const;

    // Resource naming while the content is written (the writer makes the
    // maps when it starts and drops them when it ends; the content drops
    // what is left when it goes). The element map holds a reference on
    // each key.
    void CreateResourceMaps();
    void DropResourceMaps() noexcept;
    void ResetResourceCounters() noexcept;
    // Names every resource the content uses, except graphics states and
    // forms (those are named as they are written), into resources.
    void NameResources(_t_CosDoc* doc, CosObj resources);

    // Element and Cos object to name atom.
    KE_map<_t_PDEObject*, unsigned int>* resourceNumbers = nullptr;
    KE_map<CosObj, unsigned int, CosObjLess>* cosResourceNumbers = nullptr;
    // The next number of each prefix of the naming table.
    uint32_t resourceCounters[9] = {};
    CountedPointer<PEMCInfoRec> mcInfo;
    KE_vector<PDECountedPointer<_t_PDEElement>> elements;
    // DefaultGray, DefaultCMYK, DefaultRGB.
    PDECountedPointer<_t_PDEColorSpace> defaultSpaces[3];
    PDEContentAttrs attrs = {};
    uint32_t procSet = 0;
    // Decimal places of written numbers: 3, or 5 when writing with 0x200.
    uint32_t precision = 3;
    uint32_t options = 0;
};

// Copies a 128-byte attribute record into the content (form code).
void PDEContentSetAttrs(_t_PDEContent* content, const PDEContentAttrs* attrs);
// Writes the content's default colour spaces into a Resources dictionary's
// "ColorSpace" (the emitter calls it after writing a content).
void PDEWriteDefaultColorSpaces(_t_PDEContent* content, CosObj resources);
// The parser's reading of its contents argument: a null object means
// nothing to parse; a dictionary is a page whose "Contents" is read, with
// its (inherited) "Resources" when none were given.
void PDEContentParseContentsFromDict(CosObj* contents, CosObj* resources);
// True when target is root or lies inside it: the elements of a content, the
// contents of groups and containers, followed down. Used to refuse an
// insertion that would make an element list contain itself.
bool PDEObjectReaches(_t_PDEObject* root, _t_PDEObject* target);
