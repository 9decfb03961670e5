// Where a document save writes: the document's own file (an update, or a
// full save that replaces the file once complete), another file, a copy,
// or an update file; and how the document moves onto a file it was saved
// to.
#pragma once

#include <cstdint>

#include "cosfile/save/CosSaveDriver.h"
#include "include/PDModel.h"

struct _t_PDDoc;

// One save request after its flag words are settled.
struct PDSaveState {
    _t_PDDoc* doc = nullptr;
    PDSaveParams params{};  // the client's record, zero beyond its size
    uint32_t flags = 0;
    uint32_t flags2 = 0;
    int32_t option = 0;
    // The file's bytes are copied and the changes appended to the copy.
    bool copyXref = false;
    bool copyAndAppend = false;
    // An unchanged document's copy: its file's bytes.
    bool rawCopy = false;
    CosSaveCryptInfo crypt;
};

// Writes the changes as an update file at the request's path.
void PDDocWriteUpdateFile(PDSaveState& s);
// Runs the save proper once the flags are settled: finds the destination,
// calls PDDocSaveBeforeWrite, writes, and moves the document onto the
// written file unless a copy was asked for.
void PDDocSaveToTarget(PDSaveState& s);
// The dates and the client's pre-write procedure (in the save).
void PDDocSaveBeforeWrite(PDSaveState& s);

// Asks for every byte of the document's file when it arrives in ranges
// (status bits 1 and 2), before the save reads or copies it.
void PDDocRequestAllBytes(_t_PDDoc* doc);

// Before a save or a copy writes a new file to take path's place: a file
// there that cannot be opened for writing (a folder, a read-only file) is
// refused with the error that open gives, and left as it is.
void PDCheckDestinationWritable(KEFileSys fs, KEPathName path);

// Client file systems that name files of their own; the same-file and
// open-file tests do not apply to them.
bool PDFileSysIsClientStore(KEFileSys fs);
