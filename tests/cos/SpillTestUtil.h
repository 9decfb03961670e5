// What the tests of spilled objects build.
#pragma once

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"

// A dictionary of three entries: a name, a direct array holding an
// indirect reference, and a string.
inline CosObj NewSample(_t_CosDoc* doc, CosObj target) {
    const CosObj dict = CosNewDict(doc, 1, 0);
    const CosObj array = CosNewArray(doc, 0, 0);
    CosArrayPut(array, 0, target);
    CosDictPutByString(dict, "Type", CosNewNameFromString(doc, 0, "Sample"));
    CosDictPutByString(dict, "Kids", array);
    CosDictPutByString(dict, "Text", CosNewString(doc, 0, "text", 4));
    return dict;
}
