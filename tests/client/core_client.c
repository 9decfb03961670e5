/* Starts the library, calls it through its function tables as a C client would, and shuts it down
   again in each check. start fills g_core and g_tams, find looks up further tables through g_core,
   and a check ends with VornTerm once its calls have passed. Errors arrive as raises, so calls
   expected to fail run inside CLIENT_TRY, which leaves the code in a variable, or 0 when nothing
   was raised. One check starts the library itself because it has to supply its own memory
   procedures. */
#define _POSIX_C_SOURCE 200809L
/* The Core, TamsSupport and KEExternalWarningHandler tables as a C client
   uses them. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "KEWarningHFT.h"
#include "client_checks.h"
#include "client_util.h"

/* Shared by the checks and by the procedures they hand to the library, such as raising_malloc. The
   value belongs to one start of the library, so each check sets it anew. */
static KEHFT g_core;
static KEHFT g_tams;

/* Reads g_core, so it can be used only after g_core is set. It gives NULL for an unknown name or a
   version newer than the one served. */
static KEHFT find(const char* name, uint32_t version) { return CLIENT_FIND_TABLE(g_core, name, version); }

static int start(char* why, size_t size) {
    CLIENT_START(g_core, g_tams);
    return 0;
}

int client_tables_by_name_and_version(char* why, size_t size) {
    if (start(why, size)) return 1;
    CHECK(find("Core", CORE_HFT_VERSION) == g_core, "Core by name differs from VornGetCoreHFT");
    /* A client built for an older version gets the current table, the same pointer as above. Only
       a request for more than is served is refused. */
    CHECK(find("Core", 0x10000) == g_core, "an older version is served by the same table");
    CHECK(find("Core", CORE_HFT_VERSION + 1) == NULL, "a newer Core version was served");
    CHECK(find("TamsSupport", TAMSSUPPORT_HFT_VERSION + 1) == NULL, "a newer TamsSupport version was served");
    KEHFT warnings = find("KEExternalWarningHandler", KEEXTERNALWARNINGHANDLER_HFT_VERSION);
    CHECK(warnings != NULL, "no warning table");
    CHECK(find("KEExternalWarningHandler", 0x70001) == NULL, "warning table 0x70001 served");
    CHECK(find("NoSuchTable", 1) == NULL, "a table without a server");
    CHECK(TS_CALL(g_tams, KEHFTGetVersion)(g_core) == CORE_HFT_VERSION, "Core version");
    CHECK(TS_CALL(g_tams, KEHFTGetVersion)(g_tams) == TAMSSUPPORT_HFT_VERSION, "TamsSupport version");
    CHECK(TS_CALL(g_tams, KEHFTIsValid)(g_core) == 1, "Core invalid");
    VornTerm();
    return 0;
}

