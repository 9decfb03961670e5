// Pointer to a RefCountedObj that counts inside the pointee: no control
// block and no lock, for objects used by one thread at a time.
#pragma once

#include <type_traits>
#include <utility>

#include "support/KEAlloc.h"
#include "support/KERefCounted.h"

template <class T>
class CountedPointer : public KEAlloc {
public:
    CountedPointer() noexcept = default;
    // Holds a new reference to pointee (null gives an empty pointer).
    explicit CountedPointer(T* pointee) noexcept : pointee_(pointee) { Hold(); }
    CountedPointer(const CountedPointer& other) noexcept : KEAlloc(), pointee_(other.pointee_) { Hold(); }
    CountedPointer(CountedPointer&& other) noexcept : KEAlloc(), pointee_(other.pointee_) { other.pointee_ = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    CountedPointer(const CountedPointer<U>& other) noexcept : pointee_(other.get()) {
        Hold();
    }
    CountedPointer& operator=(const CountedPointer& other) noexcept {
        CountedPointer copy(other);
        std::swap(pointee_, copy.pointee_);
        return *this;
    }
    CountedPointer& operator=(CountedPointer&& other) noexcept {
        CountedPointer taken(std::move(other));
        std::swap(pointee_, taken.pointee_);
        return *this;
    }
    ~CountedPointer() override {
        if (pointee_) pointee_->Release();
    }

    virtual bool Equal(const CountedPointer& other) const noexcept { return pointee_ == other.pointee_; }
    virtual bool NotEqual(const CountedPointer& other) const noexcept { return !Equal(other); }
    bool operator==(const CountedPointer& other) const noexcept { return Equal(other); }
    bool operator!=(const CountedPointer& other) const noexcept { return NotEqual(other); }

    T* get() const noexcept { return pointee_; }
    T* operator->() const noexcept { return pointee_; }
    T& operator*() const noexcept { return *pointee_; }
    explicit operator bool() const noexcept { return pointee_ != nullptr; }

    // Drops this pointer's reference and empties it.
    void Reset() noexcept { CountedPointer().Swap(*this); }
    void Swap(CountedPointer& other) noexcept { std::swap(pointee_, other.pointee_); }

private:
    void Hold() noexcept {
        if (pointee_) pointee_->AddRef();
    }

    T* pointee_ = nullptr;
};
