// The save-time steps of the stream writer over COAndStream records.
#include "cosfile/save/COAndStream.h"

#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosCryptStream.h"
#include "cos/CosCryptTarget.h"
#include "cos/CosDocHandle.h"
#include "cos/CosDoc.h"
#include "cos/CosFilterChain.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopy.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/CosSpillView.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosReadDamage.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEIOStmFormat.h"
#include "files/KERamFileSysLink.h"
#include "filters/CosFilterRegistry.h"
#include "filters/KEFilter.h"
#include "filters/KEFilterFactories.h"
#include "support/KEExceptions.h"

namespace {

// Rewrites a stream's data and dictionary on its way into a saved file: strips ASCII85,
// compresses, replaces LZW, encrypts, and makes "Length" agree with the data. Each step takes a
// record and returns either the same one or a new one. New data is first written to a scratch
// file, because its size must be known before the dictionary can state it. The edits go into a
// direct copy of the dictionary, which the new record then owns, so the document's own dictionary
// stays unchanged. Reading a record's data uses it up, so a step that has read it hands on a
// freshly opened reader.
constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomDecodeParms = 22;
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomASCII85Decode = 589;
constexpr KEAtom kAtomLZWDecode = 591;
constexpr KEAtom kAtomFlateDecode = 599;
constexpr KEAtom kAtomMetadata = 1952;
constexpr KEAtom kAtomCrypt = 602;

constexpr KEErrorCode kErrStripParms = 0x20010018;
constexpr KEErrorCode kErrLZWParmsNotDict = 0x2002002C;
constexpr KEErrorCode kErrLZWParmsNotArray = 0x2002002D;
constexpr KEErrorCode kErrLZWParmsCount = 0x20020015;
constexpr KEErrorCode kErrCryptFilterMissing = 0x40010009;

constexpr int32_t kTempWriterBuffer = 4096;
constexpr int64_t kTempReaderBuffer = 32768;
// Streams this short are not worth compressing.
constexpr uint64_t kCompressMinLength = 19;

// The type is tested first, so an object that is not a name is never asked for its atom.
bool IsName(CosObj obj, KEAtom atom) { return CosObjGetType(obj) == kCosName && CosNameAtomIfKnown(obj) == atom; }

_t_CosDoc* DocOf(const COAndStream& record) { return record->accessor->GetDoc(); }

// A new scratch file of the RAM file system, which goes when the last
// holder closes it.
tams::ke::File NewTempFile() { return tams::ke::File::NewScratch(KERamFileSysGet()); }

// Runs fill(writer) over a writer of file and makes sure every byte
// reached the file; returns the file's size.
template <typename Fill>
int64_t WriteTemp(const tams::ke::File& file, const Fill& fill) {
    KEIOStmPtr writer;
    KEIOStmNewFileWriter(writer, file.GetKEFile(), kTempWriterBuffer);
    fill(writer);
    // The order matters: the flush pushes out what the buffer still holds, the state check raises
    // a failed write, and only then is the size asked for. Without the flush up to 4096 bytes
    // could be missing from the returned size, which becomes the stream's "Length".
    writer->Flush();
    KEStmCheckState(writer.get());
    writer.Reset();
    return KEFileGetEOF64(file.GetKEFile());
}

// Copies all of source into sink; data cut short by a decoding failure is
// refused rather than written as if whole.
void CopyAll(const KEIOStmPtr& source, const KEIOStmPtr& sink) {
    KEStmCopy(-1, source, sink);
    if (source->DecodeFailed()) KERaiseFatal(kKEErrStmFailed);
}

// Compresses all of source with Flate (effort 6, no predictor) into sink.
void FlateInto(const KEIOStmPtr& source, const KEIOStmPtr& sink) {
    KEFlateParams params{};
    params.predictor = {1, 1, 1, 8, nullptr};
    params.Effort = 6;
    KEIOStmPtr encoder;
    KEIOStmNewFlateEncode(encoder, sink, &params);
    CopyAll(source, encoder);
    encoder->Flush();
    KEStmCheckState(encoder.get());
    encoder.Reset();  // the encoder finishes its data as it goes
    // The sink is checked after the encoder is gone, so a write that failed while the encoder was
    // being released is raised as well.
    KEStmCheckState(sink.get());
}

KEIOStmPtr ReaderOver(const tams::ke::File& file, int64_t size) {
    KEIOStmPtr reader;
    // The buffer is no larger than the data needs: 0 bytes get a buffer of 1, 100 get 100, and a
    // megabyte gets 32768. The clamp also makes the narrowing to int32_t lossless.
    KEIOStmNewFileReader(reader, file.GetKEFile(), int32_t(std::clamp<int64_t>(size, 1, kTempReaderBuffer)));
    return reader;
}

// A direct copy of the record's dictionary, destroyed with the record
// that takes it unless that fails first.
struct DictCopy {
    explicit DictCopy(const COAndStream& record) : doc(DocOf(record)) {
        dict = CosObjCopy(record->dict, doc, false);
    }
    ~DictCopy() {
        // A failure to destroy the copy is swallowed, since this destructor may run while another
        // error is already on its way out.
        if (!CosObjIsZero(dict)) KECatchRaise([&] { CosObjDestroy(dict); });
    }
    COAndStream Give(const COAndStream& record, const KEIOStmPtr& data, const tams::ke::File& file, int64_t size) {
        // The new size replaces whatever "Length" was copied, so the dictionary describes the data
        // handed over with it.
        CosDictPut(dict, kAtomLength, CosNewInteger64(doc, 0, size));
        COAndStream made(record->accessor, dict, data, file, true);
        // Cleared only after the record exists. If making the record raises, the destructor still
        // destroys the copy; once it is made, the record owns the dictionary, and a second destroy
        // from here must not happen.
        dict = CosNullObj();
        return made;
    }
    _t_CosDoc* doc;
    CosObj dict = CosNullObj();
};

// value without its first element: element 2 when there are two, else a
// new direct array of copies of elements 2..n.
CosObj WithoutFirst(_t_CosDoc* doc, CosObj array) {
    // Needs at least two elements, which the callers check for the filters and, by equal length,
    // for the parameters. [A B] gives a copy of B alone, [A B C] gives the array [B C]. Elements
    // are copied because the array still belongs to the record's dictionary.
    const int32_t n = CosArrayLength(array);
    if (n == 2) return CosObjCopy(CosArrayGet(array, 1), doc, false);
    const CosObj shorter = CosNewArray(doc, 0, n - 1);
    for (int32_t i = 1; i < n; ++i) CosArrayPut(shorter, i - 1, CosObjCopy(CosArrayGet(array, i), doc, false));
    return shorter;
}

}  // namespace

