// Cipher engines of the crypto library: AES-CBC with and without PKCS#7
// padding, and the block-mode engine that runs ECB over a block cipher.
// Also the procedure tables (method ops) of the cipher class.
#pragma once

#include <cstdint>

#include "crypto/lib/CLMethods.h"

// An AES-CBC method (one per direction and key length).
struct CLCBCOps {
    int32_t (*contextSize)(uint32_t* size);
    int32_t (*setup)(void* state, const void* keyData, const uint8_t* iv, int32_t variant, const CLMethod* record);
    int32_t (*update)(void* state, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                      uint32_t length);
    int32_t (*final)(void* state, uint8_t* out, uint32_t* outLength, uint32_t capacity);
    uint32_t (*outputSize)(uint32_t length);
    int32_t (*blockSize)(uint32_t* size);
    int32_t algorithmId;
};

// A block cipher used by a block mode (one per direction and key length).
// Each table serves its own direction and answers 9 for the other.
struct CLBlockCipherOps {
    int32_t (*contextSize)(uint32_t* size);
    int32_t (*setup)(void* context, const void* keyData, const CLMethod* record);
    int32_t (*encryptBlocks)(void* context, uint8_t* data, uint32_t length);
    int32_t (*decryptBlocks)(void* context, uint8_t* data, uint32_t length);
    int32_t (*blockSize)(uint32_t* size);
    int32_t algorithmId;
};

// A block-mode driver (ECB), one per direction.
struct CLBlockModeDriverOps {
    int32_t (*contextSize)(uint32_t* size);
    // infoData: the 32-bit block size word.
    int32_t (*setup)(void* driver, const void* infoData);
    int32_t (*reinitialize)(void* driver);
    int32_t (*process)(void* driver, const CLBlockCipherOps* cipher, void* cipherContext, uint8_t* out,
                       uint32_t* outLength, const uint8_t* in, uint32_t length);
    int32_t (*finish)(void* driver);
    int32_t (*blockSize)(void* driver, uint32_t* size);
    void (*installDestroy)(CLBuffer* buffer);
};

// Operations of the cipher class, in slot order.
struct CLCipherEngineOps {
    void (*destroy)(CLEngine* engine);
    CLStatus (*blockSize)(CLEngine* engine, uint32_t* size);
    CLStatus (*encryptInit)(CLEngine* engine, CLKey* key, CLMethodList list);
    CLStatus (*decryptInit)(CLEngine* engine, CLKey* key, CLMethodList list);
    CLStatus (*encryptUpdate)(CLEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                              const uint8_t* in, uint32_t length);
    CLStatus (*decryptUpdate)(CLEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                              const uint8_t* in, uint32_t length);
    CLStatus (*encryptFinal)(CLEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity);
    CLStatus (*decryptFinal)(CLEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity);
};

// Class identity (and destroy procedure) shared by every cipher engine.
void CLCipherClass(CLEngine* engine) noexcept;

// CBC engines: variant 0 without padding, 3 with PKCS#7 padding (the last
// block is held back on decryption).
constexpr int32_t kCLCBCVariantPlain = 0;
constexpr int32_t kCLCBCVariantPadded = 3;

struct CLCipherEngine {
    CLEngine base;
    CLEnginePart part;  // infoType: the CBC type without padding; infoData: the vector
    int32_t variant;
};

struct CLCBCPadEngine {
    CLCipherEngine cipher;
    uint32_t padCount;  // plaintext bytes fed since the encrypt init, modulo 16
};

// ECB over a block cipher: part A the mode driver, part B the block cipher.
struct CLBlockModeEngine {
    CLEngine base;
    CLEnginePart driver;
    CLEnginePart cipher;
    int32_t padding;  // 0 none, 1 pad and strip, 2 pass-through
    int32_t mode;     // 3: ECB; 4 to 7 decrypt with the cipher's encrypt direction
    uint32_t buffered;
    uint8_t* buffer;  // twice the block size
    uint32_t blockSize;
};

constexpr int32_t kCLBlockModeECB = 3;

// Engine creation (null when memory is exhausted). cbcType is the CBC info
// type without padding whose method records serve the engine.
CLEngine* CLCBCEngineCreate(CLHost* host, const CLInfoType* cbcType, const void* iv, bool padded) noexcept;
CLEngine* CLBlockModeEngineCreate(CLHost* host, const CLInfoType* cipherType, const void* blockSizeWord,
                                  int32_t padding, int32_t mode) noexcept;

// The ECB driver's info type and method records.
extern const CLInfoType CLInfoBlockModeECB;
extern const CLMethod CLMethodECBDriverEncrypt;
extern const CLMethod CLMethodECBDriverDecrypt;

// The AES block size.
constexpr uint32_t kCLBlock = 16;
