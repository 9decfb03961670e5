// Number trees as a family of their own: a handle is the root dictionary
// of the tree, and each operation is the shared tree code with integer
// keys.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "pd/PDTree.h"

struct _t_PDDoc;

using PDNumTree = CosObj;

// A new empty tree in the document; null when it has no Cos document.
PDNumTree PDNumTreeNew(_t_PDDoc* doc);
inline PDNumTree PDNumTreeFromCosObj(CosObj obj) { return obj; }
inline CosObj PDNumTreeGetCosObj(PDNumTree tree) { return tree; }
bool PDNumTreeIsValid(PDNumTree tree);
bool PDNumTreeEqual(PDNumTree a, PDNumTree b);
// Adds the pair, or replaces the value of an existing key.
void PDNumTreePut(PDNumTree tree, int32_t key, CosObj value);
// Whether the key is there, and its value through value (may be null).
bool PDNumTreeGet(PDNumTree tree, int32_t key, CosObj* value);
// Removes the key's pair; a missing key is no error.
void PDNumTreeRemove(PDNumTree tree, int32_t key);
void PDNumTreeEnum(PDNumTree tree, PDTreeEnumProc proc, void* clientData);
// The highest key, found along the last kids; null for an empty tree and
// for one whose last branch ends without pairs or comes back to a node it
// passed.
CosObj PDNumTreeGetLastKey(PDNumTree tree);
