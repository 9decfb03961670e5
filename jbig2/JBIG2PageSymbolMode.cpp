// The symbol-mode parts of the page coder: page analysis and the data of
// symbol dictionaries, text regions and halftone regions. The symbol and
// halftone coders plug in here; until they do, every symbol-mode page fails
// as a whole, so nothing partial is ever handed out.
#include "jbig2/JBIG2PageEncoder.h"
#include "jbig2/JBIG2Segment.h"

JBIG2DecodeStatus JBIG2PageCoder::AnalysePage(JBIG2EncSymDict*, uint16_t) { return kJBIG2NotSupported; }

JBIG2DecodeStatus JBIG2PageCoder::EncodeSymbolDictionaryData(JBIG2EncBuffer*, JBIG2EncSymDict*) {
    return kJBIG2NotSupported;
}

JBIG2DecodeStatus JBIG2PageCoder::EncodeTextRegionData(JBIG2EncBuffer*, JBIG2EncSymDict*) {
    return kJBIG2NotSupported;
}

// The store's symbol count; an encoder without a store has none.
uint32_t JBIG2PageCoder::StoreCount(const JBIG2EncSymDict*) const { return 0; }

bool JBIG2PageCoder::HasInstances() const { return false; }
