#include "crypto/CryptoError.h"

void CryptoThrow(int32_t code) { throw CryptoError{code}; }
