/*
 * Drives the library through its function tables and turns a raise into a returned code.
 * ClientTablesFind must have filled the tables before ClientRun or ClientMerge is called. Both
 * keep their handles in a job struct outside the handler frame, so what one step acquired is still
 * known after a raise and a later frame can release it. The loading workloads walk the object
 * graph with an explicit stack, which Collect feeds from each container.
 */
#include "bench/cosfile/BenchClient.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "include/KEErrors.h"
#include "include/PDModel.h"
#include "include/PDSecurity.h"
#include "include/TamsSupportHFT.h"
#include "include/VornInit.h"

namespace {

#define CORE_CALL(t, name) KE_HFT_CALL((t).core, Core##name##Proc, CoreSel_##name)
#define TAMS_CALL(t, name) KE_HFT_CALL((t).tams, TamsSupport##name##Proc, TamsSupportSel_##name)
#define COS_CALL(t, name) KE_HFT_CALL((t).cos, Cos##name##Proc, CosSel_##name)

// Gets the jmp_buf that was pushed with it. It does not return: the setjmp in InFrame returns a
// second time instead, with 1.
int64_t RestoreByJump(void* data) { std::longjmp(*static_cast<std::jmp_buf*>(data), 1); }

// Calls fn(arg) in a client handler frame: 0, or the code raised. Nothing
// fn runs may own a destructor that the jump would skip.
template <class Arg>
int32_t InFrame(const ClientTables& t, void (*fn)(Arg*), Arg* arg) {
    // The buffer lives in this call's stack frame, so the handler that points at it must be popped
    // before InFrame returns; a later raise would jump into a dead frame.
    std::jmp_buf jump;
    if (setjmp(jump) == 0) {
        CORE_CALL(t, KEExceptionPushHandler)(&jump, RestoreByJump);
        fn(arg);
        CORE_CALL(t, KEExceptionPopHandler)();
        return 0;
    }
    // The jump skipped the pop above, so this path does its own, which keeps pushes and pops
    // balanced.
    CORE_CALL(t, KEExceptionPopHandler)();
    return CORE_CALL(t, KEExceptionGetErrorCode)();
}

// ReadStream keeps its progress here because the caller needs it after a jump: a stm that is not
// null then means the raise came after the open and before the close.
struct StreamRead {
    const ClientTables* tables;
    CosObj stream;
    CosStreamOpenMode mode;
    KEStm stm;
    uint64_t bytes;
    int32_t closed;
};

void ReadStream(StreamRead* r) {
    const ClientTables& t = *r->tables;
    r->stm = COS_CALL(t, CosStreamOpen)(r->stream, r->mode);
    static char buffer[65536];
    for (;;) {
        // With an item size of 1 the result is a byte count. Zero and negative both end the loop;
        // after that only the result of the close is looked at.
        const int32_t n = TAMS_CALL(t, KEStmRead)(buffer, 1, int32_t(sizeof buffer), r->stm);
        if (n <= 0) break;
        r->bytes += uint64_t(n);
    }
    KEStm stm = r->stm;
    // Cleared before the close, so that a raise from the close itself does not make the caller
    // close the stream again.
    r->stm = nullptr;
    r->closed = TAMS_CALL(t, KEStmClose)(stm);
}

// Decoded data; the stream's own raw data (decrypted) when decoding fails.
void ReadDecodedOrRaw(const ClientTables& t, CosObj stream, ClientCounts* counts) {
    StreamRead r{&t, stream, COS_STREAM_DECODED, nullptr, 0, 0};
    const int32_t code = InFrame(t, ReadStream, &r);
    // Bytes of a decode that failed halfway are dropped: if 1,000 came out before the raise and
    // the raw data has 300, bytes grows by 300 and undecoded by 1.
    if (code == 0 && r.closed == 0) {
        counts->bytes += r.bytes;
        return;
    }
    // Still set only when ReadStream raised after the open. This close gets its own frame, and its
    // code is ignored.
    if (r.stm) InFrame(t, +[](StreamRead* s) { KE_HFT_CALL(s->tables->tams, TamsSupportKEStmCloseProc,
                                                           TamsSupportSel_KEStmClose)(s->stm); }, &r);
    ++counts->undecoded;
    StreamRead raw{&t, stream, COS_STREAM_OWN_RAW_DECRYPTED, nullptr, 0, 0};
    if (InFrame(t, ReadStream, &raw) == 0) counts->bytes += raw.bytes;
}

// ClientRun fills this by position, so the field order matters. The five handles after outPath
// start null, which tells Close that there is nothing to release.
struct Job {
    const ClientTables* tables;
    const char* path;
    ClientWork work;
    ClientWalk* walk;
    ClientCounts* counts;
    const char* outPath;
    KEPathName name;
    CosDoc doc;
    KEPathName outName;
    KEFile out;
    PDDoc pdDoc;
};

KEBool16 Collect(CosObj first, CosObj second, void* data) {
    auto* job = static_cast<Job*>(data);
    // Dictionaries pass key and value; arrays and streams pass one object
    // and a null.
    const bool single = second.tag == 0 && second.payload == 0;
    const CosObj value = single ? first : second;
    job->walk->pending.push_back(value);
    return 1;
}

// Depth first from the trailer's Root and Info, with a stack of our own:
// direct values may nest deeply, and page trees and outlines are long.
void Walk(Job* job) {
    const ClientTables& t = *job->tables;
    ClientWalk& walk = *job->walk;
    walk.pending.push_back(COS_CALL(t, CosDocGetRoot)(job->doc));
    walk.pending.push_back(COS_CALL(t, CosDocGetInfoDict)(job->doc));
    while (!walk.pending.empty()) {
        const CosObj obj = walk.pending.back();
        walk.pending.pop_back();
        // Indirect objects can be reached twice or form a cycle, such as a page's Parent pointing
        // back up, so they are marked and counted. Direct ones belong to one container and need no
        // mark.
        if (COS_CALL(t, CosObjIsIndirect)(obj)) {
            const uint32_t id = COS_CALL(t, CosObjGetID)(obj);
            // Growing past twice the id keeps resizes rare: id 5000 on an empty vector gives
            // 11,024 flags, enough for ids up to 11,023.
            if (id >= walk.seen.size()) walk.seen.resize(size_t(id) * 2 + 1024);
            if (walk.seen[id]) continue;
            walk.seen[id] = true;
            ++job->counts->objects;
        }
        const CosType type = COS_CALL(t, CosObjGetType)(obj);
        if (type == kCosStream) {
            ++job->counts->streams;
            if (job->work == ClientWork::kDecode || job->work == ClientWork::kDecrypt)
                ReadDecodedOrRaw(t, obj, job->counts);
        }
        // Collect only pushes the children and later turns of the loop visit them, so deep nesting
        // adds no call depth.
        if (type == kCosDict || type == kCosArray || type == kCosStream) COS_CALL(t, CosObjEnum)(obj, Collect, job);
    }
}

// The whole document rewritten as a new file; the document stays on the
// file it was opened from.
void Save(Job* job) {
    const ClientTables& t = *job->tables;
    job->outName = TAMS_CALL(t, KEFileSysCreatePathName)(nullptr, CORE_CALL(t, KEAtomFromString)("Cstring"),
                                                         job->outPath, nullptr);
    const int32_t code = TAMS_CALL(t, KEFileSysOpenFile)(
        nullptr, job->outName, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE, &job->out);
    // Raising a returned code makes it leave Open the way other failures do. A null file despite
    // code 0 is reported as a bad parameter.
    if (code != 0 || !job->out) CORE_CALL(t, KEExceptionRaise)(code != 0 ? code : KE_ERR_BAD_PARAMETER);
    COS_CALL(t, CosDocSaveWithParams)(job->doc, job->out, COS_SAVE_FULL | COS_SAVE_COPY, nullptr);
}

// The document's page count, and (for the pages workload) every page
// acquired and released.
void Pages(Job* job) {
    const ClientTables& t = *job->tables;
    job->pdDoc = PDMODEL_CALL(t.pd, PDDocOpen)(job->name, nullptr, nullptr, 0);
    const int32_t count = PDMODEL_CALL(t.pd, PDDocGetNumPages)(job->pdDoc);
    // For kCount the condition fails at once, so only the count is taken. Each page is released
    // before the next is acquired.
    for (int32_t n = 0; n < count && job->work == ClientWork::kPages; ++n) {
        PDPage page = PDMODEL_CALL(t.pd, PDDocAcquirePage)(job->pdDoc, n);
        PDMODEL_CALL(t.pd, PDPageRelease)(page);
    }
    job->counts->objects += uint64_t(count);
}

// The document gets new Standard security (AES-256, user "u", owner "o",
// every permission) and is saved in full as a new file; it stays on the
// file it was opened from.
void Encrypt(Job* job) {
    const ClientTables& t = *job->tables;
    job->pdDoc = PDMODEL_CALL(t.pd, PDDocOpen)(job->name, nullptr, nullptr, 0);
    // Set before the block is made, because the cast below holds only for the Standard handler's
    // own data.
    PDMODEL_CALL(t.pd, PDDocSetNewCryptHandler)(job->pdDoc, CORE_CALL(t, KEAtomFromString)("Standard"));
    auto* block = static_cast<StdSecurityData*>(PDMODEL_CALL(t.pd, PDDocNewSecurityData)(job->pdDoc));
    block->revision = 6;
    // All bits but the two lowest, which the PDF standard reserves as 0.
    block->perms = 0xFFFFFFFCu;
    block->newUserPassword = 1;
    block->hasUserPassword = 1;
    std::strcpy(block->userPassword, "u");
    block->newOwnerPassword = 1;
    block->hasOwnerPassword = 1;
    std::strcpy(block->ownerPassword, "o");
    PDMODEL_CALL(t.pd, PDDocSetNewSecurityData)(job->pdDoc, block);
    job->outName = TAMS_CALL(t, KEFileSysCreatePathName)(nullptr, CORE_CALL(t, KEAtomFromString)("Cstring"),
                                                         job->outPath, nullptr);
    PDMODEL_CALL(t.pd, PDDocSave)(job->pdDoc, PD_SAVE_FULL | PD_SAVE_COPY, job->outName, nullptr, nullptr, nullptr);
    job->counts->objects += 1;
}

void Open(Job* job) {
    const ClientTables& t = *job->tables;
    job->name = TAMS_CALL(t, KEFileSysCreatePathName)(nullptr, CORE_CALL(t, KEAtomFromString)("Cstring"), job->path,
                                                      nullptr);
    if (job->work == ClientWork::kPages || job->work == ClientWork::kCount) return Pages(job);
    if (job->work == ClientWork::kEncrypt) return Encrypt(job);
    if (job->work == ClientWork::kDecrypt) {
        // An encrypted file opens as a document (the empty user password
        // needs no client procedure); its Cos document belongs to it.
        job->pdDoc = PDMODEL_CALL(t.pd, PDDocOpen)(job->name, nullptr, nullptr, 0);
        job->doc = PDMODEL_CALL(t.pd, PDDocGetCosDoc)(job->pdDoc);
        Walk(job);
        job->doc = nullptr;
        return;
    }
    // The smallest budget the object cache takes (Cos#60).
    if (job->work == ClientWork::kBudget) COS_CALL(t, CosSetObjCacheBudget)(1 << 20);
    CosDocOpenParams params;
    std::memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.path = job->name;
    job->doc = COS_CALL(t, CosDocOpen)(&params);
    if (job->work != ClientWork::kOpen) Walk(job);
    if (job->work == ClientWork::kSave) Save(job);
}

// Open may have stopped halfway, so each handle is tested by itself. Documents are closed before
// the path name they were opened with is released.
void Close(Job* job) {
    const ClientTables& t = *job->tables;
    if (job->pdDoc) PDMODEL_CALL(t.pd, PDDocClose)(job->pdDoc);
    job->pdDoc = nullptr;
    if (job->doc) COS_CALL(t, CosDocClose)(job->doc);
    job->doc = nullptr;
    if (job->name) TAMS_CALL(t, KEFileSysReleasePathName)(nullptr, job->name);
    job->name = nullptr;
    if (job->out) TAMS_CALL(t, KEFileClose)(job->out);
    job->out = nullptr;
    if (job->outName) TAMS_CALL(t, KEFileSysReleasePathName)(nullptr, job->outName);
    job->outName = nullptr;
}

// The merge's state, out of the handler frames.
struct MergeJob {
    const ClientTables* tables;
    const char* input;
    const char* outPath;
    ClientCounts* counts;
    // Holds the input's path in MergeOpen and the output's in MergeSave; MergeRelease clears it in
    // between.
    KEPathName name;
    PDDoc target;
    PDDoc source;
};

void MergeCreate(MergeJob* job) { job->target = PDMODEL_CALL(job->tables->pd, PDDocCreate)(); }

void MergeOpen(MergeJob* job) {
    const ClientTables& t = *job->tables;
    job->name = TAMS_CALL(t, KEFileSysCreatePathName)(nullptr, CORE_CALL(t, KEAtomFromString)("Cstring"), job->input,
                                                      nullptr);
    job->source = PDMODEL_CALL(t.pd, PDDocOpen)(job->name, nullptr, nullptr, 1);
}

void MergeInsert(MergeJob* job) {
    PDMODEL_CALL(job->tables->pd, PDDocInsertPages)(job->target, PD_LAST_PAGE, job->source, 0, PD_ALL_PAGES,
                                                    PD_INSERT_ALL, nullptr, nullptr, nullptr, nullptr);
}

void MergeSave(MergeJob* job) {
    const ClientTables& t = *job->tables;
    // Taken before the save, so it is set even when the save raises.
    job->counts->objects = uint64_t(PDMODEL_CALL(t.pd, PDDocGetNumPages)(job->target));
    job->name = TAMS_CALL(t, KEFileSysCreatePathName)(nullptr, CORE_CALL(t, KEAtomFromString)("Cstring"),
                                                      job->outPath, nullptr);
    PDMODEL_CALL(t.pd, PDDocSave)(job->target, PD_SAVE_FULL, job->name, nullptr, nullptr, nullptr);
}

// Closes the source and releases the path name; with closeTarget, the
// target too.
void MergeRelease(MergeJob* job, bool closeTarget) {
    // Each release has its own frame, so a raise in one does not skip the next, and the codes are
    // dropped. Between inputs closeTarget is false, as the target must stay open for the next
    // insert.
    const ClientTables& t = *job->tables;
    if (job->source)
        InFrame(t, +[](MergeJob* j) { PDMODEL_CALL(j->tables->pd, PDDocClose)(j->source); }, job);
    job->source = nullptr;
    if (job->name)
        InFrame(t, +[](MergeJob* j) {
            KE_HFT_CALL(j->tables->tams, TamsSupportKEFileSysReleasePathNameProc,
                        TamsSupportSel_KEFileSysReleasePathName)(nullptr, j->name);
        }, job);
    job->name = nullptr;
    if (closeTarget && job->target)
        InFrame(t, +[](MergeJob* j) { PDMODEL_CALL(j->tables->pd, PDDocClose)(j->target); }, job);
    if (closeTarget) job->target = nullptr;
}

}  // namespace

