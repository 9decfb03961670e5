// Saving documents: the save entries of the document model, the decision
// between a full save and an update, the destinations (the document's own
// file, another file, an update file), and file copies.
#pragma once

#include <cstdint>

#include "include/PDModel.h"

struct _t_PDDoc;
class KEProgressMonitorC;

// Document flag: the save drops Info and metadata and stamps no dates.
constexpr uint32_t kPDDocNoInfoStamp = 0x800000u;

// 1 when only an update keeps the document valid (a signed document);
// out, when given, gets that reason in bit 0.
int32_t PDDocMustSaveIncrementally(_t_PDDoc* doc, uint32_t* out);
// The header version of a save: 0.0 asks for the document's own version
// (raised to 1.6 for a changed document when raise is set).
void PDDocFixSaveVersion(_t_PDDoc* doc, int16_t* major, int16_t* minor, bool raise);
// Writes the Info string under key without a permission request (the
// save's dates); length as for PDDocSetInfoString.
void PDDocPutInfoString(_t_PDDoc* doc, const char* key, const char* bytes, int32_t length);

// The save itself, on a checked copy of the record.
void PDDocSaveWithParamsCore(_t_PDDoc* doc, const PDSaveParams* params);
// Through the calling thread's table when a client replaced the entry.
void PDDocSaveWithParamsDispatch(PDDoc doc, PDSaveParams* params);
void PDDocSaveDispatch(PDDoc doc, PDSaveFlags flags, KEPathName path, KEFileSys fileSys,
                       const KEProgressMonitorProcs* monitor, void* monitorData);

// Copies every byte of source into destination (which then has the
// source's length); checkSpace first asks for the room.
void PDCopyFileContents(KEFile source, KEFile destination, bool checkSpace, KEProgressMonitorC* monitor);
// A copy of the document at another path: its file's bytes, or, when
// saveChanges is set and the document changed, a full save there.
void PDDocCopyToFile(PDDoc doc, const PDDocCopyParams* params);

// Table entries.
void PDDocSave(PDDoc doc, PDSaveFlags flags, KEPathName path, KEFileSys fileSys, const KEProgressMonitorProcs* monitor,
               void* monitorData);
void PDDocSaveWithParams(PDDoc doc, PDSaveParams* params);
