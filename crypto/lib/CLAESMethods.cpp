/*
 * Ties AES to method records, each joining an info type, a direction, a key info type and a table
 * of operations. The ECB tables use the functions below, which work on a CLAESKeySchedule held in
 * the caller's context, while the CBC tables point to the CLCBC functions. The algorithm id
 * travels in the operations table, so one set-up function serves every key length. Set-up has to
 * come before any block call, since the block functions call through pointers stored in the
 * schedule.
 */
#include "crypto/lib/CLAESMethods.h"

#include "crypto/lib/CLAES.h"
#include "crypto/lib/CLCBC.h"

namespace {

// The ECB block cipher over an AES key schedule.

int32_t ScheduleSize(uint32_t* size) {
    *size = sizeof(CLAESKeySchedule);
    return 0;
}

// The set-up signature has no direction argument, so the template fixes it, while the key length
// comes from the record. The cast of ops is unchecked, so this may only be reached through a
// record whose table is a CLBlockCipherOps.
template <int32_t Direction>
int32_t BlockSetup(void* context, const void* keyData, const CLMethod* record) {
    const int32_t algorithmId = static_cast<const CLBlockCipherOps*>(record->ops)->algorithmId;
    return CLAESSetupFromKeyData(static_cast<CLAESKeySchedule*>(context), keyData, algorithmId, Direction);
}

// Works in place on whole blocks and leaves a shorter tail as it was, still with status 0: for
// length 40, blocks at 0 and 16 are encrypted and the last 8 bytes stay. If a block fails, the
// ones before it are already encrypted.
int32_t EncryptBlocks(void* context, uint8_t* data, uint32_t length) {
    const auto* schedule = static_cast<const CLAESKeySchedule*>(context);
    for (uint32_t at = 0; at + 16 <= length; at += 16)
        if (int32_t status = schedule->encryptBlock(schedule, data + at, data + at); status != 0) return status;
    return 0;
}

// Walks the data as EncryptBlocks does, but needs a schedule built for decryption, whose round
// keys are reversed and transformed.
int32_t DecryptBlocks(void* context, uint8_t* data, uint32_t length) {
    const auto* schedule = static_cast<const CLAESKeySchedule*>(context);
    for (uint32_t at = 0; at + 16 <= length; at += 16)
        if (int32_t status = schedule->decryptBlock(schedule, data + at, data + at); status != 0) return status;
    return 0;
}

// Fills the slot of the direction that a table does not serve. A schedule is built for one
// direction only, so the call ends with status 9 and leaves the data alone.
int32_t WrongDirection(void*, uint8_t*, uint32_t) { return 9; }

// One table per algorithm id. The functions are the same in each, and only Id tells BlockSetup how
// to read the key data.
template <int32_t Id>
constexpr CLBlockCipherOps kECBEncrypt = {ScheduleSize, BlockSetup<kCLAESEncrypt>, EncryptBlocks, WrongDirection,
                                          CLCBCBlockSize, Id};
template <int32_t Id>
constexpr CLBlockCipherOps kECBDecrypt = {ScheduleSize, BlockSetup<kCLAESDecrypt>, WrongDirection, DecryptBlocks,
                                          CLCBCBlockSize, Id};
// Unlike the ECB tables these have no slot for the opposite direction; set-up, update and final
// all belong to one direction.
template <int32_t Id>
constexpr CLCBCOps kCBCEncrypt = {CLCBCContextSize, CLCBCSetupEncrypt, CLCBCEncryptUpdate, CLCBCEncryptFinal,
                                  CLCBCOutputSize,  CLCBCBlockSize,    Id};
template <int32_t Id>
constexpr CLCBCOps kCBCDecrypt = {CLCBCContextSize, CLCBCSetupDecrypt, CLCBCDecryptUpdate, CLCBCDecryptFinal,
                                  CLCBCOutputSize,  CLCBCBlockSize,    Id};

}  // namespace

const CLMethod CLMethodAES128ECBEncrypt = {&CLInfoAESECB128, kCLDirectionEncrypt, &CLKeyInfoAES128,
                                           &kECBEncrypt<kCLAES128>};
