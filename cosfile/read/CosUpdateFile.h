// Update files: incremental revisions of a document kept outside its file,
// behind a "%PDFUpdate-1.d" header, with classic cross-reference tables and
// a "startxref" tail of their own. Merging one into an open document
// replaces, adds and frees objects as its newest entries say, and takes
// the catalog and Info dictionary from its newest trailer. Merged objects
// are read at once and marked modified: the document no longer needs the
// update file afterwards.
//
// While the merge runs, the file context reads the update file for the
// update's tables and objects, and the document's own file for every other
// object that happens to be loaded meanwhile (CosAlternateFile).
#pragma once

#include <cstdint>

#include "cosfile/read/XrefEntryHandler.h"
#include "files/KEIOStm.h"
#include "support/KEContainers.h"

struct _t_CosDoc;
class CosFileContext;
class EOFSectionRec;
class XrefSectionRec;

// The file a context is not reading right now while an update is merged:
// the update file, or the document's own file while the update is read.
// Swap exchanges it with what the context reads.
class CosAlternateFile {
public:
    void Swap(CosFileContext* context) noexcept;

    KEIOStmPtr stream;
    KEFile file = nullptr;
    int64_t readStart = 0;
    int64_t fileLength = 0;
    // The end-of-file records and the section map the context keeps of the
    // file not read now: records the update's tables leave behind never
    // mix with the document's.
    KE_map<uint64_t, EOFSectionRec*> eofRecords;
    KE_map<uint64_t, XrefSectionRec*> sections;
    // The context reads the update file now.
    bool updateIn = false;
    // Numbers whose objects the update defines: they are read from the
    // update file for as long as the merge runs.
    KE_set<uint32_t> numbers;
};

// Makes the context read the update file (update true) or the document's
// own file for the scope; nothing outside a merge.
class CosReadFileScope {
public:
    CosReadFileScope(CosFileContext* context, bool update) noexcept;
    ~CosReadFileScope();
    CosReadFileScope(const CosReadFileScope&) = delete;
    CosReadFileScope& operator=(const CosReadFileScope&) = delete;

private:
    CosFileContext* swapped_ = nullptr;
};

// The first pass: every number the update names in its newest mention is
// decided in the document's entries. An object kept with the same
// generation drops its value (it is read again from the update); one of
// another generation, or one the update frees, is freed.
class PassOneUpdater : public XrefEntryHandler {
public:
    PassOneUpdater(_t_CosDoc* doc, CosAlternateFile* update);
    ~PassOneUpdater() override;

    bool OnInUse(XrefSectionRec* section, uint32_t number, uint64_t offset, uint16_t generation) override;
    bool OnFree(XrefSectionRec* section, uint32_t number, uint64_t nextFree, uint16_t generation) override;
    bool OnCompressed(XrefSectionRec* section, uint32_t number, uint64_t streamNumber, uint32_t index) override;
    bool OnOtherType(XrefSectionRec* section, uint32_t number, const KE_vector<uint64_t>& fields) override;

    KE_set<uint32_t> doneNumbers;

private:
    CosAlternateFile* update_;
};

// The second pass: every object the update defines in its newest mention
// is read from the update file, marked modified, and its stream data, if
// any, copied out of the update file.
class PassTwoUpdater : public XrefEntryHandler {
public:
    PassTwoUpdater(_t_CosDoc* doc, const KEIOStmPtr& update);
    ~PassTwoUpdater() override;

    bool OnInUse(XrefSectionRec* section, uint32_t number, uint64_t offset, uint16_t generation) override;
    bool OnFree(XrefSectionRec* section, uint32_t number, uint64_t nextFree, uint16_t generation) override;
    bool OnCompressed(XrefSectionRec* section, uint32_t number, uint64_t streamNumber, uint32_t index) override;
    bool OnOtherType(XrefSectionRec* section, uint32_t number, const KE_vector<uint64_t>& fields) override;

    KEIOStmPtr stream;
    KE_set<uint32_t> doneNumbers;
};

// Merges the update file read through update into doc. True when the
// stream is empty or the update was merged; false when it is no update
// file (the document is then unchanged but for its pending entries being
// settled). Failures are raised: a /Prev chain that loops or leads to no
// "xref" table (0x20020005, 0x20020006), an object that is not the one
// its entry names (0x20020009), an object of the document that is in use
// and cannot be replaced (0x40010017), an update whose /Encrypt is not the
// document's or whose newest trailer has no /Root (0x20020034, 0x20020005;
// the document is then unchanged). Whatever is raised, the context reads
// the document's own file again afterwards.
bool CosDocMergeUpdateFile(_t_CosDoc* doc, const KEIOStmPtr& update);
bool CosDocMergeUpdateFile(_t_CosDoc* doc, KEStm update);
