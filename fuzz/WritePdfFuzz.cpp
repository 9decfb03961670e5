// Fuzz target for the writers: any input is opened as a PDF (repair
// allowed), every object it holds is written again through a full save
// target into a file of the RAM file system, its members packed into
// object streams where they may go, with a cross-reference stream, and the
// written file is opened again and every object loaded. Whatever the input
// holds, writing must end in a file or a raised error code, never in a
// crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/XrefStream.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/ObjStmMaker.h"
#include "cosfile/save/SaverRec.h"
#include "files/KEFileAPI.h"
#include "files/KEIOStm.h"
#include "files/KEIOStmFormat.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "fuzz/FuzzPdf.h"
#include "fuzz/FuzzInit.h"
#include "support/KEExceptions.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr uint32_t kMaxObjects = 1 << 14;
constexpr size_t kMembersPerStream = 50;

// Writes every object of doc into file; false when writing raised.
bool WriteAll(_t_CosDoc* doc, KEFile file) {
    CosFileContext* target = nullptr;
    std::unique_ptr<SaverRec> saver;
    const KEErrorCode code = KECatchRaise([&] {
        target = CosFileContextNewFullTarget(doc->fileContext, file);
        saver.reset(new SaverRec(doc, target));
        target->saver = saver.get();
        doc->saveInProgress = target;
        const KEIOStmPtr out = target->output;
        KEStmPrintf(out, "%%PDF-1.5\n");
        KE_vector<CosObj> members;
        const uint32_t highest = target->HighestObjNum();
        for (uint32_t n = 1; n <= highest && n <= kMaxObjects; ++n) {
            CosXrefEntry entry = target->GetRawEntry(n);
            if (entry->State() != kCosEntryNumbered) continue;
            const CosObj obj = entry->BoundObj();
            CosType type = kCosNull;
            if (!CosObjIsZero(obj)) KECatchRaise([&] { type = CosObjGetType(obj); });
            if (CosObjIsZero(obj) || type == kCosNull) {
                entry.FreeForWrite(0);
                continue;
            }
            if (type != kCosStream && entry->Generation() == 0)
                members.push_back(obj);
            else
                saver->WriteObject(out, entry);
        }
        for (size_t i = 0; i < members.size(); i += kMembersPerStream) {
            ObjStmMaker maker(doc);
            for (size_t k = i; k < members.size() && k < i + kMembersPerStream; ++k) maker.AddObject(members[k]);
            saver->WriteObject(out, target->BindObject(maker.Finish()));
        }
        XrefStream* section = XrefStream::XrefStreamForWrite(doc);
        const KEErrorCode failed = KECatchRaise([&] { section->WriteXrefStream(out, nullptr, 0, true, CosNullObj()); });
        if (failed) {
            if (target->newestSection != section) delete section;
            KERaiseFatal(failed);
        }
        KEStmPrintf(out, "startxref\n%U\n%%%%EOF\n", section->actualOffset);
        CosSaveFlushOutput(out);
    });
    doc->saveInProgress = nullptr;
    if (target) CosFileContextDelete(target);
    return code == 0;
}

void LoadAll(_t_CosDoc* doc) {
    FuzzForEachStream(doc, kMaxObjects, [](CosObj obj) { FuzzDrainStream(obj, kCosStreamOwnRaw, int64_t(1) << 24); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool initialised = FuzzLibraryReady();
    if (!initialised || size > kMaxInput) return 0;
    if (size == 0) data = reinterpret_cast<const uint8_t*>("");
    _t_CosDoc* doc = FuzzOpenPdf(data, size, true);
    if (!doc) return 0;
    KECatchRaise([&] {
        tams::ke::TempPathName path(KERamFileSysGet(), tams::ke::PathName());
        tams::ke::File file = tams::ke::File::FromPathName(
            path, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), true, true);
        if (!WriteAll(doc, file.GetKEFile())) return;
        _t_CosDoc* written = nullptr;
        KECatchRaise([&] {
            KEIOStmPtr reader;
            CosFileIStmOpen(reader, file.GetKEFile(), 4096, 0, uint64_t(KEFileGetEOF64(file.GetKEFile())), 0);
            written = CosDocOpenFromStream(reader, false);
        });
        if (written) {
            LoadAll(written);
            CosDocFree(written);
        }
    });
    CosDocFree(doc);
    return 0;
}
