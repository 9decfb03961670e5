// The per-thread page content cache and the "PagePDEContent" table: each
// page's parsed content, shared by every client of the thread that asks for
// it, written back into the page on request.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "include/PDFEdit.h"
#include "pde/PDEContent.h"
#include "support/KEAlloc.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"

struct _t_PDDoc;

// One cached page. An entry whose page is the null object is empty.
struct PagePDEContentEntry {
    CosObj page = CosNullObj();
    PDECountedPointer<_t_PDEContent> content;
    int32_t filterCount = 0;
    KEAtom filters[4] = {};
    PDEEmitFlags emitFlags = 0;
    int32_t lockCount = 0;
    uint32_t serial = 0;
    bool stale = false;
    bool suspended = false;
    // The id of each acquisition not yet released (duplicates allowed).
    KE_vector<void*> clients;
};

struct PagePDEContentProcRec {
    void* clientId;
    PagePDEContentProc proc;
};

struct PagePDEContentCache : public KEAlloc {
    ~PagePDEContentCache() override = default;

    // Only grows; entries at and past `used` are not in use.
    KE_vector<PagePDEContentEntry> entries;
    int32_t used = 0;
    uint32_t useCounter = 0;
    KE_vector<PagePDEContentProcRec> changeProcs;
    KE_vector<PagePDEContentProcRec> removalProcs;
    bool writingBack = false;
    KEAtom contentsAtom = 0;
    KEAtom resourcesAtom = 0;
    // Contents still held by a client when their document went away: kept
    // alive (no longer cached) until the layer shuts down on this thread.
    KE_vector<PDECountedPointer<_t_PDEContent>> orphans;
};

// Start-up and shut-down of the cache and of the table's server.
void PagePDEContentInit();
void PagePDEContentTerm();
// The calling thread's cache; raises 0x40000001 before start-up.
PagePDEContentCache& PagePDEContentCacheRequire();
// After a save of the document: drops every entry of the document no
// client holds. Locked entries stay cached, their content alive.
void PagePDEContentPurgeDoc(_t_PDDoc* doc);
// The document is going away: drops every entry of the document. The
// content of a locked entry stays alive (not cached any more) until the
// layer shuts down on this thread, so a client holding it never reads
// freed memory.
void PagePDEContentDropDoc(_t_PDDoc* doc) noexcept;
// Empties one entry (the removal procedures are told); false for an index
// outside the entries in use.
bool PagePDEContentEvict(int32_t index) noexcept;

// The entries, also what the table serves.
PDEContent PagePDEContentAcquire(PDPage page, void* clientId);
int32_t PagePDEContentRelease(PDPage page, void* clientId);
void PagePDEContentNotifyChanged(PDPage page, void* clientId);
void PagePDEContentAddChangeProc(PagePDEContentProc proc, void* clientId);
void PagePDEContentRemoveChangeProc(PagePDEContentProc proc, void* clientId);
void PagePDEContentAddRemovalProc(PagePDEContentProc proc, void* clientId);
void PagePDEContentRemoveRemovalProc(PagePDEContentProc proc, void* clientId);
KEBool16 PagePDEContentGetEmitFlags(PDPage page, PDEEmitFlags* flags);
KEBool16 PagePDEContentSetEmitFlags(PDPage page, PDEEmitFlags flags);
KEBool16 PagePDEContentGetFilters(PDPage page, int32_t* count, KEAtom** filters);
KEBool16 PagePDEContentSetFilters(PDPage page, int32_t count, const KEAtom* filters);
void PagePDEContentSuspendUpdates(PDPage page);
void PagePDEContentResumeUpdates(PDPage page);
void PagePDEContentSetContent(PDPage page, void* clientId);
