// The auto-save pass: a self-contained update (header, changed objects,
// table, trailer, "startxref", "%%EOF") when anything changed; only the
// table and its tail when numbers were merely freed; nothing otherwise.
#include "cosfile/save/AutoSaver.h"

#include <cstdio>
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefTable.h"
#include "cosfile/save/CosSaveTarget.h"
#include "files/KEFileAPI.h"
#include "include/KEErrors.h"
#include "support/KEExceptions.h"

// Appends one update pass to the auto-save output and decides whether a later pass can go on from
// it. The constructor turns off the reuse of free numbers. Finish gathers the changed objects,
// binds each to a number in the target context and writes it, then closes the pass with table,
// trailer and "startxref". The context carries the state between passes: the objects' numbers, the
// freed numbers and the chain of sections. CosAutoSaveContinues writes nothing and compares the
// destination's tail with the context's last end record.
AutoSaverRec::AutoSaverRec(CosFileContext* target, KEProgressMonitorC* monitor, const char* header)
    : SaverRec(target->doc, target) {
    this->monitor = monitor;
    this->header = header;
    reuseFreeNumbers = false;
}

void AutoSaverRec::Finish() {
    Output()->Seek(0, 3);
    CosSaveCheckOutput(Output());
    // Objects changed since this file last had them; objects never loaded
    // have not changed.
    KE_vector<CosObj> changed;
    CosIndirectObjIter walk;
    for (walk.Start(doc, false); walk.HasCurrent(); walk.Next()) {
        ObjMasterHolder master;
        walk.GetCurrent(master);
        if (!master || master->type == kCosTypeNotLoaded) continue;
        uint32_t number = 0;
        uint16_t generation = 0;
        const bool bound = target->GetFileObjNumAndGen(master->handle, &number, &generation);
        // An object already numbered in the target is compared with what was last written under
        // that number; an unnumbered one is taken once its serial is above 0.
        if (bound ? target->ChangedSinceWritten(master.get(), number) : master->serial > 0)
            changed.push_back(master->handle);
    }
    FileObjNumSet written;
    for (const CosObj obj : changed) {
        // Written just before the first changed object, so a pass with freed numbers alone gets a
        // table but no header.
        if (written.empty()) WriteHeader(header);
        CosXrefEntry entry = target->BindObject(obj);
        SetDisposition(obj, kDispToWrite);
        WriteObject(Output(), entry);
        written.insert(entry.Number());
        TickProgress();
    }
    if (written.empty() && target->freedNumbers.empty()) return;
    const FileObjNumSet none;
    XrefTable* table = XrefTable::XrefTableForWrite(doc);
    if (const KEErrorCode code = KECatchRaise([&] {
            table->WriteTable(&written, &none, &target->freedNumbers);
            WriteTrailer(table, false, true);
        })) {
        // The failed call may have linked the table into the target's sections already. Deleting
        // it then would leave a dangling pointer in that chain, so only an unlinked table is
        // deleted.
        bool recorded = false;
        for (XrefSectionRec* s = target->newestSection; s; s = s->older) recorded |= s == table;
        if (!recorded) delete table;
        KERaiseFatal(code);
    }
    WriteStartXref();
    // Cleared only once the whole tail is out; a raise before this point keeps the freed numbers
    // for the next pass.
    target->freedNumbers.clear();
}

bool CosAutoSaveContinues(const CosFileContext* context, KEFile destination) {
    const auto& records = context->eofRecords.records;
    if (records.empty()) return true;
    const EOFSectionRec* last = records.rbegin()->second;
    char expected[64];
    const int length = std::snprintf(expected, sizeof expected, "startxref\n%llu\n%%%%EOF\n",
                                     static_cast<unsigned long long>(last->xrefOffset));
    // For an xrefOffset of 1234 the tail is 10 + 5 + 6 = 21 bytes, so endPos must be startxrefPos
    // + 21. The longest offset has 20 digits and gives 37 bytes, which fits the buffer.
    if (length <= 0 || size_t(length) >= sizeof expected || last->endPos != last->startxrefPos + uint64_t(length))
        return false;
    bool same = false;
    const KEErrorCode code = KECatchRaise([&] {
        // The size must match exactly: bytes added or cut since the last pass mean that the
        // destination no longer ends with it.
        if (KEFileGetEOF64(destination) != int64_t(last->endPos)) return;
        char found[sizeof expected];
        same = KEFileReadAt(destination, last->startxrefPos, found, uint64_t(length), 0) == uint64_t(length) &&
               std::memcmp(found, expected, size_t(length)) == 0;
    });
    if (code == KE_ERR_NO_MEMORY) KERaiseFatal(code);
    return code == 0 && same;
}
