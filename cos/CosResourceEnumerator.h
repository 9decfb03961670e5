// Walking the resource graph of a document, a page, a form or a single
// resource. The base class visits what each kind of object refers to and
// hands those objects to the operation of their kind; derived classes
// override the operations whose objects they want to see or change.
//
// Every object is handled at most once per enumerator: the visited set
// stops repeats, shared resources and cycles, over the enumerator's whole
// life (there is no reset). The lists and dictionaries the base class goes
// through (Kids, Annots, Resources and their categories, appearance
// states, glyphs, colorants, property lists, function lists) are gone
// through once each as well: their objects were handled the first time,
// and a container shared by many objects must not make the walk quadratic. A derived class ends the walk early by
// setting the stop flag; every operation returns after its current call then.
//
// Values of a wrong type raise the errors of the accessors used (a missing
// or non-integer "PatternType", "FunctionType" or "HalftoneType"
// 0x20010010, a font or XObject without a name "Subtype" 0x20010012, an
// "Annots" or "Alternates" that is no array 0x2001000F, ...). Nesting
// deeper than kCosResourceEnumMaxDepth operations raises 0x4001000A, so a
// hostile chain of forms cannot exhaust the stack. Nothing is caught: a
// raise leaves the walk, and what was visited so far stays visited.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "support/KEAlloc.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"

// What a function is used for, as handed to EnumFunction and on to the
// functions a stitching function holds.
enum CosResourceCategory : int32_t {
    kCosResBG = 0,
    kCosResColorSpace = 1,
    kCosResStream = 2,
    kCosResExtGState = 3,
    kCosResFont = 4,
    kCosResForm = 5,
    kCosResShadingFunction = 6,
    kCosResHalftone = 7,
    kCosResImage = 8,
    kCosResInlineImage = 9,
    kCosResNull = 10,
    kCosResPage = 11,
    kCosResPattern = 12,
    kCosResFunction = 13,
    kCosResProcSet = 14,
    kCosResProperties = 15,
    kCosResPS = 16,
    kCosResShading = 17,
    kCosResSpotFunction = 18,
    kCosResTintTransform = 19,
    kCosResTransferFunction = 20,
    kCosResUCR = 21,
    kCosResNone = 22
};

// The deepest nesting of enumeration operations (each operation the base
// class runs counts one level; a form inside a form costs three).
constexpr int32_t kCosResourceEnumMaxDepth = 384;
// Raised past that depth: the nesting error of the object parser.
constexpr KEErrorCode kCosErrResourcesTooDeep = 0x4001000A;

class CosResourceEnumerator : public KEAlloc {
public:
    CosResourceEnumerator();
    ~CosResourceEnumerator() override;
    CosResourceEnumerator(const CosResourceEnumerator&) = delete;
    CosResourceEnumerator& operator=(const CosResourceEnumerator&) = delete;

    bool IsVisited(CosObj obj) const;
    void MarkVisited(CosObj obj);

    virtual void EnumExtGState(CosObj gs);
    // name may be null (colour spaces met inside other objects).
    virtual void EnumColorSpace(CosObj name, CosObj cs);
    virtual void EnumPattern(CosObj pattern);
    virtual void EnumShading(CosObj shading);
    virtual void EnumImage(CosObj image);
    virtual void EnumForm(CosObj form);
    virtual void EnumFont(CosObj name, CosObj font);
    virtual void EnumProcSet(CosObj name, CosObj value, KEAtom category, CosObj categoryDict);
    virtual void EnumPSXObject(CosObj xobject);
    virtual void EnumProperties(CosObj name, CosObj properties, CosObj categoryDict);
    virtual void EnumPropertyEntry(CosObj key, CosObj value);
    virtual void EnumGroup(CosObj group);
    virtual void EnumHalftone(CosObj halftone);
    virtual void EnumFunction(CosObj function, CosResourceCategory category);
    virtual void EnumAnnot(CosObj annot);
    virtual void EnumDocument(CosDoc doc);
    virtual void EnumPage(CosObj page);
    virtual void EnumResources(CosObj resources);
    // Returns whether the enumeration of the category dictionary goes on.
    virtual bool EnumResource(CosObj name, CosObj value, KEAtom category, CosObj categoryDict);
    // The category keys EnumResources looks for, in order, and their count.
    virtual const KEAtom* GetResourceCategories(int32_t* count);

protected:
    KE_set<CosObj, CosObjLess> visited;
    uint8_t stop = 0;

    // Counts one level of nesting while it lives; past the limit its
    // constructor raises kCosErrResourcesTooDeep.
    class DepthGuard {
    public:
        explicit DepthGuard(CosResourceEnumerator* owner);
        ~DepthGuard() { --owner_->depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        CosResourceEnumerator* owner_;
    };

    // The visited test that starts the operations taking an object: false
    // when obj is null, missing or visited; otherwise marks it visited.
    bool Enter(CosObj obj);
    // True the first time the base class goes through a container.
    bool FirstWalk(CosObj container);
    // The resources a page inherits: from the first node up through
    // "Parent" that has "Resources", null when none has.
    CosObj InheritedResources(CosObj page);

private:
    int32_t depth_ = 0;
    KE_set<CosObj, CosObjLess> walked_;
    // What each page tree node above a page handed down, found so far.
    KE_map<CosObj, CosObj, CosObjLess> inherited_;
    KEAtom atomProperties_;
    KEAtom categories_[7];
};
