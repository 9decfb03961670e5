// The Standard handler's encryption dictionary as a save writes it.
#pragma once

#include "include/PDSecurity.h"
#include "security/std/PDStdCommon.h"

// Puts value under key unless the entry already holds an integer with the
// same low 32 bits or a string with the same bytes.
void PDStdDictPutIfChanged(CosObj dict, KEAtom key, CosObj value);
// /R, /O, /U, /P, /V and /Length, and for revisions 5 and 6 a new /Perms
// with /OE and /UE. Keys are not derived again; for revisions below 5 the
// document's file identifier must be the one they were derived with (a
// file read without one keeps an empty first element), else
// PD_ERR_AUTH_REFUSED.
void PDStdWriteEncryptEntries(PDDoc doc, CosObj dict, StdSecurityData* block);
// Record procedure: fills dict from the document's new security data.
void PDStdFillEncryptDict(PDDoc doc, CosObj dict);
