/* The "Cos" table's crypt entries as a client calls them: the crypt
   versions and key lengths, and the two RC4 entries, which take keys of at
   most 5 bytes and refuse longer ones. */
#define _POSIX_C_SOURCE 200809L

#include <string.h>

#include "cos_client_util.h"

int cos_crypt_entries(char* why, size_t size);

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)

COS_CHECK(cos_crypt_entries) {
    CHECK(COS(CosCryptGetMaxVersion)() == 5, "max version");
    const int32_t lengths[] = {-1, 5, 16, 16, 16, 32, -1};
    for (int32_t version = 0; version <= 6; ++version) {
        CHECK(COS(CosCryptGetKeyLength)(version) == lengths[version], "key length of version %d", version);
        CHECK(COS(CosCryptGetKeyLengthForVersion)(version) == lengths[version], "key length for version %d",
              version);
    }
    /* RC4 with the 40-bit key of RFC 6229: the first key stream bytes. */
    const char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const unsigned char stream[8] = {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27};
    unsigned char data[8];
    memset(data, 0, sizeof data);
    EXPECT_CODE(CORE, 0, COS(CosEncryptData)(data, 8, data, key, 5));
    CHECK(memcmp(data, stream, 8) == 0, "RC4 key stream");
    EXPECT_CODE(CORE, 0, COS(CosDecryptData)(data, 8, data, key, 5));
    CHECK(data[0] == 0 && data[7] == 0, "decrypting restores the data");
    /* A longer key is refused rather than cut to 40 bits. */
    EXPECT_CODE(CORE, 0x40000003, COS(CosEncryptData)(data, 8, data, key, 16));
    EXPECT_CODE(CORE, 0x40000003, COS(CosDecryptData)(data, 8, data, key, 6));
    EXPECT_CODE(CORE, 0x40000002, COS(CosEncryptData)(data, 8, data, key, 0));
    CHECK(data[0] == 0 && data[7] == 0, "a refused call changed the data");
    return 0;
}
