// Not written yet: every entry refuses.
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEEmitState.h"

int32_t _t_PDEEmitState::EmitText(_t_PDEText*, bool, bool) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::BeginText() { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EndText() { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EndTextShow() { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::FlushTextString(const uint8_t*, uint32_t) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::FlushPendingString() { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::AddTextPiece(_t_PDETextItem*, double) { PDEContentRaiseNotBuilt(); }
uint32_t _t_PDEEmitState::PlaceTextPiece(_t_PDETextItem*, KEDoubleMatrix*, KEDoublePoint*, KEDoublePoint*) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitRunFontAndState(_t_PDETextItem*, bool) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitFont(_t_PDEFont*, const PDETextStateRec&) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitTextState(const PDETextStateRec&, bool) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitGlyphMetrics() { PDEContentRaiseNotBuilt(); }
