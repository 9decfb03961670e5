// The component values of a DeviceN colour: one tint per colorant.
#include <cstring>

#include "include/KEErrors.h"
#include "pde/PDEColorSpace.h"
#include "support/KEExceptions.h"
#include "support/KESafeString.h"

// With n of zero or less it returns before touching values or count. count is set last, so a raise
// from the allocation never leaves a count without its array.
_t_PDEDeviceNColors::_t_PDEDeviceNColors(const float* from, int32_t n) {
    if (n <= 0) return;
    if (!from) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    values = static_cast<float*>(KEMemAllocOrRaise(size_t(n) * sizeof(float)));
    std::memcpy(values, from, size_t(n) * sizeof(float));
    count = uint32_t(n);
}

_t_PDEDeviceNColors::~_t_PDEDeviceNColors() { KEMemFree(values); }

float _t_PDEDeviceNColors::GetValue(int32_t index) const {
    if (index < 0 || uint32_t(index) >= count) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return values[index];
}

// The arrays are compared byte by byte, not as numbers: 0.0 and -0.0 differ, while two NaNs with
// the same bits are equal.
bool _t_PDEDeviceNColors::Equals(const _t_PDEDeviceNColors& other) const noexcept {
    if (count != other.count) return false;
    return count == 0 || std::memcmp(values, other.values, count * sizeof(float)) == 0;
}

void _t_PDEDeviceNColors::Dump(uint32_t level, PDEDumpProc proc, void* clientData) {
    DumpTypeLine(level, proc, clientData);
    if (!proc) return;
    char line[80];
    KEsprintf_safe(line, "DeviceNColors (%d comps)\n", static_cast<int>(count));
    proc(this, line, clientData);
}

// Overwrites the first n values and keeps the rest: with count 3 and n 2, values[2] stays. count
// never changes, so a larger n raises.
void _t_PDEDeviceNColors::SetValues(int32_t n, const float* from) {
    if (n < 0 || uint32_t(n) > count || (n > 0 && !from)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (n > 0) std::memcpy(values, from, size_t(n) * sizeof(float));
}
