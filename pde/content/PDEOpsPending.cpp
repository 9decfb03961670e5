// Text objects, text showing, XObjects, inline images and shadings are not
// read yet: content that uses them is refused as a whole, so that a partial
// read written back cannot lose the page's drawing.
#include "include/KEErrors.h"
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEOperators.h"
#include "support/KEExceptions.h"

void PDEContentRaiseNotBuilt() { KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED); }

namespace {

[[noreturn]] void NotReadYet(_t_PDEState*) { PDEContentRaiseNotBuilt(); }

}  // namespace

const PDEOperatorEntry kPDETextOperators[] = {
    {"BT", NotReadYet}, {"ET", NotReadYet}, {"Tf", NotReadYet}, {"Tj", NotReadYet},
    {"TJ", NotReadYet}, {"'", NotReadYet},  {"\"", NotReadYet},
};
const size_t kPDETextOperatorCount = sizeof kPDETextOperators / sizeof kPDETextOperators[0];

const PDEOperatorEntry kPDEXObjectOperators[] = {
    {"Do", NotReadYet},
    {"BI", NotReadYet},
    {"sh", NotReadYet},
};
const size_t kPDEXObjectOperatorCount = sizeof kPDEXObjectOperators / sizeof kPDEXObjectOperators[0];
