// The cabinet text form: a cabinet written to a stream as "<<", one
// "/key [/tag value]" line per entry (sub-cabinets nested one TAB deeper),
// then ">>", and read back from such text.
//
// Numbers are formatted and parsed without the C locale machinery, so the
// form never depends on (or changes) any thread's locale.
#pragma once

#include <cstddef>

#include "include/KEExtraHFT.h"
#include "include/KEStm.h"

// Writes the text form of cab. Raises 0x400A0008 when the stream refuses
// bytes, 0x4000000C for an infinite or NaN double, 0x40000003 for an atom
// without a name and 0x40000004 for a tree nested deeper than the cabinet
// limit; those three are found before anything is written.
void KECabWriteToStream(KECab cab, KEStm stm);
// Reads a cabinet's text form: a new cabinet, or null when the text does not
// start with "<<" or is malformed. Never raises; a failed read keeps nothing.
KECab KECabReadFromStream(KEStm stm);

namespace ke_cabtext {

// Longest regular token (names, numbers, keywords).
constexpr size_t kMaxToken = 510;

// The raising form of the reader: null when the first token is not "<<",
// else the cabinet; malformed text raises 0x40000001, a bad key 0x40000003,
// a number out of range 0x4000000C, nesting deeper than the cabinet limit
// 0x40000004. Nothing is left allocated after a raise.
KECab ReadCab(KEStm stm);

// Fixed-point form of a finite double with six decimals, as a reader parses
// it back; buffer needs kDoubleBufferSize bytes. Returns the length.
constexpr size_t kDoubleBufferSize = 330;
size_t FormatDouble(double value, char* buffer);
// Parses text made of "+-.0-9" only, as a real number; false when it does not
// start with a number (a lone sign or point) or the value is out of range.
bool ParseReal(const char* text, size_t length, double* value);

}  // namespace ke_cabtext
