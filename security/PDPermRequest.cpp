// Answering permission requests: the document's cache, its permission
// handlers and its security handler, combined; the rules that decide what
// a handler leaves open; and the permission word built from the groups.
#include "pd/PDDoc.h"
#include "security/PDCryptHandlerRegistry.h"
#include "security/PDPermCache.h"
#include "security/PDPermHandlers.h"
#include "security/PDSecurityInternal.h"
#include "support/KEExceptions.h"

namespace {

bool Granted(PDPermAnswer a) { return a == PD_PERM_GRANTED; }

// These three answers mean that the handler did not decide, and they send PDDocAskCryptHandler on
// to PDPermDerive. A plain refusal is not among them and stands.
bool Undecided(PDPermAnswer a) {
    return a == PD_PERM_BAD_OBJECT || a == PD_PERM_BAD_OPERATION || a == PD_PERM_NOT_DEFINED;
}

const PDCryptHandlerRec* CurrentRecord(PDDoc doc) {
    return PDCryptHandlerEntryRecord(PDDocSec(doc).currentHandler);
}

}  // namespace

// Answers through the cache: what the handler authorizes is stored in cacheA as whole permission
// groups, and the reply is then looked up there. One request can therefore settle many other pairs
// of t and op.
PDPermAnswer PDDocCryptHandlerRequest(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, const PDCryptHandlerRec* record,
                                      bool withList, void* authData) {
    const PDPermAnswer valid = PDPermIsValid(t, op);
    if (valid != 0) return valid;
    PDPermCache& cache = PDDocSec(doc).cacheA;
    if (withList) {
        const uint32_t wanted = op == 9 ? 2 : 1;
        if (auto authorizeList = PD_CRYPT_PROC(record, AuthorizeList))
            if (authorizeList(doc, wanted, authData)) PDPermGroupsStore(cache, wanted, true);
    }
    uint32_t p = 0;
    auto authorize = PD_CRYPT_PROC(record, Authorize);
    if (op == 9 && authorize) {
        // With withList set, authData has already gone to AuthorizeList in the list's form, so
        // Authorize is given null instead.
        p = authorize(doc, withList ? nullptr : authData, 2);
        if (p != 0) PDPermGroupsStore(cache, p, true);
    }
    if (t == 1 && op == 8) {
        p = authorize ? authorize(doc, withList ? nullptr : authData, 1) : 0;
        // Without PD_PERM_OPEN the request ends here, before this authorization or the handler's
        // security information reaches the cache.
        if ((p & PD_PERM_OPEN) == 0) return PD_PERM_REFUSED;
        PDPermGroupsStore(cache, p, true);
    }
    // GetSecurityInfo may change p, which still holds what Authorize returned, or 0 when Authorize
    // was not called. Without this procedure p is used as it stands.
    if (auto getInfo = PD_CRYPT_PROC(record, GetSecurityInfo)) getInfo(doc, &p);
    if (p == 0) {
        PDPermGroupsStore(cache, 0x3e, false);
    } else {
        // Every bit is stored one way or the other: p = 0x14 refuses the groups of 0xffffffeb and
        // grants those of 0x14.
        PDPermGroupsStore(cache, ~p, false);
        PDPermGroupsStore(cache, p, true);
    }
    const PDPermLookup cached = PDPermCacheLookup(cache, t, op);
    return cached.cached ? cached.answer : PD_PERM_REFUSED;
}

// PermRequest takes precedence; Authorize is used only by records that lack it. A null record
// means that no security handler restricts the document, so the request is granted.
PDPermAnswer PDDocCryptHandlerAsk(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, void* authData,
                                  const PDCryptHandlerRec* record) {
    if (!record) return PD_PERM_GRANTED;
    if (auto permRequest = PD_CRYPT_PROC(record, PermRequest)) return permRequest(doc, t, op, authData);
    if (PD_CRYPT_PROC(record, Authorize)) return PDDocCryptHandlerRequest(doc, t, op, record, false, authData);
    // A handler with no procedure that answers grants nothing.
    return PD_PERM_REFUSED;
}

PDPermAnswer PDDocAskCryptHandler(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, void* authData) {
    const PDCryptHandlerRec* record = CurrentRecord(doc);
    if (!record) return PD_PERM_GRANTED;
    const PDPermAnswer d = PDDocCryptHandlerAsk(doc, t, op, authData, record);
    return Undecided(d) ? PDPermDerive(doc, t, op, authData, record) : d;
}

