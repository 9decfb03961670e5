/*
 * Resolves handles to types, documents and slots, and ranks them. CosObjCompare first asks
 * CosObjGetType for both sides, and CosObjEqual is a compare that gives 0, so a change to how
 * types are resolved also changes equality. The hash table pair starts from CosObjGetID instead.
 */
#include "cos/CosObjCompare.h"

#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosGlobals.h"
#include "cos/CosNames.h"
#include "cos/CosStorage.h"
#include "support/KEExceptions.h"

CosType CosObjGetType(CosObj obj) {
    if (!CosHandleIsDocObj(obj)) {
        const int32_t bits = CosScalarTypeBits(obj);
        return bits <= kCosName ? bits : kCosNull;
    }
    CosGlobals* globals = CosGlobalsFind();
    _t_CosDoc* doc = globals ? globals->GetDoc(CosHandleDocIndex(obj)) : nullptr;
    if (!doc) return kCosNull;
    ObjMaster* master = doc->storage->PeekMaster(obj);
    if (!master) return kCosNull;
    // A stored type below 9 is final and needs no hold. From 9 on, the master is held while
    // GetType works out the real type.
    if (master->type < 9) return master->type;
    ObjMasterHolder hold(master);
    return hold->GetType();
}

KEBool16 CosObjIsIndirect(CosObj obj) noexcept { return CosHandleIsIndirect(obj) ? 1 : 0; }

_t_CosDoc* CosObjGetDocRecord(CosObj obj) {
    if (!CosHandleIsDocObj(obj)) KERaiseFatal(COS_ERR_OBJECT_GONE);
    return CosGlobalsGet()->GetDoc(CosHandleDocIndex(obj));
}

CosDoc CosObjGetDoc(CosObj obj) { return CosDocHandle(CosObjGetDocRecord(obj)); }

// The flipped bit keeps a direct and an indirect handle with one payload apart: payload 5 gives 5
// when direct and 0x00100005 when indirect.
uint32_t CosObjGetID(CosObj obj) noexcept { return CosHandleIsIndirect(obj) ? obj.payload ^ 0x00100000u : obj.payload; }

uint32_t CosObjHash(const CosObj* obj, void*, uint16_t tableSize) {
    // A table size of 0 returns the whole ID, which also avoids a division by zero.
    return tableSize ? CosObjGetID(*obj) % tableSize : CosObjGetID(*obj);
}

bool CosObjHashEqual(const CosObj* a, const CosObj* b) {
    // The IDs must match as well, because the hash is made from them.
    return CosObjGetID(*a) == CosObjGetID(*b) && CosObjEqual(*a, *b);
}

int32_t CosObjCompare(CosObj a, CosObj b) {
    if (CosObjSame(a, b)) return 0;
    const CosType typeA = CosObjGetType(a);
    const CosType typeB = CosObjGetType(b);
    if (typeA != typeB) return typeA < typeB ? -1 : 1;
    if (typeA == kCosNull) return 0;
    if (typeA == kCosName) {
        // Texts are interned, so equal pointers mean equal names; a name
        // that has no atom and one that has may still share their text.
        const char* textA = CosNameTextOrNull(a);
        const char* textB = CosNameTextOrNull(b);
        if (textA && textB) {
            if (textA == textB) return 0;
            const int order = strcmp(textA, textB);
            return order < 0 ? -1 : (order > 0 ? 1 : 0);
        }
    }
    // Names get here too when either text is unavailable.
    if (a.tag != b.tag) return a.tag < b.tag ? -1 : 1;
    if (a.payload != b.payload) return a.payload < b.payload ? -1 : 1;
    return 0;
}

KEBool16 CosObjEqual(CosObj a, CosObj b) { return CosObjCompare(a, b) == 0 ? 1 : 0; }

uint32_t CosObjGetIndex(CosObj obj) {
    if (!CosHandleIsIndirect(obj)) KERaiseFatal(COS_ERR_OBJECT_GONE);
    CosGlobals* globals = CosGlobalsFind();
    _t_CosDoc* doc = globals ? globals->GetDoc(CosHandleDocIndex(obj)) : nullptr;
    return doc && doc->storage->IsLiveIndirect(obj) ? obj.payload : 0;
}
