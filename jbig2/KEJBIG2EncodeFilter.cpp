// The JBIG2Encode filter: collects the bytes of a bitonal image (rows of
// ceil(Width / 8) bytes) in a page buffer and, when closed, encodes the page
// and writes the encoded bytes to its destination. Nothing reaches the
// destination before the close.
#include "jbig2/JBIG2PageEncoder.h"
#include "jbig2/KEJBIG2Filters.h"
#include "support/KEMem.h"

namespace {

// Above this many pixels the page is coded losslessly whatever the quality.
constexpr uint64_t kLossyPixelLimit = 33660000;

struct EncodeState {
    KEFilterCommon common;
    KEJBIG2EncodeFilterState page;
};

EncodeState* State(KEStm filter) { return KEFilterState<EncodeState>(filter); }

int32_t EncodePutByte(int32_t byte, KEStm filter) {
    KEJBIG2EncodeFilterState& page = State(filter)->page;
    if (page.pageBuffer && page.bytesWritten >= 0 && page.bytesWritten < page.pageBufferSize)
        page.pageBuffer[page.bytesWritten] = uint8_t(byte);
    if (page.bytesWritten < INT32_MAX) ++page.bytesWritten;
    return byte & 0xFF;
}

int32_t EncodeClose(KEStm filter) {
    EncodeState* s = State(filter);
    KEJBIG2EncodeFilterState& page = s->page;
    int32_t result = 0;
    if (page.pageBuffer) {
        uint32_t length = 0;
        uint8_t* encoded = JBIG2EncodePage(page.pageBuffer, &page, &length);
        KEMemFree(page.pageBuffer);
        page.pageBuffer = nullptr;
        if (encoded && length) {
            if (s->common.source && KEStmWrite(encoded, 1, int32_t(length), s->common.source) != int32_t(length))
                result = -1;
        } else {
            // No data is a failure: an empty stream must not pass for an image.
            result = -1;
        }
        KEMemFree(encoded);
    } else {
        result = -1;
    }
    // The destination learns that it holds no image.
    if (result != 0 && s->common.source) KEStmSetError(s->common.source);
    const int32_t closed = KEFilterClose(filter);
    return result != 0 ? result : closed;
}

// Nothing is pending before the close, so the common close's finish step
// has nothing to report; the close itself tells whether the page was coded.
int32_t EncodeFinish(KEStm) { return 0; }

const KEStmProcs kJBIG2EncodeProcs = {
    KEStmFailNoArgs, EncodePutByte,   KEStmNoRead,     KEStmMemWrite,   KEStmFailByte,
    KEFilterFlush,   EncodeClose,     KEStmFailNoArgs, KEStmFailNoArgs, EncodeFinish,
    KEStmFailSeek,   KEStmFailNoArgs, KEStmNoWindow,   "!JBIG2EncodeFilter",
};

}  // namespace

KEStm KEFilterOpenJBIG2Encode(KEStm destination, const KEJBIG2EncodeParams* params) {
    if (!destination || !params) return nullptr;
    KEStm filter = KEFilterAlloc(&kJBIG2EncodeProcs, sizeof(EncodeState));
    if (!filter) return nullptr;
    filter->flags = KE_STM_FLAG_WRITE;
    EncodeState* s = State(filter);
    KEJBIG2EncodeFilterState& page = s->page;
    page = KEJBIG2EncodeFilterState{};
    page.Width = params->Width;
    page.Height = params->Height;
    page.InvertImage = uint16_t(params->InvertImage);
    page.CompleteJB2File = uint16_t(params->CompleteJB2File);
    page.DoHalftoneCoding = uint16_t(params->DoHalftoneCoding);
    const uint64_t pixels = params->Width > 0 && params->Height > 0 ? uint64_t(params->Width) * uint64_t(params->Height) : 0;
    page.quality = pixels <= kLossyPixelLimit ? uint8_t(params->JB2Quality & 0xFF) : 10;
    // Sizes the encoder refuses get no buffer; the close then fails.
    const uint64_t size = params->Width > 0 && params->Height > 0
                              ? uint64_t(params->Height) * ((uint64_t(params->Width) + 7) / 8)
                              : 0;
    if (size > 0 && size < (uint64_t(1) << 31) && uint64_t(params->Width) * uint64_t(params->Height) <= kJBIG2MaxBitmapPixels) {
        page.pageBufferSize = int32_t(size);
        page.pageBuffer = static_cast<uint8_t*>(KEMemCalloc(uint32_t(size), 1));
    }
    page.bytesWritten = 0;
    KEFilterAttachSource(destination, filter, params);
    return filter;
}
