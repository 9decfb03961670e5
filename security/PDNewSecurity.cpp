// Changing a document's security: the new security handler and its data,
// which the next full save writes, beside the current ones the document
// was opened with.
#include "security/PDNewSecurity.h"

#include "cos/CosCrypt.h"
#include "include/CosObj.h"
#include "pd/PDDoc.h"
#include "security/PDCryptHandlerRegistry.h"
#include "security/PDSecurityInternal.h"
#include "security/std/PDStdNewSecurity.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr KEAtom kAtomStandard = 469;

bool IsStandard(const _t_PDCryptHandlerEntry* entry) {
    return entry && entry->name == kAtomStandard && entry->record;
}

void RequireChangeSecurity(PDDoc doc) {
    if (PDDocPermRequestAnswer(doc, 1, 9, nullptr) != PD_PERM_GRANTED) KERaiseFatal(PD_ERR_PERMISSION);
}

// The current handler must still be the one registered and must itself
// let the security change.
void RequireCurrentHandlerConsent(PDDoc doc) {
    const _t_PDCryptHandlerEntry* current = PDDocSec(doc).currentHandler;
    if (!current) return;
    if (!PDCryptHandlerEntryIntact(current)) KERaiseFatal(PD_ERR_NO_CRYPT_HANDLER);
    RequireChangeSecurity(doc);
    const PDCryptHandlerRec* record = current->record;
    if (auto permRequest = PD_CRYPT_PROC(record, PermRequest)) {
        // The Standard handler's own refusal is overruled by the document's
        // grant, which was just checked.
        if (!IsStandard(current) && permRequest(doc, 1, 9, nullptr) != PD_PERM_GRANTED)
            KERaiseFatal(PD_ERR_PERMISSION);
        return;
    }
    if (!PD_CRYPT_PROC(record, Authorize) ||
        PDDocCryptHandlerAsk(doc, 1, 9, nullptr, record) != PD_PERM_GRANTED)
        KERaiseFatal(PD_ERR_PERMISSION);
}

void FreeStdBlock(StdSecurityData* block) noexcept {
    if (!block) return;
    CosCryptWipe(block, sizeof *block);
    KEMemFree(block);
}

}  // namespace

void* PDDocGetSecurityDataEntry(PDDoc doc, bool newData) {
    PDDocValidate(doc);
    return newData ? PDDocSec(doc).newData : PDDocSec(doc).currentData;
}

void* PDDocNewSecurityDataEntry(PDDoc doc) {
    PDDocValidate(doc);
    RequireChangeSecurity(doc);
    const _t_PDCryptHandlerEntry* entry = PDDocSec(doc).newHandler;
    if (!entry) KERaiseFatal(PD_ERR_NO_NEW_HANDLER);
    auto make = PD_CRYPT_PROC(entry->record, NewSecurityData);
    void* data = make ? make(doc, CosNullObj()) : nullptr;
    if (!data) return nullptr;
    // Kept until a set takes it, so that a block the client cannot give
    // (its set refused, or never asked) goes with the document.
    try {
        PDDocSec(doc).handedOut.push_back({const_cast<_t_PDCryptHandlerEntry*>(entry), data});
    } catch (...) {
        PDCryptHandlerFreeData(entry, doc, data);
        throw;
    }
    return data;
}

void PDDocSetNewSecurityDataEntry(PDDoc doc, void* data) {
    PDDocValidate(doc);
    RequireChangeSecurity(doc);
    PDDocSecurityState& state = PDDocSec(doc);
    const _t_PDCryptHandlerEntry* entry = state.newHandler;
    if (!entry) KERaiseFatal(PD_ERR_NO_NEW_HANDLER);
    auto validate = PD_CRYPT_PROC(entry->record, ValidateSecurityData);
    auto* client = static_cast<StdSecurityData*>(data);
    if (client && IsStandard(entry) && client->size < sizeof(StdSecurityData)) {
        // A short block stays the client's: the document keeps a complete
        // copy of its own, and the client's block gets the completed
        // values back.
        StdSecurityData* own = PDStdSecurityDataConvert(client);
        if (!own) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        try {
            if (validate) validate(doc, own);
        } catch (...) {
            FreeStdBlock(own);
            throw;
        }
        PDStdSecurityDataCopyBack(client, own);
        PDDocSetNewSecurityDataBlock(doc, own);
        return;
    }
    // A complete block is the document's from now on.
    if (data && validate) validate(doc, data);
    PDDocSetNewSecurityDataBlock(doc, data);
    auto& handedOut = state.handedOut;
    for (auto it = handedOut.begin(); it != handedOut.end(); ++it)
        if (it->data == data) {
            handedOut.erase(it);
            break;
        }
}

void PDDocSetNewCryptHandlerEntry(PDDoc doc, KEAtom name) {
    PDDocValidate(doc);
    PDDocSecurityState& state = PDDocSec(doc);
    _t_PDCryptHandlerEntry* entry = nullptr;
    if (name != kKEAtomNone) {
        entry = PDGetCryptHandlerByName(name);
        if (!entry) KERaiseFatal(PD_ERR_NO_CRYPT_HANDLER);
    }
    if (entry == state.newHandler) return;
    // Refusals raise: the document keeps its handler and data then.
    RequireCurrentHandlerConsent(doc);
    _t_CosDoc* cosDoc = doc->cosDoc;
    if (!entry || !entry->record) {
        CosDocClearCryptFilters(cosDoc);
        PDDocSetNewSecurityDataBlock(doc, nullptr);
        state.newHandler = nullptr;
        return;
    }
    const PDCryptHandlerRec* record = entry->record;
    if (const PDCryptFilterProcsRec* filters = PD_CRYPT_PROC(record, CryptFilterProcs))
        if (filters->size < kPDCryptFilterProcsMinSize) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosDocClearCryptFilters(cosDoc);
    auto make = PD_CRYPT_PROC(record, NewSecurityData);
    void* data = make ? make(doc, CosNullObj()) : nullptr;
    try {
        PDDocSetNewSecurityDataBlock(doc, data);
    } catch (...) {
        PDCryptHandlerFreeData(entry, doc, data);
        throw;
    }
    state.newHandler = entry;
}

KEAtom PDDocGetNewCryptHandlerEntryName(PDDoc doc) {
    PDDocValidate(doc);
    return PDCryptHandlerEntryName(PDDocSec(doc).newHandler);
}

void PDDocGetNewCryptInfoEntry(PDDoc doc, uint32_t* permissions) {
    PDDocValidate(doc);
    const PDCryptHandlerRec* record = PDCryptHandlerEntryRecord(PDDocSec(doc).newHandler);
    if (auto info = PD_CRYPT_PROC(record, GetSecurityInfo)) {
        info(doc, permissions);
        return;
    }
    if (permissions) *permissions = 0xFFFFFFFCu;
}

void* PDDocGetNewCryptHandlerDataEntry(PDDoc doc) {
    PDDocValidate(doc);
    const _t_PDCryptHandlerEntry* entry = PDDocSec(doc).newHandler;
    return entry ? entry->clientData : nullptr;
}

KEAtom PDDocGetCryptHandlerName(PDDoc doc) {
    return doc ? PDCryptHandlerEntryName(PDDocSec(doc).currentHandler) : kKEAtomNone;
}
