// What the save driver does around the savers: making the document's
// stream data independent of a file that is about to be replaced,
// preparing a destination for an update, and moving the document onto the
// file a save wrote.
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"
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
// Streams whose data the document reads from the file from now read it
// from the file to (a copy of it, byte for byte).
void CosSaveRepointStreams(_t_CosDoc* doc, KEFile from, KEFile to);
// The written file becomes the document's: the target turns into the
// context that reads it (through a new reader over file), the old
// context goes, and the document is clean. A full save's target starts
// reading at the file's first byte; an update's keeps where the header
// stands.
void CosSaveRebind(_t_CosDoc* doc, CosFileContext* target, KEFile file, bool ownsFile, bool full);
