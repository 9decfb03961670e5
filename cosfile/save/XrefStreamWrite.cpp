/*
 * Builds one cross-reference stream section of a save and writes it as an object to the output. A
 * section starts empty and tied to the save target of its document; writing it fixes the offset,
 * fills the dictionary, settles the free entries, measures the field widths, spools the rows to a
 * scratch file, compresses them and hands the object to the saver. The measuring pass and the row
 * pass take their values from the same row function, which is what makes the widths fit. The rows
 * name the offset of the stream itself, so nothing else may reach the output between taking that
 * offset and writing the object.
 */
#include "cosfile/save/XrefStreamWrite.h"

#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosCopySupport.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopy.h"
#include "cos/CosScalars.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/SaverFramework.h"
#include "cosfile/save/SaverRec.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEIOStmFormat.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "filters/KEFilter.h"
#include "filters/KEFilterFactories.h"
#include "filters/KEFlateWhole.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr KEAtom kAtomSize = 4;
constexpr KEAtom kAtomRoot = 5;
constexpr KEAtom kAtomID = 17;
constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomDecodeParms = 22;
constexpr KEAtom kAtomW = 36;
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomPrev = 194;
constexpr KEAtom kAtomInfo = 420;
constexpr KEAtom kAtomColumns = 433;
constexpr KEAtom kAtomPredictor = 437;
constexpr KEAtom kAtomEncrypt = 465;
constexpr KEAtom kAtomFlateDecode = 599;
constexpr KEAtom kAtomXRef = 1953;
constexpr KEAtom kAtomIndex = 1960;

constexpr int32_t kSpoolBuffer = 4096;
// Rows up to this many bytes are deflated in one piece in memory.
constexpr int64_t kWholeRowsMax = int64_t(16) << 20;
// libdeflate's level 6 packs the predicted rows about as tightly as the row
// encoder's zlib at effort 8, at a small part of the cost (zlib's long
// match chains crawl over rows that are mostly zeros after the predictor).
constexpr int kWholeRowsLevel = 6;

// The rows of the rows file through the Up predictor (Predictor 12: each
// row tagged 2 and given as its difference from the row above) and
// deflated whole, written to writer. False, with nothing written, when the
// rows are too large to take in memory or memory is short: the caller then
// uses the row encoder, whose output decodes to the same rows.
bool DeflateRowsWhole(const tams::ke::File& rows, int32_t columns, const KEIOStmPtr& writer) {
    const int64_t size = KEFileGetEOF64(rows.GetKEFile());
    // The size must be a whole number of rows: with 5 columns, 20 bytes are 4 rows, while 21 bytes
    // return false.
    if (columns <= 0 || size <= 0 || size > kWholeRowsMax || size % columns != 0) return false;
    const size_t count = size_t(size) / size_t(columns);
    KEMemPtr<uint8_t> in(static_cast<uint8_t*>(KEMemAlloc(size_t(size))));
    // Each predicted row is one byte longer than its source for the tag, so 4 rows of 5 bytes need
    // 24.
    KEMemPtr<uint8_t> predicted(static_cast<uint8_t*>(KEMemAlloc(count * (size_t(columns) + 1))));
    if (!in || !predicted) return false;
    // A short read raises instead of returning false, because false sends the caller on to read
    // the same file with the row encoder.
    if (KEFileReadAt(rows.GetKEFile(), 0, in.get(), uint64_t(size), 0) != uint64_t(size)) KERaiseFatal(kKEErrStmFailed);
    uint8_t* out = predicted.get();
    for (size_t r = 0; r < count; ++r) {
        const uint8_t* row = in.get() + r * size_t(columns);
        *out++ = 2;
        // The first row is taken against a row of zeros. Differences wrap modulo 256, as the
        // decoder's additions do: 3 below 250 is stored as 9, and 250 + 9 gives 3 again.
        for (int32_t i = 0; i < columns; ++i) *out++ = uint8_t(row[i] - (r ? row[i - columns] : 0));
    }
    // The raw rows are no longer needed, and freeing them here keeps them from adding to the
    // memory the deflater takes.
    in.reset();
    uint8_t* block = nullptr;
    size_t packedSize = 0;
    if (!KEFlateDeflateWhole(predicted.get(), count * (size_t(columns) + 1), kWholeRowsLevel, &block, &packedSize))
        return false;
    // Takes over the block before the write, so it is released on leaving the function.
    KEMemPtr<uint8_t> packed(block);
    writer->Write(block, int32_t(packedSize));
    CosSaveCheckOutput(writer);
    return true;
}

