/*
 * Raises errors through a per-thread chain of frames, the newest of which decides how control
 * leaves. A frame's handler may throw a C++ exception or call a client's restore procedure; a
 * frame without a handler is resumed by longjmp. Client frames are pushed and popped through
 * numbered selectors and take their records from a pool, used strictly as a stack alongside the
 * chain. Without any frame, a raise reports the code and ends the process.
 */
#include "support/KEExceptions.h"

#include <cstdlib>
#include <new>

#include "support/KEMem.h"
#include "support/KENoFrameReport.h"
#include "support/KEThreadContext.h"

namespace {

constexpr int32_t kRecordsPerBlock = 200;
constexpr int32_t kShrinkSlack = 250;

}  // namespace

// Client frames come from blocks of 200 records so that pushing a frame does
// not allocate every time.
struct KEClientFramePool {
    KEClientFrame** blocks = nullptr;
    int32_t inUse = 0;
    int32_t blockCount = 0;
    int32_t capacity = 0;
    int32_t perBlock = kRecordsPerBlock;
    int32_t slack = kShrinkSlack;
};

KEExceptionFrame** KEGetExceptionFrameTop() noexcept {
    KEExceptionContext* context = KEExceptionContextGet();
    return context ? &context->top : nullptr;
}

void KEExceptionFramePush(KEExceptionFrame* frame, KEExceptionHandlerProc handler) noexcept {
    KEExceptionContext* context = KEExceptionContextGet();
    // Without a context the frame stays unlinked and its fields are not set.
    if (!context) return;
    frame->prev = context->top;
    context->top = frame;
    frame->handler = handler;
}

void KEExceptionFramePop() noexcept {
    KEExceptionContext* context = KEExceptionContextGet();
    if (context && context->top) context->top = context->top->prev;
}

int64_t KEExceptionThrowBridge(KEExceptionFrame*, int32_t code, void* detail) {
    // The frame is still on the chain when the exception leaves; nothing here unlinks it.
    throw _KEExceptionInfo{code, detail};
}

int64_t KEExceptionClientFrameHandler(KEExceptionFrame* frame, int32_t code, void* detail) {
    KEExceptionContext* context = KEExceptionContextGet();
    context->lastClientCode = code;
    context->lastClientDetail = detail;
    // The cast relies on the base frame lying at the start of the client record.
    auto* client = reinterpret_cast<KEClientFrame*>(frame);
    // The client's frame also stays linked, so a raise from within the restore procedure would
    // reach the same frame again.
    return client->restoreProc(client->restoreData);
}

int64_t KERaise(KEErrorCode code, void* detail) {
    KEExceptionContext* context = KEExceptionContextGet();
    KEExceptionFrame* top = context ? context->top : nullptr;
    if (!top) {
        // The hook runs first and may leave by its own means; if it returns, the process still
        // exits.
        if (context && context->noFrameHook) context->noFrameHook(code, detail);
        KENoFrameReport(code);
        exit(1);
    }
    if (context->raiseObserver) context->raiseObserver(code, detail);
    // If a restore procedure returns, its result becomes the result of KERaise, and the caller
    // carries on.
    if (top->handler) return top->handler(top, code, detail);
    auto* jump = reinterpret_cast<KEJumpFrame*>(top);
    jump->code = code;
    jump->detail = detail;
    // A jump frame is unlinked before the jump, so the code resumed there must not pop it again,
    // and a new raise goes to the frame outside it.
    context->top = top->prev;
    longjmp(jump->jump, 1);
}

void KERaiseFatal(KEErrorCode code, void* detail) {
    KERaise(code, detail);
    // Only a client restore procedure that returned gets here.
    throw 0;
}

// --- Client frame pool -------------------------------------------------------

KEClientFramePool* KEClientFramePoolCreate() { return new (std::nothrow) KEClientFramePool(); }

void KEClientFramePoolDestroy(KEClientFramePool* pool) noexcept {
    if (!pool) return;
    for (int32_t i = 0; i < pool->blockCount; ++i) KEMemFree(pool->blocks[i]);
    KEMemFree(pool->blocks);
    delete pool;
}

int32_t KEClientFramePoolInUse(const KEClientFramePool* pool) noexcept { return pool ? pool->inUse : 0; }
int32_t KEClientFramePoolCapacity(const KEClientFramePool* pool) noexcept { return pool ? pool->capacity : 0; }

