/*
 * Copies an unknown-operator element from its name alone, whatever flags are passed.
 */
#include "pde/PDEUnknown.h"
#include "pde/PDEClip.h"

#include "pde/PDEClip.h"

void _t_PDEUnknown::Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t) {
    *out = PDECountedPointer<_t_PDEElement>(new _t_PDEUnknown(opName));
}
