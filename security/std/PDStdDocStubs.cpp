// Stand-ins for the document side of security until it lands; this file goes then.
#include "security/PDDocSecurity.h"

// Gives the linker weak definitions of document-level calls, so a strong definition elsewhere
// replaces them without a duplicate-symbol error. Without one, callers see null handler entries
// and security data, a name of -1, no filter keys, and cache resets that do nothing.
__attribute__((weak)) _t_PDCryptHandlerEntry* PDDocGetCryptHandlerEntry(PDDoc) { return nullptr; }
__attribute__((weak)) _t_PDCryptHandlerEntry* PDDocGetNewCryptHandlerEntry(PDDoc) { return nullptr; }
__attribute__((weak)) KEAtom PDCryptHandlerEntryName(const _t_PDCryptHandlerEntry*) noexcept { return -1; }
__attribute__((weak)) void* PDDocGetCurrentSecurityData(PDDoc) { return nullptr; }
__attribute__((weak)) void* PDDocGetNewSecurityDataBlock(PDDoc) { return nullptr; }
__attribute__((weak)) void PDDocResetPermCaches(PDDoc, int16_t) {}
__attribute__((weak)) bool PDDocFetchCryptFilterKeys(PDDoc) { return false; }
__attribute__((weak)) bool PDDocCryptFiltersHaveKeys(PDDoc) { return false; }