COAndStreamRec::~COAndStreamRec() {
    data.Reset();
    // Only a dictionary made for this record is destroyed; otherwise it belongs to someone else,
    // such as the document's stream. A raise must not leave a destructor, so it is caught.
    if (ownsDict) KECatchRaise([&] { CosObjDestroy(dict); });
}

bool COAndStreamRec::HasFilters() const {
    const CosObj filter = CosDictGet(dict, kAtomFilter);
    const CosType type = CosObjGetType(filter);
    // An empty filter array counts as no filter, just like a missing entry.
    return type == kCosName || (type == kCosArray && CosArrayLength(filter) > 0);
}

bool COAndStreamRec::IsMetadata() const { return IsName(CosDictGet(dict, kAtomType), kAtomMetadata); }

bool COAndStreamRec::FirstFilterIsASCII85() const {
    const CosObj filter = CosDictGet(dict, kAtomFilter);
    if (CosObjGetType(filter) == kCosArray)
        return CosArrayLength(filter) > 0 && IsName(CosArrayGet(filter, 0), kAtomASCII85Decode);
    return IsName(filter, kAtomASCII85Decode);
}

bool COAndStreamRec::HasLZWFilter() const {
    const CosObj filter = CosDictGet(dict, kAtomFilter);
    if (CosObjGetType(filter) == kCosArray) {
        // Looks at every position of the chain, unlike the ASCII85 test, which looks at the first
        // filter only.
        for (int32_t i = 0; i < CosArrayLength(filter); ++i)
            if (IsName(CosArrayGet(filter, i), kAtomLZWDecode)) return true;
        return false;
    }
    return IsName(filter, kAtomLZWDecode);
}

