// AES block functions on the processor's AES instructions. Key set-up
// installs them in place of the table-driven functions when the processor
// has the instructions; they run over the same key schedule (round keys in
// key byte order, and for decryption the equivalent inverse cipher's keys,
// which is the form the decryption instructions expect). The CBC routines
// let the CBC mode hand over runs of whole blocks: encryption is serial by
// nature, decryption works on four blocks at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/lib/CLAES.h"

// True when new schedules get the instruction-based functions: the
// processor has AES and SSE4.1 and the table-driven form is not forced.
bool CLAESNIUsable() noexcept;

// For tests and measurements: true makes schedules built from now on use the
// table-driven functions; false restores the choice by processor.
void CLAESNIForceSoftware(bool force) noexcept;

// One 16-byte block; out may equal in. Status 0 (the schedule's key length
// was checked when they were installed).
int32_t CLAESNIEncryptBlock(const CLAESKeySchedule* schedule, uint8_t* out, const uint8_t* in);
int32_t CLAESNIDecryptBlock(const CLAESKeySchedule* schedule, uint8_t* out, const uint8_t* in);

// CBC over whole blocks. chain holds the previous ciphertext block (the
// initialisation vector at the start) and is updated; out may equal in.
void CLAESNIEncryptCBC(const CLAESKeySchedule* schedule, uint8_t chain[16], uint8_t* out, const uint8_t* in,
                       size_t blocks) noexcept;
void CLAESNIDecryptCBC(const CLAESKeySchedule* schedule, uint8_t chain[16], uint8_t* out, const uint8_t* in,
                       size_t blocks) noexcept;

// Whether a schedule runs on the instructions in the given direction.
inline bool CLAESNIEncrypts(const CLAESKeySchedule* schedule) noexcept {
    return schedule->encryptBlock == CLAESNIEncryptBlock;
}
inline bool CLAESNIDecrypts(const CLAESKeySchedule* schedule) noexcept {
    return schedule->decryptBlock == CLAESNIDecryptBlock;
}
