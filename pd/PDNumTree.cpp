// Number trees over the shared tree code, and the highest key of a tree.
#include "pd/PDNumTree.h"

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDNames.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"

// Adapts the shared tree code to integer keys, keeping no state besides the root dictionary that
// serves as the handle. Lookup and removal pass a null string with length 0 beside the integer,
// while putting wraps the key in a Cos integer. Only the search for the last key walks nodes
// itself.
PDNumTree PDNumTreeNew(_t_PDDoc* doc) { return PDDocNewTreeRoot(doc); }

bool PDNumTreeIsValid(PDNumTree tree) { return PDTreeIsValid(tree); }

bool PDNumTreeEqual(PDNumTree a, PDNumTree b) { return CosObjEqual(a, b) != 0; }

void PDNumTreePut(PDNumTree tree, int32_t key, CosObj value) {
    // Checked first because the key object below is created in the document taken from the tree.
    if (!PDTreeIsValid(tree)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDTreePut(tree, CosNewInteger(CosObjGetDocRecord(tree), 0, key), value, kPDTreeReplace);
}

bool PDNumTreeGet(PDNumTree tree, int32_t key, CosObj* value) {
    return PDTreeLookup(tree, nullptr, 0, key, value);
}

void PDNumTreeRemove(PDNumTree tree, int32_t key) { PDTreeRemove(tree, nullptr, 0, key, kPDTreeIgnoreMissing); }

void PDNumTreeEnum(PDNumTree tree, PDTreeEnumProc proc, void* clientData) { PDTreeEnum(tree, proc, clientData); }

CosObj PDNumTreeGetLastKey(PDNumTree tree) {
    // A kid that leads back to a passed node would otherwise keep the loop running forever.
    KE_set<CosObj, CosObjLess> passed;
    for (CosObj node = tree; CosObjGetType(node) == kCosDict;) {
        if (!passed.insert(node).second) break;
        const CosObj nums = CosDictGet(node, kPDAtomNums);
        if (CosObjGetType(nums) == kCosArray) {
            const int32_t count = CosArrayLength(nums);
            // Rounds down to whole key-value pairs: a count of 5 gives index 2, ignoring the
            // unpaired fifth element.
            return count >= 2 ? CosArrayGet(nums, 2 * (count / 2 - 1)) : CosNullObj();
        }
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        if (CosObjGetType(kids) != kCosArray || CosArrayLength(kids) == 0) break;
        node = CosArrayGet(kids, CosArrayLength(kids) - 1);
    }
    return CosNullObj();
}
