// What the save driver does around the savers: making the document's
// stream data independent of a file that is about to be replaced,
// preparing a destination for an update, and moving the document onto the
// file a save wrote.
#pragma once

#include <cstdint>

#include "cos/ObjMaster.h"
#include "files/KEIOStm.h"
#include "support/KEContainers.h"
#include "include/KEFileSys.h"

struct _t_CosDoc;
class CosFileContext;

// Whether file is another handle of the file other.
bool CosSaveSameFile(KEFile file, KEFile other);
// Reads every object the document's file still holds and copies every
// stream's data out of it.
void CosSaveDetachFromFile(_t_CosDoc* doc);
// An update written to another file than the document's needs the
// document's file in it: an empty destination gets a copy of its bytes,
// one of the same length must hold the same bytes; any other is refused
// (0x40000003).
void CosSavePrepareUpdateCopy(CosFileContext* source, KEFile destination);
// What the document needs to go on with the file a save wrote, made
// before that file takes its destination's place, so that nothing after
// that point can fail for want of memory: the reader over the file the
// document will read, the file's length, and the streams whose data is to
// be read from another file.
struct CosSaveRebinding {
    CosSaveRebinding() = default;
    CosSaveRebinding(const CosSaveRebinding&) = delete;
    CosSaveRebinding& operator=(const CosSaveRebinding&) = delete;

    KEIOStmPtr reader;
    int64_t length = 0;
    KEFile repointFrom = nullptr;
    KEFile repointTo = nullptr;
    KE_vector<ObjMasterHolder> repointed;
};
// Prepares the move onto file, which is length bytes long (it may still
// hold other bytes while the save's new file is not yet in place). The
// streams whose data the document reads from the file from (when not
// null) are to read it from the file to (a copy of it, byte for byte).
void CosSavePrepareRebind(_t_CosDoc* doc, CosSaveRebinding* prepared, KEFile file, int64_t length, KEFile from,
                          KEFile to);
// The written file becomes the document's: the target turns into the
// context that reads it (through the prepared reader over file), the old
// context goes, and the document is clean. A full save's target starts
// reading at the file's first byte; an update's keeps where the header
// stands. Nothing here fails.
void CosSaveRebind(_t_CosDoc* doc, CosFileContext* target, CosSaveRebinding& prepared, KEFile file, bool ownsFile,
                   bool full) noexcept;
