// Copying Cos objects between documents for the page-content layer: shared
// arrays and dictionaries copied once, cycles kept, objects the layer
// already wraps copied through their wrappers, optional-content groups
// copied once per target document.
#pragma once

#include "cos/CosHandle.h"

struct _t_CosDoc;

// Deep copy into target; the top level indirect when indirect is set.
CosObj PDECosObjCopyToDoc(_t_CosDoc* target, CosObj obj, bool indirect);
// As above, but indirect objects reached from obj are not copied: they are
// kept when they live in target, left out otherwise.
CosObj PDECosObjCopyDirectToDoc(_t_CosDoc* target, CosObj obj, bool indirect);
// As PDECosObjCopyToDoc; a top-level stream is copied as it is.
CosObj PDECosObjCopyAll(_t_CosDoc* target, CosObj obj, bool indirect);
// As PDECosObjCopyToDoc, without descending into nested arrays,
// dictionaries and streams (they are left out).
CosObj PDECosObjCopyShallow(_t_CosDoc* target, CosObj obj, bool indirect);
// An optional-content group or membership dictionary with the groups it
// names; the null object for anything else. Within one document a group is
// its own copy; into another document a group is copied once.
CosObj PDECosObjCopyToDocWithOC(_t_CosDoc* target, CosObj obj, bool indirect);
