// What the codec's front-end files share: the guard that turns every
// failure of a call into its code, and the work operations of a new codec
// object.
#pragma once

#include <cstdint>
#include <new>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/VXJPEGTypes.h"

namespace VXJPEG::Impl {

// Every front-end call runs its body here: codec failures become their
// code, a memory shortage -103, and nothing else escapes either.
template <class Body>
int64_t Guard(Body&& body) noexcept {
    try {
        return body();
    } catch (const Exception& e) {
        return e.Code();
    } catch (const std::bad_alloc&) {
        return kVXJPEGErrNoMemory;
    } catch (...) {
        return kVXJPEGErrStripe;
    }
}

// The operations of the pool factory given to VXJPEGInit, or the inline
// ones when there is none.
VXJPEGWorkOps MakeWorkOps();

}  // namespace VXJPEG::Impl
