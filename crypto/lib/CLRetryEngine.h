// The retrying engine: an engine class whose generate operation draws
// random bytes from a random context and repeats the implementation's step
// until the implementation accepts a candidate, for at most
// kCLRetryMaxRounds rounds.
#pragma once

#include <cstdint>

#include "crypto/lib/CLMethods.h"

// Procedures of a retrying implementation (method ops of the class).
struct CLRetryOps {
    // The sizes of the working context, the auxiliary buffer and a candidate.
    int32_t (*contextSize)(uint32_t* size, uint32_t* auxSize, uint32_t* candidateSize, const void* keyData,
                           const void* infoData, const CLMethod* record, CLHost* host);
    int32_t (*setup)(void* context, void* aux, const void* keyData, const void* infoData, const CLMethod* record,
                     CLHost* host);
    // Status 8: the candidate is not accepted; draw another.
    int32_t (*step)(void* context, void* a, void* b, void* c, const uint8_t* candidate, uint32_t length);
    int32_t (*finish)(void* context, void* arguments);
    int32_t (*reserved)(void* context);
    // Lets the implementation install the destroy procedure of its context (may be null).
    int32_t (*installDestroy)(CLBuffer* context);
    int32_t (*op7)(void* context, uint64_t value);
    int32_t (*op8)(void* context, uint64_t value);
};

constexpr int32_t kCLRetryRejected = 8;
constexpr uint32_t kCLRetryMaxRounds = 1024;

struct CLRetryEngine {
    CLEngine base;
    CLEnginePart part;
    CLBuffer aux;
    CLBuffer candidate;
    uint32_t candidateLength;
};

struct CLRetryEngineOps {
    void (*destroy)(CLEngine* engine);
    CLStatus (*init)(CLEngine* engine, CLKey* key, CLMethodList list);
    CLStatus (*generate)(CLEngine* engine, void* a, void* b, void* c, CLContext* random);
    CLStatus (*finish)(CLEngine* engine, void* arguments);
};

// Class identity (and destroy procedure).
void CLRetryClass(CLEngine* engine) noexcept;
// Null when memory is exhausted.
CLEngine* CLRetryEngineCreate(CLHost* host, const CLInfoType* type, const void* infoData) noexcept;

// The entries of the class: class and readiness checks, then the engine.
// Generate answers 520 when no candidate was accepted within the bound.
CLStatus CLRetryInit(CLContext* context, CLKey* key, CLMethodList list) noexcept;
CLStatus CLRetryGenerate(CLContext* context, void* a, void* b, void* c, CLContext* random) noexcept;
CLStatus CLRetryFinish(CLContext* context, void* arguments) noexcept;
// Forward a value to the seventh or eighth procedure of the selected method.
CLStatus CLEngineCallOp7(CLEngine* engine, uint64_t value) noexcept;
CLStatus CLEngineCallOp8(CLEngine* engine, uint64_t value) noexcept;
