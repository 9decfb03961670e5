// Decrypting the bytes of strings read from an encrypted file, with the
// key of the object they belong to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cos/CosCryptParams.h"
#include "support/KEContainers.h"

// One object's strings: the key is worked out at the first string, from
// the document's file context as it stands then (its plain-data flag and
// its current object, which the object loader sets while it reads the
// object).
class CosStringDecryptor {
public:
    enum Result {
        kAsStored,   // the bytes are used as they are
        kDecrypted,  // out holds the decrypted bytes
        kFailed,     // the bytes did not decrypt; they are used as stored
    };

    explicit CosStringDecryptor(_t_CosDoc* doc) noexcept : doc_(doc) {}
    CosStringDecryptor(const CosStringDecryptor&) = delete;
    CosStringDecryptor& operator=(const CosStringDecryptor&) = delete;

    // A crypt filter the file does not define raises 0x40010009.
    Result Decrypt(const uint8_t* bytes, size_t length, KE_vector<uint8_t>* out);

private:
    enum Mode { kUnknown, kNone, kRC4, kAES, kHandler };
    void Prepare();

    _t_CosDoc* doc_;
    Mode mode_ = kUnknown;
    int32_t method_ = 0;
    uint32_t filter_ = 0;
    uint32_t objNum_ = 0;
    uint16_t generation_ = 0;
    CosCryptKey key_;
};

// The security handler's procedures for filters of method "None", as this
// thread has them installed (nothing installed gives 0): (document,
// filter, destination or null, source, destination capacity, source
// length, object number, generation) -> the output length, or with a null
// destination the room it needs.
int32_t CosCryptCallFilterProc(_t_CosDoc* doc, KEAtom filter, uint8_t* destination, const uint8_t* source,
                               int32_t destinationSize, int32_t sourceLength, uint32_t objNum, uint16_t generation);
int32_t CosCryptCallDecryptProc(_t_CosDoc* doc, KEAtom filter, uint8_t* destination, const uint8_t* source,
                                int32_t destinationSize, int32_t sourceLength, uint32_t objNum, uint16_t generation);
