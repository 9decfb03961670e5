// The orphan detector: whether the file a document was read from holds
// objects in use that nothing needs. It is a saver that only marks and
// writes nothing: everything the catalog, the Info dictionary and the
// encryption dictionary reach is raised to "to write", and so are the
// file's own structural objects (its cross-reference streams, the
// linearization dictionary and its hint streams). An in-use entry of the
// file whose object stayed below that is an orphan. What cannot be
// followed in the file's structure counts as an orphan too; it is noted,
// never raised.
#pragma once

#include <cstdint>

#include "cosfile/read/ParseTree.h"
#include "cosfile/save/SaverFramework.h"
#include "cosfile/save/SaverRec.h"
#include "include/CosObj.h"
#include "support/KEContainers.h"

struct _t_CosDoc;
class CosFileContext;

class OrphanDetector : public SaverRec {
public:
    // The walk: a visit only sets the disposition; an object that lies in
    // an object stream of the file raises its object stream with it, whose
    // dictionary is walked next.
    class ODToWriteMarker : public SaveEnumerator {
    public:
        explicit ODToWriteMarker(SaverRec* saver) : SaveEnumerator(saver) {}
        // Marks obj and what it reaches with level, then the dictionaries
        // of the object streams raised on the way.
        void MarkAll(CosObj obj, uint32_t level);

    protected:
        void Visit(CosObj obj, uint32_t level) override;

    private:
        struct Raised {
            CosObj stream;
            uint32_t level;
        };
        KE_vector<Raised> objStms_;
    };

    // Over the document's own file context; nothing is bound or written.
    OrphanDetector(CosFileContext* context, KEProgressMonitorC* monitor);

    // The marking run.
    void Begin() override;
    void Finish() override {}

    // Raises the stream objects of the file's cross-reference streams (a
    // classic table's companion stream included).
    void MarkXrefStreams();
    // The first object of the file when it is a linearization dictionary
    // at the offset its entry gives, else null.
    CosObj FindLinearizationDict();
    // The linearization dictionary and the hint streams it locates.
    void MarkLinearizationObjects();
    // Raises the object whose header stands at the file offset offset
    // holds.
    void MarkObjectAtOffset(const Obj& offset);
    // The answer: whether the structure could not be followed or an entry
    // in use has an object that was not raised.
    bool HasUnmarkedObjects();

    // Set when the file's structure cannot be followed.
    bool error = false;

private:
    // Whether every number strictly between first and last is one of the
    // file's cross-reference stream objects.
    bool OnlyXrefStreamsBetween(uint32_t first, uint32_t last) const;

    ODToWriteMarker marker_;
    // The numbers of the cross-reference stream objects.
    KE_set<uint32_t> xrefStreamNumbers_;
    // The linearization dictionary as read from the file.
    Obj linearization_;
};

// Whether the document's file holds an object in use that nothing needs
// (or a structure that cannot be followed); false for a null document and
// for a document not read from a file.
bool CosDocHasOrphans(_t_CosDoc* doc);
