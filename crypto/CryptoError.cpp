#include "crypto/CryptoError.h"

#include "crypto/lib/CLStatus.h"
#include "support/KEExceptions.h"

void CryptoThrow(int32_t code) {
    // A refused allocation is the library's out-of-memory raise, which no
    // caller takes for a failure of the data (a string that does not
    // decrypt, say).
    if (code == kCLErrNoMemory) KERaiseFatal(KE_ERR_NO_MEMORY);
    throw CryptoError{code};
}
