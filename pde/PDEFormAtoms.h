// Names the form code reads and writes in XObject dictionaries.
#pragma once

#include "support/KEAtom.h"

namespace pdeform {
// XObject, Form and FlateDecode are written as name values; the others serve as dictionary keys.
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomXObject = 345;
constexpr KEAtom kAtomSubtype = 346;
constexpr KEAtom kAtomForm = 348;
// F, ID and Page are looked up inside the Ref dictionary, not in the XObject's own.
constexpr KEAtom kAtomF = 7;
constexpr KEAtom kAtomID = 17;
constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomPage = 54;
constexpr KEAtom kAtomBBox = 72;
constexpr KEAtom kAtomResources = 201;
constexpr KEAtom kAtomMatrix = 353;
constexpr KEAtom kAtomGroup = 354;
constexpr KEAtom kAtomFlateDecode = 599;
constexpr KEAtom kAtomOPI = 786;
constexpr KEAtom kAtomOC = 1963;
constexpr KEAtom kAtomRef = 2125;
}  // namespace pdeform
