// Named elliptic curves: the built-in parameter records, the mapping between
// curve identifiers and DER object identifiers, and the info type that
// attaches one curve's parameters to a context.
#pragma once

#include <cstdint>

#include "crypto/lib/CLMethods.h"

struct CLByteString {
    const uint8_t* bytes;
    uint32_t length;
};

constexpr uint32_t kCLFieldPrime = 0;
constexpr uint32_t kCLFieldNormalBasis = 1;
constexpr uint32_t kCLFieldPolynomialBasis = 2;

// The parameters of one curve. In a record a caller passes to
// CLInfoECParams, fieldType may instead hold a curve identifier.
struct CLCurveRecord {
    uint32_t kind;        // 1 in every built-in record
    uint32_t fieldType;   // kCLField*
    CLByteString field;   // prime p, or the reduction polynomial as a bit string
    CLByteString a;
    CLByteString b;
    CLByteString base;    // 2L + 1 bytes: a prefix byte, then X and Y
    CLByteString order;
    CLByteString cofactor;
    uint32_t x962;        // 1 for the X9.62 records
    uint32_t fieldBits;
};

constexpr int32_t kCLCurveIdFirst = 4096;
constexpr int32_t kCLCurveIdLast = 4150;
constexpr int32_t kCLCurveIdNone = 12203;  // explicit parameters, no named curve

constexpr int32_t kCLCurvePrime192v1 = 4116;
constexpr int32_t kCLCurvePrime256v1 = 4122;
constexpr int32_t kCLCurveSecp224r1 = 4123;
constexpr int32_t kCLCurveSecp384r1 = 4124;
constexpr int32_t kCLCurveSecp521r1 = 4125;

// 1 when id lies in the identifier range.
int32_t CLCurveIdIsValid(int32_t id) noexcept;
// The built-in record (its strings are shared). 1 for an identifier outside
// the range or one the library has no record for.
int32_t CLCurveRecordById(int32_t id, CLCurveRecord* out) noexcept;
// DER object identifier (tag and length included) to curve identifier; 1
// and kCLCurveIdNone when not found. fieldTypeOID may be null.
int32_t CLCurveIdFromOID(CLByteString oid, int32_t* id, CLByteString* fieldTypeOID) noexcept;
// A new block from the memory glue holding the DER object identifier, which
// the caller frees with CryptoGlueFree. 1 when the identifier has none; 518
// when memory fails.
CLStatus CLCurveOIDFromId(CLByteString* oid, int32_t id) noexcept;

// The built-in records, indexed by identifier - 4096; null where the
// library has none.
extern const CLCurveRecord* const CLCurveTable[55];

struct CLPrimeCurveOps;
struct CLECParams;
using CLECScalarMultiplyProc = int32_t (*)(CLByteString scalar, CLByteString point, CLByteString table, uint8_t* out,
                                           uint32_t* outLength, uint32_t capacity, const CLECParams* params);

// The info data of CLInfoECParams, in the context's tracked memory.
struct CLECParams {
    CLCurveRecord curve;               // strings copied into tracked memory
    const uint8_t* baseTable;          // fixed-base table of the base point, or null
    CLECScalarMultiplyProc scalarMultiply;  // prime fields only
    const CLPrimeCurveOps* ops;        // prime fields only
    const void* reserved1;
    const void* reserved2;
    const uint8_t* pairTable;          // table of two points, or null
    const void* reserved3;
    int32_t curveId;                   // or kCLCurveIdNone
    uint32_t baseTableLength;
    uint32_t pairTableLength;
    uint8_t reserved[20];
};

// {set = CLECParamsSet, createEngine = CLECParamsEngineCreate, get = 541}.
extern const CLInfoType CLInfoECParams;
int32_t CLChooseECParams(const CLInfoType** out) noexcept;
CLStatus CLECParamsSet(const CLInfoType* type, CLContext* context, const void* record) noexcept;
CLEngine* CLECParamsEngineCreate(const CLInfoType* type, CLContext* context) noexcept;
