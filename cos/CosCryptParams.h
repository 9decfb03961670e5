// The crypt parameters of a Cos document (its own settings, which a save
// with new security encrypts with) and of a file context (the settings of
// the file it reads): /V, the named crypt filters with their methods and
// keys, the default stream and string filters and the encryption
// dictionary. Keys stored here are kept scrambled under a key drawn at
// random once per process; that only keeps them from lying in memory in
// the clear, it does not protect them from the process itself.
#pragma once

#include <cstdint>

#include "cos/CosCrypt.h"
#include "cos/CosHandle.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

// Unset default filter.
constexpr int32_t kCosCryptFilterUnset = -1;
// The longest key any record or file key holds.
constexpr int32_t kCosCryptMaxKeyBytes = 32;

struct CosCryptParams : public KEAlloc {
    CosCryptParams() = default;
    // Wipes the keys of the records.
    ~CosCryptParams() override;
    CosCryptParams(const CosCryptParams&) = delete;
    CosCryptParams& operator=(const CosCryptParams&) = delete;

    // Empties the map (wiping its keys) and unsets the default filters.
    void ClearFilters() noexcept;

    // /V of the encryption; 0 while there is none.
    int32_t version = 0;
    KE_map<uint32_t, CosCryptFilterInfoRec> filters;
    int32_t streamFilter = kCosCryptFilterUnset;
    int32_t stringFilter = kCosCryptFilterUnset;
    CosObj encryptDict = CosNullObj();
    // The document's own parameters only: encryptDict replaces the file's
    // encryption dictionary (a null one: the document is to be saved
    // without encryption).
    bool encryptDictReplaced = false;
};

// A key in a caller's hands: at most 32 bytes, wiped when it goes.
struct CosCryptKey {
    CosCryptKey() = default;
    ~CosCryptKey();
    CosCryptKey(const CosCryptKey&) = delete;
    CosCryptKey& operator=(const CosCryptKey&) = delete;

    bool Empty() const noexcept { return length == 0; }
    // Replaces the key; more than 32 bytes raise 0x40000003.
    void Assign(const uint8_t* key, int32_t keyLength);
    void Wipe() noexcept;

    uint8_t bytes[kCosCryptMaxKeyBytes] = {};
    int32_t length = 0;
};

// Scrambles or unscrambles (the same operation) length bytes in place
// under the process's scrambling key.
void CosCryptScramble(uint8_t* bytes, int32_t length);

// Overwrites memory with zeros in a way the compiler keeps.
void CosCryptWipe(void* bytes, size_t length) noexcept;

// The parameters "own" picks: the document's own, or its file context's
// (null when the document was not read from a file).
CosCryptParams* CosDocCryptParams(_t_CosDoc* doc, bool own) noexcept;

// The record params holds under filter, unscrambled into out; false when
// it has none (out cleared).
bool CosCryptParamsGetFilter(const CosCryptParams& params, KEAtom filter, CosCryptFilterInfoRec* out);

// Whether the document's own settings differ from its file's, so that a
// save must encrypt anew.
bool CosDocCryptFiltersChanged(_t_CosDoc* doc);
// Called when a document's security data is released; nothing is kept
// that must go with it.
void CosDocReleaseCryptState(_t_CosDoc* doc) noexcept;
