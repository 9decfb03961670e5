// Marked content: BMC and BDC open a container whose content receives
// everything up to the matching EMC; MP and DP become marked-content
// points. A container whose content only clipped moves into the clip at
// its EMC. BX and EX (compatibility sections) change nothing, and PS, an
// obsolete operator, is dropped with its string.
#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/content/PDEOperators.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrNoResources = 0x2001000E;

KEAtom PopTag(_t_PDEState* state) {
    KE_basic_string<char> name;
    state->operands.PopName(&name);
    return KEAtomFromString(name.c_str());
}

// The properties operand and the tag before it. The properties are an
// inline dictionary (inline flag 1) or a name of the resources' "Properties"
// dictionary (flag 0; the null object when that dictionary or the entry is
// missing, 0x2001000E when there are no resources to look in). The name is
// looked up once the tag is popped, so that a missing tag is reported first.
CosObj PopTagAndProperties(_t_PDEState* state, KEAtom* tag, uint16_t* isInline) {
    const PEContRd::Operand& operand = state->operands.Pop();
    if (operand.kind != PEContRd::kOperandDict && operand.kind != PEContRd::kOperandName)
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Popping leaves the slot as it is until the next push.
    *tag = PopTag(state);
    if (operand.kind == PEContRd::kOperandDict) {
        *isInline = 1;
        return operand.object;
    }
    *isInline = 0;
    if (CosObjGetType(state->resources) != kCosDict) KERaiseFatal(kErrNoResources);
    const CosObj properties = CosDictGetByString(state->resources, "Properties");
    if (CosObjGetType(properties) != kCosDict) return CosNullObj();
    return CosDictGetByString(properties, operand.text.c_str() + 1);
}

void OpBMC(_t_PDEState* state) {
    state->lastPath.Reset();
    const KEAtom tag = PopTag(state);
    state->BeginContainer(tag, nullptr, 0);
    // Operands before the tag are dropped without complaint.
    state->operands.Clear();
    state->pendingKind = 0;
}

void OpBDC(_t_PDEState* state) {
    state->lastPath.Reset();
    uint16_t isInline = 0;
    KEAtom tag = 0;
    const CosObj properties = PopTagAndProperties(state, &tag, &isInline);
    state->BeginContainer(tag, &properties, isInline);
    state->pendingKind = 0;
}

void OpEMC(_t_PDEState* state) {
    state->EndContainer();
    state->pendingKind = 0;
}

void OpMP(_t_PDEState* state) {
    state->lastPath.Reset();
    const KEAtom tag = PopTag(state);
    state->AddPlace(tag, nullptr, 0);
    state->pendingKind = 0;
}

void OpDP(_t_PDEState* state) {
    state->lastPath.Reset();
    uint16_t isInline = 0;
    KEAtom tag = 0;
    const CosObj properties = PopTagAndProperties(state, &tag, &isInline);
    state->AddPlace(tag, &properties, isInline);
    state->pendingKind = 0;
}

void OpCompatibility(_t_PDEState* state) { state->lastPath.Reset(); }

void OpPS(_t_PDEState* state) {
    state->lastPath.Reset();
    // The PostScript text it is written with is dropped; any other operand
    // is left for the reader's check of unused operands.
    if (!state->operands.Empty() && state->operands.Top().kind == PEContRd::kOperandString) state->operands.Pop();
    state->SetDrawn();
}

}  // namespace

const PDEOperatorEntry kPDEMarkedOperators[] = {
    {"BMC", OpBMC}, {"BDC", OpBDC}, {"EMC", OpEMC},
    {"MP", OpMP},   {"DP", OpDP},   {"BX", OpCompatibility},
    {"EX", OpCompatibility}, {"PS", OpPS},
};
const size_t kPDEMarkedOperatorCount = sizeof kPDEMarkedOperators / sizeof kPDEMarkedOperators[0];