int64_t COAndStreamRec::Length() const {
    // A dictionary in the cache file is not read back for its length.
    const CosObj length = CosSpillDictGet(dict, "Length", kAtomLength);
    // A length object the file's bytes do not give is no length.
    CosType type = kCosNull;
    // Asking for the type can raise when the length is an object that must first be read. File
    // damage becomes -1, the same answer as for a value that is not an integer; other errors, such
    // as a refused allocation, go on to the caller.
    if (const KEErrorCode code = KECatchRaise([&] { type = CosObjGetType(length); })) {
        if (!CosErrIsFileDamage(code)) KERaiseFatal(code);
        return -1;
    }
    return type == kCosInteger ? CosInteger64Value(length) : -1;
}

COAndStream COAndStreamApplySaveOptions(StreamBody* body, const COAndStream& record, uint32_t saveFlags) {
    COAndStream current = record;
    // Stripping comes first because the later steps test the dictionary it leaves. [ASCII85Decode
    // LZWDecode DCTDecode] becomes [LZWDecode DCTDecode], so the LZW step finds LZW in front and
    // removes just that filter, leaving the DCT data encoded.
    if ((saveFlags & kCosSaveStripASCII85) && current->FirstFilterIsASCII85())
        current = COAndStreamStripASCII85(body, current);
    if ((saveFlags & kCosSaveCompressUnfiltered) && !current->HasFilters() && !current->IsMetadata())
        current = COAndStreamCompress(body, current);
    if ((saveFlags & kCosSaveReplaceLZW) && current->HasLZWFilter()) current = COAndStreamRecodeLZW(body, current);
    return current;
}

COAndStream COAndStreamStripASCII85(StreamBody* body, const COAndStream& record) {
    _t_CosDoc* doc = DocOf(record);
    const CosObj filter = CosDictGet(record->dict, kAtomFilter);
    const CosObj parms = CosDictGet(record->dict, kAtomDecodeParms);
    const bool chain = CosObjGetType(filter) == kCosArray && CosArrayLength(filter) > 1;
    const int32_t n = chain ? CosArrayLength(filter) : 1;
    // Filters and parameters correspond by position and lose their first element together, so a
    // chain's parameters must be absent or an array of the same length. A single filter needs no
    // check, since both entries are removed.
    if (chain && CosObjGetType(parms) != kCosNull &&
        (CosObjGetType(parms) != kCosArray || CosArrayLength(parms) != n))
        KERaiseFatal(kErrStripParms);

    tams::ke::File file = NewTempFile();
    const int64_t size = WriteTemp(file, [&](const KEIOStmPtr& writer) {
        KEIOStmPtr decoder;
        // Only the ASCII85 layer is opened, whatever else the chain names, so the result is still
        // encoded by the remaining filters. That ASCII85 really comes first is the caller's to
        // check.
        CosFilterChainOpen(decoder, doc, CosNewName(doc, 0, kAtomASCII85Decode), CosNullObj(), true, record->data,
                           0);
        CopyAll(decoder, writer);
    });
    DictCopy copy(record);
    if (chain) {
        CosDictPut(copy.dict, kAtomFilter, WithoutFirst(doc, filter));
        if (CosObjGetType(parms) != kCosNull) CosDictPut(copy.dict, kAtomDecodeParms, WithoutFirst(doc, parms));
    } else {
        CosDictRemove(copy.dict, kAtomFilter);
        CosDictRemove(copy.dict, kAtomDecodeParms);
    }
    return copy.Give(record, ReaderOver(file, size), file, size);
}

COAndStream COAndStreamCompress(StreamBody* body, const COAndStream& record) {
    const int64_t length = record->Length();
    // 19 bytes are left alone, 20 are tried. An unknown length of -1 turns into a huge unsigned
    // number and passes this test, but no compressed size is below -1, so the compressed copy is
    // then not used.
    if (uint64_t(length) <= kCompressMinLength) return record;
    tams::ke::File file = NewTempFile();
    const int64_t size = WriteTemp(file, [&](const KEIOStmPtr& writer) { FlateInto(record->data, writer); });
    // The copy must be strictly smaller; at equal size the stream stays without a filter.
    if (size < length) {
        DictCopy copy(record);
        CosDictPut(copy.dict, kAtomFilter, CosNewName(copy.doc, 0, kAtomFlateDecode));
        // Parameters left over from before would now be read as belonging to the new Flate filter.
        CosDictRemove(copy.dict, kAtomDecodeParms);
        return copy.Give(record, ReaderOver(file, size), file, size);
    }
    // Not smaller: the stream's own data again, from its start.
    KEIOStmPtr again;
    CosStreamOpenStm(again, record->accessor->GetObj(), kCosStreamOwnRawDecrypted);
    return COAndStream(record->accessor, record->dict, again, record->file, false);
}

