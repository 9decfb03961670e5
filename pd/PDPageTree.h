// The page tree: counting pages, finding a page by index and the index of
// a page, inherited attributes, and inserting and removing page
// dictionaries. Every walk is bounded: a "Kids" graph or "Parent" chain
// that loops raises 0x2003000A instead of running forever.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "include/KEGeometry.h"
#include "include/PDModel.h"
#include "support/KEAtom.h"

struct _t_CosDoc;

// 1 for a node without "Kids"; else its "Count" (a negative one counts 0),
// or 1 when it has none.
int32_t PDPageTreeCountPages(CosObj node);
// The 0-based number of a page dictionary; -1 for null or a page without
// "Parent".
int32_t PDPageTreeGetPageIndex(CosObj page);
// The page at an index by a checked descent from root.
CosObj PDPageTreeFindPage(CosObj root, int32_t index);
// The page dictionary at an index of the document of root's Cos document.
CosObj PDDocGetPageObjByNum(CosObj root, int32_t index);
void PDPageTreeInsertPage(_t_CosDoc* cosDoc, CosObj root, CosObj page, int32_t after);
void PDPageTreeRemovePage(CosObj page, bool destroy);
// The value of key on the node or its nearest ancestor that has it.
CosObj PDPageTreeGetInherited(CosObj node, KEAtom key);
bool PDPageTreeHasInherited(CosObj node, KEAtom key);
// Reads the inherited rectangle; 0 (rect untouched) when no node has it.
KEBool16 PDPageTreeGetInheritedRect(CosObj node, KEAtom key, KEDoubleRect* rect);

// Table entries.
int32_t PDDocGetNumPages(PDDoc doc);
int32_t PDPageObjGetPageNum(CosObj page);
