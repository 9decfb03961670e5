// Name trees as a family of their own: a handle is the root dictionary of
// the tree, and each operation is the shared tree code with string keys.
// The catalog's "Names" dictionary holds the document's name trees by
// category ("Dests", "EmbeddedFiles", ...).
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "pd/PDTree.h"
#include "support/KEAtom.h"

struct _t_PDDoc;

using PDNameTree = CosObj;

// A new empty tree in the document; null when it has no Cos document.
PDNameTree PDNameTreeNew(_t_PDDoc* doc);
inline PDNameTree PDNameTreeFromCosObj(CosObj obj) { return obj; }
inline CosObj PDNameTreeGetCosObj(PDNameTree tree) { return tree; }
bool PDNameTreeIsValid(PDNameTree tree);
bool PDNameTreeEqual(PDNameTree a, PDNameTree b);
// Adds the pair under the string key, or replaces the value of an existing
// key.
void PDNameTreePut(PDNameTree tree, CosObj key, CosObj value);
// Whether the key (length bytes, not null) is there, and its value through
// value (may be null).
bool PDNameTreeGet(PDNameTree tree, const char* key, int32_t length, CosObj* value);
// Removes the key's pair; a missing key is no error.
void PDNameTreeRemove(PDNameTree tree, const char* key, int32_t length);
void PDNameTreeEnum(PDNameTree tree, PDTreeEnumProc proc, void* clientData);

// The tree under category in the catalog's "Names"; null when the catalog,
// "Names" or the entry is missing.
PDNameTree PDDocGetNameTree(_t_PDDoc* doc, KEAtom category);
// The same, making an empty "Names" dictionary and an empty tree under
// category where they are missing; null when there is no catalog.
PDNameTree PDDocCreateNameTree(_t_PDDoc* doc, KEAtom category);
// Takes the category's entry out of the catalog's "Names".
void PDDocRemoveNameTree(_t_PDDoc* doc, KEAtom category);

// Placeholders of the family; they do nothing.
void PDTreeEmptyEntry1();
void PDTreeEmptyEntry2();
