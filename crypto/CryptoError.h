// Failures of the crypto wrapper layer. They are thrown as a CryptoError
// carrying an integer code: a status of the crypto library (524 bad
// padding, 525 partial block, 536 output too small, ...) or one of the
// layer's own codes below. Callers that turn a failure into a result
// catch CryptoError; the others let it pass. A refused allocation (status
// 518) is raised as KE_ERR_NO_MEMORY instead, so callers must release what
// they hold on any exception.
#pragma once

#include <cstdint>

struct CryptoError {
    int32_t code;
};

// A cipher kind, key length or digest type the layer does not offer.
constexpr int32_t kCryptoErrUnsupported = 517;
// No random bytes could be obtained from the operating system.
constexpr int32_t kCryptoErrNoRandom = 535;

[[noreturn]] void CryptoThrow(int32_t code);
