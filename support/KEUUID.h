// Name-based identifiers (RFC 4122 version 3) and the text form of
// identifiers.
#pragma once

#include <cstdint>

#include "include/KEUUID.h"

// The version-3 identifier of name in namespace: MD5 over the namespace in
// network byte order and the name's bytes. Returns 1.
int32_t KEUUIDGenFromName(KEUUID* uuid, const KEUUID* nameSpace, const void* name, uint32_t length);
// An identifier from 16 bytes of MD5 digest, with the version and variant
// bits set. Returns 1.
int32_t KEUUIDFromHashV3(KEUUID* uuid, const uint8_t* hash);
// Reads the text form; 1 when the text is exactly one identifier, else 0
// with uuid unchanged.
int32_t KEUUIDFromCString(KEUUID* uuid, const char* string);
// Writes the 36 lower-case characters of the text form and a terminator
// (KE_UUID_STRING_SIZE bytes).
void KEUUIDToCString(char* buffer, const KEUUID* uuid);
