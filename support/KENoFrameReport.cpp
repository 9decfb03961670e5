// Writing the last words of a raise without a frame. Nothing here
// allocates or raises: the process is already on its way out.
#include "support/KENoFrameReport.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/KEErrorMessages.h"

namespace {

constexpr size_t kLineSize = 512;

const char* SystemName(int32_t system) {
    switch (system) {
        case KE_SYS_GENERAL: return "general";
        case KE_SYS_COS: return "Cos object";
        case KE_SYS_PDMODEL: return "document model";
        case KE_SYS_TRUST: return "trust handler";
        case KE_SYS_FILES: return "file and stream";
        case KE_SYS_HFT: return "host function table";
        case KE_SYS_REGISTERED: return "registered message";
        case KE_SYS_ERRNO: return "system";
        case KE_SYS_SIGNAL: return "fatal signal";
        default: return nullptr;
    }
}

// Appends one character as UTF-8 while room is left; line breaks become
// spaces so that the report stays on one line.
void Put(char* out, size_t size, size_t* at, uint32_t c) {
    if (c == '\r' || c == '\n') c = ' ';
    char bytes[4];
    size_t n = 0;
    if (c < 0x80) {
        bytes[n++] = char(c);
    } else if (c < 0x800) {
        bytes[n++] = char(0xC0 | (c >> 6));
        bytes[n++] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes[n++] = char(0xE0 | (c >> 12));
        bytes[n++] = char(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = char(0x80 | (c & 0x3F));
    } else {
        bytes[n++] = char(0xF0 | (c >> 18));
        bytes[n++] = char(0x80 | ((c >> 12) & 0x3F));
        bytes[n++] = char(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = char(0x80 | (c & 0x3F));
    }
    if (*at + n >= size) return;
    std::memcpy(out + *at, bytes, n);
    *at += n;
    out[*at] = 0;
}

// A registered message as one line: a byte string as it is, UTF-16 behind
// its byte-order mark converted to UTF-8 (unpaired surrogates become '?').
void MessageLine(const char* message, char* out, size_t size) {
    size_t at = 0;
    out[0] = 0;
    const auto* b = reinterpret_cast<const uint8_t*>(message);
    const bool big = b[0] == 0xFE && b[1] == 0xFF;
    if (!big && !(b[0] == 0xFF && b[1] == 0xFE)) {
        for (; *b; ++b) Put(out, size, &at, *b);
        return;
    }
    auto unit = [&](size_t i) -> uint32_t {
        return big ? uint32_t(b[i] << 8 | b[i + 1]) : uint32_t(b[i + 1] << 8 | b[i]);
    };
    for (size_t i = 2; unit(i) != 0; i += 2) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = '?';
        }
        Put(out, size, &at, c);
    }
}

}  // namespace

void KENoFrameReport(KEErrorCode code) noexcept {
    const int32_t system = KE_ERROR_SYSTEM(code);
    const int32_t number = KE_ERROR_NUMBER(code);
    char explanation[kLineSize];
    const char* message = system == KE_SYS_REGISTERED ? KEErrorGetRegisteredMessage(uint32_t(code)) : nullptr;
    if (message && *message) {
        MessageLine(message, explanation, sizeof explanation);
    } else if (system == KE_SYS_ERRNO) {
        char reason[256];
        snprintf(explanation, sizeof explanation, "system error %d (%s)", number,
                 strerror_r(number, reason, sizeof reason));
    } else if (const char* name = SystemName(system)) {
        snprintf(explanation, sizeof explanation, "%s error %d", name, number);
    } else {
        snprintf(explanation, sizeof explanation, "error %d of system %d", number, system);
    }
    fprintf(stderr, "libSorvik: error 0x%08X raised with no handler frame: %s\n", uint32_t(code), explanation);
}
