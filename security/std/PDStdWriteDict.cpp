// Writing the Standard handler's encryption dictionary for a save, from the
// document's new security data: the revision, O and U values, permissions,
// key length and, for revision 4 and later, the /StdCF crypt filter.
#include "security/std/PDStdWriteDict.h"

#include <algorithm>
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/PDModel.h"
#include "pd/PDDoc.h"
#include "security/PDCryptFilterSetters.h"
#include "security/PDDocSecurity.h"
#include "security/std/PDStdKeysAES.h"
#include "security/std/PDStdKeysRC4.h"
#include "security/std/PDStdMask.h"
#include "security/std/PDStdNewSecurity.h"
#include "security/std/PDStdProcs.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomR = 6;
constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomOwner = 466;
constexpr KEAtom kAtomUser = 467;
constexpr KEAtom kAtomPerms = 468;
constexpr KEAtom kAtomO = 520;
constexpr KEAtom kAtomP = 521;
constexpr KEAtom kAtomU = 524;
constexpr KEAtom kAtomV = 525;
constexpr KEAtom kAtomIdentity = 766;
constexpr KEAtom kAtomCF = 2051;
constexpr KEAtom kAtomCFM = 2052;
constexpr KEAtom kAtomAuthEvent = 2053;
constexpr KEAtom kAtomStmF = 2055;
constexpr KEAtom kAtomStrF = 2056;
constexpr KEAtom kAtomEFF = 2057;
constexpr KEAtom kAtomDocOpen = 2058;
constexpr KEAtom kAtomEFOpen = 2059;
constexpr KEAtom kAtomV2 = 2060;
constexpr KEAtom kAtomAESV1 = 2062;
constexpr KEAtom kAtomAESV2 = 2063;
constexpr KEAtom kAtomAESV3 = 2064;
constexpr KEAtom kAtomStdCF = 2065;
constexpr KEAtom kAtomEncryptMetadata = 2066;
constexpr KEAtom kAtomOE = 2067;
constexpr KEAtom kAtomUE = 2068;

_t_CosDoc* DocOf(CosObj dict) { return CosObjGetDocRecord(dict); }

void RemoveIf(CosObj dict, KEAtom key, CosType type) {
    if (CosObjGetType(CosDictGet(dict, key)) == type) CosDictRemove(dict, key);
}

void PutName(CosObj dict, KEAtom key, KEAtom name) { CosDictPut(dict, key, CosNewName(DocOf(dict), 0, name)); }

KEAtom MethodName(uint32_t method) {
    switch (method) {
        case 5: return kAtomAESV1;
        case 6: return kAtomAESV2;
        case 7: return kAtomAESV3;
        default: return kAtomV2;
    }
}

// The document's file identifier must be the one the keys were derived
// with. Keys of a file that had none were derived without one: the save
// then keeps the first element empty. Keys bound to any other identifier
// cannot be derived again without the passwords.
void CheckIdentifier(PDDoc doc, const StdSecurityData* block) {
    const PDStdFileID id = PDStdDocFileID(doc);
    if (PDStdBoundToID(block, id)) return;
    if (!PDStdBoundToNoID(block)) KERaiseFatal(PD_ERR_AUTH_REFUSED);
    const KE_basic_string<char> instance = doc->cosDoc->instanceID;
    CosDocSetID(doc->cosDoc, reinterpret_cast<const uint8_t*>(instance.data()), nullptr, int32_t(instance.size()),
                0);
}

}  // namespace

void PDStdDictPutIfChanged(CosObj dict, KEAtom key, CosObj value) {
    const CosObj existing = CosDictGet(dict, key);
    const CosType type = CosObjGetType(value);
    if (CosObjGetType(existing) == type) {
        if (type == kCosInteger && uint32_t(CosInteger64Value(existing)) == uint32_t(CosInteger64Value(value))) return;
        if (type == kCosString) {
            int32_t a = 0;
            int32_t b = 0;
            const char* x = CosStringValue(existing, &a);
            const char* y = CosStringValue(value, &b);
            if (a == b && (a == 0 || memcmp(x, y, size_t(a)) == 0)) return;
        }
    }
    CosDictPut(dict, key, value);
}