int client_frames_and_error_codes(char* why, size_t size) {
    if (start(why, size)) return 1;
    CHECK(CORE_CALL(g_core, KEExceptionGetErrorCode)() == 0, "an error code before any raise");
    int32_t code = -1;
    CLIENT_TRY(g_core, code, CORE_CALL(g_core, KEExceptionRaise)(0x40000002));
    CHECK(code == 0x40000002, "caught 0x%x", code);
    /* Nested frames: the inner one catches, the outer stays. */
    /* Both change between a frame's setjmp and its longjmp. */
    volatile int32_t outer = -1, inner = -1;
    /* The inner frame catches the first raise and execution goes on after the inner CLIENT_TRY.
       The second raise then finds only the outer frame, so each variable holds its own code. */
    CLIENT_TRY(g_core, outer, {
        CLIENT_TRY(g_core, inner, CORE_CALL(g_core, KEExceptionRaise)(0x400A0001));
        CORE_CALL(g_core, KEExceptionRaise)(0x400A0002);
    });
    CHECK(inner == 0x400A0001 && outer == 0x400A0002, "nested frames caught 0x%x and 0x%x", inner, outer);
    /* A protected call that raises nothing. */
    CLIENT_TRY(g_core, code, (void)CORE_CALL(g_core, KEAtomFromString)("x"));
    CHECK(code == 0, "a call that raised nothing reported 0x%x", code);
    /* The protected call above gave 0, yet this still returns the code of the last raise. It
       therefore cannot tell whether the latest call failed. */
    CHECK(CORE_CALL(g_core, KEExceptionGetErrorCode)() == 0x400A0002, "the last code is kept");
    /* An unmatched pop is harmless: frames still work afterwards. */
    CORE_CALL(g_core, KEExceptionPopHandler)();
    /* Each CLIENT_TRY has taken its own frame away by now, so neither pop has a frame to match. */
    CORE_CALL(g_core, KEExceptionPopHandler)();
    CLIENT_TRY(g_core, code, CORE_CALL(g_core, KEExceptionRaise)(0x40000003));
    CHECK(code == 0x40000003, "frames broken after unmatched pops: 0x%x", code);
    /* Many frames at once. */
    jmp_buf jumps[300];
    /* The buffers were not filled by setjmp, so nothing may raise while these frames are pushed.
       The loop that follows removes all 300 before the array goes out of scope. */
    for (int i = 0; i < 300; ++i) CORE_CALL(g_core, KEExceptionPushHandler)(&jumps[i], client_restore_by_jump);
    for (int i = 0; i < 300; ++i) CORE_CALL(g_core, KEExceptionPopHandler)();
    VornTerm();
    return 0;
}

/* Client memory procedures that raise through Core 1 when armed. */
static volatile int g_raise_in_malloc;
static void* raising_malloc(void* data, size_t n) {
    (void)data;
    if (g_raise_in_malloc) {
        /* Disarmed before raising, because the raise leaves this procedure by a jump. Left armed,
           the next allocation that needed memory would raise too. */
        g_raise_in_malloc = 0;
        CORE_CALL(g_core, KEExceptionRaise)(0x40000002);
        return NULL;
    }
    return malloc(n);
}
static void* plain_realloc(void* data, void* p, size_t n) {
    (void)data;
    return realloc(p, n);
}
static void plain_free(void* data, void* p) {
    (void)data;
    free(p);
}

typedef struct Probe {
    /* Atomic because one thread sets it while the other polls it without a lock. */
    _Atomic int done; /* polled by the other thread */
} Probe;

/* If the allocator's lock were still held, this thread would block in KEMemAlloc and done would
   stay 0. */
static void* allocate_on_other_thread(void* arg) {
    Probe* probe = (Probe*)arg;
    void* block = TS_CALL(g_tams, KEMemAlloc)(125);
    TS_CALL(g_tams, KEMemFree)(block);
    probe->done = 1;
    return NULL;
}

/* Works with its own memory procedures, so it calls VornInit directly instead of start. g_core has
   to be set before find is used for TamsSupport. */
int client_raise_inside_locked_allocation(char* why, size_t size) {
    KEMemProcs procs = {raising_malloc, plain_realloc, plain_free, NULL, NULL};
    VornInitData data;
    memset(&data, 0, sizeof data);
    data.memProcs = &procs;
    CHECK(VornInit(&data) == 0, "VornInit failed");
    g_core = VornGetCoreHFT();
    g_tams = find("TamsSupport", TAMSSUPPORT_HFT_VERSION);
    CHECK(g_tams != NULL, "no TamsSupport table");
    /* A size class nothing has used yet: the allocator makes a new page,
       under its lock, through the client's malloc, which raises. Classes
       are tried from the largest small size down until one has no page. */
    int32_t code = -1;
    /* The pointer itself is volatile, since it is assigned between a frame's setjmp and a possible
       longjmp. */
    void* volatile block = NULL;
    /* Tries 128, 120 and so on down to 8, sixteen sizes at most, and stops once the raise has
       arrived. After 8 the length becomes 0, which ends the loop without wrapping below zero. */
    for (size_t length = 128; length >= 8 && code != 0x40000002; length -= 8) {
        block = NULL;
        CLIENT_TRY(g_core, code, {
            g_raise_in_malloc = 1;
            block = TS_CALL(g_tams, KEMemAlloc)(length);
        });
        /* An allocation served from an existing page does not call malloc and leaves the flag set.
           Without this line a later allocation would raise where no frame is waiting. */
        g_raise_in_malloc = 0;
        /* A block that did arrive is given back. After a raise the assignment never took place, so
           block must still be the NULL set at the top of the loop. */
        if (code == 0 && block) TS_CALL(g_tams, KEMemFree)(block);
        else CHECK(block == NULL, "a block came back from a raising allocation");
    }
    CHECK(code == 0x40000002, "the raise from malloc arrived as 0x%x", code);
    /* The allocator's lock is free: another thread allocates at once. */
    Probe probe = {0};
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, allocate_on_other_thread, &probe) == 0, "no thread");
    /* Polls up to 500 times with a pause of 10 ms, which is about 5 seconds at most, and stops as
       soon as the other thread is done. */
    for (int i = 0; i < 500 && !probe.done; ++i) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    /* Tested before joining, because pthread_join would wait forever for a thread stuck on the
       lock. */
    CHECK(probe.done, "the allocator's lock was still held after the raise");
    pthread_join(thread, NULL);
    VornTerm();
    return 0;
}

