// Raising errors and handler frames.
//
// A failure raises a KEErrorCode through KERaise, which hands it to the
// innermost frame on the calling thread's frame stack:
//  - a library frame (KELibraryFrame) turns it into a thrown _KEExceptionInfo,
//    so ordinary C++ unwinding releases locks, references and memory up to
//    the function that pushed the frame;
//  - a client frame (pushed through the Core table) calls the client's
//    restore procedure, which long-jumps back into the client;
//  - a jump frame stores the code and long-jumps through its own buffer.
// With no frame at all the code and its meaning go to standard error and
// the process exits with status 1.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cxxabi.h>
#include <new>
#include <type_traits>

#include "support/KEThreadKeys.h"

#include "include/KEErrors.h"
#include "include/KEHFT.h"

struct KEExceptionFrame;
using KEExceptionHandlerProc = int64_t (*)(KEExceptionFrame* frame, int32_t code, void* detail);
using KERaiseObserverProc = void (*)(int32_t code, void* detail);
using KENoFrameHookProc = void (*)(int32_t code, void* detail);
using KEAssertHookProc = int64_t (*)(void* pointer, int32_t value);

struct KEExceptionFrame {
    KEExceptionFrame* prev;
    KEExceptionHandlerProc handler;
};

struct KEClientFrame {
    KEExceptionFrame base;
    void* restoreData;
    KERestoreProc restoreProc;
};

struct KEJumpFrame {
    KEExceptionFrame base;  // handler is null
    void* detail;
    int32_t code;
    jmp_buf jump;
};

// The object a library frame throws.
struct _KEExceptionInfo {
    int32_t code;
    void* detail;
};

struct KEClientFramePool;

// Per-thread frame stack and hooks, kept under the exception key.
struct KEExceptionContext {
    KERaiseObserverProc raiseObserver;
    KEExceptionFrame* top;
    KEClientFramePool* clientPool;
    KENoFrameHookProc noFrameHook;
    int32_t lastClientCode;
    void* lastClientDetail;
    int32_t serial;
    void* jbig2Tables;
    int32_t jbig2TablesUse;
};

// The calling thread's exception context, or null before VornInit:
// KEExceptionContextGet (support/KEThreadKeys.h).

// Raises on the calling thread. Returns only when the top frame is a client
// frame whose restore procedure returned (a client fault).
int64_t KERaise(KEErrorCode code, void* detail);
// KERaise for library code: never returns.
[[noreturn]] void KERaiseFatal(KEErrorCode code, void* detail = nullptr);

KEExceptionFrame** KEGetExceptionFrameTop() noexcept;
void KEExceptionFramePush(KEExceptionFrame* frame, KEExceptionHandlerProc handler) noexcept;
void KEExceptionFramePop() noexcept;
int64_t KEExceptionThrowBridge(KEExceptionFrame* frame, int32_t code, void* detail);
int64_t KEExceptionClientFrameHandler(KEExceptionFrame* frame, int32_t code, void* detail);

// Client frames (Core selectors 1 to 4).
void KEExceptionRaise(int32_t code);
void KEExceptionPushHandler(void* restoreData, KERestoreProc restoreProc);
void KEExceptionPopHandler();
int32_t KEExceptionGetErrorCode();

// Client frame pool of the exception context.
KEClientFramePool* KEClientFramePoolCreate();
void KEClientFramePoolDestroy(KEClientFramePool* pool) noexcept;
int32_t KEClientFramePoolInUse(const KEClientFramePool* pool) noexcept;
int32_t KEClientFramePoolCapacity(const KEClientFramePool* pool) noexcept;

// Hooks.
void KEExceptionSetRaiseObserver(KERaiseObserverProc proc) noexcept;
void KEExceptionSetNoHandlerHook(KENoFrameHookProc proc) noexcept;
void KEAssertSetHook(KEAssertHookProc proc) noexcept;
int64_t KEAssertHookCall(void* pointer, int32_t value);
[[noreturn]] void KEAssertFailTrap();
// 0: a library frame on top; 1: a client or jump frame; 2: none or another kind.
int32_t KEExceptionGetTopFrameKind() noexcept;

// A library frame for the scope of one object: pushed on construction, and
// the stack top restored to the frame's predecessor on every way out.
// Inline: every table entry and every caught raise makes one.
class KELibraryFrame {
public:
    KELibraryFrame() noexcept : frame_{nullptr, nullptr}, context_(KEExceptionContextGet()) {
        if (context_) {
            frame_.prev = context_->top;
            frame_.handler = KEExceptionThrowBridge;
            context_->top = &frame_;
        }
    }
    ~KELibraryFrame() {
        if (context_) context_->top = frame_.prev;
    }
    KELibraryFrame(const KELibraryFrame&) = delete;
    KELibraryFrame& operator=(const KELibraryFrame&) = delete;

private:
    KEExceptionFrame frame_;
    KEExceptionContext* context_;
};

// Runs body inside a library frame and returns 0, or the code of a raise
// that reached the frame. Other exceptions pass through.
template <class Body>
KEErrorCode KECatchRaise(Body&& body) {
    try {
        KELibraryFrame frame;
        body();
        return 0;
    } catch (const _KEExceptionInfo& info) {
        return info.code;
    }
}

// Boundary of a table entry or exported function: no C++ exception leaves
// it. The body runs inside a library frame; when a raise reaches it, the
// library's frames have been unwound (releasing what they held) by the time
// the code is raised again to the client's frame, outside any catch block.
template <class R, class Body>
R KEEntryBoundary(Body&& body) {
    KEErrorCode code;
    try {
        KELibraryFrame frame;
        if constexpr (std::is_void_v<R>) {
            body();
            return;
        } else {
            return body();
        }
    } catch (const _KEExceptionInfo& info) {
        code = info.code;
    } catch (const std::bad_alloc&) {
        code = KE_ERR_NO_MEMORY;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (int) {
        // Thrown after a client's restore procedure returned from a raise:
        // the client has been told already.
        code = 0;
    } catch (...) {
        code = KE_ERR_GENERAL;
    }
    if (code != 0) KERaise(code, nullptr);
    // Reached only when the client's restore procedure returned.
    if constexpr (!std::is_void_v<R>) return R{};
}
