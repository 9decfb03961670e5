// Stream bodies: a stream's dictionary plus a record of where its data
// lies (a byte range of the PDF file, a client stream, a temporary file or
// a string object of the document). Data is not loaded with the body:
// opening it gives a counted stream that reads on demand, raw or decoded
// through the dictionary's filters (a reader that reads to the end may
// have Flate data inflated whole at its first read).
#pragma once

#include <cstdint>
#include <utility>

#include "cos/CosBody.h"
#include "cos/CosHandle.h"
#include "cosfile/read/StreamDataInTemp.h"
#include "files/KEPathClasses.h"
#include "files/KEIOStm.h"
#include "include/CosObj.h"
#include "include/KEFileSys.h"
#include "support/KEContainers.h"

class CosObjectRec;
class ObjMaster;

// Where a stream's data comes from. Exactly one kind is used, tested in the
// order file, stream, temporary data, object.
struct CosStreamSource {
    uint64_t start = 0;   // first byte in the file or temporary file
    uint64_t length = 0;  // number of bytes
    KEFile file = nullptr;
    KEIOStmPtr stream;
    StreamDataInTempPtr tempData;
    // A direct string object of the stream's document holding the bytes;
    // the record holds an external reference on it.
    CosObj object = CosNullObj();
};

// Modes of StreamBody::OpenData (CosStreamOpenMode); any other value
// behaves as mode 1.
constexpr uint8_t kCosStreamRaw = COS_STREAM_RAW;
constexpr uint8_t kCosStreamRawDecrypted = COS_STREAM_RAW_DECRYPTED;
constexpr uint8_t kCosStreamDecoded = COS_STREAM_DECODED;
constexpr uint8_t kCosStreamOwnRaw = COS_STREAM_OWN_RAW;
constexpr uint8_t kCosStreamOwnRawDecrypted = COS_STREAM_OWN_RAW_DECRYPTED;
constexpr uint8_t kCosStreamOwnDecoded = COS_STREAM_OWN_DECODED;

// Flag bits of a stream body.
constexpr uint8_t kCosStreamIsObjStm = 0x1;
constexpr uint8_t kCosStreamIsDecoded = 0x2;
constexpr uint8_t kCosStreamIsReferenced = 0x4;
// Data of a stream read from the document's file whose /Length was not
// yet checked against where the data really ends.
constexpr uint8_t kCosStreamExtentUnchecked = 0x8;

class StreamBody : public CosBody {
public:
    StreamBody(CosStorageManager* storage, const CosStreamSource& source, uint64_t dataPos, CosObj dict,
               uint8_t flags, CosObj encodeParams);
    ~StreamBody() override;

    void ReleaseChildren(bool destroy, CosObj self) override;
    uint32_t ElementCount() const noexcept override { return 1; }
    uint32_t MemorySize() const noexcept override { return 136; }

    // Opens the data of the stream bound to accessor in one of the modes;
    // whole: the decoded data will be read to its end in one go.
    virtual void OpenData(KEIOStmPtr& out, CosObjectRec& accessor, uint8_t mode, bool whole = false);

    CosObj Dict() const noexcept { return dict_; }
    // Hands the dictionary over to the body that replaces this one.
    void GiveUpDict() noexcept { dict_ = CosNullObj(); }
    // Data read from the file from is read from the file to instead (a
    // copy of it, byte for byte); nothing else changes.
    void RepointFile(KEFile from, KEFile to) noexcept {
        if (source_.file == from && !(Flags() & kCosStreamIsReferenced)) source_.file = to;
    }
    // The packed form, for a stream whose master waits in the cache file:
    // a body whose data is a byte range of a file (no client stream,
    // scratch data or string) packs to its numbers, its file's index in the
    // storage's table of files and its handles, so that it need not wait in
    // memory (an object stream's member table is not kept: it is read again
    // when needed); any other body packs to nothing (0).
    uint32_t PackedSize() const noexcept override;
    void Pack(StructuredDataBuffer& buffer) const override;
    // A body rebuilt from its packed form; damage raises
    // kCosErrBadSpillRecord's code (KE_ERR_NUMERIC_OVERFLOW).
    static StreamBody* NewFromPacked(CosStorageManager* storage, StructuredDataBuffer& buffer);
    const CosStreamSource& Source() const noexcept { return source_; }
    uint64_t DataPos() const noexcept { return dataPos_; }
    uint8_t Flags() const noexcept { return flags_; }
    CosObj EncodeParams() const noexcept { return encodeParams_; }

private:
    // Measures data read from the document's file once, before its first
    // reading, so that every mode reads the same bytes.
    void CheckExtent(struct _t_CosDoc* doc, CosObj self);

    uint64_t dataPos_;
    CosObj encodeParams_;
    CosStreamSource source_;
    CosObj dict_;
    uint8_t flags_;
};

// The body of an object stream: its member table, one row per offset
// (from /First) of the header's pairs in offset order, with the object of
// the last pair's number there, null when the file has none, filled when
// the header is read; the same objects with their positions in offset
// order, sorted by handle; the members whose bytes were found damaged,
// with the code reading them raised, sorted by handle (asked for again,
// they fail without the data being read again); and whether the header
// was read and whether the members are being read now.
class ObjectStreamBody : public StreamBody {
public:
    using StreamBody::StreamBody;
    ~ObjectStreamBody() override;

    KE_vector<std::pair<uint64_t, CosObj>> members;
    KE_vector<std::pair<CosObj, uint32_t>> positions;
    KE_vector<std::pair<CosObj, int32_t>> damaged;
    uint8_t headerRead = 0;
    uint8_t loading = 0;
};

