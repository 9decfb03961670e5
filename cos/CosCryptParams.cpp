// Crypt-filter records and the maps that hold them, for a document's own
// settings and for its file's; every key in a map is held scrambled and
// handed out unscrambled in the caller's copy.
#include "cos/CosCryptParams.h"

#include <cstring>
#include <mutex>

#include "cos/CosCryptBuffer.h"
#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "crypto/CryptoRandom.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrBadParameter = 0x40000003;
constexpr KEErrorCode kErrNoMemory = 0x40000002;
constexpr int32_t kScrambleKeyBytes = 16;

uint8_t g_scrambleKey[kScrambleKeyBytes];
std::once_flag g_scrambleOnce;
bool g_scrambleReady = false;

void MakeScrambleKey() {
    g_scrambleReady = CryptoRandomBytes(g_scrambleKey, kScrambleKeyBytes);
}

// The key must stay the same for the life of the process, or records already stored could no
// longer be unscrambled. A failed draw is not repeated, so each later call raises too.
const uint8_t* ScrambleKey() {
    std::call_once(g_scrambleOnce, MakeScrambleKey);
    // Without random bytes no key is stored at all rather than one under a
    // key anybody could know.
    if (!g_scrambleReady) KERaiseFatal(kErrNoMemory);
    return g_scrambleKey;
}

void WipeRecord(CosCryptFilterInfoRec& record) noexcept { CosCryptWipe(&record, sizeof record); }

// The record as stored in a map: the key scrambled.
void StoreForm(const CosCryptFilterInfoRec& in, CosCryptFilterInfoRec* out) {
    // The length is checked first because it later bounds the copy into the 32-byte key field.
    // With kCosCryptNone only the method is stored; key, length and version stay zero.
    if (in.keyLength > kCosCryptMaxKeyBytes) KERaiseFatal(kErrBadParameter);
    CosCryptFilterInfoInit(out, in.method);
    if (in.method == kCosCryptNone) return;
    if (in.keyLength <= 0) {
        out->scrambled = in.scrambled;
    } else if (in.scrambled) {
        // A key that comes in scrambled is taken as it is; scrambling it again would bring it back
        // to the clear.
        memcpy(out->key, in.key, size_t(in.keyLength));
        out->scrambled = 1;
    } else {
        // The whole 32-byte field is scrambled, whatever keyLength says, because CopyOut hands out
        // the whole field for V3. A shorter read works as well: RC4 combines each byte with the
        // key stream byte at the same position, so the first 16 of 32 scrambled bytes can be
        // unscrambled alone.
        memcpy(out->key, in.key, sizeof out->key);
        CosCryptScramble(out->key, kCosCryptMaxKeyBytes);
        out->scrambled = 1;
    }
    out->keyLength = in.keyLength;
    out->version = in.version;
}

// The caller's copy of a stored record: the key in the clear.
void CopyOut(const CosCryptFilterInfoRec& stored, CosCryptFilterInfoRec* out) {
    CosCryptFilterInfoClear(out);
    out->method = stored.method;
    if (stored.method == kCosCryptNone) return;
    out->version = stored.version;
    out->keyLength = stored.keyLength;
    out->scrambled = stored.scrambled;
    if (stored.keyLength <= 0) return;
    int32_t length = stored.keyLength;
    // A V3 filter always carries its whole key field.
    if (stored.method == kCosCryptV3) length = out->keyLength = kCosCryptMaxKeyBytes;
    // Bounds the copy to the key field, whatever length the record states.
    if (length > kCosCryptMaxKeyBytes) length = kCosCryptMaxKeyBytes;
    memcpy(out->key, stored.key, size_t(length));
    if (stored.scrambled) {
        CosCryptScramble(out->key, length);
        out->scrambled = 0;
    }
}

}  // namespace

void CosCryptWipe(void* bytes, size_t length) noexcept {
    if (!bytes || length == 0) return;
    // A zeroing the compiler may not drop, at memset's speed.
    explicit_bzero(bytes, length);
}

