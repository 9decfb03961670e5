/*
 * Runs one document through the client tables: open, parse page by page, optionally save, close.
 * Each stage is a function taking only a Job, and InFrame turns a raise inside it into a return
 * code. The Job records what is currently held, so Release and Close can clean up after a stage
 * that stopped halfway. The tables must be found before the first InFrame call, because the
 * handler calls go through the core table.
 */
#include "bench/pde/ContentClient.h"

#include <csetjmp>

#include "include/CosObj.h"
#include "include/KEErrors.h"
#include "include/KEHFT.h"
#include "include/PDFEdit.h"
#include "include/PDModel.h"
#include "include/TamsSupportHFT.h"
#include "include/VornInit.h"

namespace {

struct Tables {
    KEHFT core = nullptr;
    KEHFT tams = nullptr;
    KEHFT cos = nullptr;
    KEHFT pd = nullptr;
    KEHFT read = nullptr;
    KEHFT page = nullptr;
};

// These macros expand to job->t, so they work only where a Job pointer named job is in scope;
// FindTables has none and spells its calls out.
#define CORE(name) KE_HFT_CALL(job->t.core, Core##name##Proc, CoreSel_##name)
#define TAMS(name) KE_HFT_CALL(job->t.tams, TamsSupport##name##Proc, TamsSupportSel_##name)
#define COS(name) KE_HFT_CALL(job->t.cos, Cos##name##Proc, CosSel_##name)
#define PD(name) PDMODEL_CALL(job->t.pd, name)
#define READ(name) PDFEDITREAD_CALL(job->t.read, name)
#define PAGE(name) PAGEPDECONTENT_CALL(job->t.page, name)

bool FindTables(Tables* t) {
    // The core table comes first because the other five are looked up through it, by atom and
    // version.
    t->core = VornGetCoreHFT();
    if (!t->core) return false;
    const auto find = [&](const char* name, uint32_t version) {
        return KE_HFT_CALL(t->core, CoreKEHFTFindByNameProc, CoreSel_KEHFTFindByName)(
            KE_HFT_CALL(t->core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name), version);
    };
    t->tams = find("TamsSupport", TAMSSUPPORT_HFT_VERSION);
    t->cos = find("Cos", COS_HFT_VERSION);
    t->pd = find("PDModel", PDMODEL_HFT_VERSION);
    t->read = find("PDFEditRead", PDFEDITREAD_HFT_VERSION);
    t->page = find("PagePDEContent", PAGEPDECONTENT_HFT_VERSION);
    return t->tams && t->cos && t->pd && t->read && t->page;
}

// The run's state, outside the handler frames so that a raise skips no
// destructor.
struct Job {
    Tables t;
    const char* path = nullptr;
    bool countBytes = false;
    const char* outPath = nullptr;
    bool plain = false;
    ContentCounts* counts = nullptr;
    KEPathName name = nullptr;
    KEPathName outName = nullptr;
    PDDoc doc = nullptr;
    int32_t pageCount = 0;
    int32_t index = 0;
    PDPage page = nullptr;
    // Set only once the acquire has returned, so a raise while parsing leaves no content for
    // Release to give back.
    bool contentHeld = false;
    KEStm stm = nullptr;
};

// The jump makes setjmp in InFrame return a second time, with 1, abandoning everything fn was
// doing.
int64_t RestoreByJump(void* data) { std::longjmp(*static_cast<std::jmp_buf*>(data), 1); }

// fn(job) in a client handler frame: 0, or the code raised.
int32_t InFrame(Job* job, void (*fn)(Job*)) {
    std::jmp_buf jump;
    if (setjmp(jump) == 0) {
        CORE(KEExceptionPushHandler)(&jump, RestoreByJump);
        fn(job);
        CORE(KEExceptionPopHandler)();
        return 0;
    }
    // The raised path skipped the pop above, so it pops here; either way each push has one pop.
    CORE(KEExceptionPopHandler)();
    return CORE(KEExceptionGetErrorCode)();
}

void Open(Job* job) {
    job->name = TAMS(KEFileSysCreatePathName)(nullptr, CORE(KEAtomFromString)("Cstring"), job->path, nullptr);
    job->doc = PD(PDDocOpen)(job->name, nullptr, nullptr, 0);
    job->pageCount = PD(PDDocGetNumPages)(job->doc);
}

// Every byte of one content stream, decoded.
void ReadStream(Job* job, CosObj stream) {
    // Static, so it takes no stack, but all calls share it: two runs must not read streams at the
    // same time.
    static char buffer[65536];
    job->stm = COS(CosStreamOpen)(stream, COS_STREAM_DECODED);
    for (;;) {
        const int32_t n = TAMS(KEStmRead)(buffer, 1, int32_t(sizeof buffer), job->stm);
        if (n <= 0) break;
        job->counts->bytes += uint64_t(n);
    }
    KEStm stm = job->stm;
    // Cleared before the close, so if the close raises, Release does not close the same stream
    // again.
    job->stm = nullptr;
    TAMS(KEStmClose)(stm);
}

// Contents may be one stream or an array of them: an array of three adds up three decoded lengths.
// Other types add nothing.
void CountBytes(Job* job) {
    const CosObj contents = COS(CosDictGet)(PD(PDPageGetCosObj)(job->page), CORE(KEAtomFromString)("Contents"));
    const CosType type = COS(CosObjGetType)(contents);
    if (type == kCosStream) return ReadStream(job, contents);
    if (type != kCosArray) return;
    const int32_t n = COS(CosArrayLength)(contents);
    for (int32_t i = 0; i < n; ++i) {
        const CosObj part = COS(CosArrayGet)(contents, i);
        if (COS(CosObjGetType)(part) == kCosStream) ReadStream(job, part);
    }
}

// One page: acquired, its content parsed into elements and counted, both
// released (the release is in Release, so that it runs after a raise too).
void ParsePage(Job* job) {
    job->page = PD(PDDocAcquirePage)(job->doc, job->index);
    // The job pointer identifies the holder here; Release passes the same one.
    const PDEContent content = PAGE(PagePDEContentAcquire)(job->page, job);
    job->contentHeld = true;
    job->counts->elements += uint64_t(READ(PDEContentGetNumElems)(content));
    if (job->countBytes) CountBytes(job);
    // Written back unchanged: the page gets a fresh content stream and
    // Resources dictionary made by the writer from the elements.
    if (!job->outPath) return;
    if (job->plain) PAGE(PagePDEContentSetFilters)(job->page, 0, nullptr);
    PAGE(PagePDEContentSetContent)(job->page, job);
}

// The whole document into a new file; the document stays on its own.
void Save(Job* job) {
    job->outName =
        TAMS(KEFileSysCreatePathName)(nullptr, CORE(KEAtomFromString)("Cstring"), job->outPath, nullptr);
    PD(PDDocSave)(job->doc, PD_SAVE_FULL | PD_SAVE_COPY, job->outName, nullptr, nullptr, nullptr);
}

// Undoes ParsePage in reverse order; the content goes before the page because its release still
// needs job->page.
void Release(Job* job) {
    if (job->stm) {
        KEStm stm = job->stm;
        job->stm = nullptr;
        TAMS(KEStmClose)(stm);
    }
    if (job->contentHeld) {
        job->contentHeld = false;
        PAGE(PagePDEContentRelease)(job->page, job);
    }
    if (job->page) {
        PDPage page = job->page;
        job->page = nullptr;
        PD(PDPageRelease)(page);
    }
}

// Also runs after a failed Open, when doc may be null and only the path name needs releasing.
void Close(Job* job) {
    if (job->doc) {
        PDDoc doc = job->doc;
        job->doc = nullptr;
        PD(PDDocClose)(doc);
    }
    if (job->outName) {
        KEPathName name = job->outName;
        job->outName = nullptr;
        TAMS(KEFileSysReleasePathName)(nullptr, name);
    }
    if (job->name) {
        KEPathName name = job->name;
        job->name = nullptr;
        TAMS(KEFileSysReleasePathName)(nullptr, name);
    }
}

}  // namespace

