// File specifications: how a document names a file. A specification is a
// Cos string, or a dictionary {Type /Filespec, F, UF, FS, per-file-system
// keys}. This service makes them from paths and text, answers which file
// system one belongs to and turns one back into a path. A per-thread
// registry of handlers lets a client take over both directions for the
// file systems it names.
//
// Paths taken from a specification come from document content and are
// confined: when a path is made relative to a base (relativeTo not null),
// a name that is absolute or whose ".." components climb above the base's
// folder is refused, and the acquiring operations answer NULL for it, as
// they do for every other name they cannot turn into a path. An "FS" name
// selects a handler only when the client registered one for it; any other
// name leaves the specification in its document's file system.
#pragma once

#include <cstdint>

#include "include/CosObj.h"
#include "include/KEFileSys.h"
#include "include/KEText.h"
#include "include/PDModel.h"

// A file specification is the Cos object itself.
using PDFileSpec = CosObj;

// A client's handler. Each field after size is read only when size covers
// it (size > its offset).
typedef CosObj (*PDFileSpecNewFromPathProc)(void* clientData, PDDoc doc, KEPathName path, KEPathName relativeTo);
typedef KEPathName (*PDFileSpecAcquirePathProc)(void* clientData, PDFileSpec spec, KEPathName relativeTo);
struct PDFileSpecHandlerRec {
    uint64_t size;                          // 8 to 65535
    PDFileSpecNewFromPathProc newFromPath;  // offset 8
    PDFileSpecAcquirePathProc acquirePath;  // offset 16
    void* reserved;                         // offset 24, never read
    KEFileSys fileSys;                      // offset 32: the file system its specifications belong to
};

// The calling thread's registry, made and freed by the document layer's
// start-up and teardown. Records and client data stay the client's and must
// outlive the registry.
void PDFileSpecHandlersInit();
void PDFileSpecHandlersTerm() noexcept;
// A record size outside 8..65535 raises 0x40000003; a null fs stands for
// the default file system. Registering again for the same (fs, name)
// replaces the entry's record and client data; new entries go first.
void PDRegisterFileSpecHandler(KEAtom fsName, KEFileSys fs, PDFileSpecHandlerRec* record, void* clientData);
void PDRegisterFileSpecHandlerForFileSys(KEFileSys fs, PDFileSpecHandlerRec* record, void* clientData);

// New specification dictionaries {Type /Filespec, F} (indirect, with direct
// strings): F holds the text's host-encoded bytes, UF (withUF) its PDF text
// form. A text or path whose length does not fit a string raises
// 0x4000000C; a null path or text raises 0x40000003.
CosObj PDFileSpecNewFromText(PDDoc doc, KEText path, bool withUF);
CosObj PDFileSpecNewFromKEText(PDDoc doc, void* ignored, KEText path);
CosObj PDFileSpecNewFromCString(PDDoc doc, void* ignored, const char* path);

// A specification for path of fs (null: the default), relative to
// relativeTo. A registered handler's new-from-path procedure makes it when
// there is one; otherwise a path of the document's own file system gives
// {Type, F} with direct strings, and a path of another file system an
// indirect dictionary with indirect strings and "FS" naming it. A path
// without device-independent text gives the null object. The first form
// asks permission (1, 10), the others (1, 4); a refusal raises 0x40030028.
// The relative form carries relPath from relFs into fs first and adds UF.
CosObj PDFileSpecNewFromPath(PDDoc doc, KEFileSys fs, KEPathName path, KEPathName relativeTo);
CosObj PDFileSpecNewFromPathEx(PDDoc doc, KEFileSys fs, KEPathName path, KEPathName relativeTo);
CosObj PDFileSpecNewFromPathRelative(PDDoc doc, KEFileSys fs, KEPathName path, KEFileSys relFs,
                                     KEPathName relPath);

// A specification is valid when it is a string or a dictionary. The other
// readers raise 0x20030038 for one that is not.
bool PDFileSpecIsValid(CosObj obj);
PDFileSpec PDFileSpecFromCosObj(CosObj obj);
CosObj PDFileSpecGetCosObj(PDFileSpec spec);
// The document of the specification's Cos document (null when it has none).
PDDoc PDFileSpecGetDoc(PDFileSpec spec);
// The "FS" name of a dictionary that has one, else the name of the
// document's file system.
KEAtom PDFileSpecGetFileSysName(PDFileSpec spec);
// The document's file system, or the one a registered handler gives for
// the "FS" name.
KEFileSys PDFileSpecGetFileSys(PDFileSpec spec);
// The file name into out: chosen bytes as host-encoded text, a chosen UF as
// PDF text; out is emptied when the specification names none.
void PDFileSpecGetPathText(PDFileSpec spec, KEText out, bool preferUF);
// Copies at most size - 1 bytes of the file name and a zero into buffer
// (when given and size > 0); returns the name's full length, 0 for none.
int32_t PDFileSpecGetDIPath(PDFileSpec spec, char* buffer, int32_t size);

// A path for the specification, owned by the caller (release it with
// KEFileSysReleasePathName in the file system it belongs to). A registered
// handler's acquire-path procedure answers when there is one, and its path
// is returned as it is. NULL when the specification names no file, when
// the file system cannot make the path, and when the name is refused by
// the confinement described above.
KEPathName PDFileSpecAcquirePath(PDFileSpec spec, KEPathName relativeTo);
KEPathName PDFileSpecAcquirePathIn(PDFileSpec spec, KEFileSys target, KEPathName relativeTo, bool fromDIText,
                                   bool preferUF);
// relativeTo belongs to fs and is carried into the specification's file
// system, which *outFs receives; a base that cannot be carried there gives
// NULL rather than an unconfined path.
KEPathName PDFileSpecAcquirePathEx(PDFileSpec spec, KEFileSys fs, KEPathName relativeTo, KEFileSys* outFs,
                                   bool fromDIText);
// path of source carried into target: a copy in the same file system, its
// device-independent text between the default and the secondary default,
// NULL for any other pair or a NULL path.
KEPathName PDFileSpecConvertPath(KEFileSys target, KEFileSys source, KEPathName path);

// Shared by the file-specification sources.
namespace pd_filespec {

struct Entry;
// The entry registered for (fs, name); null when none.
Entry* Find(KEFileSys fs, KEAtom name) noexcept;
PDFileSpecHandlerRec* RecordOf(const Entry* entry) noexcept;
void* ClientDataOf(const Entry* entry) noexcept;
KEFileSys FileSysOf(const Entry* entry) noexcept;

// fs, or the default file system for null.
KEFileSys Resolve(KEFileSys fs);
// The file system of the document's file, else the default.
KEFileSys DocFileSys(PDDoc doc);
// Raises 0x20030038 unless spec is valid.
void RequireValid(CosObj spec);

// The outcome of resolving a specification's file system.
struct Resolution {
    KEFileSys fs;      // the file system
    KEFileSys docFs;   // the document's
    bool found;        // a registered handler (or the URL file system) gave fs
    bool movedByUF;    // the UF step moved it to the secondary default
};
Resolution ResolveFileSys(PDFileSpec spec, bool ufStep);

// Whether text, a device-independent name, stays inside a base folder: not
// absolute and no ".." climbing above where it starts.
bool StaysInside(const char* bytes, size_t length) noexcept;

}  // namespace pd_filespec
