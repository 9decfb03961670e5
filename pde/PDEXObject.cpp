/*
 * Lists a PostScript element's resources, answering 0 once either step does.
 */
#include "pde/PDEXObject.h"

int32_t _t_PDEPS::EnumResources(PDEResourceEnumProc proc, void* clientData) {
    if (!_t_PDEGraphicElement::EnumResources(proc, clientData)) return 0;
    return proc(this, this, clientData) ? 1 : 0;
}
