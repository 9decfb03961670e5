// The digest and random engines: the engine classes of every context that
// computes a digest or produces random bytes. Each owns one implementation
// slot and forwards the library's entries to the selected implementation.
#pragma once

#include <cstdint>

#include "crypto/lib/CLMethods.h"

// Procedures of a digest implementation (method ops of the digest class).
struct CLDigestOps {
    int32_t (*contextSize)(uint32_t* size);
    // Loads the initial hash value into a zero-filled working context.
    int32_t (*init)(void* context);
    int32_t (*update)(void* context, const uint8_t* data, uint32_t length);
    // Writes the digest (status 10 when capacity is short) and re-initialises.
    int32_t (*final)(void* context, uint8_t* out, uint32_t* outLength, uint32_t capacity);
    int32_t (*digestLength)(uint32_t* length);
    int32_t (*blockLength)(uint32_t* length);
};

// Procedures of a random implementation (method ops of the random class).
struct CLRandomOps {
    int32_t (*contextSize)(uint32_t* size);
    int32_t (*init)(void* state);
    int32_t (*seed)(void* state, const uint8_t* bytes, uint32_t length);
    int32_t (*generate)(void* state, uint8_t* out, uint32_t length);
};

struct CLDigestEngine {
    CLEngine base;
    CLEnginePart part;
};

struct CLRandomEngine {
    CLEngine base;
    CLEnginePart part;
};

struct CLDigestEngineOps {
    void (*destroy)(CLEngine* engine);
    CLStatus (*init)(CLEngine* engine, CLKey* key, CLMethodList list);
    CLStatus (*update)(CLEngine* engine, const uint8_t* data, uint32_t length);
    CLStatus (*final)(CLEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity);
};

struct CLRandomEngineOps {
    void (*destroy)(CLEngine* engine);
    CLStatus (*init)(CLEngine* engine, CLMethodList list);
    CLStatus (*seed)(CLEngine* engine, const uint8_t* bytes, uint32_t length);
    CLStatus (*generate)(CLEngine* engine, uint8_t* out, uint32_t length);
};

// Class identities (and destroy procedures).
void CLDigestClass(CLEngine* engine) noexcept;
void CLRandomClass(CLEngine* engine) noexcept;

// Engine creation for the createEngine procedures of the info types; null
// when memory is exhausted.
CLEngine* CLDigestEngineCreate(CLHost* host, const CLInfoType* type, const void* infoData) noexcept;
CLEngine* CLRandomEngineCreate(CLHost* host, const CLInfoType* type, const void* infoData) noexcept;

// The selected implementation and its working context (fast update path).
inline CLDigestEngine* CLAsDigestEngine(CLEngine* engine) { return reinterpret_cast<CLDigestEngine*>(engine); }