// The key stream starts afresh on each call, so bytes must be unscrambled from the same starting
// point at which they were scrambled. Version 2 is passed because the 16-byte key has to pass that
// version's length check.
void CosCryptScramble(uint8_t* bytes, int32_t length) {
    if (length <= 0) return;
    CosEncryptBuffer(bytes, length, bytes, nullptr, ScrambleKey(), kScrambleKeyBytes, 2);
}

CosCryptKey::~CosCryptKey() { Wipe(); }

void CosCryptKey::Wipe() noexcept {
    CosCryptWipe(bytes, sizeof bytes);
    length = 0;
}

// The checks come before the wipe, so a refused key leaves the old one in place. key must not
// point into this object's own bytes, which are zeroed before the copy. A length of 0 is accepted
// and leaves the key empty.
void CosCryptKey::Assign(const uint8_t* key, int32_t keyLength) {
    if (keyLength > kCosCryptMaxKeyBytes || keyLength < 0 || (keyLength > 0 && !key))
        KERaiseFatal(kErrBadParameter);
    Wipe();
    if (keyLength > 0) memcpy(bytes, key, size_t(keyLength));
    length = keyLength;
}

CosCryptParams::~CosCryptParams() { ClearFilters(); }

// The records are wiped while they are still in the map, since clear() frees their memory without
// zeroing it. version and the encryption dictionary keep their values.
void CosCryptParams::ClearFilters() noexcept {
    for (auto& [atom, record] : filters) WipeRecord(record);
    filters.clear();
    streamFilter = stringFilter = kCosCryptFilterUnset;
}

void CosCryptFilterInfoInit(CosCryptFilterInfoRec* record, int32_t method) noexcept {
    if (!record) return;
    CosCryptFilterInfoClear(record);
    record->method = method;
}

void CosCryptFilterInfoClear(CosCryptFilterInfoRec* record) noexcept {
    if (record) WipeRecord(*record);
}

// Compares the key bytes as they stand and ignores the scrambled flag, so both records must be in
// the same form. Without key bytes, equal method, length and version are enough.
bool CosCryptFilterInfoEqual(const CosCryptFilterInfoRec& a, const CosCryptFilterInfoRec& b) noexcept {
    if (a.method != b.method || a.keyLength != b.keyLength || a.version != b.version) return false;
    int32_t length = a.keyLength;
    if (length <= 0) return true;
    if (length > kCosCryptMaxKeyBytes) length = kCosCryptMaxKeyBytes;
    return memcmp(a.key, b.key, size_t(length)) == 0;
}

CosCryptParams* CosDocCryptParams(_t_CosDoc* doc, bool own) noexcept {
    if (!doc) return nullptr;
    if (own) return &doc->crypt;
    return doc->fileContext ? &doc->fileContext->crypt : nullptr;
}

namespace {

CosCryptParams& ParamsOrRaise(_t_CosDoc* doc, bool own) {
    CosCryptParams* params = CosDocCryptParams(doc, own);
    if (!params) KERaiseFatal(kErrBadParameter);
    return *params;
}

}  // namespace

// Unlike CosDocGetCryptFilterInfo, this needs a non-null out, because a record that is found is
// copied without a check.
bool CosCryptParamsGetFilter(const CosCryptParams& params, KEAtom filter, CosCryptFilterInfoRec* out) {
    CosCryptFilterInfoClear(out);
    const auto found = params.filters.find(uint32_t(filter));
    if (found == params.filters.end()) return false;
    CopyOut(found->second, out);
    return true;
}

// With a null out this only tells whether the filter exists, and no key is unscrambled.
bool CosDocGetCryptFilterInfo(_t_CosDoc* doc, KEAtom filter, CosCryptFilterInfoRec* out, bool own) {
    if (out) CosCryptFilterInfoClear(out);
    const CosCryptParams* params = CosDocCryptParams(doc, own);
    if (!params) return false;
    const auto found = params->filters.find(uint32_t(filter));
    if (found == params->filters.end()) return false;
    if (out) CopyOut(found->second, out);
    return true;
}

