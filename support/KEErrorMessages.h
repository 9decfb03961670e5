// Error messages registered at run time, and the texts of error codes.
//
// Each registration yields a new error code of system 12 whose number is the
// message's index in the calling thread's table; codes registered on one
// thread mean nothing on another. The table holds at most 65,536 messages:
// a further registration raises 0x4000000C instead of reusing a number.
#pragma once

#include <cstdint>

#include "include/KEErrors.h"
#include "include/KEText.h"

// The message is a zero-terminated byte string or, when it starts with a
// byte-order mark (FE FF or FF FE), UTF-16 ended by a zero unit; it is
// copied. A null message ends in the bounded-string failure report.
KEErrorCode KEErrorRegisterMessage(int32_t severity, const char* message);
// Registers the text as UTF-16 behind the mark FE FF. A null or empty text
// is registered as a null message.
KEErrorCode KEErrorRegisterMessageText(int32_t severity, KEText text, void* reserved);
// The message of the index in bits 0-15 of code, or null.
const char* KEErrorGetRegisteredMessage(uint32_t code) noexcept;
// Frees the calling thread's messages (at its last library termination).
void KEErrorMessagesFree() noexcept;

// The text of an error code from the client's error-text procedures, into a
// buffer (null when there is none; the buffer then holds "") or a text.
char* KEErrorGetString(KEErrorCode code, char* buffer, int32_t size);
void KEErrorGetText(KEErrorCode code, KEText text);
