// File-system item properties as cabinets, and the optional cabinet
// procedures of a file-system record, as the KEExtra table offers them.
//
// An item-properties record declares its own size (1 to 80): the
// conversions read and write only the fields that lie wholly inside it, so
// a client's shorter record is never touched past its end. A date and its
// known flag travel together: the date is used only when both fit.
#pragma once

#include <cstdint>

#include "include/KEExtraHFT.h"
#include "include/KEFileSys.h"

// What the file-system entries return when the record lacks the procedure
// they need (or there is no file system at all).
constexpr int32_t kKEFileSysNoProcedure = 9;

// Fills cab with the properties of path: through the record's own cabinet
// procedure when it has one, else through its item properties. A null
// file system is the default one.
int32_t KEFileSysGetItemPropsAsCab(KEFileSys fs, KEPathName path, KECab cab);

// Sets the record from cab, each field from its key or its default. Gives
// KE_ERR_BAD_PARAMETER for a null record, a size outside 1..80, or a date
// key that is not a valid date string (the fields set before it stay set).
int32_t KEFileSysItemPropsFromCab(KEFileSysItemProps* props, KECab cab);

// Stores the record into cab. An empty cabinet receives every key; a cabinet
// with entries keeps only its property keys, refreshed from the record.
// Gives KE_ERR_BAD_PARAMETER for a null record or a size outside 1..80.
int32_t KEFileSysItemPropsToCab(KECab cab, const KEFileSysItemProps* props);

// Calls the record's path-cabinet procedure with (a, b).
int32_t KEFileSysCallPathCabProc(KEFileSys fs, intptr_t a, intptr_t b);

// Asks the record to perform the named operation on path; cab is both its
// input and its output.
int32_t KEFileSysPerformNamedOp(KEFileSys fs, KEPathName path, const char* name, KECab cab);