void PDStdWriteEncryptEntries(PDDoc doc, CosObj dict, StdSecurityData* block) {
    _t_CosDoc* cosDoc = DocOf(dict);
    auto putInt = [&](KEAtom key, int32_t value) { PDStdDictPutIfChanged(dict, key, CosNewInteger(cosDoc, 0, value)); };
    auto putBytes = [&](KEAtom key, const uint8_t* bytes, int32_t length) {
        PDStdDictPutIfChanged(dict, key, CosNewString(cosDoc, 0, reinterpret_cast<const char*>(bytes), length));
    };
    // Keys are never derived again here: passwords are not kept. They must
    // still belong to the identifier the file is written with.
    if (block->revision < 5) CheckIdentifier(doc, block);
    const int32_t valueLength = block->revision < 5 ? 32 : 127;
    putInt(kAtomR, block->revision);
    putBytes(kAtomO, block->valueO, valueLength);
    putBytes(kAtomU, block->valueU, valueLength);
    putInt(kAtomP, int32_t(block->rawPerms));
    if (block->revision < 5) {
        CosDictRemove(dict, kAtomPerms);
        CosDictRemove(dict, kAtomOE);
        CosDictRemove(dict, kAtomUE);
    } else {
        PDStdComputePermsR6(block);
        putBytes(kAtomPerms, block->permsValue, 16);
        putBytes(kAtomOE, block->ownerKey, 32);
        putBytes(kAtomUE, block->userKey, 32);
    }
    putInt(kAtomV, block->version);
    putInt(kAtomLength, block->keyLength * 8);
}

void PDStdFillEncryptDict(PDDoc doc, CosObj dict) {
    StdSecurityData* block = PDStdNewBlock(doc);
    if (!block || CosObjGetType(dict) != kCosDict) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDStdUnmaskScope unmasked(block);
    _t_CosDoc* cosDoc = DocOf(dict);
    if (block->revision < 4) {
        RemoveIf(dict, kAtomEFF, kCosName);
        RemoveIf(dict, kAtomCF, kCosDict);
        if (block->revision <= 1) {
            // The legacy form is written as it was read: turning it into
            // revision 2 would need the passwords.
            CosDictPut(dict, kAtomR, CosNewInteger(cosDoc, 0, block->revision));
            CosDictPut(dict, kAtomOwner,
                       CosNewString(cosDoc, 0, reinterpret_cast<const char*>(block->valueO), 32));
            CosDictPut(dict, kAtomUser, CosNewString(cosDoc, 0, reinterpret_cast<const char*>(block->valueU), 32));
            CosDictPut(dict, kAtomPerms,
                       CosNewString(cosDoc, 0, reinterpret_cast<const char*>(block->permsValue), 8));
        } else {
            PDStdWriteEncryptEntries(doc, dict, block);
        }
        return;
    }
    // Security of attachments alone, unchanged: the dictionary stays.
    if (block->attachmentsOnly && PDDocGetNewCryptHandlerEntry(doc) == PDDocGetCryptHandlerEntry(doc)) return;
    PDStdWriteEncryptEntries(doc, dict, block);
    if (block->attachmentsOnly) {
        PutName(dict, kAtomEFF, kAtomStdCF);
        PutName(dict, kAtomStmF, kAtomIdentity);
        PutName(dict, kAtomStrF, kAtomIdentity);
    } else {
        RemoveIf(dict, kAtomEFF, kCosName);
        PutName(dict, kAtomStmF, kAtomStdCF);
        PutName(dict, kAtomStrF, kAtomStdCF);
    }
    if (!block->encryptMetadata)
        CosDictPut(dict, kAtomEncryptMetadata, CosNewBoolean(cosDoc, 0, 0));
    else
        RemoveIf(dict, kAtomEncryptMetadata, kCosBoolean);
    const CosObj filter = CosNewDict(cosDoc, 0, 3);
    PutName(filter, kAtomCFM, MethodName(block->cryptMethod));
    PutName(filter, kAtomAuthEvent, block->attachmentsOnly ? kAtomEFOpen : kAtomDocOpen);
    CosDictPut(filter, kAtomLength, CosNewInteger(cosDoc, 0, block->keyLength));
    const CosObj cf = CosNewDict(cosDoc, 0, 1);
    CosDictPut(cf, kAtomStdCF, filter);
    CosDictPut(dict, kAtomCF, cf);
    if (block->attachmentsOnly) {
        CosCryptFilterInfoRec existing;
        const bool found = CosDocGetCryptFilterInfo(doc->cosDoc, kAtomStdCF, &existing, true);
        const bool same = found && existing.method == int32_t(block->cryptMethod);
        CosCryptFilterInfoClear(&existing);
        if (!same) {
            // The handler writes its own new security; the document's
            // change-security answer is not touched.
            const PDCryptFilterSetterBypass bypass;
            PDDocSetCryptFilterKind(doc, kAtomStdCF, MethodName(block->cryptMethod));
            PDDocSetCryptFilterKey(doc, kAtomStdCF, block->fileKey, std::clamp(block->keyLength, 0, 32));
        }
    }
}
