// Full saves: the whole document rewritten into a new file, objects
// keeping the numbers and generations they have. Four kinds share one
// skeleton and differ in how objects reach the file and which
// cross-reference part follows them: a classic table (written after the
// marking, or while marking in one pass), a classic table with a
// companion cross-reference stream (a hybrid file), or a cross-reference
// stream alone. The last two pack the members of the document's object
// collections into object streams.
#pragma once

#include <cstdint>

#include "cosfile/read/XrefSection.h"
#include "cosfile/save/SaveCallbacks.h"
#include "cosfile/save/SaverRec.h"

class CollectionRec;

// At most this many objects go into one object stream.
constexpr uint32_t kObjStmCapacity = 200;

class FullSaverRec : public SaverRec, public ObjWriteFunction {
public:
    FullSaverRec(CosFileContext* target, KEProgressMonitorC* monitor, ObjOffsetFunction* offsetFn,
                 ObjSaveFunction* saveFn, const char* header, bool writeXrefPart);

    void Begin() override;
    void MarkAll() override;
    void Finish() override;
    int32_t SetupProgress() override;

    // Writes obj now when it is to be written and not left for an object
    // stream; a direct object raises 0x4001002C.
    virtual void WriteObjectNow(CosObj obj);
    // Every object still to be written, by increasing number.
    virtual void WriteAllObjects();
    void Write(CosObj obj) override { WriteObjectNow(obj); }

protected:
    void RunSaveHook();
    // Marks what the save writes: the catalog and the Info dictionary.
    void MarkRoots(class SaveEnumerator& marker);
    // Object streams for every collection with members; the numbers of
    // the packed objects and of their streams into numbers (when given).
    void WriteObjectStreams(FileObjNumSet* numbers);
    // Each object stream's data is compressed on a worker while the next
    // streams are built; streams are numbered and written in build order.
    struct ObjStmPipe;
    void BuildObjectStreams(CollectionRec* collection, FileObjNumSet* numbers, ObjStmPipe& pipe);
    // Completes and writes the oldest stream the pipe holds, if any.
    void WriteOldestObjStm(ObjStmPipe& pipe);
    // Numbers the new file does not hold become free.
    void FreeUnwrittenNumbers();
    // A cross-reference stream with the document keys, and the tail.
    void WriteStreamPart();

    ObjSaveFunction* saveFn;
    bool writeXrefPart;
};

class OnePassTablesFullSaverRec : public FullSaverRec {
public:
    OnePassTablesFullSaverRec(CosFileContext* target, KEProgressMonitorC* monitor, ObjOffsetFunction* offsetFn,
                              const char* header, bool writeXrefPart)
        : FullSaverRec(target, monitor, offsetFn, nullptr, header, writeXrefPart) {}
    void Begin() override;
    void WriteAllObjects() override {}
};

class HybridFullSaverRec : public FullSaverRec {
public:
    using FullSaverRec::FullSaverRec;
    void Finish() override;
    int32_t SetupProgress() override;
};

class StreamsFullSaverRec : public FullSaverRec {
public:
    using FullSaverRec::FullSaverRec;
    void Finish() override;
    int32_t SetupProgress() override;
};
