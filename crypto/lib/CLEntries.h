// The crypto library's algorithm entries. Each checks its handles in a fixed
// order (context 516, key 530, random context 539, engine 515 and class 517,
// initialised 514) and then runs the context's engine. The surrender
// argument is reserved; callers pass null.
#pragma once

#include <cstdint>

#include "crypto/lib/CLMethods.h"

// Digests.
CLStatus CLDigestInit(CLContext* context, CLKey* key, CLMethodList list, void* surrender) noexcept;
CLStatus CLDigestUpdate(CLContext* context, const uint8_t* data, uint32_t length, void* surrender) noexcept;
CLStatus CLDigestFinal(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                       void* surrender) noexcept;

// Ciphers.
CLStatus CLEncryptInit(CLContext* context, CLKey* key, CLMethodList list, void* surrender) noexcept;
CLStatus CLDecryptInit(CLContext* context, CLKey* key, CLMethodList list, void* surrender) noexcept;
CLStatus CLEncryptUpdate(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                         uint32_t length, CLContext* random, void* surrender) noexcept;
CLStatus CLDecryptUpdate(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                         uint32_t length, CLContext* random, void* surrender) noexcept;
CLStatus CLEncryptFinal(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity, CLContext* random,
                        void* surrender) noexcept;
CLStatus CLDecryptFinal(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity, CLContext* random,
                        void* surrender) noexcept;

// Random generators (539 for a bad context, 538 before init).
CLStatus CLRandomInit(CLContext* context, CLMethodList list, void* surrender) noexcept;
CLStatus CLRandomSeed(CLContext* context, const uint8_t* bytes, uint32_t length, void* surrender) noexcept;
CLStatus CLRandomGenerate(CLContext* context, uint8_t* out, uint32_t length, void* surrender) noexcept;
