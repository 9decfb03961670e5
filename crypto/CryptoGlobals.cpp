#include "crypto/CryptoGlobals.h"

// The crypto library keeps no process-wide state yet (its random generator
// arrives with the crypto primitives).
void CryptoTermGlobals() {}
