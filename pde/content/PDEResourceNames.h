// Names of the resources that written content refers to. Content operators
// name their font, XObject, colour space, graphics state, pattern, shading
// or property list; when an element list is written back each of those
// needs an entry in the Resources dictionary that goes with the new stream.
// The names are kept per content (an element and a Cos object keep their
// name while the same content is written) and made from a prefix per kind
// and a counter: T1_0, T1_1, Im0, Fm0, GS0, ...
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "pde/PDEObject.h"
#include "support/KEAtom.h"

struct _t_CosDoc;
struct _t_PDEContent;

// The rows of the naming table: which sub-dictionary of Resources an
// element's entry goes into, and with which prefix its name starts.
enum PDEResourceRow : int32_t {
    kPDEResFont = 0,        // "Font", T1_
    kPDEResForm = 1,        // "XObject", Fm
    kPDEResImage = 2,       // "XObject", Im
    kPDEResPS = 3,          // "XObject", PS
    kPDEResExtGState = 4,   // "ExtGState", GS
    kPDEResColorSpace = 5,  // "ColorSpace", CS
    kPDEResPattern = 6,     // "Pattern", P
    kPDEResShading = 7,     // "Shading", Sh
    kPDEResProperties = 8,  // "Properties", MC: places, containers, groups, begin markers
    kPDEResRowCount = 9
};

// The sub-dictionary key and the name prefix of a row.
const char* PDEResourceRowKey(int32_t row) noexcept;
const char* PDEResourceRowPrefix(int32_t row) noexcept;

// The row of an element. A null object, or one that is no page-content
// object, raises 0x40100002; a type that has no row (text, path, clip, the
// generic XObject, unknown operators, end markers...) raises 0x40100003.
int32_t PDEResourceKind(const _t_PDEContent* content, const _t_PDEObject* elem);

// The name the content gave the element, or kKEAtomNone.
KEAtom PDEContentFindResourceName(const _t_PDEContent* content, const _t_PDEObject* elem);
// The name the content gave the Cos object, or kKEAtomNone.
KEAtom PDEContentFindObjectName(const _t_PDEContent* content, CosObj obj);

// The element's name, made and entered into resources (a dictionary of doc)
// when it has none yet. Elements that share one Cos object share one name
// and one entry. An element without a Cos object gets kKEAtomNone and
// nothing is recorded. While the content writes with five decimals, naming
// a form marks the form to write its own content with five decimals too.
// The content's maps must exist (CreateResourceMaps).
KEAtom PDEContentNameResource(_t_PDEContent* content, _t_PDEObject* elem, _t_CosDoc* doc, CosObj resources);

// What is stored under a new name: indirect objects and direct scalars as
// they are; a direct dictionary or array is copied (an optional-content
// membership dictionary into its own document with its groups, anything
// else into the document of resources), as direct values may not be shared.
CosObj PDEResourceCopyToDoc(CosObj obj, CosObj resources);

// The distinct resources of one kind the content uses: kind 0 fonts, 1
// generic XObjects, 2 colour spaces (else 0x40000003), in the order they
// are first met. Stores them into out (no references added) when out is
// not null; out must have room for the count. A content that is not one
// raises 0x40100002.
int32_t PDEContentCollectResources(_t_PDEContent* content, int32_t kind, _t_PDEObject** out);
