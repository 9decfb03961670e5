// Filter chains: a stream dictionary's "Filter" and "DecodeParms" (or
// "FFilter" and "FDecodeParms", or the inline-image abbreviations "F" and
// "DP") turned into a chain of filter streams over a source, decoding or
// encoding. The Cos layer registers the PDF filter names with the thread's
// filter registry at start-up.
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"
#include "filters/CosFilterRegistry.h"
#include "include/CosObj.h"

struct _t_CosDoc;

// Errors of the chain builder.
inline constexpr KEErrorCode kCosErrNoDecodeFilter = 0x20010028;
inline constexpr KEErrorCode kCosErrNoEncodeFilter = 0x20010029;
inline constexpr KEErrorCode kCosErrLengthHintTooLarge = 0x400A0019;

// One row of the table of PDF filters. The first three fields are laid out
// as the CosFilterHandlerRec the registry stores.
struct CosFilterEntry {
    uint64_t name;  // atom
    CosFilterOpenProc openDecode;
    CosFilterOpenProc openEncode;
    uint64_t abbreviation;  // atom, 0 for none
};
inline constexpr int32_t kCosFilterEntryCount = 8;
extern const CosFilterEntry kCosFilterEntries[kCosFilterEntryCount];

// Adds every PDF filter under its name and abbreviation to the calling
// thread's registry; Unregister removes them again.
void CosFilterEntriesRegister();
void CosFilterEntriesUnregister() noexcept;

// The decode or encode opener of a registered filter; a null record or
// opener raises 0x20010028 (decode) or 0x20010029 (encode).
CosFilterOpenProc CosFilterHandlerGetOpener(const CosFilterHandlerRec* handler, bool decode);

// Builds the chain named by filters (a name or an array of names) with
// params over source; each opener is given doc's handle. An array of more
// than 32 filters raises 0x4001000A. whole: the
// decoded data will be read to its end in one go, so a first stage
// FlateDecode whose registered opener is this library's decodes the whole
// source at once (KEFlateWhole.h).
KEIOStmPtr& CosFilterChainOpen(KEIOStmPtr& out, _t_CosDoc* doc, CosObj filters, CosObj params, bool decode,
                               const KEIOStmPtr& source, int64_t lengthHint, bool whole = false);
// The chain a stream's (or dictionary's) filters describe. Null params
// take "DecodeParms" (or "DP") when decoding; abbreviations allows "F"
// when "Filter" is null.
KEIOStmPtr& CosStreamOpenFilterChain(KEIOStmPtr& out, CosObj object, CosObj params, bool decode,
                                     const KEIOStmPtr& source, bool abbreviations, bool whole = false);
// The decoding chain of an external file's data: "FFilter" and
// "FDecodeParms"; "Length" is required when "FFilter" is present.
KEIOStmPtr& CosStreamOpenFFilterChain(KEIOStmPtr& out, _t_CosDoc* doc, CosObj dict, const KEIOStmPtr& source,
                                      bool whole = false);

// The ASCII85 decoder with just an options word (save-time step).
KEStm CosFilterOpenASCII85DecodeStm(KEStm stream, uint16_t options);
