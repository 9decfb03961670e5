// Marks memory that the library's own allocators hold as unaddressable when
// built with AddressSanitizer, so that use after free and overflows inside
// pooled blocks are still caught.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
inline void KEAsanPoison(const volatile void* p, size_t n) noexcept { ASAN_POISON_MEMORY_REGION(p, n); }
inline void KEAsanUnpoison(const volatile void* p, size_t n) noexcept { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
inline void KEAsanPoison(const volatile void*, size_t) noexcept {}
inline void KEAsanUnpoison(const volatile void*, size_t) noexcept {}
#endif
