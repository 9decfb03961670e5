// Actions: what a link, a bookmark or a page event does. An action is a
// dictionary whose "S" names its type, possibly followed by further actions
// under "Next"; wherever an action may stand, a bare destination (a name, a
// string or an array) may stand too, and it reads as a go-to action.
// Annotations hold one or the other: "A" (an action) or "Dest".
#pragma once

#include <cstdint>

#include "include/KEText.h"
#include "include/PDModel.h"
#include "support/KEAtom.h"

// PDModel 1: a new indirect dictionary {"S" /type} in the document. It is
// an edit of the document: the document-modify request is made first
// (0x40030028 when refused).
PDAction PDActionNew(PDDoc doc, KEAtom type);
// PDModel 2: a go-to action to dest (document-modify request first). A
// destination in another document gives a bare {"S" /GoToR}.
PDAction PDActionNewGoTo(PDDoc doc, CosObj dest, PDDoc destDoc);
// PDModel 3: {"S" /URI "URI" (uri)} and "IsMap" true when isMap is set;
// document-modify request first. A null uri raises 0x40000003.
PDAction PDActionNewURI(PDDoc doc, const char* uri, KEBool16 isMap);
// PDModel 4.
void PDActionDestroy(PDAction action);
// PDModel 5: a name, string or array (a bare destination), or a dictionary
// with "S".
KEBool16 PDActionIsValid(PDAction action);
// PDModel 6: "S" of a dictionary (-1 when not a name), GoTo for a bare
// destination, else -1. Errors are converted.
KEAtom PDActionGetSubtype(PDAction action);
// PDModel 7: Cos equality.
KEBool16 PDActionEqual(PDAction a, PDAction b);
// PDModel 8: a bare destination itself, else the action's "D". Errors are
// converted.
CosObj PDActionGetDest(PDAction action);
// PDModel 9 and 10: the object when it is a valid action; else the null
// object, or 0x2003002E.
PDAction PDActionCheckCosObj(CosObj obj);
PDAction PDActionFromCosObj(CosObj obj);
// PDModel 11: the action's "F"; an action that is no dictionary raises the
// Cos type error.
CosObj PDActionGetFileSpec(PDAction action);

// Called on each action of a walk; returning 0 stops it.
using PDActionWalkProc = KEBool16 (*)(PDAction action, void* clientData);
// Calls proc on action and on the actions of its "Next" entries in
// pre-order. An array of dictionaries is a list of actions; any other array
// is a destination and is visited as one. Answers 0 when proc stopped the
// walk, when an action is met again on the path from the first one (a
// loop), or when the path grows past kPDActionWalkMaxDepth actions; a
// "Next" that is no valid action raises 0x2003002E.
KEBool16 PDActionWalk(PDAction action, PDActionWalkProc proc, void* clientData);
constexpr int32_t kPDActionWalkMaxDepth = 100;
// "Next" of action = next, when both are valid actions.
void PDActionSetNext(PDAction action, PDAction next);
// A GoTo, GoToR or GoToE dictionary whose "D" is a name or a string.
KEBool16 PDActionIsNamedGoTo(PDAction action);
// The name of such an action's destination as text (empty otherwise).
void PDActionGetNamedDest(PDAction action, KEText text);
// Loads the action dictionary's entries and, one level further down, the
// entries of those values, except below "D" and "Dest".
void PDActionPreload(PDAction action);

// An annotation's action or destination. The write keeps at most one of
// "A" and "Dest": null removes both, a name, string or array becomes "Dest"
// (then "A" goes), a dictionary "A" (then "Dest" goes); another kind
// raises 0x2003002E. All three convert their errors.
void PDAnnotWriteActionOrDest(CosObj annot, CosObj value);
void PDAnnotRemoveActionAndDest(CosObj annot);
// "Dest" when present and not null, else "A"; null for a non-dictionary.
CosObj PDAnnotReadActionOrDest(PDAnnot annot);
// PDModel 31 and 30, and the removal: the entry check first; the writers
// make the document-modify request before they write.
CosObj PDAnnotGetActionOrDest(PDAnnot annot);
void PDAnnotSetActionOrDest(PDAnnot annot, CosObj value);
void PDAnnotClearActionOrDest(PDAnnot annot);
