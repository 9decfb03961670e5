// The data of an image that does not live in a Cos stream (inline images
// and images a client makes from attributes). Small data stays in memory;
// data of kPDEDataStoreSpill bytes or more goes to an exclusively created,
// encrypted temporary file of the default file system (removed when the
// store dies), or is read later from the stream it came from when the
// creator allows that. Readers get a counted stream over the data wherever
// it is. A store never changes its data once made.
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"
#include "include/KEFileSys.h"
#include "support/KERefCounted.h"

constexpr uint64_t kPDEDataStoreSpill = 250000;

struct PDEDataStoreRec : public RefCountedObj {
    // length zero bytes in memory, for the content parser to fill.
    explicit PDEDataStoreRec(uint64_t length);
    // A copy of bytes (zeros when null): in memory below the threshold or
    // with keepInMemory, else spilled.
    PDEDataStoreRec(const void* bytes, uint64_t length, bool keepInMemory);
    // Up to length bytes of source (all of it for length 0 when spilling):
    // into memory below the threshold or with keepInMemory (a short source
    // leaves the length it delivered); else with keepSource the source is
    // kept and read when the store is opened; else spilled.
    PDEDataStoreRec(const KEIOStmPtr& source, uint64_t length, bool keepInMemory, bool keepSource);
    // Frees the memory, drops the source, closes and removes the file.
    ~PDEDataStoreRec() override;
    PDEDataStoreRec(const PDEDataStoreRec&) = delete;
    PDEDataStoreRec& operator=(const PDEDataStoreRec&) = delete;

    // A stream over the data: the kept source itself (where it stands), a
    // memory reader (which keeps the store alive), or a reader of the file.
    KEIOStmPtr Open();
    KEIOStmPtr Open(uint64_t* lengthOut);
    // The memory data (null when it is elsewhere); *lengthOut the length.
    uint8_t* GetMemory(uint64_t* lengthOut) const noexcept;
    // The temporary file when the data was spilled, else null.
    KEFile GetFile() const noexcept { return file; }
    bool KeepsSource() const noexcept { return static_cast<bool>(source); }

    uint64_t length = 0;
    uint8_t* memory = nullptr;
    KEFile file = nullptr;
    KEIOStmPtr source;

private:
    void AllocateMemory(uint64_t size);
    void FillFromStream(const KEIOStmPtr& from, uint64_t size);
    void Spill(const KEIOStmPtr& from, uint64_t size);
    void Clear() noexcept;
};
