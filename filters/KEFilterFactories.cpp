// The counted-pointer factories of the filters.
#include "filters/KEFilterFactories.h"

#include "filters/KEASCII85.h"
#include "filters/KEASCIIHex.h"
#include "filters/KECCITT.h"
#include "filters/KEFlate.h"
#include "filters/KEIdentityFilter.h"
#include "filters/KELZW.h"
#include "filters/KERunLength.h"
#include "support/KEExceptions.h"

namespace {

// Shared body of the KEIOStmNew factories below. Params is deduced from both params and open, so
// an opener whose parameter type differs from the factory's does not compile.
template <class Params>
KEIOStmPtr& NewFiltered(KEIOStmPtr& out, const KEIOStmPtr& source, const Params* params,
                        KEStm (*open)(KEStm, const Params*)) {
    // Without a handle the opener is skipped, and the caller gets the same dead stream as after a
    // failed open.
    KEStm handle = KEIOStmGetKEStm(source);
    KEStm filter = handle ? open(handle, params) : nullptr;
    if (!filter) {
        // The options mark that ties the handle to the filter is set only after a successful open,
        // so on this path the handle still has to be closed here.
        if (handle) KEStmClose(handle);
        return KEIOStmFromKEStm(out, nullptr, 0);
    }
    // Closing the filter closes the handle, which drops its reference.
    KEFilterCommonOf(filter)->options = 1;
    // Until the wrapping succeeds only this function knows the filter, so a raise that passed
    // straight through would leak both it and the handle. It is caught, the filter is closed, and
    // the same code is raised again.
    const KEErrorCode code = KECatchRaise([&] { KEIOStmFromKEStm(out, filter, 0); });
    if (code) {
        // One close is enough: closing the handle as well would close it twice.
        KEStmClose(filter);
        KERaiseFatal(code);
    }
    return out;
}

}  // namespace

KEIOStmPtr& KEIOStmNewASCII85Decode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFilterParams* params) {
    return NewFiltered(out, source, params, KEFilterOpenASCII85Decode);
}

// For the encoders the counted stream is the destination: its handle receives the encoded bytes
// and is closed along with the filter.
KEIOStmPtr& KEIOStmNewASCII85Encode(KEIOStmPtr& out, const KEIOStmPtr& destination,
                                    const KEFilterEndMarkerParams* params) {
    return NewFiltered(out, destination, params, KEFilterOpenASCII85Encode);
}

KEIOStmPtr& KEIOStmNewASCIIHexEncode(KEIOStmPtr& out, const KEIOStmPtr& destination,
                                     const KEFilterEndMarkerParams* params) {
    return NewFiltered(out, destination, params, KEFilterOpenASCIIHexEncode);
}

KEIOStmPtr& KEIOStmNewCCITTFaxDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KECCITTParams* params) {
    return NewFiltered(out, source, params, KEFilterOpenCCITTFaxDecode);
}

// Takes the same parameter type as the decoder, so the compiler would not notice if the two
// openers were swapped.
KEIOStmPtr& KEIOStmNewCCITTFaxEncode(KEIOStmPtr& out, const KEIOStmPtr& destination, const KECCITTParams* params) {
    return NewFiltered(out, destination, params, KEFilterOpenCCITTFaxEncode);
}

// The DCT filters belong to the JPEG codec: the filter layer's openers hand
// their arguments over unchanged.
KEStm KEFilterOpenDCTDecode(KEStm source, KEDCTDecodeParams* params, KEDCTDecodeInfo* info, int32_t unbuffered) {
    return KEFilterOpenDCTDecodeKit(source, params, info, unbuffered);
}

KEStm KEFilterOpenDCTEncode(KEStm destination, KEDCTEncodeParams* params) {
    return KEFilterOpenDCTEncodeKit(destination, params);
}

namespace {

// Adapts the DCT opener to the signature NewFiltered expects: two arguments and const parameters.
// No info record is requested, and unbuffered is 0.
KEStm OpenDCTDecodeBuffered(KEStm source, const KEDCTDecodeParams* params) {
    // The opener takes non-const parameters, so it gets a local copy, and anything it writes there
    // never reaches the caller's record.
    KEDCTDecodeParams copy{};
    if (params) copy = *params;
    // Null stays null instead of becoming a zeroed record, so the opener can still tell that no
    // parameters were given.
    return KEFilterOpenDCTDecode(source, params ? &copy : nullptr, nullptr, 0);
}

}  // namespace

KEIOStmPtr& KEIOStmNewDCTDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEDCTDecodeParams* params) {
    return NewFiltered(out, source, params, OpenDCTDecodeBuffered);
}

KEIOStmPtr& KEIOStmNewJBIG2Decode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEJBIG2DecodeParams* params) {
    return NewFiltered(out, source, params, KEFilterOpenJBIG2Decode);
}

KEIOStmPtr& KEIOStmNewJBIG2Encode(KEIOStmPtr& out, const KEIOStmPtr& destination, const KEJBIG2EncodeParams* params) {
    return NewFiltered(out, destination, params, KEFilterOpenJBIG2Encode);
}

KEIOStmPtr& KEIOStmNewLZWDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KELZWParams* params) {
    return NewFiltered(out, source, params, KEFilterOpenLZWDecode);
}

KEIOStmPtr& KEIOStmNewLZWEncode(KEIOStmPtr& out, const KEIOStmPtr& destination, const KELZWParams* params) {
    return NewFiltered(out, destination, params, KEFilterOpenLZWEncode);
}

KEIOStmPtr& KEIOStmNewRunLengthDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFilterParams* params) {
    return NewFiltered(out, source, params, KEFilterOpenRunLengthDecode);
}

KEIOStmPtr& KEIOStmNewRunLengthEncode(KEIOStmPtr& out, const KEIOStmPtr& destination,
                                      const KERunLengthEncodeParams* params) {
    return NewFiltered(out, destination, params, KEFilterOpenRunLengthEncode);
}

KEIOStmPtr& KEIOStmNewFlateDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFlateParams* params) {
    return NewFiltered(out, source, params, KEFilterOpenFlateDecode);
}

// An Effort of 10, for example, makes the opener return null, so the caller sees a dead stream and
// not an error code.
KEIOStmPtr& KEIOStmNewFlateEncode(KEIOStmPtr& out, const KEIOStmPtr& destination, const KEFlateParams* params) {
    return NewFiltered(out, destination, params, KEFilterOpenFlateEncode);
}

KEIOStmPtr& KEIOStmNewIdentityDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFilterParams* params) {
    return NewFiltered(out, source, params, KEFilterOpenIdentityDecode);
}

KEIOStmPtr& KEIOStmNewIdentityEncode(KEIOStmPtr& out, const KEIOStmPtr& destination, const KEFilterParams* params) {
    return NewFiltered(out, destination, params, KEFilterOpenIdentityEncode);
}
