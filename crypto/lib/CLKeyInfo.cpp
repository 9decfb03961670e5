// Key forms: the raw key record, and the fixed-length AES forms derived from it.
#include "crypto/lib/CLMethods.h"

namespace {

// Copies the caller's bytes into tracked memory of the key and stores a record that points at the
// copy, so the caller's buffer need not outlive the call. A null byte pointer passes only with
// length 0. After a failure, blocks already made stay on the key's list and go when the key is
// destroyed.
CLStatus SetRaw(CLKey* key, const void* parameter) noexcept {
    const auto* given = static_cast<const CLRawKey*>(parameter);
    if (!given || (!given->bytes && given->length)) return kCLErrNullData;
    const CLObjectLists lists = CLListsOf(key);
    void* bytes = nullptr;
    if (CLStatus status = CLAllocCopy(lists, &bytes, given->bytes, given->length); status != kCLOk) return status;
    void* record = nullptr;
    if (CLStatus status = CLAlloc(lists, &record, sizeof(CLRawKey)); status != kCLOk) return status;
    *static_cast<CLRawKey*>(record) = {static_cast<const uint8_t*>(bytes), given->length};
    return CLInfoListAdd(lists, &CLKeyInfoRaw, record);
}

// CLKeyGetInfoEntry looks for a held raw record before it derives, so by then there is nothing to
// produce this form from.
CLStatus DeriveRaw(void**, CLKey*) noexcept { return kCLErrKeyForm; }

// Fixed-length forms: the data is a pointer to exactly N key bytes.
template <uint32_t N>
CLStatus SetFixed(CLKey* key, const void* parameter) noexcept;

// Hands out the raw record's own bytes, not a copy, so the result lives only as long as the key's
// tracked blocks. The length must match exactly: a 24-byte raw key gives the 24-byte form and
// fails for 16 and 32.
template <uint32_t N>
CLStatus DeriveFixed(void** out, CLKey* key) noexcept {
    void* raw = nullptr;
    if (CLInfoListFind(&key->infos, &raw, &CLKeyInfoRaw) != kCLOk) return kCLErrKeyForm;
    const auto* record = static_cast<const CLRawKey*>(raw);
    if (record->length != N) return kCLErrKeyForm;
    *out = const_cast<uint8_t*>(record->bytes);
    return kCLOk;
}

}  // namespace

const CLKeyInfoType CLKeyInfoRaw = {SetRaw, DeriveRaw};
const CLKeyInfoType CLKeyInfoAES128 = {SetFixed<16>, DeriveFixed<16>};
const CLKeyInfoType CLKeyInfoAES192 = {SetFixed<24>, DeriveFixed<24>};
const CLKeyInfoType CLKeyInfoAES256 = {SetFixed<32>, DeriveFixed<32>};

namespace {

const CLKeyInfoType* FixedType(uint32_t length) noexcept {
    return length == 16 ? &CLKeyInfoAES128 : length == 24 ? &CLKeyInfoAES192 : &CLKeyInfoAES256;
}

template <uint32_t N>
CLStatus SetFixed(CLKey* key, const void* parameter) noexcept {
    if (!parameter) return kCLErrNullData;
    // The bytes are kept as the raw form as well, from which any form derives.
    const CLRawKey raw = {static_cast<const uint8_t*>(parameter), N};
    if (CLStatus status = SetRaw(key, &raw); status != kCLOk) return status;
    void* bytes = nullptr;
    // The status needs no check: SetRaw has just stored a record of length N, and CLKeySetInfo
    // admits only a key without entries, so that record is the one found.
    DeriveFixed<N>(&bytes, key);
    return CLInfoListAdd(CLListsOf(key), FixedType(N), bytes);
}

}  // namespace

int32_t CLChooseKeyRaw(const CLKeyInfoType** out) noexcept {
    *out = &CLKeyInfoRaw;
    return 1;
}

CLStatus CLKeySetInfo(CLKey* key, CLKeyChooser chooser, const void* parameter) noexcept {
    if (CLKeyCheck(key) != kCLOk) return kCLErrBadKey;
    const CLKeyInfoType* type = nullptr;
    if (!chooser) return kCLErrChooserFailed;
    const int32_t kind = chooser(&type);
    if (!type) return kCLErrChooserFailed;
    // A key is set once; a second set fails and leaves the held forms untouched.
    if (key->infos.count != 0) return kCLErrKeyHoldsInfo;
    if (kind != 1) return kCLErrWrongClass;
    return type->set(key, parameter);
}

CLStatus CLKeyGetInfoEntry(CLKey* key, void** out, const CLKeyInfoType* type) noexcept {
    if (!key || CLKeyCheck(key) != kCLOk) return kCLErrBadKey;
    if (key->infos.count == 0) return kCLErrKeyEmpty;
    if (CLInfoListFind(&key->infos, out, type) == kCLOk) return kCLOk;
    void* data = nullptr;
    if (CLStatus status = type->derive(&data, key); status != kCLOk) return status;
    // Recording the derived form turns the next request for it into a plain lookup.
    if (CLStatus status = CLInfoListAdd(CLListsOf(key), type, data); status != kCLOk) return status;
    *out = data;
    return kCLOk;
}

CLStatus CLKeyGetInfo(void** out, CLKey* key, CLKeyChooser chooser) noexcept {
    if (CLKeyCheck(key) != kCLOk) return kCLErrBadKey;
    if (!out) return kCLErrNullData;
    const CLKeyInfoType* type = nullptr;
    if (!chooser) return kCLErrChooserFailed;
    // Only the type pointer decides here; the returned kind is checked when the key is set.
    chooser(&type);
    if (!type) return kCLErrChooserFailed;
    return CLKeyGetInfoEntry(key, out, type);
}
