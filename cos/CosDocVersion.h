// A document's PDF version and its developer-extension level, kept in the
// document and in the catalog's "Version" and "Extensions" entries.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"

struct _t_CosDoc;

// Either output may be null; minor versions above 7 read as 7 (the
// extension level carries the rest). A null document does nothing.
void CosDocGetVersion(_t_CosDoc* doc, int16_t* major, int16_t* minor);
int16_t CosDocGetMinorVersion(_t_CosDoc* doc);
// A name "major.minor": a decimal digit first, both numbers at most 32767,
// nothing after the minor number.
bool CosNameToVersion(CosObj name, int16_t out[2]);
// The same for the text of a name: "major.minor", each at most 32767.
bool CosVersionFromText(const char* text, int16_t out[2]);
// The catalog's "Version", when it parses.
bool CosDocGetCatalogVersion(_t_CosDoc* doc, int16_t out[2]);
// Settles the file and document versions from the file's version, the
// catalog's and a minimum (1.5 for files whose newest cross-reference
// section is a stream).
void CosDocResolveVersion(_t_CosDoc* doc, const int16_t version[2], const int16_t minimum[2]);
// The same with the catalog's version already known: catalog null when the
// catalog has none.
void CosDocResolveVersionWith(_t_CosDoc* doc, const int16_t version[2], const int16_t minimum[2],
                              const int16_t* catalog);
// Raises the minor version to at least minor (negative: 0x40000003);
// beyond 7 the developer extension is recorded in the catalog.
void CosDocRaiseMinorVersion(_t_CosDoc* doc, int16_t minor);
// Sets the minor version exactly, keeping "Extensions" in step.
void CosDocSetMinorVersion(_t_CosDoc* doc, int16_t minor);
// Writes "major.minor" under "Version" in the catalog.
void CosDocWriteVersionToCatalog(_t_CosDoc* doc);

// Cos#106 to #108, each with its twin that takes the document record.
KEBool16 CosDocHasExtensions(CosDoc doc);
KEBool16 CosDocGetExtensionLevel(CosDoc doc, CosObj* baseVersion, uint32_t* level);
KEBool16 CosDocGetExtensionLevel(_t_CosDoc* doc, CosObj* baseVersion, uint32_t* level);
void CosDocSetExtensionLevel(CosDoc doc, CosObj baseVersion, uint32_t level);
void CosDocSetExtensionLevel(_t_CosDoc* doc, CosObj baseVersion, uint32_t level);
