/*
 * Fills a StdSecurityData block from an encryption dictionary, choosing the reader by /R. A
 * missing /R, or 1, takes the legacy path. Higher revisions build on one another: the revision 2
 * reader sets defaults, the revision 3 reader refines them from /V and /Length, and revisions 4 to
 * 6 add the crypt filter entries. Later steps branch on the block's revision, so it has to be
 * stored before they run. A bad entry raises and leaves the fields set so far in the block.
 */
#include "security/std/PDStdReadDict.h"

#include <algorithm>
#include <cstring>

#include "cos/CosCrypt.h"
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// These have to equal the fixed numbers of the predefined names in the atom table, because entries
// are looked up by number alone.
constexpr KEAtom kAtomR = 6;
constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomOwner = 466;
constexpr KEAtom kAtomUser = 467;
constexpr KEAtom kAtomPerms = 468;
constexpr KEAtom kAtomO = 520;
constexpr KEAtom kAtomP = 521;
constexpr KEAtom kAtomU = 524;
constexpr KEAtom kAtomV = 525;
constexpr KEAtom kAtomCF = 2051;
constexpr KEAtom kAtomCFM = 2052;
constexpr KEAtom kAtomEFF = 2057;
constexpr KEAtom kAtomV2 = 2060;
constexpr KEAtom kAtomAESV1 = 2062;
constexpr KEAtom kAtomAESV2 = 2063;
constexpr KEAtom kAtomAESV3 = 2064;
constexpr KEAtom kAtomStdCF = 2065;
constexpr KEAtom kAtomEncryptMetadata = 2066;
constexpr KEAtom kAtomOE = 2067;
constexpr KEAtom kAtomUE = 2068;
constexpr KEAtom kAtomIdentity = 766;

// Both valueO and valueU must hold at least this many bytes, since ReadString clears the full
// room.
constexpr int32_t kValueRoom = 143;

// Copies a string entry's bytes (at most room) into field; an entry that
// is no string leaves the field alone. Returns the string's length, or -1.
int32_t ReadString(CosObj dict, KEAtom key, uint8_t* field, int32_t room) {
    const CosObj value = CosDictGet(dict, key);
    if (CosObjGetType(value) != kCosString) return -1;
    int32_t length = 0;
    const char* bytes = CosStringValue(value, &length);
    const int32_t n = std::clamp(length, 0, room);
    // Clearing the whole room first drops old bytes and zero-pads a short string: a 32-byte /O
    // read with room 143 is followed by 111 zeros.
    memset(field, 0, size_t(room));
    if (bytes && n > 0) memcpy(field, bytes, size_t(n));
    return length;
}


// The type of /Perms, not /R, settles the revision here: an integer gives 0 and fills legacyPerms,
// an 8-byte string gives 1 and fills permsValue. This replaces the 1 that PDStdReadEncryptDict
// stores for /R 1.
void ReadLegacy(CosObj dict, StdSecurityData* block) {
    ReadString(dict, kAtomOwner, block->valueO, kValueRoom);
    ReadString(dict, kAtomUser, block->valueU, kValueRoom);
    const CosObj perms = CosDictGet(dict, kAtomPerms);
    if (CosObjGetType(perms) == kCosInteger) {
        block->revision = 0;
        block->legacyPerms = uint32_t(CosInteger64Value(perms));
    } else {
        int32_t length = 0;
        const char* bytes = CosStringValue(perms, &length);
        if (length != 8 || !bytes) KERaiseFatal(kStdErrBadDict);
        memcpy(block->permsValue, bytes, 8);
        block->revision = 1;
    }
    block->keyLength = 5;
    block->version = 1;
}

// The method of the /StdCF crypt filter, attachments-only and the
// metadata flag; for the AES-256 revisions OE, UE and Perms.
void ReadCryptFilterEntries(CosObj dict, StdSecurityData* block) {
    // Stays 0 when there is no /StdCF dictionary, when that has no /CFM, or when the method is
    // Identity.
    block->cryptMethod = 0;
    const CosObj filters = CosDictGet(dict, kAtomCF);
    if (CosObjGetType(filters) == kCosDict) {
        const CosObj standard = CosDictGet(filters, kAtomStdCF);
        if (CosObjGetType(standard) == kCosDict && CosDictKnown(standard, kAtomCFM)) {
            switch (CosNameAtomIfKnown(CosDictGet(standard, kAtomCFM))) {
                case kAtomV2: block->cryptMethod = 2; break;
                case kAtomAESV1: block->cryptMethod = 5; break;
                case kAtomAESV2: block->cryptMethod = 6; break;
                case kAtomAESV3: block->cryptMethod = 7; break;
                case kAtomIdentity: break;
                default: KERaiseFatal(kStdErrCryptMethod);
            }
        }
    }
    block->attachmentsOnly = CosObjGetType(CosDictGet(dict, kAtomEFF)) == kCosName ? 1 : 0;
    const CosObj metadata = CosDictGet(dict, kAtomEncryptMetadata);
    // A missing entry, or one that is no boolean, counts as true.
    block->encryptMetadata = CosObjGetType(metadata) == kCosBoolean ? (CosBooleanValue(metadata) ? 1 : 0) : 1;
    if (block->revision >= 5) {
        ReadString(dict, kAtomOE, block->ownerKey, 32);
        ReadString(dict, kAtomUE, block->userKey, 32);
        ReadString(dict, kAtomPerms, block->permsValue, 16);
    }
}

}  // namespace

