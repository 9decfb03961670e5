// Text objects and text showing: BT and ET bracket a text object, Tf
// selects the font, and Tj, TJ, ' and " show strings as runs of text
// elements. Not read yet: content that shows text is refused as a whole.
#include "include/KEErrors.h"
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEOperators.h"
#include "support/KEExceptions.h"

namespace {

[[noreturn]] void NotReadYet(_t_PDEState*) { PDEContentRaiseNotBuilt(); }

}  // namespace

const PDEOperatorEntry kPDETextOperators[] = {
    {"BT", NotReadYet}, {"ET", NotReadYet}, {"Tf", NotReadYet}, {"Tj", NotReadYet},
    {"TJ", NotReadYet}, {"'", NotReadYet},  {"\"", NotReadYet},
};
const size_t kPDETextOperatorCount = sizeof kPDETextOperators / sizeof kPDETextOperators[0];
