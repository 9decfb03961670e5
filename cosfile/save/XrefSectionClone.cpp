// Sections of the source file cloned into an incremental save target: the
// target answers for the old revisions through them while the new one is
// appended.
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefStream.h"
#include "cosfile/read/XrefTable.h"

// Builds a section that belongs to target but still describes the source's bytes: doc stays the
// same and the offsets are copied unchanged. They hold only while the old bytes keep their
// positions in the output. With a clone as the target's newest section, WriteTrailer writes its
// actualOffset as "/Prev".
XrefSectionRec::XrefSectionRec(const XrefSectionRec& source, CosFileContext* target)
    : doc(source.doc),
      context(target),
      writeStamp(source.writeStamp),
      trailer(source.trailer),
      requestedOffset(source.requestedOffset),
      actualOffset(source.actualOffset),
      entryDataStart(source.entryDataStart),
      entryDataPos(source.entryDataPos),
      located(source.located),
      firstObjNum(source.firstObjNum),
      subsectionCount(source.subsectionCount),
      highestObjNum(source.highestObjNum),
      fieldsPerEntry(source.fieldsPerEntry),
      fields(source.fields),
      entrySize(source.entrySize),
      entryBuffer(source.entryBuffer) {}

XrefTable::XrefTable(const XrefTable& source, CosFileContext* target) : XrefSectionRec(source, target) {
    // Set outright, whatever the source's own flag says.
    complete_ = true;
}

// The constructors only record target as the context; linking the new section into target is left
// to the caller.
XrefSectionRec* XrefTable::CloneForWrite(CosFileContext* target) const { return new XrefTable(*this, target); }

// The row layout and row data are copied together, since the rows can be decoded only with their
// own widths, firsts and counts.
XrefStream::XrefStream(const XrefStream& source, CosFileContext* target)
    : XrefSectionRec(source, target),
      streamObject(source.streamObject),
      widths(source.widths),
      firsts(source.firsts),
      counts(source.counts),
      rowData(source.rowData),
      rowsFile(source.rowsFile) {}

XrefSectionRec* XrefStream::CloneForWrite(CosFileContext* target) const { return new XrefStream(*this, target); }
