// Copying a whole object graph into a target document, depth first with
// two explicit stacks (no recursion, so depth is bounded only by what the
// source holds). Every indirect object reached is copied once per call, so
// shared objects stay shared and cycles (self references, Parent/Kids
// loops) end at the copy already made. A client procedure may decide, per
// reference to an indirect object, to drop it, to put an object of its own
// in its place, or to let it be copied; a notify procedure learns each copy
// of an indirect object; a fix-up procedure may patch chosen slots once
// their container is complete. A copy that fails destroys everything it
// made in the target (copies already announced included) before the error
// goes on; objects a client procedure handed in are left alone. A stream's
// copy gets its "Length" from its copied data, so the source's "Length"
// is not copied.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"

struct _t_CosDoc;

// Answers of the object procedure.
// The reference becomes null in the copy; the child is not copied.
constexpr int32_t kCosCopyGraphDrop = 0;
// *out stands for the child wherever it occurs from now on, and the fix-up
// procedure is called for this slot once its container is complete.
constexpr int32_t kCosCopyGraphUseAndFixup = 2;
// *out stands for the child wherever it occurs from now on.
constexpr int32_t kCosCopyGraphUse = 3;
// Any other answer lets the child be copied (unless an earlier answer
// already decided for it).
constexpr int32_t kCosCopyGraphCopy = 1;

// Asked for each reference to an indirect object found in an entry of
// parent: key is the dictionary key (a name), or null for an array element
// or a stream's dictionary; index counts the parent's entries from 0.
using CosObjCopyGraphObjProc = int32_t (*)(void* clientData, CosObj child, CosObj parent, CosObj key,
                                           int32_t index, _t_CosDoc* target, CosObj* out);
// Told of each copy made of an indirect object.
using CosObjCopyGraphNotifyProc = void (*)(void* clientData, CosObj source, CosObj copy);
// Called once copy (of source) is complete, for each slot the object
// procedure answered with kCosCopyGraphUseAndFixup.
using CosObjCopyGraphFixupProc = void (*)(void* clientData, CosObj copy, CosObj source, CosObj key,
                                          int32_t index);

// Any member may be null.
struct CosObjCopyGraphProcs {
    CosObjCopyGraphObjProc objProc;
    CosObjCopyGraphNotifyProc notifyProc;
    CosObjCopyGraphFixupProc fixupProc;
};

// The copy of obj in target (indirect exactly where the source is); procs
// may be null. Direct reals and booleans are their own copies; names keep
// their text (an extended name stays extended, registered with target).
CosObj CosObjCopyGraph(CosObj obj, _t_CosDoc* target, const CosObjCopyGraphProcs* procs, void* clientData);
// The copy of obj with every reference to an indirect object made null.
CosObj CosObjCopyGraphToDoc(CosObj obj, _t_CosDoc* target);
