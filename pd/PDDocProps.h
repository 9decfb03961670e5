// Document-level facts: the flag word, the version, the page mode and
// full-screen switch, viewer preferences, the open action, Info entries,
// file identifiers, usage rights and signature state, and whether any edit
// is permitted. Setters require the document-modify permission.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "include/PDModel.h"

struct _t_PDDoc;

// Copies the string under key of an Info dictionary: a null buffer returns
// the full length, size 0 returns 0, otherwise at most size - 1 bytes and a
// terminator, returning the bytes copied. Absent or not a string: 0.
int32_t PDDocCopyInfoString(CosObj info, const char* key, char* buffer, int32_t size);
// Rewrites a 17-character date beginning "D:191" (a year after 1999 written
// as 19 and the years since 1900) as "D:20..."; 1 when it changed it.
int32_t PDDateRepairY2K(char* date);

// Table entries.
PDDocFlags PDDocGetFlags(PDDoc doc);
void PDDocSetFlags(PDDoc doc, PDDocFlags flags);
PDPageMode PDDocGetPageMode(PDDoc doc);
void PDDocSetPageMode(PDDoc doc, PDPageMode mode);
int32_t PDDocGetID(PDDoc doc, int32_t index, uint8_t* buffer, int32_t size);
void PDDocGetVersion(PDDoc doc, int16_t* major, int16_t* minor);
int32_t PDDocGetInfo(PDDoc doc, const char* key, char* buffer, int32_t size);
