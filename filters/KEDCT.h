// The DCTDecode filter: JPEG data in, interleaved 8-bit samples out. The
// filter layer opens it through KEFilterOpenDCTDecode, which hands its
// arguments to the JPEG codec's opener unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/KEFilter.h"

// Asked, for each APPn segment (marker 0xE0..0xEF), whether the caller wants
// it; non-zero keeps it.
using KEDCTMarkerProc = int (*)(const uint8_t* payload, uint8_t marker, uint16_t length);

struct KEDCTDecodeParams {
    uint16_t options;            // ORed into the filter's options (non-zero: close closes the source)
    KEDCTMarkerProc markerProc;  // null: no segment is kept
    uint16_t ColorTransform;     // 0 none, 1 YCbCr or YCCK, 2 YCCK, 0x3FFF automatic
    int16_t StitchMode;          // chroma upsampling: 1 or 2 interpolated, others repeated; -1..-3 conditional
};

// One kept APPn segment, allocated with KEMemAlloc and owned by the caller:
// the segment exactly as in the file (0xFF, marker, two length bytes, the
// payload) follows the two fields.
struct KEDCTMarkerSegment {
    KEDCTMarkerSegment* next;
    uint64_t size;  // payload length + 4
};

inline uint8_t* KEDCTMarkerSegmentBytes(KEDCTMarkerSegment* segment) noexcept {
    return reinterpret_cast<uint8_t*>(segment) + sizeof(KEDCTMarkerSegment);
}

// What the opener reports about the image; it clears the whole record
// first.
struct KEDCTDecodeInfo {
    float QFactor;       // estimate from the first quantisation table
    uint16_t Width;
    uint16_t Height;
    uint8_t Components;  // in the frame, 1 to 4
    uint8_t Transform;   // 0 none, 1 YCbCr to RGB, 2 four-channel conversion
    uint8_t Process;     // 0 baseline, 1 extended sequential, 2 progressive
    uint8_t reserved0[9];
    KEDCTMarkerSegment* Segments;  // kept APPn segments in file order
    uint8_t reserved1[24];
};

// The codec's opener. unbuffered (low 16 bits non-zero) reads the source a
// byte at a time and never more than two bytes ahead of the decoder;
// otherwise the source is read in blocks of 4096 bytes. Null when the
// image cannot be decoded; codes 8 and 0x400A0013 of the source are raised
// again.
KEStm KEFilterOpenDCTDecodeKit(KEStm source, KEDCTDecodeParams* params, KEDCTDecodeInfo* info, int32_t unbuffered);

// The filter layer's opener.
KEStm KEFilterOpenDCTDecode(KEStm source, KEDCTDecodeParams* params, KEDCTDecodeInfo* info, int32_t unbuffered);

// The DCTEncode filter: interleaved 8-bit samples in (Colors per pixel, rows
// top to bottom, no padding), JPEG data out to the destination.
struct KEDCTEncodeParams {
    uint16_t options;         // ORed into the filter's options (non-zero: close closes the destination)
    float QFactor;            // quality factor; negative values are refused
    uint16_t Columns;
    uint16_t Rows;
    uint8_t Colors;           // 1 to 4
    uint8_t ColorTransform;   // 0 none, 1 RGB to YCbCr or CMYK to YCCK, 2 CMYK to YCCK
    uint8_t Mode;             // 0 baseline with JFIF, 1 baseline or per-component tables, 2 progressive
    uint8_t HSamples[4];      // sampling factors of the components
    uint8_t VSamples[4];
    uint16_t WriteAPP14;      // non-zero: write the colour-transform APP14 segment
    uint16_t ProgressiveKind; // with Mode 2: the progressive plan
    uint16_t TableLayout;     // with Mode 1: 2 asks for per-component tables (more than two colours)
    uint16_t WriteJFIF;       // with Mode 0: non-zero writes a JFIF APP0 segment
    uint16_t DensityUnits;    // JFIF density units 0..2 (above 2: no JFIF segment)
    uint16_t XDensity;
    uint16_t YDensity;
};

// The codec's opener; params must not be null. Null when the filter cannot
// be made (the reason is not raised).
KEStm KEFilterOpenDCTEncodeKit(KEStm destination, KEDCTEncodeParams* params);

// The filter layer's opener.
KEStm KEFilterOpenDCTEncode(KEStm destination, KEDCTEncodeParams* params);
