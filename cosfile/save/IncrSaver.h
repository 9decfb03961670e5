// Incremental saves: an update appended to the document's file. Objects
// keep their numbers and places; what changed since the file was read
// (or last saved) is written after the old bytes, followed by a
// cross-reference section of the kind the file's newest one is (a classic
// table, a cross-reference stream, or a table with a companion stream in
// a hybrid file) whose trailer names the previous section.
//
// An update may first drop the newest revisions of the file: what they
// changed is written again by this update, and the file is cut behind the
// revision that stays. The bytes cut off are kept aside until the save
// succeeds, so that a save that fails later puts the file back as it was.
#pragma once

#include <cstdint>

#include "cosfile/read/XrefSection.h"
#include "cosfile/save/SaverRec.h"
#include "files/KEPathClasses.h"
#include "include/KEFileSys.h"
#include "support/KEContainers.h"

class SaveEnumerator;

// The document's version changed and the flags do not allow it in an
// update: a full save is required.
constexpr KEErrorCode kCosErrFullSaveRequired = 0x4001001A;

class IncrSaverRec : public SaverRec {
public:
    IncrSaverRec(CosFileContext* target, KEProgressMonitorC* monitor, ObjOffsetFunction* offsetFn,
                 const char* header, int32_t dropCount);
    ~IncrSaverRec() override;

    void Begin() override;
    void MarkAll() override;
    void Finish() override;

    // After a failed save: the bytes cut off by dropping revisions go back
    // in place and the file gets its old length. Failures are ignored.
    void RestoreFile(KEFile file, int64_t originalLength) noexcept;

private:
    // Objects of the file changed in memory since it was written.
    KE_vector<CosObj> ChangedInFile();
    void PromoteWeakHolders();
    void MarkInFileObjects(SaveEnumerator& walk);
    void RemoveNewestRevisions();
    void PlaceChangedObjects(bool useObjectStreams);
    void WriteListedObjects();
    void CompressGroups(FileObjNumSet* compressed);
    void FinishTable();
    void FinishStream();
    void FinishHybrid();
    // Whether a section ends a revision of its own: its "startxref" record
    // follows it (a linearized file's first-page section has its record
    // before it).
    static bool EndsRevision(const XrefSectionRec* section);
    // The section a drop of n revisions keeps as the newest, or null; its
    // revision ends at *cut (absolute position in the file).
    XrefSectionRec* SectionToKeep(int32_t n, int64_t* cut);

    // Changed members of each collection (by collection index), packed
    // into one object stream per collection.
    KE_map<uint32_t, KE_vector<CosObj>> groups;
    // Objects written directly.
    FileObjNumSet numbers;
    int32_t dropCount;
    // Where the file was cut, and the bytes that followed (in a scratch
    // file), while a drop is not yet final.
    int64_t cutAt = -1;
    tams::ke::File tailFile;
    int64_t tailLength = 0;
};
