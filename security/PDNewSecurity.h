// The security rows of the PDModel table that read and change a
// document's security handler and data, and the save's side of it: the
// encryption dictionary and key a save writes with, and the new security
// becoming the current one afterwards.
#pragma once

#include <cstdint>

#include "include/PDSecurity.h"

// Rows 57 and 58: the current or new security data (null when none).
void* PDDocGetSecurityDataEntry(PDDoc doc, bool newData);
// Row 60: a fresh block from the new handler (change-security permission,
// 0x40030028; without a new handler 0x40030034).
void* PDDocNewSecurityDataEntry(PDDoc doc);
// Row 61: the next save's security data, checked and completed by the
// handler; the document owns it from then on. A Standard block shorter
// than the complete one stays the client's: the document keeps a
// complete copy, and the client's block gets the completed values back.
void PDDocSetNewSecurityDataEntry(PDDoc doc, void* data);
// Row 62: the next save's handler (kKEAtomNone: save unencrypted). An
// unknown name raises 0x40030029; a document whose current handler does not
// let its security change raises 0x40030028 and keeps its handler.
void PDDocSetNewCryptHandlerEntry(PDDoc doc, KEAtom name);
// Rows 63, 64 and 86.
KEAtom PDDocGetNewCryptHandlerEntryName(PDDoc doc);
void PDDocGetNewCryptInfoEntry(PDDoc doc, uint32_t* permissions);
void* PDDocGetNewCryptHandlerDataEntry(PDDoc doc);
// The name of the handler the document was opened with (kKEAtomNone when
// none).
KEAtom PDDocGetCryptHandlerName(PDDoc doc);

// The save: prepares the encryption dictionary (none when the new handler
// is null) and hands out the key and crypt version to write with (null, 0
// and 0 for an unencrypted save). The document's modified state is kept.
void PDDocPrepareEncryptDictForSave(PDDoc doc, uint8_t** key, int32_t* keyLength, int32_t* version);
// Gives the key back to the new handler; never raises.
void PDDocFreeCryptData(PDDoc doc, uint8_t** key) noexcept;
// After a save the document goes on with: frees the key, and the new
// security becomes the current one with the permission caches refreshed.
void PDDocCommitNewSecurity(PDDoc doc, uint8_t** key);
// The new security goes back to the current one.
void PDDocRevertNewSecurity(PDDoc doc);
