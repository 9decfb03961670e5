// A document's memo of the AES-256 password tests. The hardened hash of
// revision 6 is slow by design, and opening a document asks the same
// tests several times: the empty password when the security data is read
// and again at open, the client's password through the open request and
// then as user, owner and empty owner. The memo remembers, for the
// revision, O and U values it is bound to, the outcome of each test by kind
// and password, and for a password that passed the hash that unlocks the
// file key from UE or OE, so that no test is computed twice.
//
// It lives in the document's security state (never in a security data
// block, which clients see and copy) and holds passwords, so it is wiped
// whenever it lets go of them: when it is bound to other values, dropped
// or freed. A test's outcome is a function of exactly what the memo is
// keyed and bound by, so an answer from the memo is the one the hash
// would give.
#pragma once

#include <cstdint>

#include "security/std/PDStdCommon.h"

struct PDPasswordMemo;

// The tests the memo knows: the password against U, and against O (with
// U). The empty owner password through the no-password rounds hashes
// exactly as the owner test of the empty password does, and is that test.
enum class PDStdTest : uint8_t { kUser = 1, kOwner = 2 };

// slot is where the document keeps its memo (null: there is none, and
// nothing is found or kept). A memo is made on the first keep.

// Whether the outcome of kind for the password is known for block's
// revision, O and U; if so, passed says whether the password passed, and
// when it did keyHash receives the hash that unlocks the file key.
bool PDStdMemoFind(PDPasswordMemo* const* slot, const StdSecurityData* block, PDStdTest kind,
                   const uint8_t* password, int32_t length, bool* passed, uint8_t keyHash[32]) noexcept;
// Keeps the outcome (keyHash is read only when passed). A memo bound to
// other values forgets what it held first. Raises when no memo can be
// made; the oldest outcome gives way when the memo is full.
void PDStdMemoKeep(PDPasswordMemo** slot, const StdSecurityData* block, PDStdTest kind, const uint8_t* password,
                   int32_t length, bool passed, const uint8_t keyHash[32]);
// Wipes and frees the memo; the slot is left null.
void PDStdMemoDrop(PDPasswordMemo** slot) noexcept;