// Returns the context being saved to. A null document, no save in progress or a context that is
// not a target raises, so callers use the result without a check.
CosFileContext* TargetOf(_t_CosDoc* doc) {
    if (!doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosFileContext* target = doc->saveInProgress;
    if (!target || !target->isTarget) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return target;
}

// Fills the field from its last byte backwards: 0x1234 in 3 bytes gives 00 12 34. A width of 0
// writes nothing, and bytes of value above the width are dropped without notice, so the width must
// have been measured for the value.
void PutBigEndian(uint8_t* at, uint64_t value, int32_t width) {
    for (int32_t i = width - 1; i >= 0; --i) {
        at[i] = uint8_t(value);
        value >>= 8;
    }
}

// The holder gives up its reference on return, so the lock taken here is what the caller keeps.
// Each successful call must be paired with an Unlock; a direct object raises before anything is
// locked.
ObjMaster* LockIndirect(CosObj stream) {
    ObjMasterHolder holder;
    CosObjGetMaster(holder, stream);
    if (!holder || !holder->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    ObjMaster* master = holder.get();
    master->Lock();
    return master;
}

CosObj NewIntArray(_t_CosDoc* doc, const KE_vector<uint64_t>& values) {
    const CosObj array = CosNewArray(doc, 0, int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        CosArrayPut(array, int32_t(i), CosNewInteger64(doc, 0, int64_t(values[i])));
    return array;
}

}  // namespace

// ---- rows

int32_t XrefStreamFieldWidth(uint64_t value) {
    // Counts how often value can be shifted by a byte before it is 0: 256 gives 2 and 70000 gives
    // 3. The result is at most 8, which the row buffer in WriteEntry relies on.
    int32_t width = 0;
    for (; value != 0; value >>= 8) ++width;
    return width;
}

// The order of the tests decides the row. The stream's own number is tested ahead of the merely
// numbered state, because its object is written after the rows and its recorded offset can't be
// used yet. A missing record gives 0 for the values it would have held.
void XrefStreamRowFields(CosXrefEntry entry, uint32_t ownNumber, uint64_t sectionOffset, uint64_t fields[3]) {
    const uint32_t n = entry.Number();
    const uint32_t state = entry->State();
    XrefRecord* record = entry.Owner() ? entry.Owner()->entries.Find(n) : nullptr;
    if (CosEntryStateFree(state)) {
        // The record's aux has two uses: the next free number for a free entry, and the index
        // inside the object stream for a compressed one.
        uint64_t next = record ? record->aux : 0;
        // A next-free number beyond any object number names nothing.
        if (next > kCosMaxObjNum) next = 0;
        fields[0] = 0;
        fields[1] = next;
        // Entry 0 is given generation 0 whatever its entry holds. A 65535 here would widen the
        // third field to two bytes in every row.
        fields[2] = n == 0 ? 0 : entry->Generation();
    } else if (entry->IsInObjStm()) {
        // For a compressed object, where holds the number of the object stream that contains it,
        // not a file offset.
        fields[0] = 2;
        fields[1] = record ? record->where : 0;
        fields[2] = record ? record->aux : 0;
    } else if (n == ownNumber) {
        fields[0] = 1;
        fields[1] = sectionOffset;
        fields[2] = entry->Generation();
    } else if (state == kCosEntryNumbered || !entry->IsInUse()) {
        // A number without an object becomes a free row whose next number is 0, outside the chain
        // of the other free numbers.
        fields[0] = fields[1] = fields[2] = 0;
    } else {
        fields[0] = 1;
        fields[1] = record ? record->where : 0;
        fields[2] = entry->Generation();
    }
}

XrefStreamDataWriter::XrefStreamDataWriter(_t_CosDoc* owner, const KEIOStmPtr& out, const int32_t w[3], CosObj obj,
                                           uint64_t offset, XrefStream* written)
    : doc(owner), output(out), stream(obj), sectionOffset(offset), section(written) {
    widths[0] = w[0];
    widths[1] = w[1];
    widths[2] = w[2];
    master = LockIndirect(obj);
}

XrefStreamDataWriter::~XrefStreamDataWriter() {
    if (master) master->Unlock();
    output = KEIOStmPtr();
}

// Appends the row and extends the current run, or closes it when the number does not follow the
// last one. Numbers 0, 1, 5, 6, 7 close the run (0, 2) on reaching 5 and leave the run (5, 3) open
// for WriteEntries to close.
void XrefStreamDataWriter::WriteEntry(CosXrefEntry entry) {
    const uint32_t a = entry.Number();
    if (runLength == 0 && runs.empty()) {
        runFirst = a;
    } else if (a != lastNumber + 1) {
        runs.push_back(runFirst);
        runs.push_back(runLength);
        section->firsts.push_back(runFirst);
        section->counts.push_back(runLength);
        runFirst = a;
        runLength = 0;
    }
    // The row needs the stream's number as the entry's owner knows it, to tell the stream's own
    // row from the others.
    uint32_t own = 0;
    uint16_t generation = 0;
    if (!entry.Owner()->GetFileObjNumAndGen(stream, &own, &generation)) own = 0;
    uint64_t fields[3];
    XrefStreamRowFields(entry, own, sectionOffset, fields);
    // One byte of type and two fields of at most 8 bytes each.
    uint8_t row[1 + 8 + 8];
    int32_t at = 0;
    for (int32_t i = 0; i < 3; ++i) {
        PutBigEndian(row + at, fields[i], widths[i]);
        at += widths[i];
    }
    output->Write(row, at);
    // Checked after each row, so a failed write stops the save at once instead of leaving a short
    // rows file.
    if (output->state & KEIOStmRec::kBad) KERaiseFatal(kKEErrStmFailed);
    ++runLength;
    lastNumber = a;
}

void XrefStreamDataWriter::WriteEntries(const FileObjNumSet* list, uint32_t highest) {
    CosFileContext* target = TargetOf(doc);
    // The section may hold subsections from before, and WriteEntry only appends, so the lists are
    // emptied first.
    section->firsts.clear();
    section->counts.clear();
    runs.clear();
    runLength = 0;
    if (list) {
        for (uint32_t n : *list) WriteEntry(target->GetRawEntry(n));
    } else {
        for (uint32_t n = 0; n <= highest; ++n) WriteEntry(target->GetRawEntry(n));
    }
    section->firstObjNum = 0;
    const CosObj dict = CosStreamDict(stream);
    if (runs.empty() && runFirst == 0 && runLength == lastNumber + 1) {
        section->firsts.assign(1, 0);
        section->counts.assign(1, runLength);
        section->subsectionCount = 1;
        return;
    }
    // WriteEntry closes a run only when another begins, so the last one is added here. The numbers
    // 0, 1, 5, 6, 7 end up as /Index [0 2 5 3].
    KE_vector<uint64_t> index(runs.begin(), runs.end());
    index.push_back(runFirst);
    index.push_back(runLength);
    section->firsts.push_back(runFirst);
    section->counts.push_back(runLength);
    section->subsectionCount = uint32_t(section->firsts.size());
    section->firstObjNum = section->firsts[0];
    CosDictPut(dict, kAtomIndex, NewIntArray(doc, index));
}

// ---- the stream object

KEIOStmPtr& XrefStreamNewRowEncoder(KEIOStmPtr& out, const KEIOStmPtr& destination, int32_t columns) {
    // Predictor and columns must agree with what XrefStreamSetFilter puts into /DecodeParms, or a
    // reader would undo the prediction over rows of another length.
    KEFlateParams params{};
    params.options = 0;
    params.predictor = KEPredictorParams{12, columns, 1, 8, nullptr};
    params.Effort = 8;
    return KEIOStmNewFlateEncode(out, destination, &params);
}

// Here columns is the length of a row without its predictor tag byte, the same value that was
// given to the encoder.
void XrefStreamSetFilter(CosObj stream, int32_t columns) {
    const CosObj dict = CosStreamDict(stream);
    _t_CosDoc* doc = CosDocCheck(CosObjGetDoc(stream));
    const CosObj parms = CosNewDict(doc, 0, 2);
    CosDictPut(parms, kAtomPredictor, CosNewInteger(doc, 0, 12));
    CosDictPut(parms, kAtomColumns, CosNewInteger(doc, 0, columns));
    CosDictPut(dict, kAtomDecodeParms, parms);
    CosDictPut(dict, kAtomFilter, CosNewName(doc, 0, kAtomFlateDecode));
}

void XrefStreamMarkType(CosObj stream) {
    const CosObj dict = CosStreamDict(stream);
    _t_CosDoc* doc = CosDocCheck(CosObjGetDoc(stream));
    CosDictPut(dict, kAtomType, CosNewName(doc, 0, kAtomXRef));
    ObjMasterHolder master;
    CosObjGetMaster(master, stream);
    if (!master || !master->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    master->xrefStm = 1;
}

// Widths and fields are placeholders until WriteXrefStream measures the entries. The write stamp
// is copied from the target at this moment.
XrefStream* XrefStream::XrefStreamForWrite(_t_CosDoc* doc) {
    CosFileContext* target = TargetOf(doc);
    auto* section = new XrefStream(doc, target, 0, 0);
    section->fieldsPerEntry = 3;
    section->fields.assign(3, 0);
    section->widths.assign(3, 0);
    section->writeStamp = target->targetWriteStamp;
    return section;
}

// A null list writes every number from 0 to the highest; prev of 0 leaves out /Prev; a zero given
// object makes a new stream. When the target's newest section is a stream, list is required and is
// also changed: freed and unwritten numbers are inserted into the caller's set.
void XrefStream::WriteXrefStream(const KEIOStmPtr& out, FileObjNumSet* list, uint64_t prev, bool documentKeys,
                                 CosObj given) {
    CosFileContext* target = context;
    if (!target || !target->isTarget || !out) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosSaveCheckOutput(out);
    // This becomes the offset in the stream's own row, and WriteObject must find the output still
    // at the same place.
    const int64_t position = out->Tell();
    if (position < 0) KERaiseFatal(kKEErrStmFailed);
    requestedOffset = actualOffset = uint64_t(position);

    // The stream object and its number.
    const CosObj stream = CosObjIsZero(given) ? CosNewEmptyStream(doc) : given;
    // A stream passed in without document keys is not added to the listed numbers here; the
    // caller's list decides whether it gets a row.
    const bool listOwn = CosObjIsZero(given) || documentKeys;
    XrefStreamMarkType(stream);
    if (target->saver) target->saver->SetDisposition(stream, kDispToWrite);
    // Bound before HighestObjNum is read below, so the highest number and /Size take in the stream
    // itself.
    CosXrefEntry own = target->BindObject(stream);
    const CosObj dict = CosStreamDict(stream);

    if (prev != 0) CosDictPut(dict, kAtomPrev, CosNewInteger64(doc, 0, int64_t(prev)));
    if (documentKeys) {
        if (!CosObjIsZero(doc->root)) CosDictPut(dict, kAtomRoot, doc->root);
        if (target->saver ? CosSaveNamesInfo(target->saver) : CosObjGetType(doc->info) == kCosDict)
            CosDictPut(dict, kAtomInfo, doc->info);
        // Both strings are written as soon as one of them is set, since /ID is a pair; the other
        // is then an empty string.
        if (!doc->permanentID.empty() || !doc->instanceID.empty()) {
            const CosObj ids = CosNewArray(doc, 0, 2);
            const CosObj permanent =
                CosNewString(doc, 0, doc->permanentID.data(), int32_t(doc->permanentID.size()));
            const CosObj instance = CosNewString(doc, 0, doc->instanceID.data(), int32_t(doc->instanceID.size()));
            CosStringSetHex(permanent, 1);
            CosStringSetHex(instance, 1);
            CosArrayPut(ids, 0, permanent);
            CosArrayPut(ids, 1, instance);
            CosDictPut(dict, kAtomID, ids);
        }
        // An indirect dictionary is put in as a reference, while a direct one is copied for this
        // stream.
        const CosObj encrypt = target->crypt.encryptDict;
        if (target->crypt.version != 0 && !CosObjIsZero(encrypt))
            CosDictPut(dict, kAtomEncrypt, CosHandleIsIndirect(encrypt) ? encrypt : CosObjCopy(encrypt, doc, false));
    }

    // Freed numbers of the target.
    FileObjNumSet numbers;
    const uint32_t highestInTarget = target->HighestObjNum();
    if (!target->newestSection) {
        if (!list) {
            // Every free number joins the list, in increasing order from
            // entry 0.
            target->ResetFreeList();
            // Counts down so that the chain comes out ascending: with 3 and 7 free, 7 is linked
            // first and 3 ahead of it, giving 0, 3, 7. Stopping at 1 leaves entry 0 as the head
            // and keeps the unsigned counter from wrapping.
            for (uint32_t n = highestInTarget; n >= 1; --n) {
                CosXrefEntry entry = target->GetRawEntry(n);
                if (CosEntryStateFree(entry->State())) entry.FreeForWrite(0);
            }
        } else {
            for (uint32_t n : target->freedNumbers)
                if (n != 0 && n <= highestInTarget) target->GetRawEntry(n).FreeForWrite(0);
        }
    } else if (target->newestSection->IsStream()) {
        if (!list) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        // Freeing happens before the widths are measured, because it can change the next number
        // and generation that the rows show.
        for (uint32_t n : target->freedNumbers) {
            if (n == 0 || n > highestInTarget) continue;
            target->GetRawEntry(n).FreeForWrite(1);
            list->insert(n);
        }
        // Numbers handed out beyond the declared size but never given an object are listed too.
        // With a declared size of 10 and a highest number of 14, entries 10 to 14 are looked at.
        for (uint32_t n = std::max<uint32_t>(target->declaredSize, 1); n <= highestInTarget; ++n) {
            XrefRecord* record = target->entries.Find(n);
            if (record && record->state == kCosEntryNumbered) list->insert(n);
        }
    }

    // The numbers to write.
    uint32_t highest = highestInTarget;
    if (list) {
        // Works on a copy, so the stream's own number does not appear in the caller's set.
        numbers = *list;
        if (listOwn) numbers.insert(own.Number());
        for (uint32_t n : numbers)
            if (n > highestInTarget) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        // An empty set has no last element to take the highest number from, and would give a
        // section without rows.
        if (numbers.empty()) numbers.insert(own.Number());
        highest = *numbers.rbegin();
    }
    // /Size covers every number of the file, not only those listed here.
    CosDictPut(dict, kAtomSize, CosNewInteger64(doc, 0, int64_t(std::max(highest, highestInTarget)) + 1));

    // Widths: as narrow as the largest value of each field allows.
    uint64_t m2 = 0;
    uint64_t m3 = 0;
    // Collects the largest second and third field over the numbers that will get a row. It must
    // visit the same numbers as WriteEntries, since a value not seen here could lose its upper
    // bytes.
    const auto measure = [&](uint32_t n) {
        CosXrefEntry entry = target->GetRawEntry(n);
        uint64_t fields[3];
        if (n == own.Number()) {
            m2 = std::max<uint64_t>(m2, uint64_t(position));
            return;
        }
        // Such a row is written as zeros, so counting its generation can only make the field wider
        // than needed, not too narrow.
        if (entry->State() == kCosEntryNumbered) {
            m3 = std::max<uint64_t>(m3, entry->Generation());
            return;
        }
        XrefStreamRowFields(entry, own.Number(), uint64_t(position), fields);
        m2 = std::max(m2, fields[1]);
        m3 = std::max(m3, fields[2]);
    };
    if (list) {
        for (uint32_t n : numbers) measure(n);
    } else {
        for (uint32_t n = 0; n <= highest; ++n) measure(n);
    }
    // The type always takes one byte. With 70000 as the largest second field and no generation
    // above 0, the widths are 1, 3 and 0, and a row is 4 bytes long.
    const int32_t w[3] = {1, XrefStreamFieldWidth(m2), XrefStreamFieldWidth(m3)};
    widths.assign({uint8_t(w[0]), uint8_t(w[1]), uint8_t(w[2])});
    fieldsPerEntry = 3;
    fields.assign(3, 0);
    entrySize = uint32_t(w[0] + w[1] + w[2]);
    entryBuffer.assign(entrySize, 0);
    highestObjNum = highest;

    // Rows into the rows file.
    KEFileSys ram = KERamFileSysGet();
    // The uncompressed rows stay with the section in this file, apart from the compressed copy
    // that goes into the stream.
    rowsFile = tams::ke::File::NewScratch(ram);
    rowData.clear();
    {
        KEIOStmPtr writer;
        KEIOStmNewFileWriter(writer, rowsFile.GetKEFile(), kSpoolBuffer);
        {
            // The inner block ends the row writer, and with it the lock on the stream, before the
            // stream's data is set below.
            XrefStreamDataWriter rowWriter(doc, writer, w, stream, uint64_t(position), this);
            rowWriter.WriteEntries(list ? &numbers : nullptr, highest);
        }
        // The writer buffers, so without the flush the compression step could miss the last rows.
        CosSaveFlushOutput(writer);
    }
    entryDataPos = 0;
    entryDataStart = 0;
    located = true;

    // The rows compressed into a second file, which becomes the data.
    const tams::ke::File packed = tams::ke::File::NewScratch(ram);
    {
        const tams::ke::File& rows = rowsFile;
        KEIOStmPtr writer;
        KEIOStmNewFileWriter(writer, packed.GetKEFile(), kSpoolBuffer);
        if (!DeflateRowsWhole(rows, int32_t(entrySize), writer)) {
            KEIOStmPtr reader;
            KEIOStmNewFileReader(reader, rows.GetKEFile(), kSpoolBuffer);
            KEIOStmPtr encoder;
            XrefStreamNewRowEncoder(encoder, writer, int32_t(entrySize));
            KEStmCopy(-1, reader, encoder);
            CosSaveCheckOutput(encoder);
        }  // the encoder writes its last bytes as it goes
        // Must come before the packed file is handed over as stream data, for the same reason.
        CosSaveFlushOutput(writer);
    }
    XrefStreamSetFilter(stream, int32_t(entrySize));
    KE_vector<uint64_t> wValues{uint64_t(w[0]), uint64_t(w[1]), uint64_t(w[2])};
    CosDictPut(dict, kAtomW, NewIntArray(doc, wValues));
    {
        ObjMaster* master = LockIndirect(stream);
        // A raise is caught here so that the master is unlocked first, and is then raised again
        // with the same code.
        const KEErrorCode code = KECatchRaise([&] { CosMasterSetStreamDataFromFile(master, dict, packed); });
        master->Unlock();
        if (code) KERaiseFatal(code);
    }

    // The object itself, at the position its own row names.
    if (!target->saver) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    target->saver->WriteObject(out, own);
    // The offset is known to the entry only after WriteObject has recorded it.
    entryDataStart = uint64_t(own->GetFileOffset());
    // A section written without document keys is not added to the target's sections here.
    if (documentKeys) target->AddSection(this);
}