// An input that does not open is counted and passed over, but a failed insert ends the loop and
// skips the save. If only the second of three inputs does not open and the inserts work, streams
// grows by 2, undecoded by 1, and the result is that of the save.
int32_t ClientMerge(const ClientTables& tables, const std::vector<std::string>& inputs, const char* outPath,
                    ClientCounts* counts) {
    if (!outPath) return KE_ERR_BAD_PARAMETER;
    std::remove(outPath);
    MergeJob job{&tables, nullptr, outPath, counts, nullptr, nullptr, nullptr};
    int32_t code = InFrame(tables, MergeCreate, &job);
    for (size_t i = 0; code == 0 && i < inputs.size(); ++i) {
        job.input = inputs[i].c_str();
        if (InFrame(tables, MergeOpen, &job) != 0 || !job.source) {
            ++counts->undecoded;
        } else {
            code = InFrame(tables, MergeInsert, &job);
            if (code == 0) ++counts->streams;
        }
        // Needed on each turn, because the next MergeOpen overwrites name and source without
        // looking at them.
        MergeRelease(&job, false);
    }
    if (code == 0) code = InFrame(tables, MergeSave, &job);
    MergeRelease(&job, true);
    return code;
}

// The other three tables are looked up by name through Core, so Core has to be there first. After
// false, some fields may be set and others null.
bool ClientTablesFind(ClientTables* tables) {
    tables->core = VornGetCoreHFT();
    if (!tables->core) return false;
    const auto find = [&](const char* name, uint32_t version) {
        return KE_HFT_CALL(tables->core, CoreKEHFTFindByNameProc, CoreSel_KEHFTFindByName)(
            KE_HFT_CALL(tables->core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name), version);
    };
    tables->tams = find("TamsSupport", TAMSSUPPORT_HFT_VERSION);
    tables->cos = find("Cos", COS_HFT_VERSION);
    tables->pd = find("PDModel", PDMODEL_HFT_VERSION);
    return tables->tams && tables->cos && tables->pd;
}

int32_t ClientRun(const ClientTables& tables, const char* path, ClientWork work, ClientWalk* walk,
                  ClientCounts* counts, const char* outPath) {
    walk->pending.clear();
    // The flags are reset but the size stays, so later runs reuse the memory. A flag left from
    // another file would make Walk skip the object with the same number here.
    walk->seen.assign(walk->seen.size(), false);
    if ((work == ClientWork::kSave || work == ClientWork::kMerge) && !outPath) return KE_ERR_BAD_PARAMETER;
    if (work == ClientWork::kMerge) return ClientMerge(tables, {path}, outPath, counts);
    Job job{&tables, path, work, walk, counts, outPath, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Close runs in a second frame whatever Open returned, and its code counts only if Open's was
    // 0.
    const int32_t code = InFrame(tables, Open, &job);
    const int32_t closeCode = InFrame(tables, Close, &job);
    return code ? code : closeCode;
}
