// The arithmetic integer encoders (IADH, IADS, IADT, IADW, IAEX, IAFS) and
// the symbol ID encoder (IAID) of symbol dictionaries and text regions, the
// counterparts of JBIG2IntDecoders. Procedure numbers are those of
// JBIG2IntProc (kIADH to kIAID).
#pragma once

#include <cstdint>

#include "jbig2/JBIG2ArithEncoder.h"
#include "jbig2/JBIG2IntDecoders.h"

// The value that codes out of band.
constexpr int32_t kJBIG2OOB = INT32_MIN;

struct JBIG2IntEncoder {
    uint32_t SBSYMCODELEN = 0;
    uint32_t PREV = 0;
    JBIG2ContextSet sets[7];  // kIADH .. kIAFS of 512 contexts, kIAID of 2^SBSYMCODELEN
    JBIG2ArithEncoder* encoder = nullptr;
};

// Allocates the seven context sets, all in state 0: 0; 3 when memory is
// short or the code length is above kJBIG2MaxSymbolCodeLength.
JBIG2DecodeStatus JBIG2IntEncoderCreate(JBIG2IntEncoder* ie, uint32_t codeLength, JBIG2ArithEncoder* encoder);
void JBIG2IntEncoderFree(JBIG2IntEncoder* ie) noexcept;
// Codes value with procedure proc (kIADH to kIAFS; kJBIG2OOB for out of
// band), or with kIAID the low SBSYMCODELEN bits of value as a symbol ID.
// Returns 0, or 13 for an unknown procedure or missing contexts.
JBIG2DecodeStatus JBIG2IntEncoderEncode(JBIG2IntEncoder* ie, uint32_t proc, int32_t value);
