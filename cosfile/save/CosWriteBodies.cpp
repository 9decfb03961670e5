// Writers of string, array and dictionary bodies for the serializer.
#include <cstring>
#include <vector>

#include "cos/ArrayBody.h"
#include "cos/CosCryptString.h"
#include "cos/CosCryptTarget.h"
#include "cos/CosDoc.h"
#include "cos/CosObjectRec.h"
#include "cos/CosStorage.h"
#include "cos/DictBody.h"
#include "cos/ObjMaster.h"
#include "cos/StringBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosWriteObject.h"
#include "cosfile/save/SaverRec.h"
#include "crypto/CryptoCipher.h"
#include "crypto/CryptoError.h"
#include "crypto/CryptoRC4.h"
#include "crypto/CryptoRandom.h"
#include "files/KEIOStmFormat.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr KEErrorCode kErrCryptFilterMissing = 0x40010009;
// Past this many characters on one line of a literal string a line
// continuation follows.
constexpr int32_t kStringColumns = 254;
// The AES block size in bytes, which is also the length of the initialization vector.
constexpr int32_t kAESBlock = 16;

const char kHexDigits[] = "0123456789ABCDEF";

// Overwrites a key so that it does not outlive its use in memory.
void Wipe(void* data, size_t length) noexcept {
    // Volatile keeps the compiler from dropping stores to memory that is not read again.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (length--) *p++ = 0;
}

// Wipes in its destructor, so the key is cleared on an early return and when an exception unwinds
// the scope as well.
struct KeyWiper {
    uint8_t* key;
    int32_t length;
    ~KeyWiper() {
        if (key && length > 0) Wipe(key, size_t(length));
    }
};

// Whether an element or entry marked weak is written: only a reference to
// an object this save writes.
bool WeakTargetSaved(CosFileContext* context, CosObj value) {
    // Without a saver there is no record of what gets written, so no weak target counts as saved;
    // neither does a direct value.
    if (!CosHandleIsIndirect(value) || !context->saver) return false;
    return context->saver->Disposition(value) > kDispInFile;
}

// A reference to an object that does not exist reads as null, which in a
// dictionary is no entry at all: the entry is left out (an array keeps its
// place, with a reference to the save's null object or "null").
bool NamesNothing(CosFileContext* context, CosObj value) {
    return CosHandleIsIndirect(value) && context->doc->storage->IsMissingIndirect(value);
}

// Returns the encrypted bytes, preceded by the initialization vector except for method 5, which
// uses none. Readers need those first 16 bytes to decrypt the rest.
std::vector<uint8_t> EncryptAES(const uint8_t* bytes, int32_t length, const uint8_t* key, int32_t keyLength,
                                int32_t method) {
    const bool withIV = method != 5;
    uint8_t iv[kAESBlock] = {};
    std::vector<uint8_t> result;
    CryptoCipher* cipher = nullptr;
    try {
        CryptoCipherCreate(&cipher, key, uint32_t(keyLength), iv, withIV ? kAESBlock : 0, true,
                           kCryptoCipherCBCPadded, !withIV);
        const uint64_t room = CryptoCipherOutputSize(uint64_t(length));
        const uint64_t total = room + (withIV ? kAESBlock : 0);
        // Callers pass the size on as int32_t, so a larger result is refused before anything is
        // allocated.
        if (total > 0x7FFFFFFF) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        result.resize(size_t(total));
        size_t at = 0;
        if (withIV) {
            memcpy(result.data(), iv, kAESBlock);
            at = kAESBlock;
        }
        at += size_t(CryptoCipherEncrypt(cipher, bytes, uint64_t(length), result.data() + at, room));
        // Finish writes what the padded last block still holds, right behind the bytes Encrypt
        // returned. The room was an estimate made beforehand, so the vector is then cut to the
        // count really produced.
        at += CryptoCipherFinish(cipher, result.data() + at, result.size() - at);
        result.resize(at);
    } catch (const CryptoError& error) {
        // The cipher is a raw pointer with no owner, so each way out must destroy it. Here the
        // library's own exception is also turned into the error code that callers of the save
        // expect.
        CryptoCipherDestroy(&cipher);
        KERaiseFatal(error.code);
    } catch (...) {
        CryptoCipherDestroy(&cipher);
        throw;
    }
    CryptoCipherDestroy(&cipher);
    return result;
}

}  // namespace

