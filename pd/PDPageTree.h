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
struct _t_PDDoc;

// 1 for a node without "Kids"; else its "Count" (a negative one counts 0,
// one beyond 32 bits INT32_MAX), or 1 when it has none.
int32_t PDPageTreeCountPages(CosObj node);
// The 0-based number of a page dictionary; -1 for null or a page without
// "Parent" (except a page that is itself the pages root: page 0). A page its
// parent does not list, a running total that reaches the page count or a
// "Parent" chain that loops raises 0x2003000A.
int32_t PDPageTreeGetPageIndex(CosObj page);
// The page at an index by a checked descent from root: every kid is seen
// once, and the leaf found must report the index asked for; otherwise
// 0x2003000A.
CosObj PDPageTreeFindPage(CosObj root, int32_t index);
// The page dictionary at an index of the document of root's Cos document:
// 0x40000003 for a root without a document or an index outside the page
// count; 0x20030007 when no page dictionary is found (in strict mode the
// descent's own error instead).
CosObj PDDocGetPageObjByNum(CosObj root, int32_t index);
// Inserts a page dictionary so that it becomes page after + 1 (after < 0:
// the first page; at or past the count: the last). Nodes with more than
// nine kids met on the way are split. A page with "Kids" raises
// 0x40000003; a tree that cannot take the page (no "Kids" at the root,
// counts that do not lead to a leaf, a loop) 0x2003000A.
void PDPageTreeInsertPage(_t_CosDoc* cosDoc, CosObj root, CosObj page, int32_t after);
// Takes a page out of the tree and drops the nodes it leaves empty (never
// the root); destroy also frees the page, its contents and those nodes.
void PDPageTreeRemovePage(CosObj page, bool destroy);
// The value of key on the node or its nearest ancestor that has it; null
// when none has it.
CosObj PDPageTreeGetInherited(CosObj node, KEAtom key);
bool PDPageTreeHasInherited(CosObj node, KEAtom key);
// Reads the inherited rectangle; 0 (rect untouched) when no node has it.
KEBool16 PDPageTreeGetInheritedRect(CosObj node, KEAtom key, KEDoubleRect* rect);
// The document's page count: the pages a walk of its tree reaches, which
// is the root's "Count" for a sound tree (PDPageList.h); counted once and
// cached, 0 while the document is still being opened or has no page tree
// it can read. Not validated.
int32_t PDDocCountPages(_t_PDDoc* doc);

// Table entries.
int32_t PDDocGetNumPages(PDDoc doc);
int32_t PDPageObjGetPageNum(CosObj page);
