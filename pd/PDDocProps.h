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
// the full length, a size below 1 returns 0, otherwise at most size - 1
// bytes and a terminator, returning the bytes copied. Absent or not a
// string: 0.
int32_t PDDocCopyInfoString(CosObj info, const char* key, char* buffer, int32_t size);
// The Info dictionary to put entries in: a new indirect one takes the
// place of none, of a value that is no dictionary and of one whose bytes
// in the file do not read.
CosObj PDDocWritableInfo(_t_PDDoc* doc);
// The dates a save stamps in Info, without making the document need saving:
// "ModDate" (unless keepModDate) and a missing "CreationDate" get the
// current time, where the key is free or holds a string; any other value
// (a number, a boolean, an object that does not read) is kept as it is. A
// document flagged to carry no Info loses it and its metadata.
void PDDocStampSaveDates(_t_PDDoc* doc, bool keepModDate);
// Rewrites a 17-character date beginning "D:191" (a year after 1999 written
// as 19 and the years since 1900) as "D:20..."; 1 when it changed it.
int32_t PDDateRepairY2K(char* date);

// Full screen is the catalog's "PageMode" "FullScreen"; the mode a viewer
// shows apart from it then lives in the viewer preferences'
// "NonFullScreenPageMode". Switching keeps that mode. Requires (1, 4).
bool PDDocIsFullScreen(_t_PDDoc* doc);
void PDDocSetFullScreen(_t_PDDoc* doc, bool on);
// The catalog's "ViewerPreferences" dictionary, made empty (direct) when it
// is missing or not a dictionary.
CosObj PDDocGetViewerPrefs(_t_PDDoc* doc);
// The catalog's "OpenAction"; the setters require (1, 4) and a null value
// removes the entry.
CosObj PDDocGetOpenAction(_t_PDDoc* doc);
void PDDocSetOpenAction(_t_PDDoc* doc, CosObj action);
void PDDocRemoveOpenAction(_t_PDDoc* doc);
// The append-only state cached when the document was opened.
bool PDDocGetAppendOnly(_t_PDDoc* doc);
// Whether the catalog marks the document as tagged: a "StructTreeRoot"
// dictionary and "MarkInfo" with "Marked" true.
bool PDDocIsTagged(_t_PDDoc* doc);

// Usage rights. The transform parameters of the signature reference whose
// method matches the "Perms" entry in use ("UR3", else "UR"); null when
// there are none.
CosObj PDDocGetRightsTransformParams(_t_PDDoc* doc);
// major << 16 | minor: 1.0 for "Rights" in the viewer preferences, else the
// transform parameters' "V"; 0 when there are no usage rights.
uint32_t PDDocGetUsageRightsVersion(_t_PDDoc* doc);
// The catalog's "Perms" is a dictionary whose "UR" is a dictionary.
bool PDDocHasURPermsDict(_t_PDDoc* doc);
// Whether any request that edits the document would be granted.
bool PDDocHasAnyEditPermission(_t_PDDoc* doc);
// Drops the Info dictionary from the trailer and "Metadata" from the
// catalog. A null document does nothing.
void PDDocDropInfoAndMetadata(_t_PDDoc* doc);

// Table entries.
PDDocFlags PDDocGetFlags(PDDoc doc);
void PDDocSetFlags(PDDoc doc, PDDocFlags flags);
PDPageMode PDDocGetPageMode(PDDoc doc);
void PDDocSetPageMode(PDDoc doc, PDPageMode mode);
int32_t PDDocGetID(PDDoc doc, int32_t index, uint8_t* buffer, int32_t size);
void PDDocGetVersion(PDDoc doc, int16_t* major, int16_t* minor);
int32_t PDDocGetInfo(PDDoc doc, const char* key, char* buffer, int32_t size);
