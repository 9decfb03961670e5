// Opening a stream's data: raw or decoded, its own data or an external
// file's, with the document's file context told which object is being read
// (key derivation and the plain-data decision use it) for the duration.
#include <algorithm>
#include <utility>

#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosFilterChain.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/CosSpillView.h"
#include "cos/CosContainers.h"
#include "cos/CosCryptStream.h"
#include "cos/StreamBody.h"
#include "cos/StreamExternalFile.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/StreamExtent.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomF = 7;
constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomDecodeParms = 22;
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomName = 202;
constexpr KEAtom kAtomCrypt = 602;
constexpr KEAtom kAtomIdentity = 766;
constexpr KEAtom kAtomXRef = 1953;

constexpr KEErrorCode kErrRepeatedFilter = 0x4001000A;
constexpr KEErrorCode kErrNullCryptParams = 0x20010003;

// Image and compression filters that may appear once in a chain.
bool MayNotRepeat(KEAtom name) {
    switch (name) {
        case 591:  // LZWDecode
        case 601:  // JBIG2Decode
        case 593:  // DCTDecode
        case 595:  // CCITTFaxDecode
        case 597:  // RunLengthDecode
        case 599:  // FlateDecode
        case 451:  // JPXDecode
            return true;
        default:
            return false;
    }
}

void CheckRepeatedFilters(CosObj filters) {
    if (CosObjGetType(filters) != kCosArray) return;
    const int32_t count = CosArrayLength(filters);
    KE_set<KEAtom> seen;
    for (int32_t i = 0; i < count; ++i) {
        const CosObj element = CosArrayGet(filters, i);
        if (CosObjGetType(element) != kCosName) continue;
        const KEAtom name = CosNameAtomIfKnown(element);
        if (!seen.insert(name).second && MayNotRepeat(name)) KERaiseFatal(kErrRepeatedFilter);
    }
}

// Sets the file context's plain-data flag and current object for the time
// a stream's data is opened and gives the old ones back on every way out.
class CurrentObjectScope {
public:
    CurrentObjectScope(CosFileContext* context, bool plain, CosObj current) noexcept : context_(context) {
        if (!context_) return;
        oldPlain_ = std::exchange(context_->plainData, plain);
        oldCurrent_ = std::exchange(context_->currentObj, current);
    }
    ~CurrentObjectScope() {
        if (!context_) return;
        context_->plainData = oldPlain_;
        context_->currentObj = oldCurrent_;
    }
    CurrentObjectScope(const CurrentObjectScope&) = delete;
    CurrentObjectScope& operator=(const CurrentObjectScope&) = delete;

private:
    CosFileContext* context_;
    bool oldPlain_ = false;
    CosObj oldCurrent_ = CosNullObj();
};

// Opening data reads the dictionary's entries through CosSpillDictGet: from
// its record while it waits in the cache file (a save opens every stream
// once, and looks at the same dictionary just before and after).
bool IsXRefStream(const CosObjectRec& accessor, CosObj dict) {
    if (accessor.IsXrefStm()) return true;
    const CosObj type = CosSpillDictGet(dict, "Type", kAtomType);
    return CosObjGetType(type) == kCosName && CosNameAtomIfKnown(type) == kAtomXRef;
}

// Encodes all of data through the dictionary's filters into a scratch file
// of the RAM file system and opens that for reading; the file goes with the
// last reader.
void EncodeIntoTemp(KEIOStmPtr& out, const KEIOStmPtr& data, CosObj dict, CosObj params) {
    const tams::ke::File file = tams::ke::File::NewScratch(KERamFileSysGet());
    int64_t size = 0;
    CosStreamWriteTempFile(file, data.get(), -1, dict, params, true, &size);
    const StreamDataInTempPtr temp(new StreamDataInTempRec(file));
    CosStreamOpenTempData(out, temp, int32_t(std::min<int64_t>(size > 0 ? size : 1, 1024)), 0, uint64_t(size));
}

}  // namespace

