/* Helpers shared by the C client checks: failure reporting and calling
   table entries inside a client handler frame. */
#ifndef SORVIK_TESTS_CLIENT_UTIL_H
#define SORVIK_TESTS_CLIENT_UTIL_H

#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>

#include "KEHFT.h"
#include "TamsSupportHFT.h"
#include "VornInit.h"

/* Turns a failed condition into a message and a return value of 1, and lets a check survive errors
   raised by the table entries it calls. CLIENT_START comes first, since the call macros need the
   tables it finds. A call that may raise goes inside CLIENT_TRY, whose handler jumps back to its
   setjmp, where the frame is popped and the error code read. Messages longer than the buffer are
   cut to size - 1 characters by vsnprintf. */
static inline int client_fail(char* why, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(why, size, format, args);
    va_end(args);
    return 1;
}

/* Needs `why` and `size` in scope and returns from the enclosing function. Keep it out of the
   statement given to CLIENT_TRY: the return would skip the pop and leave a handler pointing at a
   dead jmp_buf. */
#define CHECK(cond, ...)                                           \
    do {                                                           \
        if (!(cond)) return client_fail(why, size, __VA_ARGS__);   \
    } while (0)

/* Never returns: the 1 makes setjmp in CLIENT_TRY yield nonzero and so take the branch for a
   raised error. The jmp_buf behind `data` must belong to a function that is still running. */
static inline int64_t client_restore_by_jump(void* data) { longjmp(*(jmp_buf*)data, 1); }

/* A table found by name and version through Core 10. */
#define CLIENT_FIND_TABLE(core, name, version)                                          \
    KE_HFT_CALL(core, CoreKEHFTFindByNameProc, CoreSel_KEHFTFindByName)(               \
        KE_HFT_CALL(core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name), version)

/* Initialises the calling thread and finds the Core and TamsSupport tables. */
#define CLIENT_START(core, tams)                                                        \
    do {                                                                                \
        CHECK(VornInit(NULL) == 0, "VornInit failed");                                  \
        (core) = VornGetCoreHFT();                                                      \
        CHECK((core) != NULL, "no Core table");                                         \
        (tams) = CLIENT_FIND_TABLE(core, "TamsSupport", TAMSSUPPORT_HFT_VERSION);       \
        CHECK((tams) != NULL, "no TamsSupport table");                                  \
    } while (0)

/* Pastes the name into both the type and the selector: KEExceptionPopHandler gives
   CoreKEExceptionPopHandlerProc and CoreSel_KEExceptionPopHandler. The entry's own arguments
   follow in a second pair of parentheses. */
#define CORE_CALL(core, name) KE_HFT_CALL(core, Core##name##Proc, CoreSel_##name)
#define TS_CALL(tams, name) KE_HFT_CALL(tams, TamsSupport##name##Proc, TamsSupportSel_##name)

/* Runs `stmt` inside a client frame; the code raised (0 when nothing was
   raised) is stored in `result`. */
#define CLIENT_TRY(core, result, stmt)                                              \
    do {                                                                            \
        jmp_buf client_jump_;                                                       \
        if (setjmp(client_jump_) == 0) {                                            \
            CORE_CALL(core, KEExceptionPushHandler)(&client_jump_, client_restore_by_jump); \
            stmt;                                                                   \
            CORE_CALL(core, KEExceptionPopHandler)();                               \
            (result) = 0;                                                           \
        } else {                                                                    \
            CORE_CALL(core, KEExceptionPopHandler)();                               \
            (result) = CORE_CALL(core, KEExceptionGetErrorCode)();                  \
        }                                                                           \
    } while (0)

#endif
