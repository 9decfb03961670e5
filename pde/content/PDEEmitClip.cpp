// Not written yet: every entry refuses.
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEEmitState.h"

void _t_PDEEmitState::SetClip(_t_PDEClip*) { PDEContentRaiseNotBuilt(); }
int32_t _t_PDEEmitState::NormalizeClip(_t_PDEClip*) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitClipElem(_t_PDEElement*, int32_t) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitClipContent(_t_PDEContent*, int32_t) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitClipContainer(_t_PDEElement*, int32_t) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitElementClip(_t_PDEElement*) { PDEContentRaiseNotBuilt(); }