static KEClientFrame* ClientFrameTake(KEClientFramePool* pool) {
    const int32_t index = pool->inUse;
    if (index >= pool->capacity) {
        // Only the table of block pointers may move. The records stay where they are, which the
        // chain needs because it links them by address.
        pool->blocks = static_cast<KEClientFrame**>(
            KEMemReallocOrRaise(pool->blocks, sizeof(KEClientFrame*) * (pool->blockCount + 1)));
        pool->blocks[pool->blockCount] =
            static_cast<KEClientFrame*>(KEMemAllocOrRaise(sizeof(KEClientFrame) * pool->perBlock));
        ++pool->blockCount;
        pool->capacity += pool->perBlock;
    }
    // Counted only after both allocations have succeeded, so a raise takes no record.
    ++pool->inUse;
    // Index 250 is record 50 of block 1.
    return &pool->blocks[index / pool->perBlock][index % pool->perBlock];
}

static void ClientFrameGiveBack(KEClientFramePool* pool) noexcept {
    --pool->inUse;
    // The slack of 250 exceeds a block of 200, so a freed block holds no record in use: at
    // capacity 400 the second block goes when 150 are left. It also keeps alternating pushes and
    // pops from allocating each time.
    if (pool->capacity - pool->inUse >= pool->slack) {
        --pool->blockCount;
        KEMemFree(pool->blocks[pool->blockCount]);
        if (pool->blockCount == 0) {
            KEMemFree(pool->blocks);
            pool->blocks = nullptr;
        } else if (void* shrunk = KEMemRealloc(pool->blocks, sizeof(KEClientFrame*) * pool->blockCount)) {
            pool->blocks = static_cast<KEClientFrame**>(shrunk);
        }
        pool->capacity -= pool->perBlock;
    }
}

// --- Core selectors 1 to 4 ---------------------------------------------------

void KEExceptionRaise(int32_t code) { KERaise(code, nullptr); }

void KEExceptionPushHandler(void* restoreData, KERestoreProc restoreProc) {
    KEExceptionContext* context = KEExceptionContextGet();
    if (!context) return;
    KEClientFrame* frame = ClientFrameTake(context->clientPool);
    frame->restoreData = restoreData;
    frame->restoreProc = restoreProc;
    // The frame is linked last, when its restore procedure and data are already in place for a
    // raise.
    KEExceptionFramePush(&frame->base, KEExceptionClientFrameHandler);
}

void KEExceptionPopHandler() {
    KEExceptionContext* context = KEExceptionContextGet();
    // An unmatched pop (no client frame in use) must not pop a library frame
    // or run the count negative.
    if (!context || !context->clientPool || context->clientPool->inUse <= 0) return;
    // The pop below still reads the returned record. That works because the block freed here
    // starts at least 50 records beyond it. The client frame must be on top of the chain, so
    // frames pushed after it have to be popped first.
    ClientFrameGiveBack(context->clientPool);
    KEExceptionFramePop();
}

int32_t KEExceptionGetErrorCode() {
    KEExceptionContext* context = KEExceptionContextGet();
    // The code remains after the frame is popped, until the next raise that reaches a client
    // frame.
    return context ? context->lastClientCode : 0;
}

// --- Hooks ---------------------------------------------------------------------

void KEExceptionSetRaiseObserver(KERaiseObserverProc proc) noexcept {
    if (KEExceptionContext* context = KEExceptionContextGet()) context->raiseObserver = proc;
}

void KEExceptionSetNoHandlerHook(KENoFrameHookProc proc) noexcept {
    if (KEExceptionContext* context = KEExceptionContextGet()) context->noFrameHook = proc;
}

void KEAssertSetHook(KEAssertHookProc proc) noexcept {
    if (KEThreadGlobals* globals = KEThreadGetGlobals()) globals->runtime.assertHook = proc;
}

int64_t KEAssertHookCall(void* pointer, int32_t value) {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals || !globals->runtime.assertHook) return 0;
    return globals->runtime.assertHook(pointer, value);
}

void KEAssertFailTrap() {
    KEAssertHookCall(nullptr, 0);
    // Reached whenever the hook returns, whatever its result.
    abort();
}

int32_t KEExceptionGetTopFrameKind() noexcept {
    KEExceptionContext* context = KEExceptionContextGet();
    const KEExceptionFrame* top = context ? context->top : nullptr;
    if (!top) return 2;
    // Tells how a raise would leave: 0 by C++ exception, 1 through a client restore procedure or
    // longjmp, 2 for no frame or another handler.
    if (top->handler == KEExceptionThrowBridge) return 0;
    if (top->handler == KEExceptionClientFrameHandler || top->handler == nullptr) return 1;
    return 2;
}
