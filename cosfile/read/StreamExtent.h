// Where the data of a stream object in a PDF file really ends. A stream's
// /Length is believed when the keyword "endstream" follows that many bytes
// (after white space and comments); otherwise the data runs up to the first
// "endstream" after its start, wherever on a line it stands, and never past
// an "endobj" or the header of another object: a wrong /Length must not
// make a stream's data run into its neighbours' bytes. The data so measured keeps the line end before
// "endstream", as other readers of damaged files measure it.
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"
#include "include/CosObj.h"

struct _t_CosDoc;
struct CosStreamSource;

// Positions are the stream's own (what its Tell gives); end is where its
// data ends. declared is /Length, or negative when there is none to
// believe. The length of the data; *corrected tells whether it differs
// from a declared length.
int64_t CosMeasureStreamData(KEIOStmRec* stream, int64_t dataStart, int64_t declared, int64_t end,
                             bool* corrected);

// Whether "endstream" follows at the stream's position after at most a
// short run of white space and comments; the stream is left after the
// keyword when it does.
bool CosEndStreamFollows(KEIOStmRec* stream);

// The position of the first "endstream" at or after from and before end,
// or -1; with endObjToo also of the first "endobj" or object header
// ("N G obj", where its first number begins).
int64_t CosFindStreamEnd(KEIOStmRec* stream, int64_t from, int64_t end, bool endObjToo);

// Measures the data of the stream object obj of doc, read from doc's file
// (source is a range of that file, or of the stream the file is read
// from), and sets source's length to what was measured; a length that
// differs from /Length is reported to the warning handlers.
void CosCheckStreamSourceExtent(_t_CosDoc* doc, CosObj obj, CosStreamSource& source);
