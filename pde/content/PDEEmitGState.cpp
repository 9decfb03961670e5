// Not written yet: every entry refuses.
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEEmitState.h"

void _t_PDEEmitState::EmitGState(const _t_PDEGraphicStatePriv&, uint32_t) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitColor(bool, const _t_PDEColorSpecPriv&, uint32_t, bool) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitRenderingIntent(const _t_PDEGraphicStatePriv&) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitExtGState(const _t_PDEGraphicStatePriv&) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitMatrix(_t_PDEElement*, bool) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitMatrixTo(const KEDoubleMatrix&, bool) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitMatrixChange(const KEDoubleMatrix&, const KEDoubleMatrix&) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::SetPlainMatrixMode(bool) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::ResetMatrixBase() { PDEContentRaiseNotBuilt(); }
bool _t_PDEEmitState::GStateNeedsReset(_t_PDEElement*) { PDEContentRaiseNotBuilt(); }
bool _t_PDEEmitState::RunNeedsReset(_t_PDETextItem*) { PDEContentRaiseNotBuilt(); }
