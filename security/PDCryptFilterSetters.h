// Setting the crypt filters new security encrypts with: the method and
// the key of a named filter in the document's own crypt-filter map, which
// a save writes with.
#pragma once

#include <cstdint>

#include "include/PDSecurity.h"

// The method (a crypt-filter method name: None, V2, V3, AESV1, AESV2,
// AESV3; 0x40000003 otherwise) with the given key version. A filter that
// already has the method keeps its record (and key); otherwise a fresh
// record without a key replaces it.
void PDDocSetCryptFilterMethod(PDDoc doc, KEAtom filter, KEAtom method, int32_t version);
// The method with its key version; needs a new security handler
// (0x40000003) and the change-security permission (0x40030028).
void PDDocSetCryptFilterKind(PDDoc doc, KEAtom filter, KEAtom method);
// The key of a filter the own map defines (0x40030069 otherwise) with a
// method (0x40000003 for method 0); at most 32 bytes are kept, and the
// length is refused above that. A null key stores zeros.
void PDDocSetCryptFilterKey(PDDoc doc, KEAtom filter, const uint8_t* key, int32_t length);

// For the scope of a handler writing its own new security: the
// change-security check of the setters above is skipped on this thread.
// Nothing is recorded in the document's permission cache, and the check is
// back however the scope is left.
class PDCryptFilterSetterBypass {
public:
    PDCryptFilterSetterBypass() noexcept;
    ~PDCryptFilterSetterBypass();
    PDCryptFilterSetterBypass(const PDCryptFilterSetterBypass&) = delete;
    PDCryptFilterSetterBypass& operator=(const PDCryptFilterSetterBypass&) = delete;

private:
    bool previous_;
};