COAndStream COAndStreamRecodeLZW(StreamBody* body, const COAndStream& record) {
    _t_CosDoc* doc = DocOf(record);
    const CosObj filter = CosDictGet(record->dict, kAtomFilter);
    const CosObj parms = CosDictGet(record->dict, kAtomDecodeParms);
    const bool isArray = CosObjGetType(filter) == kCosArray;
    const int32_t n = isArray ? CosArrayLength(filter) : 1;
    const CosType parmsType = CosObjGetType(parms);
    // The parameters must have the shape of the filters before anything is decoded: an array of
    // equal length beside an array, a dictionary beside a single name. Absent parameters suit
    // both.
    if (parmsType != kCosNull) {
        if (isArray) {
            if (parmsType != kCosArray) KERaiseFatal(kErrLZWParmsNotArray);
            if (CosArrayLength(parms) != n) KERaiseFatal(kErrLZWParmsCount);
        } else if (parmsType != kCosDict) {
            KERaiseFatal(kErrLZWParmsNotDict);
        }
    }
    tams::ke::File file = NewTempFile();
    DictCopy copy(record);
    int64_t size = 0;
    // With LZW first in a longer chain, only that layer is removed and the rest stays encoded:
    // [LZWDecode DCTDecode] becomes DCTDecode. In all other cases, such as LZW alone or
    // [ASCII85Decode LZWDecode], the whole chain is decoded and the data compressed anew with
    // Flate.
    if (isArray && n > 1 && IsName(CosArrayGet(filter, 0), kAtomLZWDecode)) {
        const CosObj first = parmsType == kCosNull ? CosNullObj() : CosArrayGet(parms, 0);
        const CosType firstType = CosObjGetType(first);
        if (firstType != kCosNull && firstType != kCosDict) KERaiseFatal(kErrLZWParmsNotDict);
        size = WriteTemp(file, [&](const KEIOStmPtr& writer) {
            KEIOStmPtr decoder;
            CosFilterChainOpen(decoder, doc, CosNewName(doc, 0, kAtomLZWDecode), first, true, record->data, 0);
            CopyAll(decoder, writer);
        });
        CosDictPut(copy.dict, kAtomFilter, WithoutFirst(doc, filter));
        if (parmsType != kCosNull) CosDictPut(copy.dict, kAtomDecodeParms, WithoutFirst(doc, parms));
    } else {
        size = WriteTemp(file, [&](const KEIOStmPtr& writer) {
            KEIOStmPtr decoder;
            CosStreamOpenFilterChain(decoder, record->dict, CosNullObj(), true, record->data, false);
            FlateInto(decoder, writer);
            if (decoder->DecodeFailed()) KERaiseFatal(kKEErrStmFailed);
        });
        // One name replaces the whole former chain, because the data now has a single Flate layer.
        // The old parameters described filters that are gone.
        CosDictPut(copy.dict, kAtomFilter, CosNewName(doc, 0, kAtomFlateDecode));
        CosDictRemove(copy.dict, kAtomDecodeParms);
    }
    return copy.Give(record, ReaderOver(file, size), file, size);
}

COAndStream COAndStreamEncrypt(StreamBody* body, const COAndStream& record, CosFileContext* context) {
    // A record without data has nothing to encrypt, and a context marked plainData takes the data
    // as it is.
    if (!record->data || context->plainData) return record;
    COAndStream current = record;
    CosFileContext* source = DocOf(record)->fileContext;
    if (source && source->cryptVersion > 3) {
        // Data decrypted under crypt filters is read once into a file of
        // its own, so that its length is known before it is written.
        tams::ke::File file = NewTempFile();
        const int64_t size = WriteTemp(file, [&](const KEIOStmPtr& writer) { CopyAll(current->data, writer); });
        DictCopy copy(current);
        // Done before the tests for an unencrypted target and for plain metadata, so that records
        // returned there also carry the decrypted data's real length.
        current = copy.Give(current, ReaderOver(file, size), file, size);
    }
    if (context->cryptVersion == 0) return current;
    // Metadata left readable by the encryption dictionary.
    if (context->metadataPlain && current->IsMetadata()) return current;
    return COAndStreamEncryptCopy(body, current, context);
}

