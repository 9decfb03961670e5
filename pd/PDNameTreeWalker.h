// Walking a name tree pair by pair under the caller's control, where an
// enumeration would call back. Nodes that do not look like tree nodes
// (no two-key "Limits", or not exactly one of an even "Names" array and a
// "Kids" array) are passed over; a node met twice raises
// kPDTreeErrRevisited and a level below kPDTreeMaxDepth 0x40000001.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "pd/PDNameTree.h"
#include "support/KEContainers.h"
#include "support/KERefCounted.h"

class CPDNameTreeWalker {
public:
    virtual bool HasMore() = 0;
    // The current key and value (each only when asked for); null when the
    // walk is over.
    virtual void GetCurrent(CosObj* key, CosObj* value) = 0;
    virtual void Next() = 0;
    virtual ~CPDNameTreeWalker() = default;
};

class PDRealNameTreeWalker : public CPDNameTreeWalker, public TamsStdBase {
public:
    // A root that carries "Limits" (a node inside a tree) yields nothing.
    explicit PDRealNameTreeWalker(PDNameTree root);
    ~PDRealNameTreeWalker() override = default;
    PDRealNameTreeWalker(const PDRealNameTreeWalker&) = delete;
    PDRealNameTreeWalker& operator=(const PDRealNameTreeWalker&) = delete;

    bool HasMore() override;
    void GetCurrent(CosObj* key, CosObj* value) override;
    void Next() override;

private:
    // An array being walked ("Kids" of a node or "Names" of a leaf), the
    // element reached and the element count when it was entered.
    struct Position {
        CosObj array;
        int32_t index;
        int32_t count;
    };

    // Goes on to the next leaf with pairs, when there is no current one.
    void Advance();
    // Makes node the current leaf or the innermost node position, as it
    // holds "Names" or "Kids"; false for a node that holds neither or both.
    bool Take(CosObj node);

    KE_vector<Position> nodes_;
    Position leaf_{};
    bool hasLeaf_ = false;
    KE_set<CosObj, CosObjLess> passed_;
};

using PDNameTreeWalker = CPDNameTreeWalker*;

PDNameTreeWalker PDNameTreeWalkerNew(PDNameTree tree);
// A null walker is ignored.
void PDNameTreeWalkerDestroy(PDNameTreeWalker walker);
bool PDNameTreeWalkerHasMore(PDNameTreeWalker walker);
void PDNameTreeWalkerGetCurrent(PDNameTreeWalker walker, CosObj* key, CosObj* value);
void PDNameTreeWalkerNext(PDNameTreeWalker walker);
