/*
 * Finds the wrapper already registered for a Cos object, letting PDECosWrapperAcquire reuse it
 * before creating one.
 */
#include "pde/PDEPattern.h"

#include "include/KEErrors.h"
#include "pde/PDEDoc.h"
#include "support/KEExceptions.h"

_t_PDEObject* PDECosWrapperFindOrNull(const CosObj* obj) {
    if (!obj) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    _t_PDEObject* found = nullptr;
    return PDEDocFindByCosObj(*obj, &found) ? found : nullptr;
}
