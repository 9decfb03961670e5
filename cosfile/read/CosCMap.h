// CMap resources: the parser of PostScript CMap text, the per-thread cache
// of converters by CMap name (with the built-in "Identity-" converters),
// the scan of the configured CMap folders that finds each CMap's file, the
// converters kept per encoding name, and the tables of the four CJK
// character collections.
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"
#include "include/CosObj.h"
#include "include/KETypes.h"
#include "text/KECMap.h"

// Errors.
constexpr int32_t kKECMapErrSyntax = 0x2003003C;    // a malformed CMap, a cycle of usecmap
constexpr int32_t kKECMapErrNotFound = 0x20030055;  // no converter for a CMap name

// CMap names of 100 bytes or more are never found.
constexpr uint32_t kKECMapMaxNameLength = 99;

// Parses a CMap and compiles it; the caller sets the converter's reference
// count, name and heap-owned flag. Raises 0x2003003C for a malformed CMap.
KECMapConverter* KECMapParse(const KEIOStmPtr& stream);

// The converter for a CMap name from the calling thread's cache, with one
// more reference, made on first use. Raises 0x20030055 when the CMap cannot
// be had (and at once for a name that failed before on this thread).
KECMapConverter* KECMapConverterForName(const char* name);
// A name object: the converter for its name; a stream object: the CMap
// parsed from its data, heap-owned with one reference (null when the data
// gives no converter); any other object: null.
KECMapConverter* KECMapConverterForCosObj(CosObj obj);
// With toUnicode: the converter for the atom's name + "-UCS2"; without: the
// atom must name a collection, and the converter is that for the name, "-"
// and the collection's base name (null for other atoms).
KECMapConverter* KECMapConverterForAtom(KEAtom atom, bool toUnicode);

// The converters of an encoding name: direction 0 from Unicode ("UCS-" +
// name), 1 to Unicode (name + "-UCS"), looked up once per name and thread.
// Null when there is none. The calling thread's pair list keeps the
// references.
KECMapConverter* KECMapConverterForEncodingName(const char* name, int32_t direction);
bool KECMapIsBidirectional(const char* name);

struct KECMapConverterRecord {
    KECMapConverter* converter;
    uintptr_t reserved;
};
// The converter for a code page from or to Unicode: 0 when one was had
// (with a reference the caller gives back), 1 when not (record cleared).
int32_t KECMapConverterFromUnicodeForCodePage(KECMapConverterRecord* record, int32_t codePage);
int32_t KECMapConverterToUnicodeForCodePage(KECMapConverterRecord* record, int32_t codePage);

// Collections, by their registry-ordering strings.
const char* KECMapBaseNameForCollection(const char* collection) noexcept;
int32_t KECodePageForCollection(const char* collection) noexcept;
struct KECMapLatinRange {
    uint16_t firstCode;
    uint16_t lastCode;
    uint16_t firstCID;
};
const KECMapLatinRange* KECMapLatinRangesForCollection(const char* collection, int32_t* count) noexcept;

// CMap files. The whole file of a CMap name in a new buffer (free with
// KEMemFree), or null; the configured folders are scanned on first use.
uint8_t* KECMapLoadByName(const char* name, int32_t* length);
uint8_t* KECMapLoadByNameIf(const char* name, int32_t skip, int32_t* length);
// Forgets the calling thread's CMap file table.
void KECMapCacheFree() noexcept;
// Frees the calling thread's cached converters (unless keepConverters) and
// its failed names.
void KECMapConverterCacheFree(bool keepConverters) noexcept;

// The CMap layer's part of a thread's first start-up and last shut-down.
void CosCMapLayerInit() noexcept;
void CosCMapLayerTerm() noexcept;