int client_atoms(char* why, size_t size) {
    if (start(why, size)) return 1;
    CHECK(CORE_CALL(g_core, KEAtomFromString)("Length") == 18, "Length is not 18");
    CHECK(CORE_CALL(g_core, KEAtomFromString)("") == 0, "empty name is not 0");
    /* A null name gives 0xFFFFFFFF, which stays distinct from the empty name's atom 0. */
    CHECK(CORE_CALL(g_core, KEAtomFromString)(NULL) == 0xFFFFFFFFu, "null name");
    CHECK(strcmp(CORE_CALL(g_core, KEAtomGetString)(581), "Core") == 0, "atom 581");
    KEAtom atom = 0;
    /* Must come before KEAtomFromString is called with this name, since that call creates it and
       this one only asks. atom starts as 0, so the next check shows that the call writes
       0xFFFFFFFF for an absent name. */
    CHECK(!CORE_CALL(g_core, KEAtomExistsForString)("client-made name", &atom), "a new name existed");
    CHECK(atom == 0xFFFFFFFFu, "absent atom not 0xFFFFFFFF");
    KEAtom first = CORE_CALL(g_core, KEAtomFromString)("client-made name");
    KEAtom second = CORE_CALL(g_core, KEAtomFromString)("client-made name 2");
    /* Names made at run time get atoms from 2715 up, one after the other. The lower bound leaves
       room for names made earlier, while the second name must follow the first directly. */
    CHECK(first >= 2715 && second == first + 1, "run-time atoms %u %u", first, second);
    CHECK(CORE_CALL(g_core, KEAtomFromString)("client-made name") == first, "same name, other atom");
    CHECK(CORE_CALL(g_core, KEAtomExistsForString)("client-made name", &atom) && atom == first, "exists");
    CHECK(strcmp(CORE_CALL(g_core, KEAtomGetString)(first), "client-made name") == 0, "name of a run-time atom");
    CHECK(CORE_CALL(g_core, KEAtomGetString)(100000) == NULL, "name past the end");
    VornTerm();
    return 0;
}

/* Each thread writes results into its own record, while ready and mutex point to variables shared
   by all four. Those live in the starting function, which joins the threads before it returns. */
typedef struct AtomRace {
    KEHFT core;
    KEAtom atoms[8];
    volatile int* ready;
    pthread_mutex_t* mutex;
} AtomRace;

/* Each thread calls VornInit and VornTerm for itself and uses the table it got, not g_core. The
   starter can thus compare the tables as well as the atoms. */
