// Stand-in for the object serializer until it is part of the library: the
// real definitions replace these.
#include "cosfile/save/CosWriteObject.h"
#include "support/KEExceptions.h"

__attribute__((weak)) void CosWriteIndirectObject(CosFileContext*, CosObj, const KEIOStmPtr&, ObjOffsetFunction*,
                                                  uint16_t*, bool) {
    KERaiseFatal(KE_ERR_GENERAL);
}
