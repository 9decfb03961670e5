// Not written yet: every entry refuses.
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEEmitState.h"

void _t_PDEEmitState::EmitPath(_t_PDEPath*) { PDEContentRaiseNotBuilt(); }
bool _t_PDEEmitState::EmitPathSegments(_t_PDEPath*, bool) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitImage(_t_PDEImage*) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitForm(_t_PDEForm*) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitXObject(_t_PDEElement*) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitShading(_t_PDEShading*) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitPlace(_t_PDEPlace*) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitBeginContainer(_t_PDEElement*) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitContainerTag(_t_PDEElement*) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitBeginMarked(KEAtom, bool, bool, CosObj, KEAtom) { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::EmitEndMarked() { PDEContentRaiseNotBuilt(); }
void _t_PDEEmitState::WriteKeyInt(const char*, int32_t) { PDEContentRaiseNotBuilt(); }
void PDEEmitCosObj(PEStmRec*, CosObj, int32_t) { PDEContentRaiseNotBuilt(); }