static void* make_atoms(void* arg) {
    AtomRace* race = (AtomRace*)arg;
    VornInit(NULL);
    KEHFT core = VornGetCoreHFT();
    pthread_mutex_lock(race->mutex);
    ++*race->ready;
    pthread_mutex_unlock(race->mutex);
    /* Holds the threads back until all have arrived, so that they ask for the new names at nearly
       the same moment. The 4 must equal the number of threads started, or they would wait here
       without end. */
    for (;;) {
        pthread_mutex_lock(race->mutex);
        int go = *race->ready >= 4;
        pthread_mutex_unlock(race->mutex);
        if (go) break;
    }
    for (int i = 0; i < 8; ++i) {
        char name[32];
        snprintf(name, sizeof name, "raced name %d", i);
        race->atoms[i] = CORE_CALL(core, KEAtomFromString)(name);
    }
    race->core = core;
    VornTerm();
    return NULL;
}

int client_threads_make_the_same_atoms(char* why, size_t size) {
    if (start(why, size)) return 1;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    volatile int ready = 0;
    AtomRace races[4];
    pthread_t threads[4];
    for (int t = 0; t < 4; ++t) {
        races[t].ready = &ready;
        races[t].mutex = &mutex;
        CHECK(pthread_create(&threads[t], NULL, make_atoms, &races[t]) == 0, "no thread");
    }
    /* Once the threads are joined, their records can be read without the mutex. */
    for (int t = 0; t < 4; ++t) pthread_join(threads[t], NULL);
    for (int t = 0; t < 4; ++t) {
        CHECK(races[t].core == g_core, "thread %d got another Core table", t);
        for (int i = 0; i < 8; ++i) CHECK(races[t].atoms[i] == races[0].atoms[i], "thread %d atom %d differs", t, i);
    }
    /* Compares the 28 pairs of the 8 names. The loop above showed only that the threads agree,
       which would also hold if two names shared an atom. */
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j) CHECK(races[0].atoms[i] != races[0].atoms[j], "two names, one atom");
    VornTerm();
    return 0;
}

static uint16_t count_extensions(KEExtension* extension, void* data) {
    (void)extension;
    ++*(int*)data;
    return 1;
}

/* Only the address matters, as a value to pass in and compare. */
static void dummy_proc(void) {}

int client_extensions_and_configuration(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEHFTProc proc = (KEHFTProc)dummy_proc;
    /* With no extension to wrap for, the procedure itself comes back. Releasing it next must
       therefore accept a pointer that has no wrapper. */
    CHECK(CORE_CALL(g_core, KEExtensionWrapProc)(NULL, proc) == proc, "wrap of null extension");
    CORE_CALL(g_core, KEExtensionReleaseProc)(proc);
    int calls = 0;
    CHECK(CORE_CALL(g_core, KEExtensionEnum)(count_extensions, &calls, 0) == NULL, "enum returned an extension");
    CHECK(calls == 0, "enum called its procedure with the host alone");
    CHECK(CORE_CALL(g_core, KEExtensionGetId)(NULL) == -1, "id of null");
    CHECK(CORE_CALL(g_core, KEHostConfigGet)(607) == 1, "CanEdit");
    /* The result is an integer wide enough for a pointer, and the key decides how to read it: 607
       gives a number, 608 and 609 give text. */
    CHECK(strcmp((const char*)CORE_CALL(g_core, KEHostConfigGet)(608), "Orlix PDF Library") == 0, "Product");
    CHECK(strcmp((const char*)CORE_CALL(g_core, KEHostConfigGet)(609), "Orlix PDF Library") == 0, "Variation");
    CHECK(CORE_CALL(g_core, KEHostConfigGet)(18) == -1, "an unknown configuration key");
    VornTerm();
    return 0;
}

/* Clients never hold the host's record, so only the null case is theirs. */
int client_host_extension_name(char* why, size_t size) {
    if (start(why, size)) return 1;
    int32_t code = -1;
    int32_t length = 0;
    /* The call raises before it can return, so length is only a place for the result and its value
       is not read. */
    CLIENT_TRY(g_core, code, length = CORE_CALL(g_core, KEExtensionGetName)(NULL, NULL, 0));
    CHECK(code == KE_ERR_BAD_PARAMETER, "GetName of a null extension raised 0x%x", code);
    (void)length;
    VornTerm();
    return 0;
}