// Writes the bytes as they are given; encryption has to be done before. The brackets delimit the
// string, so no space is needed on either side and pending is neither consulted nor left set.
void CosWriteStringBody(const uint8_t* bytes, int32_t length, bool hex, const KEIOStmPtr& out, uint16_t* pending) {
    KEIOStmRec* s = out.get();
    if (hex) {
        KEStmPutByte(s, '<');
        for (int32_t i = 0; i < length; ++i) {
            KEStmPutByte(s, kHexDigits[bytes[i] >> 4]);
            KEStmPutByte(s, kHexDigits[bytes[i] & 15]);
        }
        KEStmPutByte(s, '>');
        *pending = 0;
        return;
    }
    KEStmPutByte(s, '(');
    int32_t column = 0;
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        const char* escape = nullptr;
        switch (c) {
            // A bare carriage return inside a literal string is read back as a line feed, which
            // would change the string, and encrypted bytes can hold any value.
            case '\r': escape = "\\r"; break;
            case '\n': escape = "\\n"; break;
            case '(': escape = "\\("; break;
            case ')': escape = "\\)"; break;
            case '\\': escape = "\\\\"; break;
            default: break;
        }
        if (escape) {
            KEStmWriteBytes(out, escape, 2);
            column += 2;
        } else {
            KEStmPutByte(s, c);
            ++column;
        }
        // Tested after a whole character or escape, so a break never splits an escape. Plain bytes
        // break after the 255th; an escape that starts at column 254 ends at 256 and breaks there.
        // Readers skip the backslash and newline.
        if (column > kStringColumns) {
            KEStmWriteBytes(out, "\\\n", 2);
            column = 0;
        }
    }
    KEStmPutByte(s, ')');
    *pending = 0;
}

// Destroys the caller's key: the array is zeroed on return, so pass a copy if the key is needed
// again.
void CosWriteStringCrypt(const uint8_t* bytes, int32_t length, bool hex, uint8_t* key, int32_t keyLength,
                         int32_t method, const KEIOStmPtr& out, uint16_t* pending) {
    KeyWiper wiper{key, keyLength};
    if (!key || keyLength <= 0) {
        CosWriteStringBody(bytes, length, hex, out, pending);
        return;
    }
    // Methods 5 to 7 take the AES path, and any other method falls through to RC4 below.
    if (method >= 5 && method <= 7) {
        std::vector<uint8_t> encrypted = EncryptAES(bytes, length, key, keyLength, method);
        CosWriteStringBody(encrypted.data(), int32_t(encrypted.size()), hex, out, pending);
        return;
    }
    CryptoRC4State* state = CryptoRC4Create(key, keyLength);
    if (!state) KERaiseFatal(KE_ERR_NO_MEMORY);
    // The extra byte keeps the request above zero for an empty string, so a null result can only
    // mean that memory ran out.
    uint8_t* buffer = static_cast<uint8_t*>(KEMemAlloc(size_t(length) + 1));
    if (!buffer) {
        CryptoRC4Destroy(state);
        KERaiseFatal(KE_ERR_NO_MEMORY);
    }
    CryptoRC4Crypt(state, bytes, buffer, length);
    CryptoRC4Destroy(state);
    // The buffer is not owned by an object, so a raise while writing is caught, the buffer freed
    // and the same code raised again.
    const KEErrorCode code = KECatchRaise([&] { CosWriteStringBody(buffer, length, hex, out, pending); });
    KEMemFree(buffer);
    if (code) KERaiseFatal(code);
    *pending = 0;
}

void CosWriteStringEncrypted(StringBody* body, CosFileContext* context, CosObjectRec& accessor,
                             const KEIOStmPtr& out, uint16_t* pending) {
    int32_t length = 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(body->GetBytes(&length));
    // The choice between hex and literal form is kept on the master, so the accessor must be set
    // to an object that has one.
    CosWriteStringForTarget(bytes, length, accessor.GetMaster()->hex != 0, context, out, pending);
}

