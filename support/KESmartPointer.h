// Shared pointers whose share count lives in a control block and changes
// atomically, so that copies of one pointer may be made and destroyed on
// different threads: the last copy deletes the pointee exactly once. (Parse
// trees make one per node, so a lock per block cost a mutex set-up, a lock
// and an unlock for every share.)
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "support/KEAlloc.h"

namespace ke_smart_detail {

// Made with the global operator new: it must outlive any one thread's use
// of the library allocator's per-thread state.
struct ControlBlock {
    std::atomic<int32_t> shares{1};
};

template <class T, class Deleter, class Base>
class SharedHandle : public Base {
public:
    SharedHandle() noexcept = default;

    // Takes ownership of pointee; a null pointee makes an empty pointer. When
    // the control block cannot be made the pointee is deleted before the
    // failure passes on.
    explicit SharedHandle(T* pointee) {
        if (!pointee) return;
        try {
            control_ = new ControlBlock;
        } catch (...) {
            Deleter()(pointee);
            throw;
        }
        pointee_ = pointee;
    }

    SharedHandle(const SharedHandle& other) noexcept : Base(), pointee_(other.pointee_), control_(other.control_) {
        Share();
    }
    SharedHandle(SharedHandle&& other) noexcept : Base(), pointee_(other.pointee_), control_(other.control_) {
        other.pointee_ = nullptr;
        other.control_ = nullptr;
    }
    SharedHandle& operator=(const SharedHandle& other) {
        SharedHandle copy(other);
        Swap(copy);
        return *this;
    }
    SharedHandle& operator=(SharedHandle&& other) noexcept {
        SharedHandle taken(std::move(other));
        Swap(taken);
        return *this;
    }
    ~SharedHandle() override { Drop(); }

    virtual bool Equal(const SharedHandle& other) const noexcept { return pointee_ == other.pointee_; }
    virtual bool NotEqual(const SharedHandle& other) const noexcept { return !Equal(other); }
    bool operator==(const SharedHandle& other) const noexcept { return Equal(other); }
    bool operator!=(const SharedHandle& other) const noexcept { return NotEqual(other); }

    T* get() const noexcept { return pointee_; }
    T* operator->() const noexcept { return pointee_; }
    T& operator*() const noexcept { return *pointee_; }
    explicit operator bool() const noexcept { return pointee_ != nullptr; }
    bool IsEmpty() const noexcept { return pointee_ == nullptr; }

    // Empties this copy, deleting the pointee when it was the last one.
    void Reset() noexcept {
        SharedHandle empty;
        Swap(empty);
    }

private:
    void Swap(SharedHandle& other) noexcept {
        std::swap(pointee_, other.pointee_);
        std::swap(control_, other.control_);
    }
    void Share() noexcept {
        if (!control_) return;
        control_->shares.fetch_add(1, std::memory_order_relaxed);
    }
    void Drop() noexcept {
        if (!control_) return;
        // The release orders this copy's use of the pointee before the
        // deletion that the last copy's acquire then sees.
        if (control_->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (pointee_) Deleter()(pointee_);
            delete control_;
        }
        pointee_ = nullptr;
        control_ = nullptr;
    }

    T* pointee_ = nullptr;
    ControlBlock* control_ = nullptr;
};

}  // namespace ke_smart_detail

template <class T>
struct delete_function {
    void operator()(T* pointee) const { delete pointee; }
};

template <class T, class Deleter = delete_function<T>>
class SmartPointer : public ke_smart_detail::SharedHandle<T, Deleter, KEAlloc> {
    using Handle = ke_smart_detail::SharedHandle<T, Deleter, KEAlloc>;

public:
    using Handle::Handle;
    SmartPointer() noexcept = default;
};

namespace tams::ke {

template <class T>
struct delete_function {
    void operator()(T* pointee) const { delete pointee; }
};

template <class T, class Deleter = delete_function<T>>
class SmartPointer : public ke_smart_detail::SharedHandle<T, Deleter, KEWAlloc> {
    using Handle = ke_smart_detail::SharedHandle<T, Deleter, KEWAlloc>;

public:
    using Handle::Handle;
    SmartPointer() noexcept = default;
};

}  // namespace tams::ke