// A new body over a copy of source (the copy takes its own references).
StreamBody* CosStreamBodyCreate(struct _t_CosDoc* doc, const CosStreamSource& source, uint64_t dataPos, CosObj dict,
                                bool objStm, bool decoded = false, CosObj encodeParams = CosNullObj(),
                                bool referenced = false, bool extentUnchecked = false);
// Drops what a source record holds: the external reference on its string
// object (destroying the string when nobody else holds it, unless the
// storage is being torn down), then the temporary data and the stream.
void CosStreamSourceRelease(CosStreamSource& source) noexcept;
// Opens the raw bytes of a source.
KEIOStmPtr& CosStreamSourceOpen(KEIOStmPtr& out, const CosStreamSource& source);

// The body of a stream handle (raises 0x20010014 for anything else), with
// the master locked in rec.
StreamBody* CosStreamBind(CosObjectRec& rec, CosObj stream);
// Opens a stream's data in mode (see CosStreamOpenMode).
KEIOStmPtr& CosStreamOpenStm(KEIOStmPtr& out, CosObj stream, uint8_t mode);
// The same for a reader that reads the data to its end in one go: a filter
// chain that starts with FlateDecode inflates the whole data at its first
// read (KEFlateWhole.h), and holds it until closed. Same bytes, flags and
// errors as CosStreamOpenStm.
KEIOStmPtr& CosStreamOpenWholeStm(KEIOStmPtr& out, CosObj stream, uint8_t mode);
// The atom of the crypt filter the dictionary's own filter list names
// (Identity for a Crypt stage without parameters), or -1 for none.
int32_t CosStreamDictCryptFilterName(CosObj dict);
bool CosStreamIsSourceRef(CosObj stream);

// Replaces the data of the stream whose master is given: copied from
// source (into memory up to 6143 bytes, else into a temporary file), or,
// with reference and a seekable source, read from source on demand. A
// negative start is the source's position; a negative length is all data;
// with encode the data is encoded through the dictionary's filters (null
// dict: a new one). The dictionary's "Length" is set.
void CosMasterSetStreamData(ObjMaster* master, const KEIOStmPtr& source, int64_t start, bool encode, CosObj dict,
                            CosObj params, int64_t length, bool reference);
// The dictionary a new body is to have: a new empty one for null; one
// that is not a direct dictionary of doc raises.
CosObj CosStreamCheckedDict(struct _t_CosDoc* doc, CosObj dict);
// Puts a new body over source in place of the master's old one and makes
// the dictionary the stream's own.
void CosMasterInstallStreamBody(ObjMaster* master, const CosStreamSource& source, uint64_t dataPos, CosObj dict,
                                bool decoded, CosObj params, bool referenced);
// The whole of a scratch file becomes the stream's data (the file stays
// open, and alive, with the data); "Length" is set to the file's size.
void CosMasterSetStreamDataFromFile(ObjMaster* master, CosObj dict, const tams::ke::File& file);
// The source given becomes the stream's data; "Length" is its length.
void CosMasterSetStreamSource(ObjMaster* master, CosObj dict, const CosStreamSource& source);
// CosMasterSetStreamData for a stream handle: the stream must be an
// indirect stream object (0x20010014, 0x4001002C).
void CosStreamSetDataFromStm(CosObj stream, const KEIOStmPtr& source, int64_t start, bool encode, CosObj dict,
                             CosObj params, int64_t length, bool reference);
// Gives target the data of source (documents may differ) with dict as its
// dictionary: data held in memory or a temporary file is shared, other
// data is copied raw, or referenced again when source references it.
void CosStreamCopyData(const CosObj* source, const CosObj* target, const CosObj* dict);
// Copies the stream's data out of the document's file into storage the
// document owns, as stored (decrypted once decryption exists): filters and
// parameters stay as they are. Data not read from the file is left alone.
void CosStreamDetachFromFile(const CosObj* stream);
// The same, only when the stream's data is a byte range of file.
void CosStreamDetachSource(const CosObj* stream, KEFile file);
// Writes count bytes (all for -1) of source into file (open for writing and
// empty), through the dictionary's filters when encode is set and it names
// any; the bytes read from source, and the file's size in *size.
int64_t CosStreamWriteTempFile(const tams::ke::File& file, KEIOStmRec* source, int64_t count, CosObj dict,
                               CosObj params, bool encode, int64_t* size);
// A new indirect stream of doc with that data.
CosObj CosNewStreamFromStm(struct _t_CosDoc* doc, const KEIOStmPtr& source, int64_t start, bool encode, CosObj dict,
                           CosObj params, int64_t length, bool reference);

// Cos table entries.
CosObj CosNewStream(CosDoc doc, KEBool16 indirect, KEStm source, int32_t start, KEBool16 encode, CosObj dict,
                    CosObj params, int32_t length);
CosObj CosNewStream64(CosDoc doc, KEBool16 indirect, KEStm source, int64_t start, KEBool16 encode, CosObj dict,
                      CosObj params, int64_t length, KEBool16 reference);
CosObj CosStreamDict(CosObj stream);
int32_t CosStreamLength(CosObj stream);
int64_t CosStreamLength64(CosObj stream);
KEStm CosStreamOpen(CosObj stream, CosStreamOpenMode mode);
int32_t CosStreamDataPos(CosObj stream);
int64_t CosStreamDataPos64(CosObj stream);