// Works out an answer the handler left open by asking it about related pairs. The lambda uses
// PDDocCryptHandlerAsk, which never comes back here, so an undecided reply to a related question
// simply counts as not granted.
PDPermAnswer PDPermDerive(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, void* authData,
                          const PDCryptHandlerRec* record) {
    auto ask = [&](PDPermReqObj t2, PDPermReqOpr op2) {
        return Granted(PDDocCryptHandlerAsk(doc, t2, op2, authData, record));
    };
    if (t > 9 || op > 31) return PD_PERM_REFUSED;
    if (t == 7) return op == 26 || op == 28 ? PD_PERM_GRANTED : PD_PERM_REFUSED;
    if (t == 6) return op == 26 || op == 27 ? PD_PERM_GRANTED : PD_PERM_REFUSED;
    if (t != 9) return PD_PERM_REFUSED;
    switch (op) {
        case 1:
            if (!Granted(PDPermDerive(doc, 9, 2, authData, record))) return PD_PERM_REFUSED;
            return ask(1, 21) ? PD_PERM_GRANTED : PD_PERM_REFUSED;
        case 21: return ask(1, 21) ? PD_PERM_GRANTED : PD_PERM_REFUSED;
        case 2:
        case 3:
        case 4:
        case 17:
        case 20:
        case 22: {
            // Either of these two complete sets grants all six operations. If both fail, 2, 3 and
            // 20 are refused, 4, 17 and 22 can still pass through (7, 12) or (8, 12), and 22 alone
            // has a last chance through (1, 21). With only (8, 12) granted, op 17 is granted and
            // op 3 refused.
            if (ask(6, 2) && ask(6, 3) && ask(6, 4)) return PD_PERM_GRANTED;
            if (ask(1, 4) && ask(1, 20) && ask(2, 2) && ask(2, 3) && ask(2, 4) && ask(2, 16)) return PD_PERM_GRANTED;
            if (op == 2 || op == 3 || op == 20) return PD_PERM_REFUSED;
            if (ask(7, 12) || ask(8, 12)) return PD_PERM_GRANTED;
            if (op == 22) return ask(1, 21) ? PD_PERM_GRANTED : PD_PERM_REFUSED;
            return PD_PERM_REFUSED;
        }
        default: return PD_PERM_REFUSED;
    }
}

// Asks in a fixed order: the cache, the permission handlers, then the security handler, storing
// the combined result in cacheA. A null document is granted everything.
PDPermAnswer PDDocPermRequestAnswer(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, void* authData) {
    if (!doc) return PD_PERM_GRANTED;
    PDDocValidate(doc);
    PDDocSecurityState& state = PDDocSec(doc);
    // While the strings cannot be decrypted, the security handler is asked ahead of the cache. Its
    // grant is returned without being stored here; any other answer falls through to the usual
    // path.
    if (state.currentHandler && !PDDocStringsDecryptable(doc) && Granted(PDDocAskCryptHandler(doc, t, op, authData)))
        return PD_PERM_GRANTED;
    const PDPermLookup cached = PDPermCacheLookup(state.cacheA, t, op);
    if (cached.cached) {
        if (Granted(cached.answer)) return PD_PERM_GRANTED;
        // A cached refusal is final only without authData. With it the handlers are asked again,
        // since the new data may unlock what was refused before.
        if (!authData) return PD_PERM_REFUSED;
    } else if (cached.answer != PD_PERM_REFUSED) {
        return cached.answer;
    }
    bool refuse = false;
    const PDPermAnswer h = PDDocPermHandlersRequest(doc, t, op, 1);
    // An uncached refusal leaves before any store, so a later request asks again. From the
    // permission handlers it becomes a plain refusal; from the security handler, below, it keeps
    // its own code.
    if (h == PD_PERM_REFUSED_UNCACHED) return PD_PERM_REFUSED;
    PDPermAnswer s = PD_PERM_REFUSED;
    if (h == PD_PERM_REFUSED) {
        refuse = true;
    } else {
        s = PDDocAskCryptHandler(doc, t, op, authData);
        if (s == PD_PERM_REFUSED_UNCACHED) return PD_PERM_REFUSED_UNCACHED;
        refuse = s == PD_PERM_REFUSED;
    }
    if (!refuse) {
        const bool granted = Granted(PDPermCombine(h, s));
        PDPermCacheStore(state.cacheA, t, op, granted);
        return granted ? PD_PERM_GRANTED : PD_PERM_REFUSED;
    }
    // A refusal of op 1 that arrives here is not remembered, so the next such request goes to the
    // handlers again.
    if (op != 1) PDPermCacheStore(state.cacheA, t, op, false);
    return PD_PERM_REFUSED;
}

