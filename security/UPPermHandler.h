// The library's own permission handler "UP": a document naming it in the
// catalog's /Perms carries a small dictionary from which every permission
// request is answered, through one of three built-in tables (/R above 0,
// or /P 1, 2 or 3) or through a table of answers kept in /P itself. A new
// such dictionary can be made from a cabinet.
#pragma once

#include <cstdint>

#include "include/KEExtraHFT.h"
#include "include/PDSecurity.h"

// Entry [type][operation] of built-in table k (1 to 3); type 1 to 10,
// operation 1 to 31. 3 outside those ranges.
PDPermAnswer UPPermTableAnswer(int32_t k, PDPermReqObj t, PDPermReqOpr op) noexcept;

PDPermAnswer UPPermHandlerAnswer(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, CosObj value, void* clientData);
// Sets table[t][n] for t 1 to 10 and n 1 to 31 to 1 (permitted) or 0
// (refused); row and column 0 are left alone.
void UPPermHandlerFillTable(PDDoc doc, int16_t (*table)[32], void* unused, CosObj value);

// A new value for the handler from a cabinet: when the cabinet has the key
// "P", a new indirect dictionary in the document's Cos document holding /R 0
// and /P the cabinet's "P" read as an integer (1 when "P" holds no value
// that converts to one);
// otherwise the null object. A null document or cabinet raises 0x40000003;
// a failure while filling the dictionary destroys it and raises again.
CosObj UPPermHandlerNewDict(PDDoc doc, KECab cab);

// Registers the handler under "UP" in the calling thread's registry.
void PDRegisterUPPermHandler();
