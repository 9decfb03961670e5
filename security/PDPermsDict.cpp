// The catalog's /Perms dictionary and the document's list of permission
// handlers: binding at open, refreshing the values, and writing /Perms
// back from the list.
#include <utility>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "include/KEWarningHFT.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "security/PDPermHandlers.h"
#include "security/PDSecurityInternal.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEWarnings.h"

namespace {

constexpr KEErrorCode kErrBadDictionary = 0x4001000E;
constexpr KEErrorCode kErrKeyNotName = 0x40010012;

using Entries = std::vector<std::pair<CosObj, CosObj>>;

bool IsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }

CosObj Catalog(PDDoc doc) {
    const CosObj catalog = doc->cosDoc->root;
    if (!IsDict(catalog)) KERaiseFatal(kErrBadDictionary);
    return catalog;
}

// The entries of /Perms in its order; the null object when the catalog
// has none. Raises when /Perms is not a dictionary or has a key that is
// not a name.
CosObj ReadPerms(PDDoc doc, Entries* entries) {
    const CosObj perms = CosDictGet(Catalog(doc), kPDAtomPerms);
    if (CosObjGetType(perms) == kCosNull) return perms;
    if (!IsDict(perms)) KERaiseFatal(kErrBadDictionary);
    CosObjEnum(
        perms,
        [](CosObj key, CosObj value, void* data) -> KEBool16 {
            static_cast<Entries*>(data)->emplace_back(key, value);
            return 1;
        },
        entries);
    for (const auto& entry : *entries)
        if (CosObjGetType(entry.first) != kCosName) KERaiseFatal(kErrKeyNotName);
    return perms;
}

// The registered handler a /Perms key names; kKEAtomNone when none (a
// name the library has never seen has no atom, and none is made for it).
KEAtom RegisteredName(CosObj key) {
    const KEAtom atom = CosNameAtomIfKnown(key);
    return PDGetPermHandlerByName(atom) ? atom : kKEAtomNone;
}

void WarnNoHandler(PDDoc doc, CosObj key) {
    if (!KEExternalWarningHandlersMatch(KE_WARNING_PERMS)) return;
    char* text = nullptr;
    KECatchRaise([&] {
        text = CosNameCopyText(key, nullptr);
        KEExternalWarningSend(KE_WARNING_PERMS, KE_WARNING_PERMS_NO_HANDLER, doc, 0, 0, text);
    });
    KEMemFree(text);
}

}  // namespace

void PDDocBindPermHandlers(PDDoc doc) {
    Entries entries;
    ReadPerms(doc, &entries);
    for (const auto& [key, value] : entries) {
        const KEAtom name = RegisteredName(key);
        // Signature and usage-rights entries, among others, name handlers
        // this thread may not have: the document opens without them.
        if (name == kKEAtomNone) {
            WarnNoHandler(doc, key);
            continue;
        }
        PDDocRegisterPermHandler(doc, name, value);
    }
    for (PDPermHandlerEntry* handler = PDPermHandlerNext(nullptr); handler; handler = PDPermHandlerNext(handler)) {
        if (!PD_PERM_FIELD(handler->record, appliesToAll)) continue;
        auto accepts = PD_PERM_PROC(handler->record, AcceptsDocument);
        if (!accepts || !accepts(doc, handler->clientData)) continue;
        PDDocRegisterPermHandler(doc, handler->name, CosNullObj());
        PDDocMarkPermHandler(doc, handler->name);
    }
}

void PDDocEnumPermsDict(PDDoc doc) {
    Entries entries;
    ReadPerms(doc, &entries);
    PDDocSecurityState& state = PDDocSec(doc);
    for (const auto& [key, value] : entries) {
        // A name with no atom names no entry of the list (entries naming
        // no registered handler were skipped at open).
        const KEAtom name = CosNameAtomIfKnown(key);
        if (name == kKEAtomNone) continue;
        for (int32_t i = 0; i < state.permHandlerCount; ++i) {
            if (state.permHandlers[i].name != name) continue;
            if (CosObjGetType(value) == kCosNull) KERaiseFatal(KE_ERR_BAD_PARAMETER);
            state.permHandlers[i].value = value;
            break;
        }
    }
}

void PDDocSyncPermsDict(PDDoc doc) {
    const CosObj catalog = Catalog(doc);
    const CosObj fresh = CosNewDict(doc->cosDoc, 0, 4);
    bool any = false;
    const KEErrorCode code = KECatchRaise([&] {
        const CosObj old = CosDictGet(catalog, kPDAtomPerms);
        if (IsDict(old)) {
            Entries entries;
            CosObjEnum(
                old,
                [](CosObj key, CosObj value, void* data) -> KEBool16 {
                    if (CosObjGetType(key) != kCosName) return 0;
                    static_cast<Entries*>(data)->emplace_back(key, value);
                    return 1;
                },
                &entries);
            for (const auto& [key, value] : entries) {
                CosDictRemoveByName(old, key);
                // An entry whose handler is not registered here was never
                // bound: it stays as it was.
                if (RegisteredName(key) == kKEAtomNone) {
                    CosDictPutByName(fresh, key, value);
                    any = true;
                }
            }
        }
        if (CosObjGetType(old) != kCosNull) {
            CosDictRemove(catalog, kPDAtomPerms);
            if (IsDict(old)) CosObjDestroy(old);
        }
        const PDDocSecurityState& state = PDDocSec(doc);
        for (int32_t i = 0; i < state.permHandlerCount; ++i) {
            const PDPermHandlerListEntry& entry = state.permHandlers[i];
            if (entry.appliesToAll) continue;
            CosDictPut(fresh, entry.name, entry.value);
            any = true;
        }
        if (any) CosDictPut(catalog, kPDAtomPerms, fresh);
        doc->cosDoc->SetDirty(true);
    });
    if (!any || code != 0) KECatchRaise([&] { CosObjDestroy(fresh); });
    if (code != 0) KERaiseFatal(code);
}