void StreamBody::OpenData(KEIOStmPtr& out, CosObjectRec& accessor, uint8_t mode, bool whole) {
    if (CosObjIsZero(dict_)) KERaiseFatal(COS_ERR_OBJECT_GONE);
    const bool ownDataOnly = mode == kCosStreamOwnRaw || mode == kCosStreamOwnRawDecrypted ||
                             mode == kCosStreamOwnDecoded;
    const bool decoded = mode == kCosStreamDecoded || mode == kCosStreamOwnDecoded;
    _t_CosDoc* doc = accessor.GetDoc();

    // Data in an external file named by "F": read only when the client
    // allows it; otherwise the stream's own data is read.
    if (!ownDataOnly && CosObjGetType(CosDictGet(dict_, kAtomF)) != kCosNull) {
        KEIOStmPtr external;
        if (CosStreamOpenExternalFile(external, doc, dict_)) {
            if (mode == kCosStreamDecoded) return (void)CosStreamOpenFFilterChain(out, doc, dict_, external, whole);
            out = std::move(external);
            return;
        }
    }

    // Own data: where a /Length read from the file does not stand, every
    // mode reads the data as measured.
    // A stream opened while it waits in the cache file (a save writing it)
    // has no master: its handle is the accessor's.
    const ObjMaster* master = accessor.GetMaster();
    const CosObj self = master ? master->handle : accessor.GetObj();
    if (flags_ & kCosStreamExtentUnchecked) CheckExtent(doc, self);
    KEIOStmPtr stream;
    CosStreamSourceOpen(stream, source_);

    const CosObj lengthObj = CosSpillDictGet(dict_, "Length", kAtomLength);
    const CosType lengthType = CosObjGetType(lengthObj);
    if (lengthType != kCosInteger && lengthType != kCosReal) KERaiseFatal(COS_ERR_EXPECTED_NUMBER);

    CosFileContext* context = doc->fileContext;
    const bool plain = !context || context->IsPlainData(IsXRefStream(accessor, dict_), self, stream);
    CurrentObjectScope scope(context, plain, self);
    if (!accessor.IsIndirect()) KERaiseFatal(COS_ERR_NOT_INDIRECT);

    // Data read from an encrypted file is decrypted in every mode but the
    // raw ones; a file whose encryption no handler has opened has crypt
    // version 0 and is read as stored.
    if (mode != kCosStreamRaw && mode != kCosStreamOwnRaw)
        CosStreamDecryptOwnData(doc, dict_, CosInteger64Value(lengthObj), stream);

    const CosObj filters = CosSpillDictGet(dict_, "Filter", kAtomFilter);
    if (CosObjGetType(filters) == kCosNull) {
        out = std::move(stream);
        return;
    }
    if (decoded) {
        CheckRepeatedFilters(filters);
        if (flags_ & kCosStreamIsDecoded) {
            out = std::move(stream);
            return;
        }
        CosStreamOpenFilterChain(out, dict_, CosNullObj(), true, stream, false, whole);
        return;
    }
    if (flags_ & kCosStreamIsDecoded) {
        // Data kept decoded: its raw form is made by encoding it through
        // the filters into a temporary file.
        EncodeIntoTemp(out, stream, dict_, encodeParams_);
        return;
    }
    out = std::move(stream);
}

void StreamBody::CheckExtent(_t_CosDoc* doc, CosObj self) {
    CosCheckStreamSourceExtent(doc, self, source_);
    flags_ &= uint8_t(~kCosStreamExtentUnchecked);
}

int32_t CosStreamDictCryptFilterName(CosObj dict) {
    CosObj filters = CosDictGet(dict, kAtomFilter);
    if (CosObjGetType(filters) == kCosNull) filters = CosDictGet(dict, kAtomF);
    const CosType type = CosObjGetType(filters);
    if (type == kCosNull) return -1;
    const CosObj params = CosDictGet(dict, kAtomDecodeParms);
    auto nameIn = [](CosObj parms) -> int32_t {
        if (CosObjGetType(parms) != kCosDict) return -2;
        const CosObj name = CosDictGet(parms, kAtomName);
        return CosObjGetType(name) == kCosName ? int32_t(CosNameValue(name)) : -2;
    };
    if (type == kCosName) {
        if (CosNameAtomIfKnown(filters) != kAtomCrypt) return -1;
        if (CosObjGetType(params) == kCosNull) return int32_t(kAtomIdentity);
        const int32_t name = nameIn(params);
        return name >= 0 ? name : -1;
    }
    if (type != kCosArray) return -1;
    const int32_t count = CosArrayLength(filters);
    const bool hasParams = CosObjGetType(params) != kCosNull;
    for (int32_t i = 0; i < count; ++i) {
        const CosObj element = CosArrayGet(filters, i);
        if (CosObjGetType(element) != kCosName || CosNameAtomIfKnown(element) != kAtomCrypt) continue;
        if (!hasParams) return int32_t(kAtomIdentity);
        const CosObj parms = CosObjGetType(params) == kCosArray ? CosArrayGet(params, i) : CosNullObj();
        const CosType parmsType = CosObjGetType(parms);
        if (parmsType == kCosNull) KERaiseFatal(kErrNullCryptParams);
        const int32_t name = nameIn(parms);
        if (name >= 0) return name;
    }
    return -1;
}
