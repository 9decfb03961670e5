// Stream data in an external file ("F" of a stream dictionary). Off unless
// the client installed both a resolver and a check: a document cannot make
// the library read a file of its choosing. When on, only a relative file
// specification without ".." components is resolved, and the check's
// refusal is honoured on every file system.
#pragma once

#include "files/KEIOStm.h"
#include "include/CosObj.h"

struct _t_CosDoc;

// Opens the external file of dict for reading. False when external files
// are off, so the caller reads the stream's own data. Raises 0x400A0011
// when the specification is refused or resolves to no path, and 0x400A000F
// when the client's check refuses the file.
bool CosStreamOpenExternalFile(KEIOStmPtr& out, _t_CosDoc* doc, CosObj dict);
// Whether the text names a file below the document's folder: relative,
// no ".." component, no drive or URL scheme, no backslash.
bool CosExternalFileSpecIsConfined(const char* text, int32_t length);
