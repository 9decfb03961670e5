// Parsing a direct object straight into the value of an indirect object,
// without a parse tree: for the members of object streams, which are read
// by the hundred thousand and never needed as trees. The result is what
// parsing into the tree (CosParseDirectObject with no reference allowed at
// the top) and then CosMasterSetFromParsed (strings as stored) would give:
// the same values, the same errors, and on an error the object stays not
// loaded, with nothing made along the way left behind.
#pragma once

#include "cosfile/read/ParseTree.h"
#include "cosfile/read/TokenQueue.h"
#include "include/CosObj.h"
#include "support/KEContainers.h"

class ObjMaster;

// A value read and not attached yet, with its key inside a dictionary.
struct CosParseEntry {
    CosParseName key;
    CosObj value;
};

// The room of the values read and not attached yet, kept by a caller that
// reads many objects in a row (the members of one object stream) so that
// each object does not allocate its own. Empty between calls.
using CosParseStack = KE_vector<CosParseEntry>;

// Reads one direct object from queue into master (an indirect object of a
// document read from a file). "N G R" is not recognised at the top (as for
// object-stream members); inside arrays and dictionaries it is.
// scratch, when given, lends its room and is left empty.
void CosParseIntoMaster(ObjMaster* master, TokenQueue& queue, CosParseStack* scratch = nullptr);
