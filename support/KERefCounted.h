// Reference-counted bases. Counts are plain integers: an object with such a
// count is used by one thread at a time.
#pragma once

#include <cstdint>

#include "support/KEAlloc.h"

// An object shared through CountedPointer or counted by its own class. A new
// object has no reference; each holder adds one.
class RefCountedObj : public KEAlloc {
public:
    RefCountedObj() noexcept = default;
    // A copy is a new object: it starts without references.
    RefCountedObj(const RefCountedObj&) noexcept : KEAlloc() {}
    RefCountedObj& operator=(const RefCountedObj&) noexcept { return *this; }
    ~RefCountedObj() override = default;

    void AddRef() noexcept { ++refCount; }
    // Drops one reference; the object deletes itself when it held the last
    // one (a count of 1 or less).
    void Release() noexcept {
        if (refCount-- <= 1) delete this;
    }

    int32_t refCount = 0;
};

// Plain base of many classes of the library: allocation and a virtual
// destructor.
class TamsStdBase : public KEAlloc {
public:
    ~TamsStdBase() override = default;
};

// Abstract shared object with a count and a shareable mark.
class RCObject : public TamsStdBase {
public:
    ~RCObject() override = 0;

    void Retain() noexcept { ++count_; }
    // The object deletes itself when the count reaches 0.
    void Release() noexcept {
        if (--count_ == 0) delete this;
    }
    void MarkUnshareable() noexcept { shareable_ = 0; }
    bool IsShareable() const noexcept { return shareable_ != 0; }
    bool IsShared() const noexcept { return count_ > 1; }

protected:
    RCObject() noexcept = default;
    RCObject(const RCObject&) noexcept : TamsStdBase() {}
    RCObject& operator=(const RCObject&) noexcept { return *this; }

private:
    int32_t count_ = 0;
    uint8_t shareable_ = 1;
};

inline RCObject::~RCObject() = default;
