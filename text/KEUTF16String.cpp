/*
 * Basic string routines on zero-terminated UTF-16, working on single units, so surrogate pairs get
 * no special treatment. The copying routines return the destination and check no capacity: the
 * caller provides the room.
 */
#include "text/KEUTF16String.h"

size_t KEUTF16Strlen(const uint16_t* string) noexcept {
    if (!string) return 0;
    size_t n = 0;
    while (string[n]) ++n;
    return n;
}

uint16_t* KEUTF16Strcpy(uint16_t* destination, const uint16_t* source) noexcept {
    size_t i = 0;
    do {
        destination[i] = source[i];
    } while (source[i++]);
    return destination;
}

uint16_t* KEUTF16Strcat(uint16_t* destination, const uint16_t* source) noexcept {
    KEUTF16Strcpy(destination + KEUTF16Strlen(destination), source);
    return destination;
}

// Unlike C's strncpy, this does not pad with zeros. When source has count or more units before its
// zero, the result has no terminator.
uint16_t* KEUTF16Strncpy(uint16_t* destination, const uint16_t* source, size_t count) noexcept {
    for (size_t i = 0; i < count; ++i) {
        destination[i] = source[i];
        if (!source[i]) break;
    }
    return destination;
}

const uint16_t* KEUTF16Strstr(const uint16_t* string, const uint16_t* pattern) noexcept {
    if (!string || !pattern) return nullptr;
    if (!pattern[0]) return string;
    for (; *string; ++string) {
        // A zero in the text differs from the pattern's non-zero unit, so the inner loop stops
        // there and never reads past the end.
        size_t i = 0;
        while (pattern[i] && string[i] == pattern[i]) ++i;
        if (!pattern[i]) return string;
        // The text ended inside a partial match: no later start can match.
        if (!string[i]) return nullptr;
    }
    return nullptr;
}

int32_t KEUTF16Strcmp(const uint16_t* a, const uint16_t* b) noexcept {
    for (size_t i = 0;; ++i) {
        // Widening to 32 bits keeps the difference of two units from overflowing.
        if (a[i] != b[i]) return int32_t(a[i]) - int32_t(b[i]);
        if (!a[i]) return 0;
    }
}

int32_t KEUTF16Strncmp(const uint16_t* a, const uint16_t* b, size_t count) noexcept {
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return int32_t(a[i]) - int32_t(b[i]);
        if (!a[i]) return 0;
    }
    return 0;
}
