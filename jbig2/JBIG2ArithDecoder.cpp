/*
 * Holds the input side of JBIG2 arithmetic decoding: the probability table, the adaptive context
 * memory, and the code that loads the registers and feeds them bytes. InitDec needs a reader with
 * data left and must run before ByteIn is used for refills, since it sets up B, C, counter and
 * fills. Allocation problems come back as a status, while running out of data raises
 * kJBIG2OutOfData.
 */
#include "jbig2/JBIG2ArithDecoder.h"

#include <new>

#include "support/KEMem.h"

// Rows link to each other by index. Contexts start zeroed, hence at row 0. Row 46 leads only to
// itself, so its estimate never adapts.
const JBIG2QeRow kJBIG2QeTable[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// Old contexts are released first, so they are lost even when the call fails. For contextBits = 10
// each array gets 1024 zeroed bytes.
JBIG2DecodeStatus JBIG2ContextSet::Alloc(uint32_t contextBits) {
    Free();
    if (contextBits > 31) return kJBIG2BadParams;
    bits = uint8_t(contextBits);
    const size_t size = size_t(1) << contextBits;
    state = static_cast<uint8_t*>(KEMemCalloc(uint32_t(size), 1));
    if (!state) return kJBIG2NoMemory;
    mps = static_cast<uint8_t*>(KEMemCalloc(uint32_t(size), 1));
    if (!mps) return kJBIG2NoMemory;
    return kJBIG2Ok;
}

void JBIG2ContextSet::Free() noexcept {
    KEMemFree(state);
    KEMemFree(mps);
    state = nullptr;
    mps = nullptr;
}

JBIG2ArithDecoder::~JBIG2ArithDecoder() { delete owned_; }

JBIG2DecodeStatus JBIG2ArithDecoder::NewContexts(uint32_t bits) {
    if (!owned_) {
        owned_ = new (std::nothrow) JBIG2ContextSet;
        if (!owned_) return kJBIG2NoMemory;
    }
    contexts = owned_;
    return owned_->Alloc(bits);
}

// fills is cleared before ByteIn, which may already count one. Bytes 0x84 0xC7 give C = 0x84C700,
// then 0x42638000 after the shift, with counter at 1.
void JBIG2ArithDecoder::InitDec() {
    if (!reader || reader->AtEnd()) KERaiseFatal(kJBIG2OutOfData);
    fills = 0;
    B = reader->ReadByte();
    C = uint32_t(B) << 16;
    ByteIn();
    C <<= 7;
    counter -= 7;
    A = 0x8000;
}

// Takes the next byte into C. A marker (0xFF followed by a byte above 0x8F)
// is never read past: from there on, as at the end of the data, 0xFF00 is
// fed. Data cut short would feed 1-bits for ever, so after maxFills fills
// decoding stops with kJBIG2OutOfData.
void JBIG2ArithDecoder::ByteIn() {
    if (B == 0xFF) {
        if (!reader->AtEnd() && reader->Peek() <= 0x8F) {
            B = reader->ReadByte();
            // After 0xFF the next byte brings only seven new bits, hence the shift by 9 and a
            // counter of 7.
            C += uint32_t(B) << 9;
            counter = 7;
            return;
        }
    } else if (!reader->AtEnd()) {
        B = reader->ReadByte();
        C += uint32_t(B) << 8;
        counter = 8;
        return;
    }
    if (fills >= maxFills) KERaiseFatal(kJBIG2OutOfData);
    ++fills;
    C += 0xFF00;
    counter = 8;
}