void CosWriteStringForTarget(const uint8_t* bytes, int32_t length, bool hex, CosFileContext* context,
                             const KEIOStmPtr& out, uint16_t* pending) {
    CosTargetCrypt crypt;
    CosTargetStringCrypt(context, &crypt);
    switch (crypt.kind) {
        case CosTargetCrypt::kKey: {
            // The writer wipes its copy of the key.
            uint8_t key[kCosCryptMaxKeyBytes];
            memcpy(key, crypt.key.bytes, size_t(crypt.key.length));
            CosWriteStringCrypt(bytes, length, hex, key, crypt.key.length, crypt.method, out, pending);
            return;
        }
        case CosTargetCrypt::kHandler: {
            _t_CosDoc* doc = context->doc;
            // The first call passes no output buffer and asks for the size; the second one
            // encrypts.
            const int32_t room = CosCryptCallFilterProc(doc, crypt.filter, nullptr, bytes, 0, length, crypt.objNum,
                                                        crypt.generation);
            if (room <= 0) KERaiseFatal(kErrCryptFilterMissing);
            std::vector<uint8_t> buffer(size_t(room) + 1);
            const int32_t made = CosCryptCallFilterProc(doc, crypt.filter, buffer.data(), bytes, room + 1, length,
                                                        crypt.objNum, crypt.generation);
            // The handler is offered one byte more than it asked for and may use it: with room 48
            // the buffer has 49 bytes, a result of 49 is accepted and 50 raises.
            if (made < 0 || made > room + 1) KERaiseFatal(kErrCryptFilterMissing);
            CosWriteStringBody(buffer.data(), made, hex, out, pending);
            return;
        }
        default:
            CosWriteStringBody(bytes, length, hex, out, pending);
            return;
    }
}

void CosWriteArray(ArrayBody* body, CosFileContext* context, CosObjectRec& accessor, const KEIOStmPtr& out,
                   ObjOffsetFunction* report, uint16_t* pending) {
    KEStmPutByte(out, '[');
    *pending = 0;
    const CosObj self = accessor.GetObj();
    const bool weakMarks = accessor.GetMaster()->weakMarks > 0;
    for (int32_t i = 0; i < body->Count(); ++i) {
        CosObj element = body->Get(i);
        // An unsaved weak element becomes null instead of being skipped, so the elements after it
        // keep their indexes: the third stays third.
        if (weakMarks && body->IsWeak(i, self) && !WeakTargetSaved(context, element)) element = CosNullObj();
        CosWriteElement(context, element, out, report, pending);
    }
    KEStmPutByte(out, ']');
    *pending = 0;
}

void CosWriteDict(DictBody* body, CosFileContext* context, CosObjectRec& accessor, const KEIOStmPtr& out,
                  ObjOffsetFunction* report, uint16_t* pending) {
    KEStmWriteBytes(out, "<<", 2);
    *pending = 0;
    const CosObj self = accessor.GetObj();
    const bool weakMarks = accessor.GetMaster()->weakMarks > 0;
    // A copy: writing a value may load objects, and nothing here may see
    // the entries move under it.
    const DictBody::Map entries = body->Entries();
    for (const auto& [key, value] : entries) {
        if (CosObjIsZero(value) || NamesNothing(context, value)) continue;
        // Unlike an array element, a weak entry can go altogether, key included, since no other
        // entry depends on its position.
        if (weakMarks && body->IsWeak(key, self) && !WeakTargetSaved(context, value)) continue;
        KEStmPutByte(out, '/');
        CosWriteNameChars(out, key.name);
        *pending = 1;
        // Pending is set after the name so that a number gets a space before it, as in "/N 5";
        // joined, it would read as part of the name. Values that open with a delimiter ignore it.
        CosWriteValue(context, value, out, report, pending);
    }
    KEStmWriteBytes(out, ">>", 2);
    *pending = 0;
}
