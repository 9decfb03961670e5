// The arithmetic integer decoders (IAx) and the symbol ID decoder (IAID) of
// one symbol-dictionary or text-region run, sharing one MQ decoder.
#pragma once

#include <cstdint>

#include "jbig2/JBIG2ArithDecoder.h"

enum JBIG2IntProc : uint32_t {
    kIADH = 0,
    kIADS = 1,
    kIADT = 2,
    kIADW = 3,
    kIAEX = 4,
    kIAFS = 5,
    kIAID = 6,
    kIAIT = 7,
    kIARDH = 8,
    kIARDW = 9,
    kIARDX = 10,
    kIARDY = 11,
    kIARI = 12,
    kIAAI = 13,
    kJBIG2IntProcCount = 14,
};

struct JBIG2IntDecoders {
    uint8_t codeLength = 0;  // bits of a symbol ID
    uint32_t PREV = 0;
    JBIG2ContextSet tables[kJBIG2IntProcCount];
    JBIG2ArithDecoder* decoder = nullptr;
};

void JBIG2IntDecodersClear(JBIG2IntDecoders* set);
// Allocates every procedure's contexts: 0; 3 when memory fails or the code
// length is above kJBIG2MaxSymbolCodeLength; 13 for a code length of 32 or
// more.
JBIG2DecodeStatus JBIG2IntDecodersAlloc(JBIG2IntDecoders* set, uint32_t codeLength);
int JBIG2IntDecodeBit(JBIG2IntDecoders* set, uint32_t proc);
uint32_t JBIG2IntDecodeBits(JBIG2IntDecoders* set, uint32_t proc, uint32_t n);
// An IAx value, or for kIAID the symbol ID. Out of band sets *oob to 1 and
// returns 0; *oob is never cleared here.
int32_t JBIG2IntDecode(JBIG2IntDecoders* set, uint32_t proc, uint16_t* oob);
