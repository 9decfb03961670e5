/*
 * Holds a text in an owning pointer until its wrapper exists, then leaves destruction to the
 * wrapper's destructor.
 */
#include "support/KETextSP.h"

#include "text/KEText.h"

namespace {

KETextWrapper* NewWrapper(KEText text) {
    KETextPtr owned(text);
    auto* wrapper = new KETextWrapper(text);
    owned.release();
    return wrapper;
}

}  // namespace

KETextWrapper::~KETextWrapper() { KETextDestroy(text_); }

KETextSP::KETextSP(KEText text) : SmartPointer<KETextWrapper>(NewWrapper(text)) {}
