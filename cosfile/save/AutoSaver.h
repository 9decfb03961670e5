// Auto-saves: each pass appends, to a separate auto-save file, the objects
// changed since the previous pass, with a classic update table and a
// trailer naming the previous pass's table. The auto-save file's context
// lives from one pass to the next while the passes go into the same file,
// so numbers and places carry over; the reading side merges such a file
// back into the document. Passes of an encrypted document are written
// under its file's own key and crypt filters.
#pragma once

#include "cosfile/save/SaverRec.h"

class AutoSaverRec : public SaverRec {
public:
    AutoSaverRec(CosFileContext* target, KEProgressMonitorC* monitor, const char* header);
    void Finish() override;
};

// Whether a pass into destination goes on from the passes the auto-save
// context wrote before: true when it wrote none, or when destination
// still ends with the last one ("startxref", its table's offset, "%%EOF").
// A pass into any other file starts anew: its table could not name a
// table of another file, nor could it leave out what earlier passes wrote
// elsewhere. Only a refused allocation is raised.
bool CosAutoSaveContinues(const CosFileContext* context, KEFile destination);
