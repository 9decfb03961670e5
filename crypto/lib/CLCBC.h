// AES in CBC mode: the working context of the CBC methods and its
// operations. Finals rewind the chaining value to the initialisation vector,
// so a context serves the next message with the same vector.
#pragma once

#include <cstdint>

#include "crypto/lib/CLAES.h"
#include "crypto/lib/CLMethods.h"

struct CLCBCState {
    uint8_t iv[16];
    uint8_t chain[16];   // the previous ciphertext block
    uint8_t buffer[32];  // input waiting for a whole block (or held back)
    uint32_t count;      // bytes in buffer
    uint32_t variant;    // decryption hold-back: 0 none, 1 and 3 the last block, 2 at least 17 bytes
    CLAESKeySchedule schedule;
};

int32_t CLCBCContextSize(uint32_t* size);
int32_t CLCBCSetupEncrypt(void* state, const void* keyData, const uint8_t* iv, int32_t variant,
                          const CLMethod* record);
int32_t CLCBCSetupDecrypt(void* state, const void* keyData, const uint8_t* iv, int32_t variant,
                          const CLMethod* record);
int32_t CLCBCEncryptUpdate(void* state, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                           uint32_t length);
int32_t CLCBCEncryptFinal(void* state, uint8_t* out, uint32_t* outLength, uint32_t capacity);
int32_t CLCBCDecryptUpdate(void* state, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                           uint32_t length);
int32_t CLCBCDecryptFinal(void* state, uint8_t* out, uint32_t* outLength, uint32_t capacity);
uint32_t CLCBCOutputSize(uint32_t length);
int32_t CLCBCBlockSize(uint32_t* size);
