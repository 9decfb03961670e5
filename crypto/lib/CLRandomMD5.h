// The crypto library's deterministic random generator: seed material is
// hashed with MD5 into a 16-byte state V; output blocks are MD5(V) while V
// steps forward. It has no lock and no entropy source of its own.
#pragma once

#include <cstdint>

#include "crypto/lib/CLDigestEngines.h"

extern const CLInfoType CLInfoRandomMD5;
int32_t CLChooseRandomMD5(const CLInfoType** out) noexcept;
extern const CLRandomOps CLRandomMD5Ops;
// The MD5 counter generator.
extern const CLMethod* const CLMethodListRandom[];
