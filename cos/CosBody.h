// Bodies: the values of composite objects (strings, arrays, dictionaries,
// streams), owned by their master. Every body belongs to one document and
// charges its memory footprint to that document's storage from its
// construction to its destruction; operations that change the footprint
// hold a SizeTracker, which reports the change also when they raise.
// Elements are always handles: a nested composite is a direct or indirect
// object of its own, never a body inside a body.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cos/StructuredDataBuffer.h"
#include "support/KEAlloc.h"

struct _t_CosDoc;
class CosStorageManager;

class CosBody : public KEAlloc {
public:
    explicit CosBody(CosStorageManager* storage) noexcept : storage_(storage) {}
    CosBody(const CosBody&) = delete;
    CosBody& operator=(const CosBody&) = delete;

    _t_CosDoc* GetDoc() const noexcept;
    CosStorageManager* GetStorage() const noexcept { return storage_; }

    // Called before the body is deleted. Direct composite children owned
    // by self are detached (destroy false) or queued for freeing with the
    // storage (destroy true); the body then holds no elements.
    virtual void ReleaseChildren(bool destroy, CosObj self) {}
    // The number of element handles the body holds.
    virtual uint32_t ElementCount() const noexcept { return 0; }
    // The charge against the memory budget.
    virtual uint32_t MemorySize() const noexcept = 0;
    // The room the packed form needs at most (values pack to a few bytes
    // each, most to fewer than the most); 0 means the body has none.
    virtual uint32_t PackedSize() const noexcept { return 0; }
    virtual void Pack(StructuredDataBuffer& buffer) const {}
    virtual void Unpack(StructuredDataBuffer& buffer) {}

    // A string, dictionary or array body rebuilt from its packed form; null
    // for other types.
    static CosBody* NewFromPacked(CosStorageManager* storage, uint8_t type, StructuredDataBuffer& buffer);

    // The spill record (its offset in the cache file) whose packed body
    // this body was rebuilt from and still holds unchanged, and that packed
    // body's size; 0 when there is none. Every change of what Pack writes,
    // and every move to a master, clears it. Records start at multiples of
    // 8; one beyond what 32 bits of those can name is not remembered.
    uint64_t UnchangedSince() const noexcept { return uint64_t(unchangedUnits_) * 8; }
    uint32_t UnchangedPackedSize() const noexcept { return unchangedPacked_; }
    void SetUnchangedSince(uint64_t recordOffset, uint32_t packedSize) noexcept {
        const bool named = recordOffset % 8 == 0 && recordOffset / 8 <= 0xFFFFFFFFu;
        unchangedUnits_ = named ? uint32_t(recordOffset / 8) : 0;
        unchangedPacked_ = named ? packedSize : 0;
    }
    void MarkChanged() noexcept { unchangedUnits_ = 0; }

protected:
    // Each concrete body registers its footprint at the end of its
    // constructor and unregisters it in its destructor.
    void RegisterFootprint() noexcept;
    void UnregisterFootprint() noexcept;
    // CosObjAttach of value to self, this body's own object, through the
    // body's document.
    void AttachToSelf(CosObj value, CosObj self, bool strict);

    CosStorageManager* storage_;
    uint32_t unchangedUnits_ = 0;
    uint32_t unchangedPacked_ = 0;
};

// Reports a body's footprint change to its storage when it goes.
class SizeTracker {
public:
    explicit SizeTracker(const CosBody* body) noexcept : body_(body), before_(body->MemorySize()) {}
    ~SizeTracker();
    SizeTracker(const SizeTracker&) = delete;
    SizeTracker& operator=(const SizeTracker&) = delete;

private:
    const CosBody* body_;
    uint32_t before_;
};
