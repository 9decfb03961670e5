/*
 * Gives each extended name its own heap copy of the text, made by Adopt and released by Reset.
 */
#include "cos/CosIndexedStore.h"

#include "support/KEMem.h"

NOV_NT_MT::CNOVStringAtom CosGlobalExtendedNameStore::Adopt(const NOV_NT_MT::CNOVStringAtom& value) {
    // A null name becomes an owned one-byte empty string, so Reset has a block to free.
    const char* text = value.name ? value.name : "";
    const size_t length = strlen(text);
    auto* copy = static_cast<char*>(KEMemAllocOrRaise(length + 1));
    memcpy(copy, text, length + 1);
    NOV_NT_MT::CNOVStringAtom own;
    own.InitFromNameAndAtom(copy, kKEAtomNone);
    return own;
}

void CosGlobalExtendedNameStore::Reset(NOV_NT_MT::CNOVStringAtom& value) noexcept {
    KEMemFree(const_cast<char*>(value.name));
    value.InitEmpty();
}
