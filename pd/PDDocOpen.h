// Opening PDF files as documents. A second open of a file already open on
// the calling thread shares its document (one more reference), once the
// new caller's authorisation lets it open the document.
#pragma once

#include "include/PDModel.h"

struct _t_PDDoc;

// Opens the file at path (null file system: the default one); the document
// owns the file and closes it with its last release.
_t_PDDoc* PDDocOpenByPath(KEPathName path, KEFileSys fileSys, PDAuthProc authProc, PDAuthProcEx authProcEx,
                          void* clientData, bool repair);
// Makes and loads a document over a new Cos document reading file; any
// failure leaves no document behind.
_t_PDDoc* PDDocOpenCore(KEFile file, PDAuthProc authProc, PDAuthProcEx authProcEx, void* clientData, bool repair);

// Table entries.
PDDoc PDDocOpen(KEPathName path, KEFileSys fileSys, PDAuthProc authProc, KEBool16 repair);
PDDoc PDDocOpenEx(KEPathName path, KEFileSys fileSys, PDAuthProcEx authProcEx, void* clientData, KEBool16 repair);
PDDoc PDDocOpenFromFile(KEFile file, PDAuthProcEx authProcEx, void* clientData, KEBool16 repair);