/* A client's own server and table. */
static int g_destroyed;
static KEHFT g_client_table;
/* Reads g_client_table when it is asked, so the server can be registered before its table exists.
   Versions 0 and 1 get the table, and a higher one gets NULL, which find passes on. */
static KEHFT client_getter(KEHFTServer* server, uint32_t version, void* data) {
    (void)server;
    (void)data;
    return version <= 1 ? g_client_table : NULL;
}
/* Counts its calls, because it has to run once when the server is destroyed and not again when the
   library shuts down. */
static void client_destroyer(KEHFTServer* server, void* data) {
    (void)server;
    (void)data;
    ++g_destroyed;
}
/* Each procedure returns a different number, so calling a slot tells which one stands in it. */
static int proc_one(void) { return 1; }
static int proc_two(void) { return 2; }
static int proc_three(void) { return 3; }
typedef int (*IntProc)(void);

int client_own_server_and_tables(char* why, size_t size) {
    if (start(why, size)) return 1;
    g_destroyed = 0;
    KEHFTServer* server = TS_CALL(g_tams, KEHFTServerNew)("ClientTable", client_getter, client_destroyer, NULL);
    CHECK(server != NULL, "no server");
    KEHFTProc initial[3] = {(KEHFTProc)proc_one, (KEHFTProc)proc_two, (KEHFTProc)proc_three};
    /* The first member is the descriptor's own size in bytes and the second the number of entries
       in initial. A wrong size is handled further down. */
    KEHFTDescriptor descriptor = {24, 3, 1, 0, initial};
    g_client_table = TS_CALL(g_tams, KEHFTNew)(server, &descriptor);
    CHECK(g_client_table != NULL, "no table");
    CHECK(find("ClientTable", 1) == g_client_table, "the client's table is not found by name");
    CHECK(find("ClientTable", 2) == NULL, "the client's getter refused version 2");
    /* Selectors count from 1, so slot 2 holds initial[1], which is proc_two. */
    CHECK(((IntProc)g_client_table[2])() == 2, "initial table not copied");

    /* Replace, chain and restore. */
    KEHFTProc one = (KEHFTProc)proc_one, three = (KEHFTProc)proc_three;
    /* Slot 2 now goes from proc_two to proc_three and then proc_one, and the last one is called.
       Each replacement remembers what it replaced, so asking for proc_one gives proc_three and
       asking for proc_three gives proc_two. */
    TS_CALL(g_tams, KEHFTReplaceEntry)(g_client_table, 2, three, KE_HFT_ENTRY_REPLACEABLE);
    TS_CALL(g_tams, KEHFTReplaceEntry)(g_client_table, 2, one, KE_HFT_ENTRY_REPLACEABLE);
    CHECK(((IntProc)g_client_table[2])() == 1, "replacement not current");
    CHECK(TS_CALL(g_tams, KEHFTGetReplacedEntry)(g_client_table, 2, one) == three, "replaced entry of the newest");
    CHECK(TS_CALL(g_tams, KEHFTGetReplacedEntry)(g_client_table, 2, three) == (KEHFTProc)proc_two, "chain");
    /* Takes a replacement out of the middle of the chain. proc_one stays current but now stands
       directly on proc_two, which is why removing it next brings proc_two back. */
    TS_CALL(g_tams, KEHFTRemoveEntryReplacement)(g_client_table, 2, three, NULL);
    CHECK(((IntProc)g_client_table[2])() == 1, "removing the middle changed the current");
    TS_CALL(g_tams, KEHFTRemoveEntryReplacement)(g_client_table, 2, one, NULL);
    CHECK(((IntProc)g_client_table[2])() == 2, "removing the current did not restore");
    CHECK(TS_CALL(g_tams, KEHFTGetReplacedEntry)(g_client_table, 9, one) == NULL, "out of range replaced entry");
    /* Called without a protecting frame: removing at a selector outside the table has to do
       nothing, not raise. */
    TS_CALL(g_tams, KEHFTRemoveEntryReplacement)(g_client_table, 9, one, NULL);
    TS_CALL(g_tams, KEHFTRemoveEntryReplacement)(g_client_table, -3, one, NULL);

    /* Out of range and non-replaceable selectors. */
    int32_t code = -1;
    /* The table has selectors 1 to 3, so these lie just outside it on both sides. */
    int32_t selectors[] = {0, 4, -1};
    for (int i = 0; i < 3; ++i) {
        CLIENT_TRY(g_core, code, TS_CALL(g_tams, KEHFTReplaceEntry)(g_client_table, selectors[i], one, 1));
        CHECK(code == KE_ERR_HFT_NOT_REPLACEABLE, "selector %d: 0x%x", selectors[i], code);
    }
    /* The 0 lets this replacement through but closes the slot to later ones, so the next attempt
       must raise. */
    TS_CALL(g_tams, KEHFTReplaceEntry)(g_client_table, 3, one, 0);
    CLIENT_TRY(g_core, code, TS_CALL(g_tams, KEHFTReplaceEntry)(g_client_table, 3, three, 1));
    CHECK(code == KE_ERR_HFT_NOT_REPLACEABLE, "a non-replaceable entry was replaced: 0x%x", code);
    /* None of the library's own entries may be replaced, so each attempt raises. The selector is
       volatile because it changes between one jump back and the next. */
    for (volatile int selector = 1; selector <= CoreSel_Count; ++selector) {
        CLIENT_TRY(g_core, code, TS_CALL(g_tams, KEHFTReplaceEntry)(g_core, selector, one, 1));
        CHECK(code == KE_ERR_HFT_NOT_REPLACEABLE, "Core selector %d replaced", selector);
    }
    for (volatile int selector = 1; selector <= TamsSupportSel_Count; ++selector) {
        CLIENT_TRY(g_core, code, TS_CALL(g_tams, KEHFTReplaceEntry)(g_tams, selector, one, 1));
        CHECK(code == KE_ERR_HFT_NOT_REPLACEABLE, "TamsSupport selector %d replaced", selector);
    }

    /* Descriptors of 11 and 16 bytes. */
    KEHFTDescriptor shortDescriptor = {11, 3, 1, 0, initial};
    CLIENT_TRY(g_core, code, TS_CALL(g_tams, KEHFTNew)(server, &shortDescriptor));
    CHECK(code == KE_ERR_BAD_PARAMETER, "an 11-byte descriptor gave 0x%x", code);
    KEHFTDescriptor sixteen = {16, 3, 5, 0, initial};
    /* Unlike 11 bytes, 16 are accepted, but the procedures in initial are not taken over. Slot 1
       therefore raises as not implemented instead of returning 1. */
    KEHFT ignored = TS_CALL(g_tams, KEHFTNew)(server, &sixteen);
    CLIENT_TRY(g_core, code, ((IntProc)ignored[1])());
    CHECK(code == KE_ERR_HFT_NOT_IMPLEMENTED, "a 16-byte descriptor's table was read: 0x%x", code);
    /* A table made from a count alone has no descriptor to give it a version, and it reports
       0xFFFFFFFF. */
    KEHFT counted = TS_CALL(g_tams, KEHFTNewWithCount)(server, 2);
    CHECK(TS_CALL(g_tams, KEHFTGetVersion)(counted) == 0xFFFFFFFFu, "version of a counted table");

    /* A destroyed table stays callable and raises. */
    TS_CALL(g_tams, KEHFTDestroy)(ignored);
    CHECK(TS_CALL(g_tams, KEHFTIsValid)(ignored) == 0, "destroyed table valid");
    CHECK(TS_CALL(g_tams, KEHFTGetVersion)(ignored) == 0xFFFFFFFFu, "destroyed table version");
    for (volatile int selector = 1; selector <= 3; ++selector) {
        CLIENT_TRY(g_core, code, ((IntProc)ignored[selector])());
        CHECK(code == KE_ERR_HFT_NOT_IMPLEMENTED, "destroyed slot %d: 0x%x", selector, code);
    }
    TS_CALL(g_tams, KEHFTServerDestroy)(server);
    CHECK(g_destroyed == 1, "destroyer called %d times", g_destroyed);
    CHECK(find("ClientTable", 1) == NULL, "a destroyed server still found");
    VornTerm();
    CHECK(g_destroyed == 1, "destroyer called again at shutdown");
    return 0;
}