COAndStream COAndStreamMeasured(StreamBody* body, const COAndStream& record) {
    // A temporary copy was given its size as its "Length".
    if (!record->data || record->file) return record;
    const int64_t declared = record->Length();
    const CosStreamSource& from = body->Source();
    const CosFileContext* source = DocOf(record)->fileContext;
    const int32_t crypt = source ? source->cryptVersion : 0;
    // Data read from the document's file is decrypted on the way: AES
    // changes its length, and RC4 reads as far as the stored "Length".
    const bool decrypted = crypt != 0 && (from.file || from.stream);
    if (!(body->Flags() & kCosStreamIsDecoded) && from.length <= uint64_t(INT64_MAX)) {
        const int64_t stored = int64_t(from.length);
        // Here the stored size can be trusted as the data's length unless decryption changes it,
        // so a matching "Length" needs no work. A "Length" that is no integer reads as -1 and
        // cannot match.
        if (stored == declared && (!decrypted || crypt <= 3)) return record;
        if (!decrypted) {
            DictCopy copy(record);
            // The data is not read; only the dictionary is replaced. With 512 bytes stored and a
            // "Length" of 500, the same reader goes on with a "Length" of 512.
            return copy.Give(record, record->data, record->file, stored);
        }
    }
    // What remains is data whose size the source does not tell: decoded data, data decrypted under
    // a version above 3, or decrypted data whose "Length" disagrees with the stored size. Reading
    // it through is how its size is found.
    tams::ke::File file = NewTempFile();
    const int64_t size = WriteTemp(file, [&](const KEIOStmPtr& writer) { CopyAll(record->data, writer); });
    DictCopy copy(record);
    return copy.Give(record, ReaderOver(file, size), file, size);
}

COAndStream COAndStreamEncryptCopy(StreamBody* body, const COAndStream& record, CosFileContext* context) {
    CosTargetCrypt crypt;
    // The filter name is taken from the body's own dictionary, not from the record's, whose filter
    // entries an earlier step may have changed.
    CosTargetStreamCrypt(context, CosStreamDictCryptFilterName(body->Dict()), &crypt);
    if (crypt.kind == CosTargetCrypt::kPlain) return record;
    _t_CosDoc* doc = DocOf(record);
    tams::ke::File file = NewTempFile();
    const int64_t size = WriteTemp(file, [&](const KEIOStmPtr& writer) {
        KEIOStmPtr encryptor;
        if (crypt.kind == CosTargetCrypt::kKey) {
            CosOpenEncryptStream(encryptor, writer, crypt.key, crypt.method);
        } else {
            // The security handler's own stream, through the "Crypt" filter.
            const CosFilterHandlerRec* handler = CosFilterRegistryLookup(kAtomCrypt);
            if (!handler || !handler->openEncode) KERaiseFatal(kErrCryptFilterMissing);
            KEStm below = KEIOStmGetKEStm(writer);
            KEStm opened = nullptr;
            // The raise is held back so that the stream handed to the handler can be closed before
            // the error goes on. A handler that returns nothing without raising is reported as out
            // of memory.
            const KEErrorCode code = KECatchRaise([&] {
                opened = handler->openEncode(CosDocHandle(doc), below, 1, CosNewName(doc, 0, crypt.filter), 0);
            });
            if (code || !opened) {
                KEStmClose(below);
                KERaiseFatal(code ? code : KE_ERR_NO_MEMORY);
            }
            KEIOStmFromKEStm(encryptor, opened, 0);
        }
        CopyAll(record->data, encryptor);
        // Failures are checked while the encryptor still exists; its release then completes the
        // data, before WriteTemp flushes the writer and takes the size. The size therefore counts
        // the last block too.
        encryptor->Flush();
        KEStmCheckState(encryptor.get());
        // Closing the encryptor writes its last block into the writer.
        encryptor.Reset();
    });
    // "Length" must count the encrypted bytes, not the plain ones. With AES as PDF defines it, 100
    // bytes become 128: a 16-byte initialization vector and 112 bytes of padded data.
    DictCopy copy(record);
    return copy.Give(record, ReaderOver(file, size), file, size);
}
