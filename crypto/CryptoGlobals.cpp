#include "crypto/CryptoGlobals.h"

// Random bytes come straight from the operating system and every cipher and
// digest object belongs to its caller, so the crypto layer holds no
// process-wide object that would need tearing down.
void CryptoTermGlobals() {}
