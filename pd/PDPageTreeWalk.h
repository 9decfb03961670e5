// What the page-tree walks share: type tests, a kid's share of the page
// count, and the guard that ends a walk along "Parent" or "Kids" that
// comes back to a node it has passed.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "include/KEErrors.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"

bool PDIsDict(CosObj obj);
bool PDIsArray(CosObj obj);
// The atom of a name; kKEAtomNone for anything else.
KEAtom PDNameAtom(CosObj obj);
// The atom of a dictionary's "Type" name; kKEAtomNone when it has none.
KEAtom PDTypeOf(CosObj dict);
// Whether node is a dictionary with a "Kids" entry (an intermediate node).
bool PDPageTreeHasKids(CosObj node);
// The pages a kid stands for when a walk adds up its way: its "Count"
// (a negative one counts 0) when it has one, else 1.
int64_t PDPageTreeKidSpan(CosObj kid);

// Whether a failure to read part of a tree is damage in the file (PDF
// syntax, the Cos layer, a loop among objects, a number out of range,
// stream data that does not decode), which a walk passes over, rather than
// a failure of the machine (memory, the disk, data not arrived yet), which
// it raises.
bool PDPageTreeDamage(KEErrorCode code) noexcept;

// Counts the nodes a walk passes; past the depth of any sensible tree it
// remembers them, and a node passed twice raises 0x2003000A. Shallow
// walks, the usual case, allocate nothing.
class PDPageTreeWalk {
public:
    void Visit(CosObj node);

private:
    static constexpr int32_t kUncheckedSteps = 64;
    int32_t steps_ = 0;
    KE_set<CosObj, CosObjLess> seen_;
};
