// XObjects, inline images and shadings: Do places a form, an image or a
// PostScript XObject, BI .. ID .. EI reads an inline image, sh paints a
// shading. Not read yet: content that uses them is refused as a whole.
#include "include/KEErrors.h"
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEOperators.h"
#include "support/KEExceptions.h"

namespace {

[[noreturn]] void NotReadYet(_t_PDEState*) { PDEContentRaiseNotBuilt(); }

}  // namespace

const PDEOperatorEntry kPDEXObjectOperators[] = {
    {"Do", NotReadYet},
    {"BI", NotReadYet},
    {"sh", NotReadYet},
};
const size_t kPDEXObjectOperatorCount = sizeof kPDEXObjectOperators / sizeof kPDEXObjectOperators[0];
