// Copying an object, with what it contains, into a target document (which
// may be its own). The copy is made breadth first: dictionaries waiting to
// be filled, then one array, then dictionaries again, and streams receive
// their data last. Each indirect object reached is copied once per call,
// so shared objects stay shared and cycles end; the work held at any time
// is bounded by the containers the source really holds. A copy that fails
// destroys everything it made in the target before the error goes on. A
// stream's copy gets its "Length" from its copied data, so the source's
// "Length" is not copied.
#pragma once

#include <cstdint>

#include "cos/CosCopySupport.h"
#include "cos/CosHandle.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

struct _t_CosDoc;

// The state of one copy; made and destroyed by CosObjCopy.
class CosObjCopyMachine : public KEAlloc {
public:
    struct dictTaskData {
        CosObj source;
        CosObj copy;
        CosObjCopyMachine* machine;
        // A stream's dictionary: its "Length" is left to the data copy.
        bool streamDict;
    };
    struct arrayTaskData {
        CosObj source;
        CosObj copy;
    };
    struct streamTaskData {
        CosObj source;
        CosObj copy;
        CosObj dict;
    };

    // Its queues take memory at once: may raise.
    CosObjCopyMachine(_t_CosDoc* source, _t_CosDoc* target, bool copyIndirect);
    ~CosObjCopyMachine() override;

    // The copy of obj (a document object of the source document). On a
    // raise every object made so far in the target is destroyed first.
    CosObj Run(CosObj obj);

private:
    CosObj Convert(CosObj x);
    CosObj NewCopy(CosObj x, CosType type, bool indirect);
    void FillDict(const dictTaskData& task);
    void FillArray(const arrayTaskData& task);

    _t_CosDoc* source_;
    _t_CosDoc* target_;
    uint8_t copyIndirect_;
    uint8_t rootPending_ = 0;
    KE_map<CosObj, CosObj, CosObjLess> copies_;
    KE_deque<dictTaskData> dictTasks_;
    KE_deque<arrayTaskData> arrayTasks_;
    KE_deque<streamTaskData> streamTasks_;
    CosCopyLedger made_;
    KE_vector<CosCopyEntry> entries_;
};

// Cos#50: the copy of obj in doc. A direct scalar is its own copy (doc
// takes its reference on a stored value). Without copyIndirect the indirect
// objects obj refers to are not copied: references to them stay in doc
// when it is obj's own document and become null otherwise; obj itself is
// always copied. A handle whose document is gone raises 0x40010017.
CosObj CosObjCopy(CosObj obj, CosDoc doc, KEBool16 copyIndirect);
// The same for the library's own callers.
CosObj CosObjCopy(CosObj obj, _t_CosDoc* doc, bool copyIndirect);
