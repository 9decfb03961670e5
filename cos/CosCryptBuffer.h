// RC4 and AES over whole buffers (strings), with a key given as bytes.
#pragma once

#include <cstdint>

#include "cos/CosCrypt.h"
#include "support/KEContainers.h"

// Whether a method code means AES (5 to 7); every other code means RC4.
inline bool CosCryptIsAES(int32_t method) noexcept { return method >= kCosCryptAESV1 && method <= kCosCryptAESV3; }

// RC4 of length bytes into destination (which may be data) with the whole
// key. An empty key or no memory raises 0x40000002.
void CosCryptRC4Buffer(const void* data, int32_t length, void* destination, const uint8_t* key, int32_t keyLength);

// AES-CBC with PKCS#7 padding; methods 6 and 7 keep a 16-byte IV in front
// of the ciphertext, method 5 uses a zero IV that is not stored. Another
// method raises the bare code 3.
//
// Decrypting: true with out holding the plaintext; false, with out empty,
// when the data does not decrypt (a partial block, a bad padding, a key
// of another length than 16 or 32 bytes). Nothing is raised for those.
bool CosCryptAESDecryptBuffer(const uint8_t* data, uint64_t length, const uint8_t* key, int32_t keyLength,
                              int32_t method, KE_vector<uint8_t>* out);
// Encrypting: out receives the IV (methods 6 and 7, drawn at random) and
// the ciphertext. A key that is not 16 or 32 bytes long raises 0x40000003.
void CosCryptAESEncryptBuffer(const uint8_t* data, uint64_t length, const uint8_t* key, int32_t keyLength,
                              int32_t method, KE_vector<uint8_t>* out);

// RC4 with a key checked against the version: a key longer than the
// version allows (any key for a version outside 1 to 5) raises the bare
// code 3. *outLength (when given) receives length.
void CosEncryptBuffer(const void* data, int32_t length, void* destination, int32_t* outLength, const uint8_t* key,
                      int32_t keyLength, int32_t version);
void CosDecryptBuffer(const void* data, int32_t length, void* destination, uint32_t* outLength, const uint8_t* key,
                      int32_t keyLength, int32_t version);

// Cos table entries 35 and 36 (include/CosObj.h): RC4 under a key of 1 to
// 5 bytes; a longer key raises 0x40000003, a key length of 0 0x40000002.
void CosEncryptData(const void* data, int32_t length, void* destination, const char* key, int32_t keyLength);
void CosDecryptData(const void* data, int32_t length, void* destination, const char* key, int32_t keyLength);

// Cos table entry 54, the same as CosCryptGetKeyLength.
int32_t CosCryptGetKeyLengthForVersion(int32_t version) noexcept;