// Adds to counts without resetting them, so the caller passes a fresh one.
int32_t ContentClientRun(const char* path, bool countBytes, const char* outPath, bool plain,
                         ContentCounts* counts) {
    Job job;
    if (!FindTables(&job.t)) return KE_ERR_BAD_PARAMETER;
    job.path = path;
    job.countBytes = countBytes;
    job.outPath = outPath;
    job.plain = plain;
    job.counts = counts;
    int32_t code = InFrame(&job, Open);
    for (job.index = 0; code == 0 && job.index < job.pageCount; ++job.index) {
        const int32_t pageCode = InFrame(&job, ParsePage);
        const int32_t releaseCode = InFrame(&job, Release);
        ++counts->pages;
        // A failing page does not end the run. If pages 3 and 5 of 10 raise, pages is 10, failed
        // is 2, firstCode is page 3's, and the result can still be 0, so callers check failed too.
        // A page that raises in both steps counts once, with the parse code preferred.
        if (pageCode || releaseCode) {
            ++counts->failed;
            if (!counts->firstCode) counts->firstCode = pageCode ? pageCode : releaseCode;
        }
    }
    if (code == 0 && outPath) code = InFrame(&job, Save);
    const int32_t closeCode = InFrame(&job, Close);
    // An open or save code takes precedence over one from closing.
    return code ? code : closeCode;
}
