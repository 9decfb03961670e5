// Documents of the document model. Every document, read from a file or
// made empty, is one _t_PDDoc record; a PDDoc handle is a pointer to it.
// A record belongs to the thread that made it and is listed on that
// thread's open-document list until it is destroyed; every entry that
// takes a PDDoc checks that list first. Records are reference counted:
// each open, acquire and acquired page holds one reference, and the last
// release frees the Cos document under the record and closes the file the
// document owns.
#pragma once

#include <cstdint>

#include "cos/CosDoc.h"
#include "include/KEFileSys.h"
#include "include/KEGeometry.h"
#include "include/PDModel.h"
#include "pd/PDPageList.h"
#include "pd/PDSecurityHooks.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"
#include "text/KEText.h"

struct _t_PDPage;

// A per-page flag word kept by page number until the page's record loads.
struct PDPageFlagEntry {
    int32_t pageNumber;
    int32_t flags;
};

struct _t_PDDocErrLog {
    int32_t code;
    KEText message;  // owned; may be null
};

struct _t_PDDoc : public KEAlloc {
    // Registers the record with its Cos document and appends it to the
    // calling thread's open-document list.
    explicit _t_PDDoc(_t_CosDoc* cosDoc);
    ~_t_PDDoc() override;
    _t_PDDoc(const _t_PDDoc&) = delete;
    _t_PDDoc& operator=(const _t_PDDoc&) = delete;

    // The flag word with "needs saving" and "modified" while the Cos
    // document is dirty, and "repaired" when its structure was rebuilt.
    uint32_t GetFlags() const;
    // ORs bits within 0xFFF00B0A; 0x1 or 0x2 marks the Cos document dirty.
    void SetFlags(uint32_t flags);
    // Clears bits within 0x308; 0x1 marks the Cos document clean.
    void ClearFlags(uint32_t flags);
    // Major and minor version as the file or the edits set them; with the
    // maker's extension on base version 1.7 the minor version reflects its
    // level. Every out pointer may be null.
    void GetVersionInfo(int16_t* major, int16_t* minor, CosObj* baseName, uint32_t* level) const;
    void LogErrorHost(int32_t code, const char* message);
    // Always false until files are read progressively: no reader is made.
    bool IsProgressive() const noexcept { return false; }
    // Whether the interactive form's SigFlags mark the document as signed.
    bool IsAppendOnly() const;
    // Repairs a creation date written with a three-digit year after 1999,
    // without making the document need saving.
    void FixCreationDate();

    _t_CosDoc* cosDoc;
    KEFile file = nullptr;
    uint16_t ownsFile = 0;
    KEFile replacementFile = nullptr;
    CosObj catalog = CosNullObj();
    CosObj pagesRoot = CosNullObj();
    CosObj outlines = CosNullObj();
    int32_t serial;
    int32_t refCount = 1;
    uint8_t keepCosDoc = 0;
    uint8_t forcedClose = 0;
    uint8_t closing = 0;
    // Cached page count; -1 until counted.
    int32_t pageCount = -1;
    // The pages in order, for lookups on large trees.
    PDPageList pageList;
    // Page records in creation order; they live as long as the document.
    KE_vector<_t_PDPage*> pageRecords;
    // Counts page acquisitions: the use stamps of the records.
    uint32_t pageUseClock = 0;
    KE_vector<PDPageFlagEntry> pageFlags;
    uint32_t errorLogWord = 0;
    KE_vector<_t_PDDocErrLog> errorLog;
    uint32_t flags = 0;
    // Permission word and restriction mask of the security state.
    uint32_t permissions = 0xFFFF7FFFu;
    uint32_t permRestriction = 0;
    uint16_t appendOnly = 0;
    // Added to every page's rotation; 0, 90, 180 or 270.
    int16_t viewRotation = 0;
    KEAtom viewArea;
    KEAtom viewClip;
    // Set by the open and creation paths once the document is usable.
    uint16_t openCompleted = 0;
    // Options the document was created with (0x02: no page-content layer).
    int32_t createFlags = 0;
    CosObj rightsDict = CosNullObj();
    uint16_t keepRights = 0;
    // Handlers, security data and permission caches (document security).
    PDDocSecurityState security;
};

// Keeps a Cos document's modification state for a scope: changes the
// library makes on its own (a repaired date, a default box) do not make
// the document need saving.
class PDKeepDirtyState {
public:
    explicit PDKeepDirtyState(_t_CosDoc* cosDoc) noexcept
        : cosDoc_(cosDoc), serial_(cosDoc->dirtySerial), time_(cosDoc->dirtyTime) {}
    ~PDKeepDirtyState() {
        cosDoc_->dirtySerial = serial_;
        cosDoc_->dirtyTime = time_;
    }
    PDKeepDirtyState(const PDKeepDirtyState&) = delete;
    PDKeepDirtyState& operator=(const PDKeepDirtyState&) = delete;

private:
    _t_CosDoc* cosDoc_;
    uint64_t serial_;
    uint32_t time_;
};

// Whether p is on the calling thread's open-document list.
bool PDDocIsOpen(const _t_PDDoc* p) noexcept;
// Raises 0x40000003 unless p is on the calling thread's list.
void PDDocValidate(const _t_PDDoc* p);
// The document whose Cos document is cosDoc; null when there is none.
_t_PDDoc* PDDocFindByCosDoc(const _t_CosDoc* cosDoc) noexcept;
_t_PDDoc* PDDocFindOpenByPath(KEPathName path, KEFileSys fileSys);
_t_PDDoc* PDDocFindOpenByFile(KEFile file) noexcept;
// The flags of a page number's entry in the page-flags table; 0 when none.
int32_t PDDocGetPageFlags(const _t_PDDoc* doc, int32_t pageNumber) noexcept;
// The file PDDocGetFile gives, for a document known to be open.
KEFile PDDocFileOf(const _t_PDDoc* doc) noexcept;
// Sets the forced-close byte and releases the document.
void PDDocForceClose(_t_PDDoc* doc);
int32_t PDDocGetErrorLogCount(PDDoc doc);
int32_t PDDocGetErrorLogEntry(PDDoc doc, int32_t index, int32_t* code, char* buffer, int32_t size);

// Table entries.
void PDDocClose(PDDoc doc);
void PDDocAcquire(PDDoc doc);
void PDDocRelease(PDDoc doc);
CosDoc PDDocGetCosDoc(PDDoc doc);
KEFile PDDocGetFile(PDDoc doc);
PDDoc PDDocFromCosDoc(CosDoc cosDoc);
void PDDocClearErrorLog(PDDoc doc);