/* Offers no table by name. The server is needed only as the owner of the probe table. */
static KEHFT null_getter(KEHFTServer* server, uint32_t version, void* data) {
    (void)server, (void)version, (void)data;
    return NULL;
}

int client_every_tamssupport_entry_is_served(char* why, size_t size) {
    if (start(why, size)) return 1;
    /* A fresh table's slots hold the not-implemented procedure. */
    KEHFTServer* server = TS_CALL(g_tams, KEHFTServerNew)("ProbeTable", null_getter, NULL, NULL);
    KEHFT probe = TS_CALL(g_tams, KEHFTNewWithCount)(server, 1);
    int32_t code = -1;
    CLIENT_TRY(g_core, code, probe[1]());
    CHECK(code == KE_ERR_HFT_NOT_IMPLEMENTED, "an unset slot raised 0x%x", code);
    /* The probe's empty slot gives the address of the not-implemented procedure. A TamsSupport
       slot with that same address would raise when called, so comparing addresses finds gaps
       without calling each entry. */
    for (int selector = 1; selector <= TamsSupportSel_Count; ++selector)
        CHECK(g_tams[selector] != probe[1] && g_tams[selector] != NULL, "TamsSupport selector %d is not served",
              selector);
    char* block = (char*)TS_CALL(g_tams, KEMemAlloc)(10);
    CHECK(block != NULL, "KEMemAlloc");
    /* The 10 bytes are nine digits and the terminator, so strcmp after the block has grown relies
       on all of them having been moved. */
    memcpy(block, "123456789", 10);
    block = (char*)TS_CALL(g_tams, KEMemRealloc)(block, 4000);
    CHECK(block != NULL && strcmp(block, "123456789") == 0, "KEMemRealloc lost the contents");
    TS_CALL(g_tams, KEMemFree)(block);
    TS_CALL(g_tams, KEHFTServerDestroy)(server);
    VornTerm();
    return 0;
}

