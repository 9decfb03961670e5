// The object parser: PDF objects from a token queue into the parse tree.
// Direct objects of every kind, "N G R" references found by looking ahead,
// and whole indirect objects "N G obj ... endobj" including where a
// stream's data starts. Nothing here touches a Cos document.
//
// All tokens are read with comments skipped. Nesting deeper than 128
// levels raises 0x4001000A; on a raise the tree built so far is released
// and the queue stands wherever the failing token left it. Error codes are
// in CosParseErrors.h.
#pragma once

#include <cstdint>

#include "cosfile/read/ParseTree.h"
#include "cosfile/read/TokenQueue.h"

// One direct object. The low byte of refsAllowed enables "N G R" for the
// object itself; the elements of arrays and dictionaries always get it.
// With kCosParseEmptyIsNull in refsAllowed, an "endobj" where the object
// should start gives the null object and is left for the caller. depth is
// 0 for a top-level object.
constexpr int32_t kCosParseEmptyIsNull = 0x100;
void CosParseObject(Obj* out, TokenQueue& queue, int32_t refsAllowed, int32_t depth);
inline void CosParseDirectObject(Obj* out, TokenQueue& queue, int32_t refsAllowed) {
    CosParseObject(out, queue, refsAllowed, 0);
}
// The rest of an array whose "[" (at position) was read.
void CosParseArray(Obj* out, TokenQueue& queue, int64_t position, int32_t depth);

// Reads three tokens and tells whether they are an object header "N G obj"
// (N from 1, G up to 65535); number and generation receive the first two.
bool CosReadObjectHeader(TokenQueue& queue, Token* number, Token* generation);

// After the "stream" keyword that follows a stream's dictionary: reads the
// end of the keyword's line and returns where the data starts. With
// measuredLength, for a dictionary without /Length, also the length of the
// data, up to its "endstream" (or the "endobj" of a stream that has none)
// or to the end of the data.
int64_t CosReadStreamStart(TokenQueue& queue, int64_t* measuredLength);

// After a "stream" keyword that follows a dictionary inside another object
// (a stream given as a direct value, which is not PDF but which writers
// produce, most often as a page's /Contents): reads past the data and its
// "endstream". declared is the dictionary's /Length when it is a direct
// integer, else -1; the data is measured as any stream's is
// (StreamExtent.h). Where the data starts and its length.
void CosSkipDirectStreamData(TokenQueue& queue, int64_t declared, int64_t* dataStart, int64_t* length);

// "N G obj", the object and what follows it. The result is the body with
// the header's number and generation. For a dictionary followed by
// "stream" it is a StreamObject whose data starts after the keyword's end
// of line; a missing /Length is found by scanning for an "endstream" line
// and stored in the dictionary. headerOffset (optional) receives the
// header's start; endOffset (optional) the end of "endobj", or the start of
// the token that followed a dictionary without "endobj" (not set for a
// stream).
void CosParseIndirectObject(Obj* out, TokenQueue& queue, int64_t* headerOffset, int64_t* endOffset);
