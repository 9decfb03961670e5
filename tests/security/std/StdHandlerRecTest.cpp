// The Standard handler's procedure record, the free procedures and the
// password mask.
#include <gtest/gtest.h>

#include <cstring>

#include "security/std/PDStdHandler.h"
#include "security/std/PDStdMask.h"
#include "security/std/PDStdNewSecurity.h"
#include "security/std/PDStdProcs.h"
#include "security/std/PDStdWriteDict.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"

namespace {

class StdHandlerRecTest : public LibraryTest {};

TEST_F(StdHandlerRecTest, RecordSlots) {
    PDCryptHandlerRec* record = PDStdNewCryptHandlerRec();
    ASSERT_NE(nullptr, record);
    // The size is checked as a plain number and not with sizeof, so a layout change that makes the
    // record larger or smaller fails here even if each slot still holds its procedure.
    EXPECT_EQ(208u, record->size);
    EXPECT_EQ(PDStdAuthorize, record->Authorize);
    EXPECT_EQ(PDStdNewSecurityData, record->NewSecurityData);
    EXPECT_EQ(PDStdGetCryptKey, record->GetCryptKey);
    EXPECT_EQ(PDStdGetCryptKeyEx, record->GetCryptKeyEx);
    EXPECT_EQ(PDStdFreeCryptKey, record->FreeCryptKey);
    EXPECT_EQ(PDStdFreeSecurityData, record->FreeSecurityData);
    EXPECT_EQ(PDStdFreeAuthData, record->FreeAuthData);
    EXPECT_EQ(PDStdPermRequest, record->PermRequest);
    EXPECT_EQ(PDStdGetPermissionTable, record->GetPermissionTable);
    EXPECT_EQ(PDStdMetadataEncrypted, record->MetadataEncrypted);
    EXPECT_EQ(PDStdValidateSecurityData, record->ValidateSecurityData);
    EXPECT_EQ(PDStdObtainNewSecurityData, record->ObtainNewSecurityData);
    EXPECT_EQ(PDStdFillEncryptDict, record->FillEncryptDict);
    EXPECT_EQ(PDStdCopySecurityData, record->CopySecurityData);
    // Not offered: lists, notifications, security information.
    EXPECT_EQ(nullptr, record->PermRequestList);
    EXPECT_EQ(nullptr, record->SecurityChangeNotify);
    EXPECT_EQ(nullptr, record->GetSecurityInfo);
    // The check stops the test on null because the lines below read through this pointer.
    ASSERT_NE(nullptr, record->CryptFilterProcs);
    EXPECT_EQ(56u, record->CryptFilterProcs->size);
    EXPECT_EQ(PDStdAuthorizeFilter, record->CryptFilterProcs->AuthorizeFilter);
    EXPECT_EQ(PDStdGetFilterKey, record->CryptFilterProcs->GetFilterKey);
    EXPECT_EQ(PDStdOpenDecryptStream, record->CryptFilterProcs->OpenDecryptStream);
    EXPECT_EQ(nullptr, record->CryptFilterProcs->DecryptData);
    // Every call makes a record of its own.
    PDCryptHandlerRec* second = PDStdNewCryptHandlerRec();
    EXPECT_NE(record, second);
    // The nested table must be separate too, otherwise a change to one record's filter procedures
    // would reach the other record.
    EXPECT_NE(record->CryptFilterProcs, second->CryptFilterProcs);
    PDStdFreeCryptHandlerRec(second);
    PDStdFreeCryptHandlerRec(record);
    PDStdFreeCryptHandlerRec(nullptr);
}

TEST_F(StdHandlerRecTest, FreeProceduresTakeNullAndClientSizes) {
    // This test has no expectations: it passes when none of the calls crashes, with a null
    // document throughout.
    PDStdFreeSecurityData(nullptr, nullptr);
    PDStdFreeAuthData(nullptr, nullptr);
    PDStdFreeCryptKey(nullptr, nullptr);
    // A short client block is wiped over its own size only.
    auto* shortBlock = static_cast<StdSecurityData*>(KEMemCalloc(1, 600));
    // The size field tells the free procedure how far it may wipe. Only 600 bytes are allocated,
    // so a wipe over the full structure would write past the end.
    shortBlock->size = 600;
    PDStdFreeSecurityData(nullptr, shortBlock);
    // Authorisation data is a password string, here five letters and the terminator. It comes from
    // the library's allocator because the free procedure takes it over, and it must not be touched
    // afterwards.
    char* password = static_cast<char*>(KEMemAlloc(6));
    memcpy(password, "hello", 6);
    PDStdFreeAuthData(nullptr, password);
}

TEST_F(StdHandlerRecTest, FilterProceduresServeStdCFOnly) {
    // The pointer starts as a non-null dummy, so finding null later proves that the refusal
    // cleared it.
    uint8_t* key = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(0, PDStdGetFilterKey(nullptr, 2060, &key, 0, 0));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(0, PDStdAuthorizeFilter(nullptr, 2060, CosObj{}, 0, 0));
    PDCryptStreamProcs procs{};
    // A fill procedure and a count of 9 are set beforehand so that the reset of both can be seen
    // below.
    procs.fill = [](PDCryptStreamRec*) { return int32_t(0); };
    PDCryptStreamRec stm{};
    stm.count = 9;
    stm.procs = &procs;
    PDStdOpenDecryptStream(nullptr, 2065, &stm, 0, CosObj{}, 0);
    EXPECT_EQ(0, stm.count);
    EXPECT_EQ(nullptr, procs.fill);
}

// The key for decryption is the current security's, for encryption the
// new security's, each with its own length (a 40-bit key is 5 bytes).
TEST_F(StdHandlerRecTest, FilterKeyByDirection) {
    StdSecurityData current{}, next{};
    current.keyLength = 5;
    memset(current.fileKey, 0xC1, 5);
    next.keyLength = 16;
    memset(next.fileKey, 0x2E, 16);
    uint8_t* key = nullptr;
    EXPECT_EQ(5, PDStdFilterKeyOf(&current, &next, false, &key));
    // The pointer leads into the block itself and is no copy, so a key obtained this way is valid
    // only as long as its block.
    EXPECT_EQ(current.fileKey, key);
    EXPECT_EQ(16, PDStdFilterKeyOf(&current, &next, true, &key));
    EXPECT_EQ(next.fileKey, key);
    // Without a new security, encryption falls back to the current key. The next case shows that
    // decryption has no such fallback: with no current block it gets length 0 and null, although
    // the new block holds a key.
    EXPECT_EQ(5, PDStdFilterKeyOf(&current, nullptr, true, &key));
    EXPECT_EQ(current.fileKey, key);
    EXPECT_EQ(0, PDStdFilterKeyOf(nullptr, &next, false, &key));
    EXPECT_EQ(nullptr, key);
    // The length counts bytes, so 40 is not a 40-bit key here but a length out of range, and it is
    // answered with 0.
    current.keyLength = 40;
    EXPECT_EQ(0, PDStdFilterKeyOf(&current, &next, false, &key));
}

TEST_F(StdHandlerRecTest, PasswordMask) {
    StdSecurityData b{};
    b.size = sizeof b;
    strcpy(b.userPassword, "user secret");
    strcpy(b.ownerPassword, "owner secret");
    PDStdMaskPasswords(&b);
    ASSERT_NE(0u, b.maskKey);
    EXPECT_NE(0, strcmp(b.userPassword, "user secret"));
    // The search covers the whole field and does not stop at a terminator, since masked bytes can
    // be zero anywhere.
    EXPECT_EQ(nullptr, memmem(b.ownerPassword, sizeof b.ownerPassword, "owner", 5));
    const uint64_t key = b.maskKey;
    // The block remembers one mask key only. A second mask under a fresh key would overwrite the
    // first, and the passwords could not be restored.
    PDStdMaskPasswords(&b);  // already masked: no second mask
    EXPECT_EQ(key, b.maskKey);
    PDStdUnmaskPasswords(&b);
    EXPECT_EQ(0u, b.maskKey);
    EXPECT_STREQ("user secret", b.userPassword);
    EXPECT_STREQ("owner secret", b.ownerPassword);
    // Only complete blocks are masked.
    b.size = 600;
    // The mask key is 0 from the unmasking above, so finding it still 0 shows that the call left
    // the block alone.
    PDStdMaskPasswords(&b);
    EXPECT_EQ(0u, b.maskKey);
    EXPECT_STREQ("user secret", b.userPassword);
}

}  // namespace