void CosDocPutCryptFilterInfo(_t_CosDoc* doc, KEAtom filter, const CosCryptFilterInfoRec& record, bool own) {
    CosCryptParams& params = ParamsOrRaise(doc, own);
    CosCryptFilterInfoRec stored;
    // The stored form is built before the map is touched, so a record that is refused neither adds
    // an empty entry nor damages an existing one.
    StoreForm(record, &stored);
    CosCryptFilterInfoRec& slot = params.filters[uint32_t(filter)];
    slot = stored;
    WipeRecord(stored);
}

// A filter the file lacks counts as changed if the document defines it; one that only the file has
// counts as unchanged. If both have it, the unscrambled copies are compared, and they are wiped
// before returning.
bool CosDocCryptFilterChanged(_t_CosDoc* doc, KEAtom filter) {
    CosCryptFilterInfoRec file;
    CosCryptFilterInfoRec mine;
    bool changed = false;
    if (!CosDocGetCryptFilterInfo(doc, filter, &file, false)) {
        changed = CosDocGetCryptFilterInfo(doc, filter, nullptr, true);
    } else if (CosDocGetCryptFilterInfo(doc, filter, &mine, true)) {
        // Two kCosCryptNone records count as changed even when they look alike: they are handed
        // out without key, length or version, so there is nothing to show that they match.
        changed = file.method != mine.method || file.method == kCosCryptNone || !CosCryptFilterInfoEqual(file, mine);
    }
    WipeRecord(file);
    WipeRecord(mine);
    return changed;
}

bool CosDocCryptFiltersChanged(_t_CosDoc* doc) {
    const CosCryptParams* file = CosDocCryptParams(doc, false);
    const CosCryptParams* mine = CosDocCryptParams(doc, true);
    // Without a file there is nothing to compare with, so having any filter of its own makes the
    // document changed.
    if (!file || !mine) return mine && !mine->filters.empty();
    // An unset default means that the document asks for nothing different: -1 against a file's 766
    // is no change, while 602 against 766 is one.
    if (mine->streamFilter != kCosCryptFilterUnset && mine->streamFilter != file->streamFilter) return true;
    if (mine->stringFilter != kCosCryptFilterUnset && mine->stringFilter != file->stringFilter) return true;
    // Filters only the document defines do not count: the comparison is
    // of the filters the file has.
    for (const auto& [atom, record] : file->filters) {
        if (!mine->filters.count(atom)) continue;
        if (CosDocCryptFilterChanged(doc, KEAtom(atom))) return true;
    }
    return false;
}

void CosDocClearCryptFilters(_t_CosDoc* doc) {
    if (!doc) KERaiseFatal(kErrBadParameter);
    doc->crypt.ClearFilters();
}

void CosDocSetDefaultCryptFilters(_t_CosDoc* doc, int32_t stmF, int32_t strF, int32_t version, bool own) {
    CosCryptParams& params = ParamsOrRaise(doc, own);
    params.streamFilter = stmF;
    params.stringFilter = strF;
    params.version = version;
}

// Each output may be null. Where there are no parameters, the filters read as unset and the
// version as 0, the same values a fresh CosCryptParams holds.
void CosDocGetCryptFilterSettings(_t_CosDoc* doc, int32_t* stmF, int32_t* strF, int32_t* version, bool own) {
    const CosCryptParams* params = CosDocCryptParams(doc, own);
    if (stmF) *stmF = params ? params->streamFilter : kCosCryptFilterUnset;
    if (strF) *strF = params ? params->stringFilter : kCosCryptFilterUnset;
    if (version) *version = params ? params->version : 0;
}

// The version is tested as well because named crypt filters exist in PDF only from /V 4 on; a
// filter set under a lower version is ignored.
bool CosDocUsesStrCryptFilter(_t_CosDoc* doc, bool own) {
    const CosCryptParams* params = CosDocCryptParams(doc, own);
    return params && params->version >= 4 && params->stringFilter != kCosCryptFilterUnset;
}

void CosDocReleaseCryptState(_t_CosDoc*) noexcept {}
