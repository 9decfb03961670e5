// Small readers of values and lines over procedure-table streams.
#pragma once

#include <cstdint>

#include "include/KEStm.h"

// One byte; true when it was read.
bool KEStmReadUInt8(uint8_t* destination, KEStm stm);
bool KEStmReadInt8(int8_t* destination, KEStm stm);
// 2, 4 or 8 bytes in host byte order; true when all arrived.
bool KEStmReadInt16(int16_t* destination, KEStm stm);
bool KEStmReadInt32(int32_t* destination, KEStm stm);
bool KEStmReadInt64(int64_t* destination, KEStm stm);
// 4 or 8 bytes in the reverse of host byte order (big-endian here); true
// only when every byte arrived.
bool KEStmReadInt32Reversed(int32_t* destination, KEStm stm);
bool KEStmReadInt64Reversed(int64_t* destination, KEStm stm);

// Reads bytes until size - 1 are stored or a newline (kept) has been
// stored, then a NUL. Null when the data ends before the first byte (or
// size is below 1), else buffer.
char* KEStmGets(char* buffer, int32_t size, KEStm stm);

// Whether an APP0 segment (marker 224) holds a JFIF header: the data
// begins with "JFIF" and a NUL and is longer than 13 bytes.
bool KEIsJFIFApp0(const uint8_t* data, int32_t marker, uint32_t length);