const CLMethod CLMethodAES128ECBDecrypt = {&CLInfoAESECB128, kCLDirectionDecrypt, &CLKeyInfoAES128,
                                           &kECBDecrypt<kCLAES128>};
const CLMethod CLMethodAES192ECBEncrypt = {&CLInfoAESECB192, kCLDirectionEncrypt, &CLKeyInfoAES192,
                                           &kECBEncrypt<kCLAES192>};
const CLMethod CLMethodAES192ECBDecrypt = {&CLInfoAESECB192, kCLDirectionDecrypt, &CLKeyInfoAES192,
                                           &kECBDecrypt<kCLAES192>};
const CLMethod CLMethodAES256ECBEncrypt = {&CLInfoAESECB256, kCLDirectionEncrypt, &CLKeyInfoAES256,
                                           &kECBEncrypt<kCLAES256>};
const CLMethod CLMethodAES256ECBDecrypt = {&CLInfoAESECB256, kCLDirectionDecrypt, &CLKeyInfoAES256,
                                           &kECBDecrypt<kCLAES256>};
// With kCLAESKeyFromRaw the id gives no length; set-up takes it from the CLRawKey record.
const CLMethod CLMethodAESRawECBEncrypt = {&CLInfoAESECB, kCLDirectionEncrypt, &CLKeyInfoRaw,
                                           &kECBEncrypt<kCLAESKeyFromRaw>};
const CLMethod CLMethodAESRawECBDecrypt = {&CLInfoAESECB, kCLDirectionDecrypt, &CLKeyInfoRaw,
                                           &kECBDecrypt<kCLAESKeyFromRaw>};

// No record names a padded CBC type. Those types arrive here through the cbcType of their layout.
const CLMethod CLMethodAES128CBCEncrypt = {&CLInfoAESCBC128, kCLDirectionEncrypt, &CLKeyInfoAES128,
                                           &kCBCEncrypt<kCLAES128>};
const CLMethod CLMethodAES128CBCDecrypt = {&CLInfoAESCBC128, kCLDirectionDecrypt, &CLKeyInfoAES128,
                                           &kCBCDecrypt<kCLAES128>};
const CLMethod CLMethodAES192CBCEncrypt = {&CLInfoAESCBC192, kCLDirectionEncrypt, &CLKeyInfoAES192,
                                           &kCBCEncrypt<kCLAES192>};
const CLMethod CLMethodAES192CBCDecrypt = {&CLInfoAESCBC192, kCLDirectionDecrypt, &CLKeyInfoAES192,
                                           &kCBCDecrypt<kCLAES192>};
const CLMethod CLMethodAES256CBCEncrypt = {&CLInfoAESCBC256, kCLDirectionEncrypt, &CLKeyInfoAES256,
                                           &kCBCEncrypt<kCLAES256>};
const CLMethod CLMethodAES256CBCDecrypt = {&CLInfoAESCBC256, kCLDirectionDecrypt, &CLKeyInfoAES256,
                                           &kCBCDecrypt<kCLAES256>};
const CLMethod CLMethodAESRawCBCEncrypt = {&CLInfoAESCBC, kCLDirectionEncrypt, &CLKeyInfoRaw,
                                           &kCBCEncrypt<kCLAESKeyFromRaw>};
const CLMethod CLMethodAESRawCBCDecrypt = {&CLInfoAESCBC, kCLDirectionDecrypt, &CLKeyInfoRaw,
                                           &kCBCDecrypt<kCLAESKeyFromRaw>};

// The header declares this array without a size, so the closing null is the only sign of its end
// and must stay last. The 192-bit and Raw records are not listed, so a search of this list alone
// does not find them.
const CLMethod* const CLMethodListCipher[] = {
    &CLMethodAES128CBCEncrypt, &CLMethodAES128CBCDecrypt, &CLMethodAES128ECBEncrypt, &CLMethodAES128ECBDecrypt,
    &CLMethodAES256CBCEncrypt, &CLMethodAES256CBCDecrypt, &CLMethodAES256ECBEncrypt, &CLMethodAES256ECBDecrypt,
    &CLMethodECBDriverEncrypt, &CLMethodECBDriverDecrypt, nullptr};
