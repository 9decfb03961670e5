// Pieces both object copies share: copies of scalar values and strings in
// a target document, an empty stream to receive copied data, the entries
// of a container read out before any new object is made, and the record of
// what a copy created so that a failed copy can take it all back.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "support/KEAlloc.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"

struct _t_CosDoc;

// One entry of a container: a dictionary's key and value, an array's
// element (key null), or a stream's dictionary (key null).
struct CosCopyEntry {
    NOV_NT_MT::CNOVStringAtom key;
    bool hasKey = false;
    CosObj value = CosNullObj();
    // Left out of the copy (it keeps its place in the count of entries).
    bool skip = false;
};

// The entries of obj in enumeration order: a dictionary's in key order
// with null values left out, an array's elements (nulls included), a
// stream's dictionary; nothing for other objects.
void CosCopyReadEntries(CosObj obj, KE_vector<CosCopyEntry>* out);

// A copy in target of a source object of type null, integer, real,
// boolean, name or string, indirect when asked. Direct reals and booleans
// are their own copies; an integer stored outside the handle and an
// extended name are registered with target; a name keeps its text without
// becoming an atom. A real keeps its digit count.
CosObj CosCopyScalar(_t_CosDoc* target, CosObj source, bool indirect);

// A new indirect stream of doc without data whose dictionary holds only
// "Length" 0.
CosObj CosNewEmptyStream(_t_CosDoc* doc);

// The objects one copy made in its target, in the order they were made.
// Undo destroys every one still alive: indirect objects first (which frees
// the direct objects they hold), then the direct ones left without a
// container. It never raises.
class CosCopyLedger : public KEAlloc {
public:
    void Add(CosObj obj) { made_.push_back(obj); }
    void Undo() noexcept;
    size_t Size() const noexcept { return made_.size(); }

private:
    KE_vector<CosObj> made_;
};
