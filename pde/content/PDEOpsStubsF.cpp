// Placeholder: these operators are not read yet.
#include "pde/content/PDEOperators.h"

const PDEOperatorEntry kPDEGStateOperators[1] = {{nullptr, nullptr}};
const size_t kPDEGStateOperatorCount = 0;
const PDEOperatorEntry kPDEColorOperators[1] = {{nullptr, nullptr}};
const size_t kPDEColorOperatorCount = 0;
