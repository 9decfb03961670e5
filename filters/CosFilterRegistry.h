// The per-thread filter registry: filter names (atoms) mapped to the pair of
// openers that build a decode or an encode stage of a filter chain. The
// Cos layer registers its filters at start-up under their names and
// abbreviations and removes them at tear-down; the table exists while at
// least one name is registered.
#pragma once

#include <cstdint>

#include "include/CosObj.h"
#include "include/KEErrors.h"
#include "include/KEStm.h"

// Errors of the registry.
inline constexpr KEErrorCode kCosErrFilterRecordBad = 0x20010009;
inline constexpr KEErrorCode kCosErrFilterNameTaken = 0x20010027;

// Opens one stage of a filter chain over stream: (document, stream,
// options, the stage's decode parameters, length hint) -> the new stream.
using CosFilterOpenProc = KEStm (*)(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);

struct CosFilterHandlerRec {
    uint64_t name;  // the filter name's atom; only the low 32 bits are the key
    CosFilterOpenProc openDecode;
    CosFilterOpenProc openEncode;
};

// Adds a copy of record under its atom. Raises 0x20010009 for a null record
// or atom 0, and 0x20010027 when the atom is registered already.
void CosFilterRegistryAdd(const CosFilterHandlerRec* record);
// The stored record, or null.
const CosFilterHandlerRec* CosFilterRegistryLookup(KEAtom name);
// 1 when the name was removed, else 0. Removing the last name destroys the
// table.
int32_t CosFilterRegistryRemove(KEAtom name);
// Destroys the calling thread's table with whatever is still registered;
// for the thread's shutdown, after the layers that register have ended.
void CosFilterRegistryTerm() noexcept;
