// The marker segments the encoder writes: SOI, APPn, DQT, DRI, SOF, DHT,
// SOS, RSTn and caller raw data.
#include "jpeg/include/JPEGEncoder.h"

namespace VXJPEG::Impl {

namespace {

// One byte packs class and number (AC table 1 gives 0x11), then come the 16 code-length counts and
// the symbols. fCodeCount has to equal the sum of the counts, since TableDefinitionLength sizes
// the segment from the counts alone.
void WriteTableDefinition(JPEGOutputStream* out, uint8_t tableClass, uint8_t number, const JPEGHuffmanTable& table) {
    out->PutByte(uint8_t((tableClass << 4) | number));
    for (int i = 1; i <= 16; ++i) out->PutByte(uint8_t(table.fBits[i]));
    for (uint32_t k = 0; k < table.fCodeCount; ++k) out->PutByte(table.fHuffVal[k]);
}

uint32_t TableDefinitionLength(const JPEGHuffmanTable& table) {
    // One class and number byte plus 16 count bytes; the symbols are added below.
    uint32_t n = 17;
    for (int i = 1; i <= 16; ++i) n += uint32_t(table.fBits[i]);
    return n;
}

}  // namespace

void JPEGEncoder::WriteDQT(uint8_t precision) {
    uint32_t n = 0;
    for (const auto& q : fQuant) n += q.fPresent ? 1 : 0;
    fStream->PutMarker(0xDB);
    // Each table takes its values and one precision/number byte, and the length field counts its
    // own two bytes: two 8-bit tables give 2 * 64 + 2 + 2 = 132.
    fStream->PutU16(uint16_t(n * (precision ? 128 : 64) + n + 2));
    for (uint8_t t = 0; t < 4; ++t) {
        if (!fQuant[t].fPresent) continue;
        fStream->PutByte(uint8_t((precision << 4) | t));
        // Entries leave in zigzag order, while fDivisors is indexed in natural order.
        for (int k = 0; k < 64; ++k) {
            // The float field still holds the table value here.
            const uint32_t value = uint32_t(int64_t(fQuant[t].fDivisors[kJPEGZigzag[k]]));
            if (precision)
                fStream->PutU16(uint16_t(value));
            else
                fStream->PutByte(uint8_t(value));
        }
    }
}

void JPEGEncoder::WriteDHT() {
    // The length precedes the tables in the segment, so it is summed first; both passes must
    // select by the same fInUse flags.
    uint32_t length = 2;
    for (const auto& t : fDCTables)
        if (t.fInUse) length += TableDefinitionLength(t);
    for (const auto& t : fACTables)
        if (t.fInUse) length += TableDefinitionLength(t);
    fStream->PutMarker(0xC4);
    fStream->PutU16(uint16_t(length));
    for (uint8_t j = 0; j < 4; ++j)
        if (fDCTables[j].fInUse) WriteTableDefinition(fStream, 0, j, fDCTables[j]);
    // AC tables are numbered in the order written, not by slot: slots 0 and 4 in use become
    // numbers 0 and 1. The fACTableNumber that WriteSOS writes has to follow this numbering, while
    // DC tables keep their slot index.
    uint8_t number = 0;
    for (uint8_t j = 0; j < 8; ++j)
        if (fACTables[j].fInUse) WriteTableDefinition(fStream, 1, number++, fACTables[j]);
}

void JPEGEncoder::WriteSOS() {
    fStream->PutMarker(0xDA);
    // Two bytes per component plus six fixed ones, the length field included: three components
    // give 12.
    fStream->PutU16(uint16_t(2 * fScanCount + 6));
    fStream->PutByte(fScanCount);
    for (uint32_t j = 0; j < fScanCount; ++j) {
        fStream->PutByte(fScan[j].fComponent);
        fStream->PutByte(uint8_t((fScan[j].fDCTableNumber << 4) | fScan[j].fACTableNumber));
    }
    fStream->PutByte(fSs);
    fStream->PutByte(fSe);
    fStream->PutByte(uint8_t((fAh << 4) | fAl));
}

void JPEGEncoder::WriteDRI() {
    // The interval counts MCUs, so baseline and extended frames restart after each full MCU row.
    // RunRowRing depends on a nonzero interval to let lanes code rows independently; 0 turns
    // restarts off.
    fRestartInterval = (fOptions & (kEncBaseline | kEncExtended)) ? uint16_t(fMCUsPerRow) : 0;
    fStream->PutMarker(0xDD);
    fStream->PutU16(4);
    fStream->PutU16(fRestartInterval);
    fNextRestart = 0;
}

// The bytes go out as given, with no marker or length added, so the caller must supply complete
// segments.
int64_t JPEGEncoder::WriteRawData(const uint8_t* data, uint32_t length) {
    // SOI is written once, by whichever of this method and WriteAPPSegment comes first; the state
    // it sets is the one WriteFrameHeader requires.
    if (fMarkerState == 0) {
        fStream->PutMarker(0xD8);
        fMarkerState = 1;
    }
    if (!data) return kVXJPEGErrBadArgument;
    fStream->WriteBytes(data, length);
    return 0;
}

bool JPEGEncoder::WritePendingSegments() {
    if (!fPendingSource) return true;
    if (fPendingSource->RawPrefix()) fStream->WriteBytes(fPendingSource->fPrefixData, fPendingSource->fPrefixLength);
    // NextSegment moves the source on and refills its number, length and data fields, which hold
    // the current segment only until the next call.
    while (fPendingSource->NextSegment()) {
        fStream->PutMarker(uint8_t(0xE0 + fPendingSource->fAppNumber));
        fStream->PutU16(uint16_t(fPendingSource->fSegmentLength + 2));
        fStream->WriteBytes(fPendingSource->fSegmentData, fPendingSource->fSegmentLength);
    }
    return true;
}

// The low 16 bits of packed are the payload length and the next eight the APP number: 0x000E000C
// means APP14 with 12 bytes.
int64_t JPEGEncoder::WriteAPPSegment(const uint8_t* data, uint32_t packed) {
    if (fMarkerState == 0) {
        fStream->PutMarker(0xD8);
        fMarkerState = 1;
    }
    const uint32_t length = packed & 0xFFFF;
    const uint8_t n = uint8_t(packed >> 16);
    // The length field adds its own two bytes, so 0xFFFC becomes 0xFFFE and still fits 16 bits.
    if (length > 0xFFFC || !data) return kVXJPEGErrBadArgument;
    // A caller's APP14 keeps WriteFrameHeader from adding a second one.
    if (n == 14) fCallerAPP14 = 1;
    fStream->PutMarker(uint8_t(0xE0 + n));
    fStream->PutU16(uint16_t(length + 2));
    fStream->WriteBytes(data, length);
    return 0;
}

void JPEGEncoder::WriteAPP14(uint8_t transform) {
    // Identifier that opens the colour-transform APP14 segment.
    static const uint8_t kIdentifier[5] = {0x41, 0x64, 0x6F, 0x62, 0x65};
    fStream->PutMarker(0xEE);
    fStream->PutU16(14);
    for (uint8_t b : kIdentifier) fStream->PutByte(b);
    fStream->PutU16(100);
    fStream->PutU16(0xC000);
    fStream->PutU16(0);
    fStream->PutByte(transform);
    fWroteAPP14 = 1;
    // The state is the inverse of the written byte: 1 for transform 0, otherwise 0. The preview
    // receives it along with fWroteAPP14.
    fTransformState = transform == 0 ? 1 : 0;
}

bool JPEGEncoder::WriteFrameHeader(uint8_t code, uint8_t precision) {
    // State 1 means SOI is out and no frame header yet; in another state nothing is written, so a
    // second call returns false.
    if (fMarkerState != 1) return false;
    fMarkerState = 2;
    if (!fCallerAPP14) {
        // The transform matches what the converter made of the samples.
        uint8_t transform = 0;
        if (fOptions & kEncGrey)
            transform = 0;
        else if (fOptions & kEncRGB)
            transform = 1;
        else if (fOptions & kEncCMYK)
            transform = 2;
        WriteAPP14(transform);
    }
    fStream->PutMarker(code);
    fStream->PutU16(uint16_t(8 + 3 * fComponentCount));
    fStream->PutByte(precision);
    fStream->PutU16(fHeight);
    fStream->PutU16(fWidth);
    fStream->PutByte(fComponentCount);
    // Component identifiers are the indexes from 0, and the scan header must name components by
    // the same values.
    for (uint8_t i = 0; i < fComponentCount; ++i) {
        fStream->PutByte(i);
        fStream->PutByte(uint8_t((fSampling[i].h << 4) | fSampling[i].v));
        fStream->PutByte(fSampling[i].tq);
    }
    return true;
}

void JPEGEncoder::FlushBits() { JPEGFlushBitsInto(fStream, fBitBuffer, fBitCount); }

// The pending bits must be padded out before the marker, which has to start on a byte boundary.
// Decoders reset their DC prediction at a restart, so the predictors are cleared here too. Marker
// numbers run 0 to 7 and wrap.
bool JPEGEncoder::WriteRestartMarker() {
    FlushBits();
    fStream->PutMarker(uint8_t(0xD0 + fNextRestart));
    fNextRestart = uint8_t((fNextRestart + 1) & 7);
    ClearPredictors();
    return true;
}

}  // namespace VXJPEG::Impl
