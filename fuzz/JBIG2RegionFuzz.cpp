// The JBIG2 region procedures on arbitrary data: the first bytes choose the
// procedure (generic region by template and typical prediction, MMR,
// refinement by template, a custom Huffman table with a few decodes) and a
// small region size; the rest is the coded data.
#include "fuzz/FuzzDecoder.h"
#include "jbig2/JBIG2GenericRegion.h"
#include "jbig2/JBIG2Huffman.h"
#include "jbig2/JBIG2MMRDecoder.h"
#include "jbig2/JBIG2RefinementRegion.h"

namespace {

// Needs at least four bytes: three selectors and one byte of coded data. All four cases read
// through the one reader, and decode results are ignored.
void Run(const uint8_t* data, uint32_t size) {
    const uint8_t kind = data[0], w = data[1], h = data[2];
    JBIG2ByteReader reader(data + 3, size - 3);
    JBIG2Bitmap bitmap;
    // Width is 1 to 256 and height 1 to 64, so neither is ever zero; h = 200 gives 200 % 64 + 1 =
    // 9 rows.
    if (JBIG2BitmapCreate(&bitmap, w + 1, h % 64 + 1, 0) != kJBIG2Ok) return;
    switch (kind % 4) {
        case 0: {
            JBIG2ArithDecoder decoder;
            decoder.reader = &reader;
            if (decoder.NewContexts(16) != kJBIG2Ok) return;
            JBIG2GenericRegionParams params;
            params.width = bitmap.width;
            params.height = bitmap.height;
            params.templateId = uint8_t((kind >> 2) & 3);
            params.TPGDON = (kind >> 4) & 1;
            JBIG2NominalAT(params.templateId, params.atX, params.atY);
            // Must follow JBIG2NominalAT, which would otherwise overwrite it. Kind 0x34 selects
            // template 1 with TPGDON set and moves the first AT pixel w columns left.
            if (kind & 0x20) params.atX[0] = -int32_t(w);
            decoder.InitDec();
            decoder.DecodeGenericRegion(params, &bitmap);
            break;
        }
        case 1: {
            JBIG2MMRDecoder decoder(&reader);
            decoder.DecodeBitmap(&bitmap, (kind >> 2) & 1);
            break;
        }
        case 2: {
            JBIG2Bitmap reference;
            if (JBIG2BitmapCreate(&reference, bitmap.width, bitmap.height, (kind >> 3) & 1) != kJBIG2Ok) return;
            JBIG2ArithDecoder decoder;
            decoder.reader = &reader;
            if (decoder.NewContexts(16) != kJBIG2Ok) return;
            JBIG2RefinementRegionParams params;
            params.width = bitmap.width;
            params.height = bitmap.height;
            params.reference = &reference;
            // The signed casts give offsets in both directions: w = 200 becomes -56, and h = 200
            // becomes -56 >> 2 = -14.
            params.referenceDX = int8_t(w);
            params.referenceDY = int8_t(h) >> 2;
            params.TPGRON = (kind >> 4) & 1;
            params.templateId = (kind >> 2) & 1;
            decoder.InitDec();
            if (params.templateId == 0)
                decoder.DecodeRefinementT0(params, &bitmap);
            else
                JBIG2DecodeRefinementT1(&decoder, params, &bitmap);
            break;
        }
        default: {
            JBIG2HuffmanTable* table = nullptr;
            // Holds a reference to the pointer, not a copy, so it frees the table that
            // JBIG2ReadTablesSegment stores later, on the early return too.
            struct Guard {
                JBIG2HuffmanTable*& t;
                ~Guard() { JBIG2FreeTable(t); }
            } guard{table};
            if (JBIG2ReadTablesSegment(&reader, &table) != kJBIG2Ok || !table) return;
            JBIG2HuffmanDecoder decoder(&reader, table);
            // Decoding carries on in the same reader after the table data; the fixed count bounds
            // the work whatever the table holds.
            for (int i = 0; i < 64; ++i) decoder.DecodeValue(nullptr);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureLibrary();
    // The lower bound also keeps size - 3 in Run from wrapping.
    if (size < 4 || size > (1u << 16)) return 0;
    KECatchRaise([&] { Run(data, uint32_t(size)); });
    return 0;
}
