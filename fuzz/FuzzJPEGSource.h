// A JPEG byte source over fuzz input, handing out at most `chunk` bytes a
// read, so that the codec's buffered reader meets data in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

struct JPEGSource {
    const uint8_t* data;
    size_t size;
    size_t position;
    uint32_t chunk;

    static bool Read(void* context, uint8_t* dst, uint32_t length, uint32_t* got) {
        auto* s = static_cast<JPEGSource*>(context);
        size_t n = s->size - s->position;
        if (n > length) n = length;
        if (n > s->chunk) n = s->chunk;
        if (n) std::memcpy(dst, s->data + s->position, n);
        s->position += n;
        *got = uint32_t(n);
        return n != 0;
    }
    static bool Skip(void* context, uint32_t count) {
        auto* s = static_cast<JPEGSource*>(context);
        if (count > s->size - s->position) return false;
        s->position += count;
        return true;
    }
};

}  // namespace fuzz