typedef struct Received {
    int count;
    uint32_t lastCode;
} Received;

static void warning_handler(uint32_t flags, uint32_t code, void* object, uint32_t number, uint16_t generation,
                            void* info, void* data) {
    (void)flags, (void)object, (void)number, (void)generation, (void)info;
    Received* received = (Received*)data;
    received->count++;
    received->lastCode = code;
}

int client_warning_handlers(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEHFT warnings = find("KEExternalWarningHandler", KEEXTERNALWARNINGHANDLER_HFT_VERSION);
    CHECK(warnings != NULL, "no warning table");
    Received a = {0, 0}, b = {0, 0};
    /* Table slots have one general procedure type, so each is cast to its real type before it is
       called with arguments. */
    KEExternalWarningHandlerAddProc add = (KEExternalWarningHandlerAddProc)warnings[KEExternalWarningHandlerSel_Add];
    KEExternalWarningHandlerRemoveProc removeProc =
        (KEExternalWarningHandlerRemoveProc)warnings[KEExternalWarningHandlerSel_Remove];
    KEExternalWarningHandlerSetMaskProc setMask =
        (KEExternalWarningHandlerSetMaskProc)warnings[KEExternalWarningHandlerSel_SetMask];
    KEExternalWarningHandlerGetMaskProc getMask =
        (KEExternalWarningHandlerGetMaskProc)warnings[KEExternalWarningHandlerSel_GetMask];
    /* A registration is the handler together with its data pointer. The same procedure with &a and
       with &b makes two registrations, each with its own mask. */
    add(warning_handler, 0x2, &a);
    add(warning_handler, 0x8, &b);
    add(warning_handler, 0x1, &a); /* already there: keeps 0x2 */
    CHECK(getMask(warning_handler, &a) == 0x2, "re-adding changed the mask");
    CHECK(getMask(warning_handler, &b) == 0x8, "second registration");
    setMask(warning_handler, 0x3, &a);
    CHECK(getMask(warning_handler, &a) == 0x3, "SetMask");
    setMask(warning_handler, 0x3, NULL); /* not registered: nothing happens */
    /* A mask of 0 is also the answer for a pair that is not registered, so the SetMask call before
       must not have created one. */
    CHECK(getMask(warning_handler, NULL) == 0, "an unregistered handler has a mask");
    removeProc(warning_handler, &a);
    CHECK(getMask(warning_handler, &a) == 0, "removed handler still registered");
    removeProc(warning_handler, &a); /* again: nothing happens */
    /* Both registrations point at local variables, so they are removed before the function
       returns. */
    removeProc(warning_handler, &b);
    VornTerm();
    return 0;
}

