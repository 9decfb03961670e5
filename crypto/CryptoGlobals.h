// Process-wide state of the crypto library.
#pragma once

// Destroys the crypto library's process-wide state when there is one;
// repeated calls are harmless.
void CryptoTermGlobals();
