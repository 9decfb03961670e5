// The report of a raise that no handler frame takes: one line on standard
// error, just before the process ends, with the code in hexadecimal and
// what it means (the message registered for it, else its system and
// number).
#pragma once

#include "include/KEErrors.h"

void KENoFrameReport(KEErrorCode code) noexcept;
