/*
 * Routes permission, authorisation and security-data calls to one shared table of hooks, and
 * settles itself what happens while none is installed. Permission queries then grant, a document
 * whose file context names no encryption opens, and handler registration and the security-data
 * calls raise KE_ERR_HFT_NOT_IMPLEMENTED. The table is looked up anew on every call, so hooks must
 * be in place before an encrypted document is opened or a handler registered.
 */
#include "pd/PDPermissions.h"

#include <atomic>

#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "pd/PDDoc.h"
#include "pd/PDSecurityHooks.h"
#include "support/KEExceptions.h"

namespace {

// Only the pointer is kept, so the table must stay valid for as long as it is installed.
std::atomic<const PDSecurityHooks*> g_hooks{nullptr};

// A document without a Cos document or file context counts as unencrypted.
bool IsEncrypted(const _t_PDDoc* doc) {
    const CosFileContext* context = doc->cosDoc ? doc->cosDoc->fileContext : nullptr;
    return context && context->NamesEncryption();
}

}  // namespace

void PDSecurityInstallHooks(const PDSecurityHooks* hooks) noexcept { g_hooks.store(hooks); }

const PDSecurityHooks* PDSecurityGetHooks() noexcept { return g_hooks.load(); }

int32_t PDDocPermRequest(PDDoc doc, int32_t objectType, int32_t operation, void* authData) {
    // With hooks installed the request goes on as it came: neither the document nor the ranges
    // below are checked here.
    if (const PDSecurityHooks* hooks = PDSecurityGetHooks())
        return hooks->permRequest(doc, PDPermReqObj(objectType), PDPermReqOpr(operation), authData);
    if (!doc) return 0;
    PDDocValidate(doc);
    // Object type 11 or operation 32 raises here, but a null document was already granted above,
    // whatever its numbers.
    if (objectType < 1 || objectType > 10 || operation < 1 || operation > 31) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return 0;
}

void PDDocRequirePermission(PDDoc doc, int32_t objectType, int32_t operation) {
    if (PDDocPermRequest(doc, objectType, operation, nullptr) != 0) KERaiseFatal(PD_ERR_PERMISSION);
}

uint32_t PDDocGetPermissionWord(PDDoc doc) {
    if (const PDSecurityHooks* hooks = PDSecurityGetHooks()) return hooks->permissionWord(doc);
    if (doc) PDDocValidate(doc);
    // Everything but changing security, which no request has granted.
    return PD_PERM_OPEN | PD_PERM_PRINT | PD_PERM_EDIT | PD_PERM_COPY | PD_PERM_EDIT_NOTES | 0x40u;
}

uint32_t PDDocGetPermissionsForAuth(PDDoc doc, uint32_t mask, void* authData) {
    if (const PDSecurityHooks* hooks = PDSecurityGetHooks()) return hooks->permissionsForAuth(doc, mask, authData);
    if (doc) PDDocValidate(doc);
    return mask;
}

PDCryptHandler PDRegisterCryptHandler(PDCryptHandlerRec* handler, const char* name, const char* displayName) {
    return PDRegisterCryptHandlerWithData(handler, name, displayName, nullptr);
}

PDCryptHandler PDRegisterCryptHandlerWithData(PDCryptHandlerRec* handler, const char* name, const char* displayName,
                                              void* clientData) {
    const PDSecurityHooks* hooks = PDSecurityGetHooks();
    if (!hooks) KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED);
    return hooks->registerHandler(handler, name, displayName, clientData);
}

void PDDocAuthorizeOpen(PDDoc doc, PDAuthProc authProc, PDAuthProcEx authProcEx, void* clientData) {
    PDDocValidate(doc);
    if (const PDSecurityHooks* hooks = PDSecurityGetHooks()) {
        hooks->authorizeOpen(doc, authProc, authProcEx, clientData);
        return;
    }
    // Without hooks neither authorisation procedure is called; encryption alone decides.
    if (IsEncrypted(doc)) KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED);
}

// A request answers 0 when granted, so the comparison turns that into a true result.
KEBool16 PDDocDefaultAuthProc(PDDoc doc) { return PDDocPermRequest(doc, 1, 8, nullptr) == 0; }

void PDDocReleaseSecurity(_t_PDDoc* doc) noexcept {
    if (const PDSecurityHooks* hooks = PDSecurityGetHooks()) hooks->releaseSecurity(doc);
}

namespace {

// Raises instead of returning null, so the entries below call through the result untested.
const PDSecurityHooks& RequireHooks() {
    const PDSecurityHooks* hooks = PDSecurityGetHooks();
    if (!hooks) KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED);
    return *hooks;
}

}  // namespace

// The flag alone tells the shared hook which of these two entries was called.
void* PDDocGetSecurityData(PDDoc doc) { return RequireHooks().getSecurityData(doc, false); }

void* PDDocGetNewSecurityData(PDDoc doc) { return RequireHooks().getSecurityData(doc, true); }

void* PDDocNewSecurityData(PDDoc doc) { return RequireHooks().newSecurityData(doc); }

void PDDocSetNewSecurityData(PDDoc doc, void* securityData) { RequireHooks().setNewSecurityData(doc, securityData); }

void PDDocSetNewCryptHandler(PDDoc doc, KEAtom handlerName) { RequireHooks().setNewCryptHandler(doc, handlerName); }

KEAtom PDDocGetNewCryptHandler(PDDoc doc) { return RequireHooks().getNewCryptHandler(doc); }

void PDDocGetNewCryptInfo(PDDoc doc, uint32_t* permissions) { RequireHooks().getNewCryptInfo(doc, permissions); }

void* PDDocGetNewCryptHandlerData(PDDoc doc) { return RequireHooks().getNewCryptHandlerData(doc); }
