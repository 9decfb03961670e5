// The reader's colour operators: CS and cs choose the stroke and fill
// colour space by name, SC, SCN, sc and scn set the colour in that space
// (components, DeviceN values or a pattern), and G, g, RG, rg, K and k set
// a device space and its components in one step.
#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEPattern.h"
#include "pde/content/PDEOperators.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomDeviceGray = 389;
constexpr KEAtom kAtomDeviceRGB = 390;
constexpr KEAtom kAtomDeviceCMYK = 391;
constexpr KEAtom kAtomPattern = 703;
constexpr KEAtom kAtomSeparation = 704;
constexpr KEAtom kAtomDeviceN = 705;

constexpr KEErrorCode kTooFewColorOperands = 0x20070021;
constexpr KEErrorCode kTooManyColorOperands = 0x20070022;

constexpr uint32_t kMaxComponents = 7;

KEAtom FamilyOf(const _t_PDEColorSpace* space) noexcept {
    return space ? PDEColorSpaceNormalizeFamily(space->family) : kKEAtomNone;
}

// Pops count numbers into values[count - 1] down to values[0], so that
// they land in the order they were written.
void PopComponents(OpStack& operands, float* values, uint32_t count) {
    for (uint32_t i = count; i > 0; --i) values[i - 1] = KEConvDoubleToFloatClamp(operands.PopNumber());
}

template <KEAtom Family, uint32_t Count, bool Stroke>
void OpDeviceColor(_t_PDEState* state) {
    state->lastPath.Reset();
    _t_PDEGraphicStatePriv& gs = state->current->gstate;
    _t_PDEColorSpecPriv& spec = Stroke ? gs.stroke : gs.fill;
    // Components beyond Count keep what they had; pattern and DeviceN
    // references stay too.
    float values[Count];
    PopComponents(state->operands, values, Count);
    PDEColorSpaceAcquireFromName(&spec.space, Family);
    for (uint32_t i = 0; i < Count; ++i) spec.components[i] = values[i];
    gs.flags |= Stroke ? (PDE_GSTATE_STROKE_SPACE | PDE_GSTATE_STROKE_COLOR)
                       : (PDE_GSTATE_FILL_SPACE | PDE_GSTATE_FILL_COLOR);
}

// A DeviceN value of count components read from the stack.
void PopDeviceN(OpStack& operands, uint32_t count, PDECountedPointer<_t_PDEDeviceNColors>* out) {
    KE_vector<float> values(count);
    PopComponents(operands, values.data(), count);
    *out = PDEMakeCounted<_t_PDEDeviceNColors>(values.data(), static_cast<int32_t>(count));
}

void OpStrokeSpace(_t_PDEState* state) {
    state->lastPath.Reset();
    state->SetColorSpaceFromOperand(&state->current->gstate.stroke);
    state->current->gstate.flags |= PDE_GSTATE_STROKE_SPACE;
}

void OpFillSpace(_t_PDEState* state) {
    state->lastPath.Reset();
    state->SetColorSpaceFromOperand(&state->current->gstate.fill);
    state->current->gstate.flags |= PDE_GSTATE_FILL_SPACE;
}

void OpStrokeColor(_t_PDEState* state) {
    state->lastPath.Reset();
    state->SetColorFromOperands(&state->current->gstate.stroke);
    state->current->gstate.flags |= PDE_GSTATE_STROKE_COLOR;
}

void OpFillColor(_t_PDEState* state) {
    state->lastPath.Reset();
    state->SetColorFromOperands(&state->current->gstate.fill);
    state->current->gstate.flags |= PDE_GSTATE_FILL_COLOR;
}

}  // namespace

void _t_PDEState::SetColorSpaceFromOperand(_t_PDEColorSpecPriv* spec) {
    KE_basic_string<char> name;
    operands.PopName(&name);
    PDECountedPointer<_t_PDEColorSpace> space;
    LookupColorSpace(&space, name);
    // The initial colour of the new space: full tint for Separation and
    // DeviceN, the old components for the others.
    const KEAtom family = FamilyOf(space.get());
    PDECountedPointer<_t_PDEDeviceNColors> deviceN;
    if (family == kAtomDeviceN) {
        const int32_t count = space->GetNumComps();
        if (count > 0) {
            KE_vector<float> ones(static_cast<size_t>(count), 1.0f);
            deviceN = PDEMakeCounted<_t_PDEDeviceNColors>(ones.data(), count);
        } else {
            deviceN = PDEMakeCounted<_t_PDEDeviceNColors>(nullptr, 0);
        }
    }
    spec->space = std::move(space);
    if (family == kAtomSeparation) spec->components[0] = 1.0f;
    if (family == kAtomDeviceN) spec->deviceN = std::move(deviceN);
}

void _t_PDEState::SetColorFromOperands(_t_PDEColorSpecPriv* spec) {
    uint32_t count = operands.Count();
    for (float& component : spec->components) component = 0;
    bool deviceN = FamilyOf(spec->space.get()) == kAtomDeviceN;
    if (count > 0 && operands.Top().kind == PEContRd::kOperandName) {
        KE_basic_string<char> name;
        operands.PopName(&name);
        --count;
        // An unknown pattern name leaves the pattern as it was.
        const CosObj patterns = CosDictGet(resources, kAtomPattern);
        if (CosObjIsNonNull(patterns)) {
            const CosObj entry = CosDictGetByString(patterns, name.c_str());
            if (CosObjIsNonNull(entry)) {
                // Only Pattern (and Indexed) spaces take a pattern: others raise.
                if (spec->space && spec->space->GetBaseFamily() == kAtomDeviceN) deviceN = true;
                _t_PDEObject* pattern = PDECosWrapperAcquire<_t_PDEPattern>(&entry);
                PDECountedPointer<_t_PDEObject> held(pattern);
                pattern->Release();
                spec->pattern = std::move(held);
            }
        }
    }
    if (deviceN) {
        // An uncoloured pattern over DeviceN takes the values of its base.
        _t_PDEColorSpace* space = spec->space.get();
        const int32_t wanted =
            FamilyOf(space) == kAtomPattern ? space->GetBaseNumComps() : space->GetNumComps();
        if (static_cast<int64_t>(count) < wanted) KERaiseFatal(kTooFewColorOperands);
        if (static_cast<int64_t>(count) > wanted) KERaiseFatal(kTooManyColorOperands);
        PopDeviceN(operands, count, &spec->deviceN);
        return;
    }
    if (count > kMaxComponents) KERaiseFatal(kTooManyColorOperands);
    PopComponents(operands, spec->components, count);
}

const PDEOperatorEntry kPDEColorOperators[] = {
    {"CS", OpStrokeSpace},
    {"cs", OpFillSpace},
    {"SC", OpStrokeColor},
    {"sc", OpFillColor},
    {"SCN", OpStrokeColor},
    {"scn", OpFillColor},
    {"G", OpDeviceColor<kAtomDeviceGray, 1, true>},
    {"g", OpDeviceColor<kAtomDeviceGray, 1, false>},
    {"RG", OpDeviceColor<kAtomDeviceRGB, 3, true>},
    {"rg", OpDeviceColor<kAtomDeviceRGB, 3, false>},
    {"K", OpDeviceColor<kAtomDeviceCMYK, 4, true>},
    {"k", OpDeviceColor<kAtomDeviceCMYK, 4, false>},
};
const size_t kPDEColorOperatorCount = sizeof(kPDEColorOperators) / sizeof(kPDEColorOperators[0]);
