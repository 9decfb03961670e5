// Placeholder: these operators are not read yet.
#include "pde/content/PDEOperators.h"

const PDEOperatorEntry kPDETextStateOperators[1] = {{nullptr, nullptr}};
const size_t kPDETextStateOperatorCount = 0;
const PDEOperatorEntry kPDEPathOperators[1] = {{nullptr, nullptr}};
const size_t kPDEPathOperatorCount = 0;
