// Parameter info types: info types without an engine of their own that add
// a setting to a context already running an algorithm. The library keeps
// the two random-generator settings, which every context admits; they
// validate the setting and answer 535 (not supported), because the library
// holds no random implementation that takes them.
#pragma once

#include <cstdint>

#include "crypto/lib/CLMethods.h"

struct CLRandomParams {
    uint32_t strength;      // at most 256
    uint32_t modeA;         // 0, 1, or 2 = leave unchanged
    const uint8_t* input;
    uint32_t inputLength;   // at most 1023
    uint32_t modeB;         // 0, 1, or 2 = leave unchanged
};

struct CLRandomLimits {
    uint32_t limit;  // at most 512; 0 leaves it unchanged
    uint32_t level;  // at most 3; 3 leaves it unchanged
};

constexpr uint32_t kCLModeUnchanged = 2;

extern const CLInfoType CLInfoRandomParams;
extern const CLInfoType CLInfoRandomLimits;
int32_t CLChooseRandomParams(const CLInfoType** out) noexcept;
int32_t CLChooseRandomLimits(const CLInfoType** out) noexcept;

// 1 when the info type may be applied to a context that already holds info.
int32_t CLInfoTypeIsAdmitted(const CLContext* context, const CLInfoType* type) noexcept;
