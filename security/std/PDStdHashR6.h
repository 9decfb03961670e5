// The password hash of the AES-256 revisions of the Standard handler:
// revision 5 takes one SHA-256 over password, salt and (for owner values)
// the 48 bytes of U; revision 6 then runs the hardened rounds, in which
// each round encrypts 64 copies of (password, hash, U) with AES-128-CBC
// and hashes the result with SHA-256, -384 or -512. A round's data (at
// most 15 KB) is laid out whole on the stack, encrypted in place and
// hashed, and wiped when the hash is done.
//
// Passwords are the bytes as given (clients pass UTF-8); they are not
// normalised here.
#pragma once

#include <cstdint>

// out = the hash of (the first min(length, 127) bytes of password, the 8
// bytes of salt, and the 48 bytes of u when u is not null).
void PDStdHashR6(uint8_t out[32], const uint8_t* password, int32_t length, const uint8_t salt[8], const uint8_t* u,
                 int32_t revision);
// The rounds of revision 6 with an empty password on a given initial hash
// (in and out, 32 bytes) and the 48 bytes of u.
void PDStdHashR6NoPassword(uint8_t hash[32], const uint8_t u[48]);
// How many times the hardened rounds have run in this process: a count
// for tests that check how often a document's opening pays for them.
uint64_t PDStdHashR6RoundsRun() noexcept;
