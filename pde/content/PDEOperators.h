// The content reader's operators, in groups. Each group lists the
// spellings it handles; the process-wide table is built from the lists.
#pragma once

#include <cstddef>

#include "pde/content/PDEParseState.h"

struct PDEOperatorEntry {
    const char* spelling;
    PDEOperatorHandler handler;
};

// T* Tc Tw Tz TL Ts Tr Td TD Tm d0 d1
extern const PDEOperatorEntry kPDETextStateOperators[];
extern const size_t kPDETextStateOperatorCount;
// m l c v y h re, S s f F f* B B* b b* n, W W*
extern const PDEOperatorEntry kPDEPathOperators[];
extern const size_t kPDEPathOperatorCount;
// q Q cm w J j M d ri i gs
extern const PDEOperatorEntry kPDEGStateOperators[];
extern const size_t kPDEGStateOperatorCount;
// CS cs SC sc SCN scn G g RG rg K k
extern const PDEOperatorEntry kPDEColorOperators[];
extern const size_t kPDEColorOperatorCount;
// BMC BDC EMC MP DP BX EX PS
extern const PDEOperatorEntry kPDEMarkedOperators[];
extern const size_t kPDEMarkedOperatorCount;
// BT ET Tf Tj TJ ' "
extern const PDEOperatorEntry kPDETextOperators[];
extern const size_t kPDETextOperatorCount;
// Do BI sh
extern const PDEOperatorEntry kPDEXObjectOperators[];
extern const size_t kPDEXObjectOperatorCount;
