// Small readers of values and lines over procedure-table streams.
#include "files/KEStmReaders.h"

#include <cstring>

#include "files/KEStm.h"

namespace {

// Reads all bytes of T as one item into a local, so a short read leaves the destination unchanged.
// The bytes keep the order they have in the stream.
template <class T>
bool ReadHostOrder(T* destination, KEStm stm) {
    T value;
    if (KEStmRead(&value, int32_t(sizeof(T)), 1, stm) != 1) return false;
    *destination = value;
    return true;
}

template <class T>
bool ReadReversed(T* destination, KEStm stm) {
    uint8_t bytes[sizeof(T)];
    // Fills the array from its last byte down: stream bytes 00 00 01 02 land as 02 01 00 00, which
    // a little-endian host reads as 258. The destination is written only after the loop, so an
    // early end leaves it unchanged.
    for (size_t i = sizeof(T); i > 0; --i) {
        const int32_t c = KEStmGetc(stm);
        if (c < 0) return false;
        bytes[i - 1] = uint8_t(c);
    }
    std::memcpy(destination, bytes, sizeof(T));
    return true;
}

}  // namespace

bool KEStmReadUInt8(uint8_t* destination, KEStm stm) {
    const int32_t c = KEStmGetc(stm);
    if (c < 0) return false;
    *destination = uint8_t(c);
    return true;
}

bool KEStmReadInt8(int8_t* destination, KEStm stm) {
    const int32_t c = KEStmGetc(stm);
    if (c < 0) return false;
    *destination = int8_t(uint8_t(c));
    return true;
}

bool KEStmReadInt16(int16_t* destination, KEStm stm) { return ReadHostOrder(destination, stm); }
bool KEStmReadInt32(int32_t* destination, KEStm stm) { return ReadHostOrder(destination, stm); }
bool KEStmReadInt64(int64_t* destination, KEStm stm) { return ReadHostOrder(destination, stm); }
bool KEStmReadInt32Reversed(int32_t* destination, KEStm stm) { return ReadReversed(destination, stm); }
bool KEStmReadInt64Reversed(int64_t* destination, KEStm stm) { return ReadReversed(destination, stm); }

char* KEStmGets(char* buffer, int32_t size, KEStm stm) {
    if (!buffer || size < 1) return nullptr;
    int32_t n = 0;
    // The bound keeps one place for the NUL; a size of 1 therefore reads nothing and gives an
    // empty string.
    while (n < size - 1) {
        const int32_t c = KEStmGetc(stm);
        if (c < 0) {
            // Data that ends after at least one byte still makes a line, just without a newline.
            if (n == 0) return nullptr;
            break;
        }
        buffer[n++] = char(c);
        if (c == '\n') break;
    }
    buffer[n] = 0;
    return buffer;
}

bool KEIsJFIFApp0(const uint8_t* data, int32_t marker, uint32_t length) {
    // The length test comes before memcmp, so a short segment is never read; the fifth byte
    // compared is the literal's own NUL.
    return marker == 224 && data && length > 13 && std::memcmp(data, "JFIF", 5) == 0;
}