int client_clock_and_matrices(char* why, size_t size) {
    if (start(why, size)) return 1;
    int64_t now = TS_CALL(g_tams, KEGetSecondsSinceEpoch)();
    int64_t system = (int64_t)time(NULL);
    /* The two clocks are read one after the other and may fall on different seconds, so 2 seconds
       either way are allowed. */
    CHECK(now >= system - 2 && now <= system + 2, "clock %lld vs %lld", (long long)now, (long long)system);
    /* The result maps by m2 (the scale) first, then by m1 (the move). */
    KEDoubleMatrix scale = {2, 0, 0, 2, 0, 0}, move = {1, 0, 0, 1, 10, 0}, both;
    /* The unit square becomes 0 to 2 by the scale and then 10 to 12 by the move. In the other
       order the left edge would be (0 + 10) * 2 = 20. */
    TS_CALL(g_tams, KEDoubleMatrixConcat)(&both, &move, &scale);
    KEDoubleRect unit = {0, 1, 1, 0}, mapped;
    TS_CALL(g_tams, KEDoubleMatrixTransformRect)(&mapped, &both, &unit);
    CHECK(mapped.left == 10 && mapped.right == 12 && mapped.bottom == 0 && mapped.top == 2,
          "scale then translate gave [%g %g %g %g]", mapped.left, mapped.bottom, mapped.right, mapped.top);
    KEDoubleMatrix inverse, identity;
    TS_CALL(g_tams, KEDoubleMatrixInvert)(&inverse, &both);
    /* The inverse holds 0.5 and -5, which doubles represent exactly, so the product can be
       compared with ==. */
    TS_CALL(g_tams, KEDoubleMatrixConcat)(&identity, &both, &inverse);
    CHECK(identity.a == 1 && identity.b == 0 && identity.c == 0 && identity.d == 1 && identity.h == 0 &&
              identity.v == 0,
          "matrix times its inverse is not the identity");
    /* The determinant is 1 * 4 - 2 * 2 = 0, so there is no inverse. The result is the identity,
       with the old offsets 5 and 6 dropped too. */
    KEDoubleMatrix singular = {1, 2, 2, 4, 5, 6};
    TS_CALL(g_tams, KEDoubleMatrixInvert)(&inverse, &singular);
    CHECK(inverse.a == 1 && inverse.d == 1 && inverse.h == 0, "a singular matrix does not invert to the identity");
    KEDoublePoint point = {1, 1}, delta = {1, 0};
    /* A delta is a distance, so the scale applies and the move does not: 1 + 2 * 1 = 3. With the
       move it would be 13. */
    TS_CALL(g_tams, KEDoubleMatrixAccumulateDelta)(&point, &both, &delta);
    CHECK(point.h == 3 && point.v == 1, "accumulate delta gave (%g, %g)", point.h, point.v);
    int32_t code = -1;
    CLIENT_TRY(g_core, code, TS_CALL(g_tams, KEDoubleMatrixInvert)(NULL, &both));
    CHECK(code == KE_ERR_BAD_PARAMETER, "a null matrix raised 0x%x", code);
    VornTerm();
    return 0;
}
