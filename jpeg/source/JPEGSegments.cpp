// Parsers of the frame, Huffman table, quantisation table, scan and
// application segments.
#include <cstring>

#include "jpeg/include/JPEGDecoder.h"

namespace VXJPEG::Impl {

namespace {

// AAN scale factors of rows and columns: 1, then cos(k pi / 16) sqrt(2).
const float kAANScale[8] = {1.0f, 1.387039845f, 1.306562965f, 1.175875602f,
                            1.0f, 0.785694958f, 0.541196100f, 0.275899379f};

// Identifier that opens the colour-transform APP14 segment.
const uint8_t kApp14Identifier[5] = {0x41, 0x64, 0x6F, 0x62, 0x65};

// Converts to 16.16 fixed point, rounding to nearest; 1.0 becomes 65536. The half is added in
// double because a float of this size could lose it.
int32_t FixedFromScaled(float scaled) {
    const double wide = double(scaled * 65536.0f) + 0.5;
    // 16-bit tables can pass the int32 range; saturate instead of converting
    // out of range.
    if (wide >= 2147483647.0) return INT32_MAX;
    return int32_t(wide);
}

}  // namespace

// p is a position in natural order, with the row in its upper three bits and the column in its
// lower three. The divisor takes in both scale factors, so the inverse transform need not multiply
// by them: at p = 9, a value of 16 becomes about 30.78.
void JPEGScaleQuantEntry(JPEGQuantTable* quant, int p, uint16_t value) noexcept {
    float scaled = float(value) * kAANScale[p >> 3];
    scaled = scaled * kAANScale[p & 7];
    quant->scaled[p] = scaled;
    quant->fixed[p] = FixedFromScaled(scaled);
}

// payload is the segment length without its two length bytes. The size and component count come
// first, then three bytes for each component; the block counts and the handler's Frame call wait
// until every component has passed its checks.
template <class T>
void JPEGDecoder<T>::ParseSOF(uint16_t payload) {
    if (payload <= 5 || !Have(6)) {
        SetError(kVXJPEGErrFrameHeader);
        return;
    }
    if (fSeenMarkers & kSeenFrame) {
        for (int i = 0; i < 6; ++i) Byte();
        return;
    }
    const uint8_t precision = Byte();
    uint16_t height = uint16_t(Byte() << 8);
    height = uint16_t(height | Byte());
    uint16_t width = uint16_t(Byte() << 8);
    width = uint16_t(width | Byte());
    const uint8_t count = Byte();
    if (precision != 8) {
        // Only 8-bit samples are decoded; other precisions would come out as
        // garbage.
        SetError(kVXJPEGErrFrameHeader);
        return;
    }
    fHeight = height;
    fWidth = width;
    fNumComponents = count;
    if (count < 1 || count > 4) {
        fNumComponents = 0;
        SetError(kVXJPEGErrComponentCount);
        return;
    }
    fSeenMarkers |= kSeenFrame;
    fColorSpace = count == 3 ? 1 : count == 4 ? 4 : count == 1 ? 2 : 0;
    // The subtraction cannot wrap, since payload is at least 6 here. Three components need a
    // payload of 15.
    if (uint32_t(payload) - 6 < 3u * count || !Have(3u * count)) {
        SetError(kVXJPEGErrFrameHeader);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const uint8_t id = Byte();
        const uint8_t sampling = Byte();
        const uint8_t tq = Byte();
        uint8_t h = sampling >> 4, v = sampling & 15;
        // The factors become divisors below and tq indexes the four quantisation tables, so all
        // are checked before they are stored.
        if (h < 1 || h > 4 || v < 1 || v > 4 || tq > 3) {
            SetError(kVXJPEGErrFrameHeader);
            return;
        }
        // A lone component is coded one block at a time whatever its factors say; keeping 2x2
        // would round the block counts up to blocks that the scan does not hold.
        if (count == 1) h = v = 1;
        fComponents[i] = {id, h, v, tq};
        if (h > fMaxH) fMaxH = h;
        if (v > fMaxV) fMaxV = v;
    }
    // This needs a second loop because the largest factors are known only after all components are
    // read. Factors 2 and 1 pass; 3 and 2 fail, as the ratio is not whole.
    for (int i = 0; i < count; ++i) {
        if (fMaxH % fComponents[i].h != 0 || fMaxV % fComponents[i].v != 0) {
            SetError(kVXJPEGErrSampling);
            return;
        }
    }
    SkipBytes(uint32_t(payload) - 6 - 3u * count);
    // Rounds up to whole MCUs: width 17 with fMaxH 2 gives two MCUs of 16 pixels, so 4 blocks. A
    // height of zero gives no block rows.
    fBlocksWide = uint16_t(fMaxH * ((uint32_t(fWidth) + 8u * fMaxH - 1) / (8u * fMaxH)));
    fBlocksHigh = uint16_t(fMaxV * ((uint32_t(fHeight) + 8u * fMaxV - 1) / (8u * fMaxV)));
    fContentHandler->Frame(fWidth, fHeight, fComponents, fNumComponents);
}

// Canonical code assignment, the per-length records and the 8-bit look-ahead.
// The codes must form a prefix code that leaves the all-ones code free, so
// that no running code wraps and every index the block decoders compute
// stays inside its table.
template <class T>
bool JPEGDecoder<T>::BuildHuffTable(JPEGHuffTable* table, bool ac) {
    // Codes are kept left-aligned in 16 bits and index k stands for length k + 1, so moving to the
    // next length needs no shift. Two codes of length 2 are 0x0000 and 0x4000; endCode is then
    // 0x8000, which is also the first code of length 3.
    uint32_t code = 0;
    for (int k = 0; k <= table->fLastLength; ++k) {
        JPEGHuffLength& length = table->fHuffTable[k];
        const uint32_t step = 1u << (15 - k);
        for (int j = 0; j < length.count; ++j) {
            length.codes[j] = uint16_t(code);
            code += step;
        }
        // Reaching 0x10000 means the code space is full or overrun. Two codes of length 1 already
        // do so, since the second would be all ones.
        if (code >= 0x10000) return false;
        // The end code also goes into the slot after the last code, unless all 256 are taken.
        if (length.count < 256) length.codes[length.count] = uint16_t(code);
        length.endCode = uint16_t(code);
    }
    // Prefixes that no code of up to 8 bits covers keep 0x7F in the length byte, a length that no
    // short code stores.
    std::memset(table->fLookahead, 0x7F, sizeof table->fLookahead);
    for (int k = 7; k >= 0; --k) {
        if (k > table->fLastLength) continue;
        const JPEGHuffLength& length = table->fHuffTable[k];
        const int bits = k + 1;
        for (int j = 0; j < length.count; ++j) {
            const uint8_t s = length.symbols[j];
            const uint32_t prefix = uint32_t(length.codes[j]) >> 8;
            // A code shorter than 8 bits owns every index that begins with it: one of 3 bits fills
            // 32 entries.
            const uint32_t span = 1u << (8 - bits);
            const int size = s & 15;
            for (uint32_t e = 0; e < span; ++e) {
                uint8_t* entry = table->fLookahead[prefix + e];
                // When an AC code and its value bits fit in the 8 bits together, one lookup can
                // yield both. Symbol 0 is left out because it ends the block and carries no
                // coefficient.
                if (ac && s != 0 && bits + size <= 8) {
                    const uint32_t index = prefix + e;
                    int32_t value = 0;
                    if (size) {
                        // Takes the bits just after the code and extends their sign. For a 4-bit
                        // code with symbol 0x12 and value bits 01, the raw 1 is below 2, so it
                        // becomes 1 - 4 + 1 = -2, stored with run 1 and length -6.
                        value = int32_t((index >> (8 - bits - size)) & ((1u << size) - 1));
                        if (value < (1 << (size - 1))) value = value - (1 << size) + 1;
                    }
                    entry[0] = uint8_t(s >> 4);
                    // The minus sign marks a combined entry; a plain one has a positive length and
                    // the symbol itself in entry[0]. The value fits a signed byte because at most
                    // 7 value bits can follow a code.
                    entry[1] = uint8_t(int8_t(-(bits + size)));
                    entry[2] = uint8_t(int8_t(value));
                } else {
                    entry[0] = s;
                    entry[1] = uint8_t(bits);
                }
            }
        }
    }
    return true;
}

// One segment may carry several tables. Each is checked against both the bytes left in the segment
// and those available from the reader before it is read, and is built before the handler sees it.
// Tables completed before an error stay in place.
template <class T>
void JPEGDecoder<T>::ParseDHT(uint16_t payload) {
    uint32_t remaining = payload;
    if (remaining == 0 || !Have(1)) {
        SetError(kVXJPEGErrHuffman);
        return;
    }
    while (remaining > 0) {
        if (!Have(1)) {
            SetError(kVXJPEGErrHuffman);
            return;
        }
        const uint8_t classSlot = Byte();
        const uint8_t tc = classSlot >> 4, th = classSlot & 15;
        if (th > 3 || tc > 1) {
            SetError(kVXJPEGErrHuffman);
            return;
        }
        remaining -= 1;
        if (remaining <= 15 || !Have(16)) {
            SetError(kVXJPEGErrHuffman);
            return;
        }
        JPEGHuffTable* table = tc == 0 ? &fDCTables[th] : &fACTables[th];
        // The old last length survives only if the new table has no codes at all; the first length
        // then stays at 23, past any real index. Otherwise the counts below set both.
        const uint8_t lastBefore = table->fLastLength;
        std::memset(static_cast<void*>(table), 0, sizeof *table);
        table->fFirstLength = 23;
        table->fLastLength = lastBefore;
        bool any = false;
        for (int k = 0; k < 16; ++k) {
            const uint8_t count = Byte();
            table->fHuffTable[k].count = count;
            if (count) {
                if (!any) table->fFirstLength = uint8_t(k);
                table->fLastLength = uint8_t(k);
                any = true;
            }
        }
        remaining -= 16;
        uint32_t sum = 0;
        for (int k = 0; k <= table->fLastLength; ++k) sum += table->fHuffTable[k].count;
        // A table holds at most 256 symbols.
        if (remaining < sum || sum > 256 || !Have(sum)) {
            SetError(kVXJPEGErrHuffman);
            return;
        }
        for (int k = 0; k <= table->fLastLength; ++k) {
            JPEGHuffLength& length = table->fHuffTable[k];
            for (int j = 0; j < length.count; ++j) {
                const uint8_t s = Byte();
                // The low four bits say how many value bits follow. Eight-bit samples need at most
                // 11, for a DC difference, so larger sizes are refused before the block decoders
                // meet them.
                if ((s & 15) > 11) {
                    SetError(kVXJPEGErrBadData);
                    return;
                }
                // A DC symbol is a size alone.
                if (tc == 0 && s > 15) {
                    SetError(kVXJPEGErrHuffman);
                    return;
                }
                length.symbols[j] = s;
            }
        }
        remaining -= sum;
        if (!BuildHuffTable(table, tc == 1)) {
            SetError(kVXJPEGErrHuffman);
            return;
        }
        if (tc == 0)
            fContentHandler->DCTable(table, 4);
        else
            fContentHandler->ACTable(table, 4);
    }
    fSeenMarkers |= kSeenHuffman;
}

// Each entry is kept twice: fQuantRaw in file order, and the scaled table, like the copy for the
// handler, in natural order. A later table for the same slot replaces the earlier one.
template <class T>
void JPEGDecoder<T>::ParseDQT(uint16_t payload) {
    uint32_t remaining = payload;
    if (remaining == 0 || !Have(1)) {
        SetError(kVXJPEGErrQuantShort);
        return;
    }
    while (remaining > 0) {
        if (!Have(1)) {
            SetError(kVXJPEGErrQuantShort);
            return;
        }
        const uint8_t pqTq = Byte();
        const uint8_t pq = pqTq >> 4, tq = pqTq & 15;
        if (tq > 3) {
            SetError(kVXJPEGErrQuantSlot);
            return;
        }
        remaining -= 1;
        if (pq > 1) {
            SetError(kVXJPEGErrQuantPrecision);
            return;
        }
        // Precision 1 means two bytes per entry, high byte first, so 0x01 0x2C reads as 300.
        const uint32_t need = pq ? 128 : 64;
        if (remaining < need || !Have(need)) {
            SetError(kVXJPEGErrQuantShort);
            return;
        }
        JPEGQuantTable& quant = fQuant[tq];
        quant.present = 1;
        uint16_t natural[64];
        for (int i = 0; i < 64; ++i) {
            uint16_t v = Byte();
            if (pq) v = uint16_t((v << 8) | Byte());
            fQuantRaw[tq][i] = v;
            const int z = kJPEGZigzag[i];
            natural[z] = v;
            JPEGScaleQuantEntry(&quant, z, v);
        }
        remaining -= need;
        fContentHandler->QuantTable(pq, natural, tq);
    }
    fSeenMarkers |= kSeenQuant;
}

// Tables and frame must come before the scan that uses them. Errors are both recorded and
// returned; on success fScan describes the scan and the entropy-coded data comes next.
template <class T>
int64_t JPEGDecoder<T>::ParseSOS(uint16_t payload) {
    fSeenMarkers |= kSeenScan;
    if (!(fSeenMarkers & kSeenFrame)) {
        SetError(kVXJPEGErrScanBeforeFrame);
        return kVXJPEGErrScanBeforeFrame;
    }
    if (!(fSeenMarkers & kSeenQuant)) {
        SetError(kVXJPEGErrScanBeforeQuant);
        return kVXJPEGErrScanBeforeQuant;
    }
    if (!(fSeenMarkers & kSeenHuffman)) {
        SetError(kVXJPEGErrScanBeforeHuffman);
        return kVXJPEGErrScanBeforeHuffman;
    }
    fScanHeaderRead = 1;
    auto malformed = [this]() {
        SetError(kVXJPEGErrScanHeader);
        return int64_t(kVXJPEGErrScanHeader);
    };
    if (payload == 0 || !Have(1)) return malformed();
    const uint8_t ns = Byte();
    // A scan names at most the frame's components.
    if (ns < 1 || ns > 4 || ns > fNumComponents || !Have(2u * ns + 3)) return malformed();
    fScan.count = ns;
    uint32_t remaining = payload - 1u;
    if (2u * ns > remaining) return malformed();
    for (int i = 0; i < ns; ++i) {
        const uint8_t cs = Byte();
        const uint8_t tables = Byte();
        int index = -1;
        // If two frame components share an id, the first one wins.
        for (int c = 0; c < fNumComponents; ++c)
            if (fComponents[c].id == cs) {
                index = c;
                break;
            }
        const uint8_t td = tables >> 4, ta = tables & 15;
        if (index < 0 || td > 3 || ta > 3) return malformed();
        // The scan points at the decoder's own tables instead of copying them, so it sees whatever
        // those slots hold when blocks are decoded.
        fScan.comps[i] = {uint8_t(index), 0, 0, 0, &fDCTables[td], &fACTables[ta]};
        remaining -= 2;
    }
    // A component named twice stands for the lowest index below Ns that no
    // scan component names.
    int searchFrom = 0;
    // Frame indexes 0, 0, 2 become 0, 1, 2. A repeat leaves fewer distinct indexes than scan
    // entries, so a free one below ns exists, and it is a valid component because ns does not
    // exceed the frame's count.
    for (int i = 1; i < ns; ++i) {
        bool repeated = false;
        for (int j = 0; j < i; ++j) repeated |= fScan.comps[j].frameIndex == fScan.comps[i].frameIndex;
        if (!repeated) continue;
        for (int c = searchFrom; c < ns; ++c) {
            bool named = false;
            for (int j = 0; j < ns; ++j) named |= fScan.comps[j].frameIndex == c;
            if (!named) {
                fScan.comps[i].frameIndex = uint8_t(c);
                searchFrom = c;
                break;
            }
        }
    }
    // A scan of one component is not interleaved: its MCU is a single block whatever the frame's
    // sampling. With several components, the MCU keeps the frame's factors.
    if (ns == 1) {
        fScan.comps[0].h = fScan.comps[0].v = 1;
        fScanMaxH = fScanMaxV = 1;
    } else {
        for (int i = 0; i < ns; ++i) {
            fScan.comps[i].h = fComponents[fScan.comps[i].frameIndex].h;
            fScan.comps[i].v = fComponents[fScan.comps[i].frameIndex].v;
        }
        fScanMaxH = fMaxH;
        fScanMaxV = fMaxV;
    }
    // DC prediction starts again from zero in each scan.
    for (int i = 0; i < ns; ++i) fScan.comps[i].dcPredictor = 0;
    // Three bytes must be left for the band limits and the bit positions; this also keeps
    // remaining - 3 below from wrapping.
    if (remaining <= 2) return malformed();
    uint8_t ss = Byte();
    uint8_t se = Byte();
    // Coefficients end at 63, so a larger end is cut to that instead of failing the scan.
    if (se > 63) se = 63;
    const uint8_t approximation = Byte();
    const uint8_t ah = approximation >> 4, al = approximation & 15;
    if (ah > 13 || al > 13) return malformed();
    if (fProgressive) {
        // A progressive scan is a DC scan (0, 0) or one band of AC
        // coefficients of one component; a band of one coefficient is valid.
        if (ss > se || (ss == 0 && se != 0) || (ss > 0 && ns != 1)) return malformed();
    } else if (ss >= se) {
        // Outside progressive mode, a range that does not run upwards starts at the DC
        // coefficient; se is left as it is.
        ss = 0;
    }
    fScan.ss = ss;
    fScan.se = se;
    fScan.ah = ah;
    fScan.al = al;
    SkipBytes(remaining - 3);
    fContentHandler->Scan(&fScan);
    // When a scan leaves out components, no stripe of the image is complete until later scans
    // arrive, so output by stripes is switched off.
    if (ns != fNumComponents) fStripeMode = 0;
    return 0;
}

// The begin callback may claim the segment by setting a buffer and may ask for fewer bytes.
// Without a buffer the payload is skipped and end is not called.
template <class T>
void JPEGDecoder<T>::ParseAPP(uint8_t n, uint16_t payload) {
    if (!fMarkerHandler || !fMarkerHandler->begin) {
        SkipBytes(payload);
        return;
    }
    JPEGMarkerRequest request{nullptr, payload, n};
    fMarkerHandler->begin(fMarkerHandler->user, n, payload, &request);
    if (!request.buffer) {
        SkipBytes(payload);
        return;
    }
    // Never read past the segment, whatever length the callback left.
    const uint16_t length = request.length < payload ? request.length : payload;
    // If the data runs out, nothing more is skipped, but end is still called with complete false,
    // so the owner of the buffer hears of it. With a payload of 100 and a length of 20, the other
    // 80 bytes are skipped.
    const bool complete = ReadInto(request.buffer, length);
    if (complete) SkipBytes(uint32_t(payload) - length);
    if (fMarkerHandler->end) fMarkerHandler->end(fMarkerHandler->user, request.n, length, request.buffer, complete);
}

// Works like ParseAPP, but the decoder also needs the transform byte, so the segment is examined
// even when no callback wants it. If the callback takes fewer than 12 bytes, the segment counts as
// not seen.
template <class T>
void JPEGDecoder<T>::ParseAPP14(uint16_t payload) {
    // Each APP14 segment resets the flag, so the last one decides whether a transform is known.
    fApp14Seen = 0;
    uint8_t transform = 0;
    JPEGMarkerRequest request{nullptr, payload, 14};
    if (fMarkerHandler && fMarkerHandler->begin) fMarkerHandler->begin(fMarkerHandler->user, 14, payload, &request);
    if (request.buffer) {
        const uint16_t length = request.length < payload ? request.length : payload;
        const bool complete = ReadInto(request.buffer, length);
        if (complete && length >= 12) {
            fApp14Seen = std::memcmp(request.buffer, kApp14Identifier, 5) == 0 ? 1 : 0;
            transform = request.buffer[11];
        }
        if (complete) SkipBytes(uint32_t(payload) - length);
        // The end callback comes after the bytes have been checked, because it may release the
        // buffer.
        if (fMarkerHandler->end) fMarkerHandler->end(fMarkerHandler->user, request.n, length, request.buffer, complete);
    } else if (payload < 12) {
        SkipBytes(payload);
    } else {
        uint8_t head[12];
        if (ReadInto(head, 12)) {
            fApp14Seen = std::memcmp(head, kApp14Identifier, 5) == 0 ? 1 : 0;
            transform = head[11];
            SkipBytes(uint32_t(payload) - 12);
        }
    }
    // The stored flag is the reverse of the byte: 1 means that no colour transform was applied.
    // Without the identifier the earlier value stays.
    if (fApp14Seen) fColorTransform = transform == 0 ? 1 : 0;
}

// These member templates are defined in a source file, so they must be instantiated here for each
// reader. A new parser belongs in this list and a new reader type needs its own line below, or
// linking fails.
#define VXJPEG_SEGMENT_MEMBERS(R)                                         \
    template void JPEGDecoder<R>::ParseSOF(uint16_t);                     \
    template bool JPEGDecoder<R>::BuildHuffTable(JPEGHuffTable*, bool);   \
    template void JPEGDecoder<R>::ParseDHT(uint16_t);                     \
    template void JPEGDecoder<R>::ParseDQT(uint16_t);                     \
    template int64_t JPEGDecoder<R>::ParseSOS(uint16_t);                  \
    template void JPEGDecoder<R>::ParseAPP(uint8_t, uint16_t);            \
    template void JPEGDecoder<R>::ParseAPP14(uint16_t);

VXJPEG_SEGMENT_MEMBERS(JPEGStreamReaderCache)
VXJPEG_SEGMENT_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
