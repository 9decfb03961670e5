// Filters as stream objects: each factory opens a filter over the handle of
// a counted source (which the handle keeps alive), lets the filter close
// that handle when it ends, and returns the filter wrapped as a stream
// object. When the filter cannot be made, the handle is closed again and
// the result is a dead stream that fails every operation.
#pragma once

#include "files/KEIOStm.h"
#include "filters/KECCITT.h"
#include "filters/KEDCT.h"
#include "filters/KEFilter.h"
#include "jbig2/KEJBIG2Filters.h"

KEIOStmPtr& KEIOStmNewASCII85Decode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFilterParams* params);
KEIOStmPtr& KEIOStmNewASCII85Encode(KEIOStmPtr& out, const KEIOStmPtr& destination,
                                    const KEFilterEndMarkerParams* params);
KEIOStmPtr& KEIOStmNewASCIIHexEncode(KEIOStmPtr& out, const KEIOStmPtr& destination,
                                     const KEFilterEndMarkerParams* params);
KEIOStmPtr& KEIOStmNewCCITTFaxDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KECCITTParams* params);
KEIOStmPtr& KEIOStmNewCCITTFaxEncode(KEIOStmPtr& out, const KEIOStmPtr& destination, const KECCITTParams* params);
KEIOStmPtr& KEIOStmNewDCTDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEDCTDecodeParams* params);
KEIOStmPtr& KEIOStmNewJBIG2Decode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEJBIG2DecodeParams* params);
KEIOStmPtr& KEIOStmNewJBIG2Encode(KEIOStmPtr& out, const KEIOStmPtr& destination, const KEJBIG2EncodeParams* params);
KEIOStmPtr& KEIOStmNewLZWDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KELZWParams* params);
KEIOStmPtr& KEIOStmNewLZWEncode(KEIOStmPtr& out, const KEIOStmPtr& destination, const KELZWParams* params);
KEIOStmPtr& KEIOStmNewRunLengthDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFilterParams* params);
KEIOStmPtr& KEIOStmNewRunLengthEncode(KEIOStmPtr& out, const KEIOStmPtr& destination,
                                      const KERunLengthEncodeParams* params);
KEIOStmPtr& KEIOStmNewFlateDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFlateParams* params);
KEIOStmPtr& KEIOStmNewFlateEncode(KEIOStmPtr& out, const KEIOStmPtr& destination, const KEFlateParams* params);
KEIOStmPtr& KEIOStmNewIdentityDecode(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFilterParams* params);
KEIOStmPtr& KEIOStmNewIdentityEncode(KEIOStmPtr& out, const KEIOStmPtr& destination, const KEFilterParams* params);
