/*
 * Joins this folder's functions to the layers below, which reach them through a filter registry
 * entry, two data procedures and a table of hooks. Start-up installs the hook table last, so the
 * document layer gets its entry points once the handler list and the crypt filter are in place.
 */
#include "security/PDSecurityLayer.h"

#include "cos/CosGlobals.h"
#include "filters/CosFilterRegistry.h"
#include "pd/PDDoc.h"
#include "security/PDCryptHandlerRegistry.h"
#include "security/PDNewSecurity.h"
#include "security/PDSecurityInternal.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomCrypt = 602;

PDCryptHandler RegisterHandler(PDCryptHandlerRec* record, const char* name, const char* displayName,
                               void* clientData) {
    return PDRegisterCryptHandlerEntry(record, name, displayName, clientData);
}

// The initialisers are positional, so their order must match the member order of PDSecurityHooks.
const PDSecurityHooks kHooks = {
    PDDocAuthorizeOpenWithHandlers,
    PDDocPermRequestAnswer,
    PDDocPermissionWord,
    PDDocPermissionsForAuth,
    RegisterHandler,
    PDDocReleaseSecurityState,
    PDDocGetSecurityDataEntry,
    PDDocNewSecurityDataEntry,
    PDDocSetNewSecurityDataEntry,
    PDDocSetNewCryptHandlerEntry,
    PDDocGetNewCryptHandlerEntryName,
    PDDocGetNewCryptInfoEntry,
    PDDocGetNewCryptHandlerDataEntry,
    PDDocPrepareEncryptDictForSave,
    PDDocFreeCryptData,
    PDDocCommitNewSecurity,
};

}  // namespace

void PDSecurityLayerInit() {
    PDGlobalNewCryptHandlerList();
    // A filter already registered under this atom is left as it is.
    if (!CosFilterRegistryLookup(kAtomCrypt)) {
        const CosFilterHandlerRec crypt = {kAtomCrypt, PDCryptStreamOpenDecode, PDCryptStreamOpenEncode};
        CosFilterRegistryAdd(&crypt);
    }
    CosGlobalsSetCryptProcs(&PDCryptDecryptDataProc, &PDCryptEncryptDataProc);
    PDSecurityInstallHooks(&kHooks);
}

void PDSecurityLayerTerm() noexcept {
    // The removal may raise while this function is noexcept; catching it here also lets the
    // handler list be freed afterwards.
    KECatchRaise([] { CosFilterRegistryRemove(kAtomCrypt); });
    PDGlobalFreeCryptHandlerList();
}
