// What the stream writer is about to write for one stream object: its
// data and the dictionary that goes with it. Each save-time step that
// changes the data (stripping an ASCII85 stage, compressing, replacing LZW,
// encrypting) writes the new data to a temporary file of the RAM file
// system and makes a new record, whose dictionary is a direct copy with the
// new "Length": the stream object, its dictionary and its data are never
// changed by writing. A record keeps its temporary file (and the copied
// dictionary) alive and lets them go with its last copy.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "files/KEIOStm.h"
#include "files/KEPathClasses.h"
#include "support/KEAlloc.h"
#include "support/KESmartPointer.h"

class CosFileContext;
class CosObjectRec;
class StreamBody;

// Save flags the stream writer reads from the target context.
constexpr uint32_t kCosSaveStripASCII85 = 0x200;
constexpr uint32_t kCosSaveCompressUnfiltered = 0x400;
constexpr uint32_t kCosSaveReplaceLZW = 0x800;

class COAndStreamRec : public KEAlloc {
public:
    COAndStreamRec(CosObjectRec* accessor, CosObj dict, const KEIOStmPtr& data, const tams::ke::File& file,
                   bool ownsDict) noexcept
        : accessor(accessor), data(data), dict(dict), file(file), ownsDict(ownsDict) {}
    ~COAndStreamRec() override;
    COAndStreamRec(const COAndStreamRec&) = delete;
    COAndStreamRec& operator=(const COAndStreamRec&) = delete;

    // "Filter" is a name, or an array with at least one element.
    bool HasFilters() const;
    // "Type" is the name "Metadata".
    bool IsMetadata() const;
    // "Filter" is ASCII85Decode, or an array whose first element is.
    bool FirstFilterIsASCII85() const;
    // "Filter" is LZWDecode, or an array holding it anywhere.
    bool HasLZWFilter() const;
    // "Length" as a 64-bit integer; -1 when it is not an integer.
    int64_t Length() const;

    CosObjectRec* accessor;
    KEIOStmPtr data;
    CosObj dict;
    // Keeps the temporary file holding the data; empty for the stream's
    // own data.
    tams::ke::File file;
    // dict is a copy made for this record, destroyed with it.
    bool ownsDict;
};

class COAndStream : public SmartPointer<COAndStreamRec, delete_function<COAndStreamRec>> {
    using Base = SmartPointer<COAndStreamRec, delete_function<COAndStreamRec>>;

public:
    COAndStream() noexcept = default;
    COAndStream(CosObjectRec* accessor, CosObj dict, const KEIOStmPtr& data, const tams::ke::File& file,
                bool ownsDict = false)
        : Base(new COAndStreamRec(accessor, dict, data, file, ownsDict)) {}
};

// The steps; each returns the record to go on with (the same one when it
// changes nothing).
COAndStream COAndStreamApplySaveOptions(StreamBody* body, const COAndStream& record, uint32_t saveFlags);
COAndStream COAndStreamStripASCII85(StreamBody* body, const COAndStream& record);
COAndStream COAndStreamCompress(StreamBody* body, const COAndStream& record);
COAndStream COAndStreamRecodeLZW(StreamBody* body, const COAndStream& record);
COAndStream COAndStreamEncrypt(StreamBody* body, const COAndStream& record, CosFileContext* context);
// The record with a "Length" its data has, the last step before the data
// is written: a temporary copy's "Length" is its size; the stream's own
// data has its source's length (data read from a file was measured up to
// its "endstream" when it was opened), which a copy of the dictionary
// states when the stored "Length" says otherwise; data whose length no
// source tells (kept decoded, or decrypted on the way) is measured into a
// temporary file when its "Length" cannot be taken for certain.
COAndStream COAndStreamMeasured(StreamBody* body, const COAndStream& record);
// The data encrypted for the target's current object into a temporary
// file (the stream's own Crypt stage, else the target's /StmF, decides the
// filter); the record itself when the target writes it as it is.
COAndStream COAndStreamEncryptCopy(StreamBody* body, const COAndStream& record, CosFileContext* context);
