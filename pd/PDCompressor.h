// Preparing a full save with object streams: the objects of the catalog's
// trees are sorted into ten groups, one object collection of the document
// per group, so that objects of one kind end up packed in the same object
// streams. Only objects that may lie in an object stream and that belong
// to no collection yet are taken.
//
// The trees come from files, so every walk is bounded: one visited set
// per run stops repeats and cycles in every walk (whether or not the
// object was grouped), sibling chains ("Next", "N") are followed in loops,
// and nesting deeper than kPDTreeMaxDepth levels raises 0x40000001.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cos/CosResourceEnumerator.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"
#include "support/KEProgressMonitor.h"

struct _t_CosDoc;
class KEProgressMonitorC;

// Groups the objects of the catalog's trees into object collections for a
// save with object streams: full = every group; otherwise the structure
// tree (groups 0-2) only, with the outlines walked.
void PDDocCompressObjects(_t_CosDoc* cosDoc, CosObj catalog, bool full, KEProgressMonitorC* monitor);

// The groups, in the order of the document's collections they fill.
enum PDCompressorGroup : int32_t {
    kPDCompressStructTree = 0,
    kPDCompressIDTree = 1,
    kPDCompressParentTree = 2,
    kPDCompressOutlines = 3,
    kPDCompressArticles = 4,
    kPDCompressAnnots = 5,
    kPDCompressDests = 6,
    kPDCompressFonts = 7,
    kPDCompressPageTree = 8,
    kPDCompressResources = 9,
    kPDCompressGroupCount = 10
};

// The monitor's text while the objects are grouped.
constexpr KEErrorCode kPDCompressProgressText = 0x3003006B;

class Compressor : public CosResourceEnumerator {
public:
    // full: every group; otherwise groups 0 to 2 only (the other walks
    // still visit and count their objects). monitor must be given; its
    // operation lasts as long as the compressor.
    Compressor(_t_CosDoc* doc, bool full, KEProgressMonitorC* monitor);
    ~Compressor() override;

    // The one way objects enter a group.
    void Add(int32_t group, CosObj obj);

    void AddStructTree(CosObj root);
    void AddStructElem(CosObj elem);
    void AddStructKid(CosObj kid);
    void AddIDTree(CosObj node);
    void AddParentTree(CosObj node);
    void AddOutlines(CosObj root);
    void AddOutlineItems(CosObj item, CosObj last);
    void AddThreads(CosObj threads);
    void AddBeads(CosObj first);
    void AddPageTree(CosObj node);
    void AddDests(CosObj dests);
    void AddNames(CosObj names);
    void AddNameTree(CosObj node, KEAtom category);
    void AddActions(CosObj action);
    void AddFormResources(CosObj form);
    void AddDest(CosObj dest);

    void EnumFont(CosObj name, CosObj font) override;
    void EnumAnnot(CosObj annot) override;
    void EnumResources(CosObj resources) override;

private:
    // Counts one level of nesting of the compressor's own walks while it
    // lives; past kPDTreeMaxDepth its constructor raises 0x40000001.
    class Level {
    public:
        explicit Level(Compressor* owner);
        ~Level() { --owner_->depth_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        Compressor* owner_;
    };

    // False for a null object and for one the run has met before;
    // otherwise remembers it.
    bool FirstVisit(CosObj obj);
    void Step();

    uint8_t full_;
    _t_CosDoc* doc_;
    CosObj groups_[kPDCompressGroupCount];
    KEProgressMonitorC* monitor_;
    PMScope scope_;
    // Everything the compressor's walks entered: tree nodes, items,
    // beads, elements, actions and the arrays gone through.
    KE_set<CosObj, CosObjLess> met_;
    int32_t depth_ = 0;
};

// Enumeration procedure of the "Dests" dictionary: value to group 6.
KEBool16 CompressorAddDestProc(CosObj key, CosObj value, void* compressor);