void PDDocResetPermCaches(PDDoc doc, int16_t full) {
    if (!doc) return;
    PDDocSecurityState& state = PDDocSec(doc);
    PDPermCacheReset(state.cacheA, full != 0);
    PDPermCacheReset(state.cacheB, full != 0);
    // Sent after both caches are reset, so a procedure that asks for a permission at once does not
    // get an answer from before the reset.
    PDPermNotifyAll(doc, 1, -1);
}

// Grants only if every operation of every group within mask is granted, and stops at the first
// that is not. When no group lies within mask, nothing is asked and the result is granted.
PDPermAnswer PDDocPermRequestAll(PDDoc doc, uint32_t mask, bool withList, void* authData) {
    for (const PDPermGroup& group : kPDPermGroups) {
        if (!PDPermGroupWithin(group, mask)) continue;
        for (uint32_t t = 1; t <= 10; ++t)
            for (uint32_t op = 1; op <= 31; ++op) {
                // ops[t] holds one bit per operation: op 8 is bit 0x100.
                if ((group.ops[t] & (uint64_t(1) << op)) == 0) continue;
                PDPermAnswer a;
                if (!withList) {
                    a = PDDocPermRequestAnswer(doc, t, op, authData);
                } else {
                    const PDCryptHandlerRec* record = doc ? CurrentRecord(doc) : nullptr;
                    // The list form refuses a null document, whereas PDDocPermRequestAnswer grants
                    // it. A record that has PermRequest but no PermRequestList is refused too,
                    // without falling back to Authorize.
                    a = !doc ? PD_PERM_REFUSED
                        : !record ? PD_PERM_GRANTED
                        : PD_CRYPT_PROC(record, PermRequest)
                            ? (PD_CRYPT_PROC(record, PermRequestList)
                                   ? record->PermRequestList(doc, t, op, authData, authData)
                                   : PD_PERM_REFUSED)
                            : PDDocCryptHandlerRequest(doc, t, op, record, true, authData);
                    if (a != PD_PERM_GRANTED) a = PD_PERM_REFUSED;
                }
                if (a != PD_PERM_GRANTED) return a;
            }
    }
    return PD_PERM_GRANTED;
}

// Asks for each group without authData and collects the bits granted. A null document gets all
// six, 0x7d, but not PD_PERM_SECURE.
uint32_t PDDocPermissionWord(PDDoc doc) {
    if (doc) PDDocValidate(doc);
    uint32_t w = 0;
    for (const uint32_t a : {0x1u, 0x4u, 0x8u, 0x10u, 0x20u, 0x40u}) {
        if (a == 0x4u && doc) {
            // PD_PERM_SECURE is read from the cache alone and no handler is asked for it. The
            // check follows the requests for group 0x1, so it sees what they stored.
            const PDPermLookup secure = PDPermCacheLookup(PDDocSec(doc).cacheA, 1, 9);
            if (secure.cached && Granted(secure.answer)) w |= PD_PERM_SECURE;
        }
        if (Granted(PDDocPermRequestAll(doc, a, false, nullptr))) w |= a;
    }
    return w;
}

uint32_t PDDocPermissionsForAuth(PDDoc doc, uint32_t mask, void* authData) {
    if (doc) PDDocValidate(doc);
    if (!Granted(PDDocPermRequestAnswer(doc, 1, 9, authData)) && !Granted(PDDocPermRequestAnswer(doc, 1, 8, authData)))
        return 0;
    // A mask granted in full is returned as it is. Otherwise the result is the document's whole
    // word, worked out without authData, and it can hold bits outside mask.
    if (Granted(PDDocPermRequestAll(doc, mask, false, authData))) return mask;
    return PDDocPermissionWord(doc);
}

// With a security handler in force, grants are stored only once (1, 9) is cached as granted;
// without a handler they are stored at once. PDDocMarkPermGroupsRefused has no such condition.
void PDDocMarkPermGroups(PDDoc doc, uint32_t mask) {
    if (!doc) return;
    PDDocSecurityState& state = PDDocSec(doc);
    if (state.currentHandler) {
        const PDPermLookup secure = PDPermCacheLookup(state.cacheA, 1, 9);
        if (!(secure.cached && Granted(secure.answer))) return;
    }
    PDPermGroupsStore(state.cacheA, mask, true);
}

void PDDocMarkPermGroupsRefused(PDDoc doc, uint32_t mask) {
    if (!doc) return;
    PDPermGroupsStore(PDDocSec(doc).cacheA, mask, false);
}
