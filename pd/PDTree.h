// Name trees and number trees: ordered maps kept in a document's objects
// as balanced trees of dictionaries. Intermediate nodes hold "Kids";
// leaves hold their pairs as alternating keys and values under "Names"
// (string keys) or "Nums" (integer keys); every node below the root
// carries "Limits" [lowest highest] of its subtree. Which of the two
// arrays an operation uses follows from the kind of key it is given; the
// tree itself carries no mark of its kind.
//
// Trees come from files, so every walk here is bounded: a walk that goes
// deeper than kPDTreeMaxDepth levels (which is what a "Kids" entry that
// leads back to an ancestor amounts to) raises 0x40000001.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "include/KEErrors.h"

struct _t_CosDoc;
struct _t_PDDoc;

// Modes of PDTreePut: add only (an existing key raises 0x40000001), or
// replace the value of an existing key.
constexpr int32_t kPDTreeAddOnly = 1;
constexpr int32_t kPDTreeReplace = 2;
// Modes of PDTreeRemove: a missing key is ignored, or raises 0x40000001.
constexpr int32_t kPDTreeIgnoreMissing = 3;
constexpr int32_t kPDTreeMissingRaises = 4;

// The deepest level a walk enters; the root is level 1.
constexpr int32_t kPDTreeMaxDepth = 250;
// A leaf splits when its pair array holds more elements than this, a node
// when it holds more kids than kPDTreeMaxKids.
constexpr int32_t kPDTreeMaxLeafElements = 128;
constexpr int32_t kPDTreeMaxKids = 64;
// An enumeration or walk that meets a node or pair array a second time.
constexpr KEErrorCode kPDTreeErrRevisited = 1;

// Called with each pair of an enumeration; returning 0 stops it.
using PDTreeEnumProc = KEBool16 (*)(CosObj key, CosObj value, void* clientData);

// A new empty indirect dictionary of the document's Cos document; the null
// object when the document has none.
CosObj PDDocNewTreeRoot(_t_PDDoc* doc);
// True for a dictionary.
bool PDTreeIsValid(CosObj root);

// Key order: integers numerically; strings by their bytes as unsigned
// values, the shorter first when one is a prefix of the other. A key that
// is neither integer nor string, and two keys of different kinds, raise
// 0x40000003. Results are negative, zero or positive as a sorts before,
// with or after b.
int32_t PDTreeCompareKeys(CosObj a, CosObj b);
// The same for a key object and a key given as bytes (a string key) or,
// when bytes is null, as an integer.
int32_t PDTreeCompareKey(CosObj key, const char* bytes, int32_t length, int64_t number);
// The copy of a key kept in "Limits": a new direct integer or string of
// doc with the same value; null for anything else.
CosObj PDTreeCopyKey(_t_CosDoc* doc, CosObj key);

// The per-thread flag that says whether the last change of a pair array
// touched its first or last pair; "Limits" are recomputed only while it is
// set.
uint16_t PDTreeGetExtremesFlag() noexcept;
void PDTreeSetExtremesFlag(uint16_t touched) noexcept;
// Brings node's "Limits" in line with its pair array ("Names" when
// nameTree, else "Nums") or with the ends of its kids, while the extremes
// flag is set and the node has "Limits". Only elements that differ are
// replaced.
void PDTreeUpdateLimits(CosObj node, bool nameTree);

// Inserts key (a string or an integer) with value, splitting leaves and
// nodes that grow too large and keeping "Limits" up to date. A mode other
// than add-only or replace, a key of another kind, a null value or a root
// that is no dictionary raise 0x40000003; a malformed tree 0x40000001.
void PDTreePut(CosObj root, CosObj key, CosObj value, int32_t mode);
// Removes the pair of the key given as bytes (or, with bytes null, as the
// integer number) and prunes the nodes it leaves empty; an emptied root
// stays as an empty dictionary. A bad mode raises 0x40000003, a root that
// is no dictionary or a malformed tree 0x40000001.
void PDTreeRemove(CosObj root, const char* bytes, int32_t length, int64_t number, int32_t mode);
// Whether the key is in the tree, and its value through value (may be
// null; set to null first). A root that is no dictionary holds nothing.
bool PDTreeLookup(CosObj root, const char* bytes, int32_t length, int64_t number, CosObj* value);
// Calls proc on every pair in key order until it returns 0. A root that is
// no dictionary raises 0x40000003; a node that is no dictionary, a "Kids"
// or pair array that is no array, or a level below kPDTreeMaxDepth
// 0x40000001; a node or pair array met twice kPDTreeErrRevisited.
void PDTreeEnum(CosObj root, PDTreeEnumProc proc, void* clientData);
