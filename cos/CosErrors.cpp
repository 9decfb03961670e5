/*
 * Maps an expected object type to its error code in one switch, which both raising functions
 * share; they differ only in what they do when there is no code.
 */
#include "cos/CosErrors.h"

#include "support/KEExceptions.h"

namespace {

KEErrorCode TypeErrorCode(int32_t expectedType) {
    switch (expectedType) {
        case kCosNull:
            return COS_ERR_EXPECTED_NULL;
        case kCosInteger:
        case kCosReal:
            return COS_ERR_EXPECTED_NUMBER;
        case kCosBoolean:
            return COS_ERR_EXPECTED_BOOLEAN;
        case kCosName:
            return COS_ERR_EXPECTED_NAME;
        case kCosString:
            return COS_ERR_EXPECTED_STRING;
        case kCosDict:
        case 14:
            return COS_ERR_EXPECTED_DICT;
        case kCosArray:
            return COS_ERR_EXPECTED_ARRAY;
        case kCosStream:
            return COS_ERR_EXPECTED_STREAM;
        default:
            // Zero means that the type has no error of its own; both callers test for it.
            return 0;
    }
}

}  // namespace

void CosRaiseTypeError(int32_t expectedType) {
    if (const KEErrorCode code = TypeErrorCode(expectedType)) KERaiseFatal(code);
}

void CosRaiseTypeErrorFatal(int32_t expectedType) {
    const KEErrorCode code = TypeErrorCode(expectedType);
    // The fallback code ensures that a raise happens for every type, as the noreturn declaration
    // demands.
    KERaiseFatal(code ? code : COS_ERR_EXPECTED_DICT);
}
