// How an algorithm finds its implementation: info types bind a context to an
// algorithm and create its engine; key info types are the forms a key can
// take; method records tie an info type, a direction and a key form to an
// implementation's table of procedures; an engine runs one algorithm class
// over the implementation it selects from the caller's method list.
// Every table is static and identified by its address.
#pragma once

#include <cstdint>

#include "crypto/lib/CLObjects.h"

struct CLInfoType;
struct CLEngine;

struct CLInfoTypeOps {
    // Validates the parameter, copies what it needs into tracked memory of
    // the context and adds an info entry keyed by the info type.
    CLStatus (*set)(const CLInfoType* type, CLContext* context, const void* parameter);
    // Builds the algorithm's engine; null for types that only add a
    // parameter to an existing engine.
    CLEngine* (*createEngine)(const CLInfoType* type, CLContext* context);
    // Computes the info data for a context that does not hold it.
    CLStatus (*get)(void** out, CLContext* context);
};

struct CLInfoType {
    const CLInfoTypeOps* ops;
    const void* typeData;  // specific to the info type (digest: its descriptor; AES: its layout)
};

// Writes an info type and returns 0 (non-zero: failure).
using CLInfoChooser = int32_t (*)(const CLInfoType** out);

struct CLKeyInfoType {
    CLStatus (*set)(CLKey* key, const void* parameter);
    // Produces this form from another form the key already holds.
    CLStatus (*derive)(void** out, CLKey* key);
};

// Writes a key info type and returns its kind (1).
using CLKeyChooser = int32_t (*)(const CLKeyInfoType** out);

// The raw form of a key.
struct CLRawKey {
    const uint8_t* bytes;
    uint32_t length;
};

extern const CLKeyInfoType CLKeyInfoRaw;
extern const CLKeyInfoType CLKeyInfoAES128;
extern const CLKeyInfoType CLKeyInfoAES192;
extern const CLKeyInfoType CLKeyInfoAES256;
int32_t CLChooseKeyRaw(const CLKeyInfoType** out) noexcept;

CLStatus CLKeySetInfo(CLKey* key, CLKeyChooser chooser, const void* parameter) noexcept;
CLStatus CLKeyGetInfo(void** out, CLKey* key, CLKeyChooser chooser) noexcept;
// One form of the key: the held one, or derived, recorded and returned.
CLStatus CLKeyGetInfoEntry(CLKey* key, void** out, const CLKeyInfoType* type) noexcept;

constexpr int32_t kCLDirectionDecrypt = 0;  // also: not applicable
constexpr int32_t kCLDirectionEncrypt = 1;

struct CLMethod {
    const CLInfoType* infoType;        // the algorithm it implements
    int32_t direction;                 // kCLDirectionEncrypt or kCLDirectionDecrypt
    const CLKeyInfoType* keyInfoType;  // key form it needs, or null
    const void* ops;                   // the implementation's procedures; shape by class
};

// Null-terminated.
using CLMethodList = const CLMethod* const*;

struct CLEnginePart;
using CLBindProc = CLStatus (*)(CLEnginePart* part, const void* keyData, int32_t variant, const CLMethod* record,
                                CLHost* host);

// One implementation slot of an engine.
struct CLEnginePart {
    const void* methodOps;        // of the selected method; null until an init succeeds
    const CLInfoType* infoType;   // matched against method records
    const void* infoData;         // the info entry's data
    CLBindProc bind;              // sizes and sets up the working context
    CLBuffer context;             // the implementation's working context
};

// Common head of every engine. classId identifies the class by its address;
// calling it destroys what the engine owns (the block itself is freed by
// the context).
using CLEngineClassProc = void (*)(CLEngine* engine);

struct CLEngine {
    CLEngineClassProc classId;
    CLHost* host;
    const CLMethod* pendingImplementation;
    const void* ops;  // the class's operations table
};

// Selects the first record of the list that serves the part's info type in
// the direction and binds it. 545 when no record matched; else the status
// of the last matching record that failed. 518 and 519/523 end the walk.
CLStatus CLEngineSelectMethod(CLEngine* engine, CLEnginePart* part, int32_t direction, CLKey* key, int32_t variant,
                              CLMethodList list) noexcept;

// Binds a context to an algorithm.
CLStatus CLContextSetInfo(CLContext* context, CLInfoChooser chooser, const void* parameter) noexcept;
CLStatus CLContextApplyInfoType(CLContext* context, const CLInfoType* type, const void* parameter) noexcept;
CLStatus CLContextGetInfo(void** out, CLContext* context, CLInfoChooser chooser) noexcept;

// Entry checks: 515 without an engine, 517 for another class; 514 before init.
CLStatus CLContextCheckClass(const CLContext* context, CLEngineClassProc classId) noexcept;
CLStatus CLContextCheckReady(const CLContext* context) noexcept;

// The "get" procedure of info types that cannot compute their data: 541.
CLStatus CLInfoGetUnsupported(void** out, CLContext* context) noexcept;
// Stores an info entry with no data.
CLStatus CLInfoSetNoData(const CLInfoType* type, CLContext* context, const void* parameter) noexcept;
