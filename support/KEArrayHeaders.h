// Per-thread pools of array headers. Every dynamic array of a thread (and
// every structure built on one: string pools, record arrays) takes its
// 64-byte header from one pool, every small array from a second one; a pool
// lives while arrays of its kind exist in the thread.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

constexpr size_t kKEArrayHeaderBytes = 64;

enum class KEArrayKind { Dynamic, Small };

// A zero-filled header; raises KE_ERR_NO_MEMORY when none can be had.
void* KEArrayHeaderTake(KEArrayKind kind);
// Returns a header to the calling thread's pool of its kind.
void KEArrayHeaderGive(KEArrayKind kind, void* header) noexcept;

// A header object of type H made in a pooled header.
template <class H>
H* KEArrayHeaderNew(KEArrayKind kind) {
    static_assert(sizeof(H) <= kKEArrayHeaderBytes && std::is_trivially_destructible_v<H>);
    return new (KEArrayHeaderTake(kind)) H{};
}

// Support-layer shutdown: destroys the calling thread's two header pools.
void KEArraysTerm() noexcept;
