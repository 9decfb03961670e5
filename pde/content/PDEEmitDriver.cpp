// Not written yet: every entry refuses.
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEEmitState.h"

void _t_PDEEmitState::EmitTopContent() { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitElements(int32_t) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitElement(_t_PDEElement*, int32_t, int32_t, int32_t) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitContainer(_t_PDEContainer*, int32_t) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitGroup(_t_PDEGroup*, int32_t) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::MakeStream(const PDEFilterArray*, CosObj*, CosObj*) { PDEContentRaiseNotBuilt(); }
bool PDEContentHasDrawable(_t_PDEContent*) { PDEContentRaiseNotBuilt(); }
bool PDEContainerHoldsOnlyText(_t_PDEElement*, _t_PDEClip*, const KEDoubleMatrix*) { PDEContentRaiseNotBuilt(); }
bool PDEEmitObjMapLookup(_t_CosDoc*, uint64_t, CosObj*) { return false; }
void PDEEmitObjMapSet(_t_CosDoc*, uint64_t, CosObj) {}
