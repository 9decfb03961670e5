// The PDF filters the Cos layer puts into each thread's filter registry,
// under their names and the abbreviations inline images use.
#include <cstddef>

#include "cos/CosFilterChain.h"
#include "cos/CosJBIG2DecodeAdaptor.h"
#include "filters/CosFilterAdaptors.h"

// The rows and the registry's records must agree on the offsets of these three fields; reordering
// either struct stops the build here.
static_assert(offsetof(CosFilterEntry, name) == offsetof(CosFilterHandlerRec, name));
static_assert(offsetof(CosFilterEntry, openDecode) == offsetof(CosFilterHandlerRec, openDecode));
static_assert(offsetof(CosFilterEntry, openEncode) == offsetof(CosFilterHandlerRec, openEncode));

// A new row needs kCosFilterEntryCount raised with it. Too small a count does not compile, and too
// large a one leaves a zero-filled row that registration would add under atom 0.
const CosFilterEntry kCosFilterEntries[kCosFilterEntryCount] = {
    {587, CosOpenASCIIHexDecodeFilter, CosOpenASCIIHexEncodeFilter, 588},  // ASCIIHexDecode, AHx
    {589, CosOpenASCII85DecodeFilter, CosOpenASCII85EncodeFilter, 590},    // ASCII85Decode, A85
    {591, CosOpenLZWDecodeFilter, CosOpenLZWEncodeFilter, 592},            // LZWDecode, LZW
    {597, CosOpenRunLengthDecodeFilter, CosOpenRunLengthEncodeFilter, 598},  // RunLengthDecode, RL
    {595, CosOpenCCITTFaxDecodeFilter, CosOpenCCITTFaxEncodeFilter, 596},  // CCITTFaxDecode, CCF
    {593, CosOpenDCTDecodeFilter, CosOpenDCTEncodeFilter, 594},            // DCTDecode, DCT
    {599, CosOpenFlateDecodeFilter, CosOpenFlateEncodeFilter, 600},        // FlateDecode, Fl
    {601, CosOpenJBIG2DecodeFilter, CosOpenJBIG2EncodeFilter, 0},          // JBIG2Decode
};

void CosFilterEntriesRegister() {
    for (const CosFilterEntry& entry : kCosFilterEntries) {
        // The full name and the abbreviation get separate records with the same openers, so atoms
        // 599 and 600 both lead to the Flate pair.
        const CosFilterHandlerRec record{entry.name, entry.openDecode, entry.openEncode};
        CosFilterRegistryAdd(&record);
        // Without this skip the JBIG2Decode row, which has no abbreviation, would also be added
        // under atom 0.
        if (entry.abbreviation == 0) continue;
        const CosFilterHandlerRec abbreviated{entry.abbreviation, entry.openDecode, entry.openEncode};
        CosFilterRegistryAdd(&abbreviated);
    }
}

// Walks the same table with the same test for 0, so it names exactly the atoms that registration
// added. Removal passes the atom alone, not the openers.
void CosFilterEntriesUnregister() noexcept {
    for (const CosFilterEntry& entry : kCosFilterEntries) {
        CosFilterRegistryRemove(KEAtom(entry.name));
        if (entry.abbreviation != 0) CosFilterRegistryRemove(KEAtom(entry.abbreviation));
    }
}
