// Parsing a direct object straight into the value of an indirect object,
// without a parse tree: for the members of object streams, which are read
// by the hundred thousand and never needed as trees. The result is what
// parsing into the tree (CosParseDirectObject with no reference allowed at
// the top) and then CosMasterSetFromParsed (strings as stored) would give:
// the same values, the same errors, and on an error the object stays not
// loaded, with nothing made along the way left behind.
#pragma once

#include "cosfile/read/TokenQueue.h"

class ObjMaster;

// Reads one direct object from queue into master (an indirect object of a
// document read from a file). "N G R" is not recognised at the top (as for
// object-stream members); inside arrays and dictionaries it is.
void CosParseIntoMaster(ObjMaster* master, TokenQueue& queue);
