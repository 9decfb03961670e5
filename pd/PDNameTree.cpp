// Name trees over the shared tree code, and the catalog's "Names"
// dictionary that holds a document's name trees.
#include "pd/PDNameTree.h"

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "support/KEExceptions.h"

namespace {

bool IsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }

// The catalog's "Names" dictionary; null when the catalog or it is missing.
CosObj NamesOf(_t_PDDoc* doc) {
    // Validation comes first because the next line reads doc->catalog. The callers below rely on
    // it too and use doc without a check of their own.
    PDDocValidate(doc);
    return IsDict(doc->catalog) ? CosDictGet(doc->catalog, kPDAtomNames) : CosNullObj();
}

}  // namespace

PDNameTree PDNameTreeNew(_t_PDDoc* doc) { return PDDocNewTreeRoot(doc); }

bool PDNameTreeIsValid(PDNameTree tree) { return PDTreeIsValid(tree); }

bool PDNameTreeEqual(PDNameTree a, PDNameTree b) { return CosObjEqual(a, b) != 0; }

void PDNameTreePut(PDNameTree tree, CosObj key, CosObj value) { PDTreePut(tree, key, value, kPDTreeReplace); }

bool PDNameTreeGet(PDNameTree tree, const char* key, int32_t length, CosObj* value) {
    // A null key is a caller's error and raises, whereas a key that is not in the tree just gives
    // false.
    if (!key) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return PDTreeLookup(tree, key, length, 0, value);
}

void PDNameTreeRemove(PDNameTree tree, const char* key, int32_t length) {
    if (!key) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDTreeRemove(tree, key, length, 0, kPDTreeIgnoreMissing);
}

void PDNameTreeEnum(PDNameTree tree, PDTreeEnumProc proc, void* clientData) { PDTreeEnum(tree, proc, clientData); }

PDNameTree PDDocGetNameTree(_t_PDDoc* doc, KEAtom category) {
    const CosObj names = NamesOf(doc);
    // A "Names" entry that is not a dictionary is treated like a missing one and gives null.
    return IsDict(names) ? CosDictGet(names, category) : CosNullObj();
}

PDNameTree PDDocCreateNameTree(_t_PDDoc* doc, KEAtom category) {
    CosObj names = NamesOf(doc);
    // NamesOf also returns null when there is no catalog, so the catalog is tested again before
    // anything is created to hang on it.
    if (!IsDict(doc->catalog)) return CosNullObj();
    if (CosObjIsNull(names)) {
        names = CosNewDict(doc->cosDoc, 1, 2);
        // The new dictionary is linked before the tree is made, so a raise further down leaves an
        // empty "Names" in the catalog.
        CosDictPut(doc->catalog, kPDAtomNames, names);
    }
    CosObj tree = CosDictGet(names, category);
    // An existing tree is returned untouched, so calling this twice for one category gives the
    // same tree.
    if (CosObjIsNull(tree)) {
        tree = PDDocNewTreeRoot(doc);
        CosDictPut(names, category, tree);
    }
    return tree;
}

void PDDocRemoveNameTree(_t_PDDoc* doc, KEAtom category) {
    const CosObj names = NamesOf(doc);
    // Only the link from "Names" is removed; nothing here destroys the tree's own objects. Without
    // a "Names" dictionary the call does nothing.
    if (IsDict(names)) CosDictRemove(names, category);
}

void PDTreeEmptyEntry1() {}
void PDTreeEmptyEntry2() {}