StdSecurityData* PDStdAllocSecurityData() {
    auto* block = static_cast<StdSecurityData*>(KEMemCallocOrRaise(1, sizeof(StdSecurityData)));
    block->size = sizeof(StdSecurityData);
    block->encryptMetadata = 1;
    return block;
}

void PDStdSetDefaultSecurity(StdSecurityData* block) noexcept {
    block->revision = 4;
    block->version = 4;
    block->cryptMethod = 6;
    block->keyLength = 16;
    block->rawPerms = 0xFFFFFFFCu;
}

void PDStdReadEncryptDictR2(CosObj dict, StdSecurityData* block) {
    ReadString(dict, kAtomO, block->valueO, kValueRoom);
    ReadString(dict, kAtomU, block->valueU, kValueRoom);
    // Keeps the low 32 bits, so -4 and 4294967292 both give 0xFFFFFFFC.
    const uint32_t p = uint32_t(uint64_t(CosInteger64Value(CosDictGet(dict, kAtomP))));
    block->rawPerms = p;
    block->perms = p;
    block->keyLength = 5;
    block->version = 1;
}

// Needs block->revision set beforehand, as the default version, the size limit and the key length
// depend on it. The revision 2 reader has to run first: it resets version and keyLength and would
// otherwise undo what is read here.
void PDStdReadEncryptDictR3(CosObj dict, StdSecurityData* block) {
    PDStdReadEncryptDictR2(dict, block);
    // Crypt filters came with revision 4: without /V it is version 4.
    if (block->revision >= 4) block->version = 4;
    const CosObj version = CosDictGet(dict, kAtomV);
    if (CosObjGetType(version) == kCosInteger) block->version = CosIntegerValue(version);
    const CosObj length = CosDictGet(dict, kAtomLength);
    if (CosObjGetType(length) == kCosInteger) {
        const int64_t bits = CosInteger64Value(length);
        // Only whole bytes count: 47 bits make 5 and pass, 39 make 4 and raise.
        if (bits / 8 < 5) KERaiseFatal(kStdErrKeyTooShort);
        if (block->version > 5) KERaiseFatal(kStdErrRevision);
        const int64_t bytes = bits / 8;
        // No key longer than the block's fields, nor than the MD5 digest
        // the revisions before 5 derive it from.
        const int64_t room = block->revision >= 5 ? kStdMaxKeyLength : 16;
        // A negative result means the version sets no limit. With revision 4, /Length 128 gives 16
        // bytes and fits the room, while 256 gives 32 and raises.
        const int32_t max = CosCryptGetKeyLength(block->version);
        if (bytes > room || (max >= 0 && bytes > max)) KERaiseFatal(kStdErrBadDict);
        // The AES-256 revisions' key comes whole out of /UE or /OE: it is
        // 32 bytes whatever /Length says (a shorter one fits no cipher).
        block->keyLength = block->revision >= 5 ? kStdMaxKeyLength : int32_t(bytes);
    } else {
        block->keyLength = block->revision < 4 ? 5 : block->revision == 4 ? 16 : 32;
    }
}

void PDStdReadEncryptDict(CosObj dict, StdSecurityData* block) {
    const CosObj r = CosDictGet(dict, kAtomR);
    const CosType rType = CosObjGetType(r);
    if (rType == kCosNull) {
        ReadLegacy(dict, block);
        return;
    }
    if (rType != kCosInteger) KERaiseFatal(kStdErrBadDict);
    // The range is tested on the 64-bit value before narrowing: 4294967298 would become 2 as an
    // int32_t, but raises here.
    const int64_t revision = CosInteger64Value(r);
    if (revision <= 0) KERaiseFatal(kStdErrBadDict);
    if (revision >= 7) KERaiseFatal(kStdErrRevision);
    block->revision = int32_t(revision);
    switch (revision) {
        case 1: ReadLegacy(dict, block); break;
        case 2: PDStdReadEncryptDictR2(dict, block); break;
        case 3: PDStdReadEncryptDictR3(dict, block); break;
        default:
            PDStdReadEncryptDictR3(dict, block);
            ReadCryptFilterEntries(dict, block);
            break;
    }
}
