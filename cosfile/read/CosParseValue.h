// Parsing a direct object straight into the value of an indirect object,
// without a parse tree: for the members of object streams and the objects
// read at their file offsets, which are read by the hundred thousand and
// never needed as trees. The result is what
// parsing into the tree (CosParseDirectObject with no reference allowed at
// the top) and then CosMasterSetFromParsed (strings as stored) would give:
// the same values, the same errors, and on an error the object stays not
// loaded, with nothing made along the way left behind.
#pragma once

#include "cosfile/read/TokenQueue.h"
#include "include/CosObj.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"

class ObjMaster;

// A value read and not attached yet, with its key inside a dictionary:
// the key's atom, or for a key the atom table does not hold, where its
// text starts in the stack's text store. An array element has neither.
struct CosParseEntry {
    static constexpr uint32_t kNoText = 0xFFFFFFFFu;
    CosObj value;
    KEAtom atom;
    uint32_t text;
};

// The room of the values read and not attached yet, kept by a caller that
// reads many objects in a row (the members of one object stream) so that
// each object does not allocate its own. Empty between calls.
struct CosParseStack {
    KE_vector<CosParseEntry> entries;
    // The texts of keys without an atom, each ended by a NUL.
    KE_basic_string<char> texts;

    bool empty() const noexcept { return entries.empty() && texts.empty(); }
    void clear() noexcept {
        entries.clear();
        texts.clear();
    }
};

// Reads one direct object from queue into master (an indirect object of a
// document read from a file). "N G R" is not recognised at the top (as for
// object-stream members); inside arrays and dictionaries it is.
// scratch, when given, lends its room and is left empty. lenient reads
// damaged dictionaries and arrays as far as they can be read (see
// CosValueReader::Lenient).
void CosParseIntoMaster(ObjMaster* master, TokenQueue& queue, CosParseStack* scratch = nullptr, bool lenient = false);

// An indirect object read from a file, as CosParseIntoMaster reads an
// object-stream member: what CosParseIndirectObject would read.
struct CosIndirectRead {
    // The header's first byte; the end of "endobj", or for a dictionary
    // without it the start of the token that followed (0 for a stream).
    int64_t start = 0;
    int64_t end = 0;
    // For a stream: its dictionary (a direct object belonging to nothing
    // yet, with /Length measured when it had none), /Type's name atom
    // (kKEAtomNone when it has no name there), and where the data starts.
    CosObj streamDict = CosObj{0, 0};
    KEAtom streamType = kKEAtomNone;
    int64_t dataStart = 0;
    KEIOStmPtr stream;
};

// Reads "N G obj", the body and what follows it. A header that is not
// "number generation obj" raises as CosParseIndirectObject does, and so
// does one that names another object. Any other object than a stream
// becomes master's value, as CosMasterSetFromParsed sets it with strings
// as stored; a stream leaves master as it is, for the caller to give it
// the dictionary. On an error master gets no value.
// With the document's file opened with repair allowed, the body is read
// leniently.
void CosParseIndirectIntoMaster(ObjMaster* master, TokenQueue& queue, uint32_t number, uint16_t generation,
                                CosIndirectRead* out);
