// How a save target encrypts what it writes: the key and method of the
// string or stream data of the object being written (the target's current
// object), or the security handler's own procedure. A target that is
// encrypted but has no key for the object refuses, so that nothing is
// written in the clear into an encrypted file.
#pragma once

#include <cstdint>

#include "cos/CosCryptParams.h"

class CosFileContext;

struct CosTargetCrypt {
    enum Kind {
        kPlain,    // written as it is
        kKey,      // encrypted with key under method
        kHandler,  // through the security handler's procedure for filter
    };
    Kind kind = kPlain;
    CosCryptKey key;
    int32_t method = 0;
    KEAtom filter = 0;
    uint32_t objNum = 0;
    uint16_t generation = 0;
};

// The file key a context holds, in the clear; empty when it has none.
void CosFileContextGetFileKey(const CosFileContext* context, CosCryptKey* out);

// Strings written into target: plain while its plain-data flag is set or
// it is not encrypted; for versions 1 to 3 RC4 with the target's file key;
// above, by the filter the target's /StrF names in the document's own
// crypt parameters (none or Identity: plain). A filter the document does
// not define, or no key, raises 0x40010009.
void CosTargetStringCrypt(CosFileContext* target, CosTargetCrypt* out);
// Stream data written into target; ownFilter is the filter the stream's
// own Crypt stage names (-1 for none), which decides over the target's
// /StmF.
void CosTargetStreamCrypt(CosFileContext* target, int32_t ownFilter, CosTargetCrypt* out);
