// Stand-ins for the object-encryption layer; this file goes when that layer lands.
#include "cos/CosCrypt.h"

// A weak definition gives way at link time to an ordinary one of the same name, so both can be
// linked without a duplicate-symbol error.
#define PD_WEAK __attribute__((weak))

PD_WEAK void CosCryptFilterInfoInit(CosCryptFilterInfoRec* record, int32_t method) noexcept {
    *record = CosCryptFilterInfoRec{};
    record->method = method;
}
PD_WEAK void CosCryptFilterInfoClear(CosCryptFilterInfoRec* record) noexcept { *record = CosCryptFilterInfoRec{}; }
// Returns false and leaves the record as the caller passed it, so the result must be tested before
// the record is read.
PD_WEAK bool CosDocGetCryptFilterInfo(_t_CosDoc*, KEAtom, CosCryptFilterInfoRec*, bool) { return false; }
PD_WEAK void CosDocPutCryptFilterInfo(_t_CosDoc*, KEAtom, const CosCryptFilterInfoRec&, bool) {}
PD_WEAK bool CosDocCryptFilterChanged(_t_CosDoc*, KEAtom) { return false; }
PD_WEAK void CosDocSetDefaultCryptFilters(_t_CosDoc*, int32_t, int32_t, int32_t, bool) {}
PD_WEAK bool CosDocHasFileKey(_t_CosDoc*) { return false; }
PD_WEAK void CosDocInstallFileKey(_t_CosDoc*, int32_t, const uint8_t*, int32_t) {}
// Null whatever the arguments; the source stream is neither read nor closed.
PD_WEAK KEStm CosCryptOpenDecryptFilterKey(KEStm, int64_t, const uint8_t*, int32_t, int32_t) { return nullptr; }
PD_WEAK KEStm CosCryptOpenEncryptFilterKey(KEStm, const uint8_t*, int32_t, int32_t) { return nullptr; }
