/* Library lifecycle as a C client sees it. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VornInit.h"
#include "client_checks.h"
#include "client_util.h"

/* A memory procedure set that counts its calls. */
typedef struct Counting {
    /* The live count is the number of blocks handed out and not yet given back, so it returns to
       zero only when all of them have been freed. */
    long mallocs, reallocs, frees, live;
} Counting;

static void* counting_malloc(void* data, size_t n) {
    Counting* c = (Counting*)data;
    c->mallocs++;
    c->live++;
    return malloc(n);
}
/* Growing a null pointer acts as an allocation, so it adds a live block. Resizing an existing
   block leaves the live count alone, even if the block moves. */
static void* counting_realloc(void* data, void* p, size_t n) {
    Counting* c = (Counting*)data;
    c->reallocs++;
    if (!p) c->live++;
    return realloc(p, n);
}
/* Null returns before the counters, otherwise freeing it would lower the live count with no block
   behind it. */
static void counting_free(void* data, void* p) {
    Counting* c = (Counting*)data;
    if (!p) return;
    c->frees++;
    c->live--;
    free(p);
}

/* Must start with the library shut down in this process, because the first two checks expect null
   from it. The later ones follow the thread's data through one whole cycle: present after
   VornInit, gone after VornTerm. */
int client_init_null(char* why, size_t size) {
    CHECK(VornGetCoreHFT() == NULL, "Core table before VornInit");
    CHECK(VornInitThreadLocalData(NULL, 8) == NULL, "thread data before VornInit");
    CHECK(VornInit(NULL) == 0, "VornInit(NULL) failed");
    CHECK(VornInitThreadLocalData(NULL, 8) != NULL, "no thread data after VornInit");
    VornTerm();
    CHECK(VornInitThreadLocalData(NULL, 8) == NULL, "thread data after VornTerm");
    return 0;
}

/* The check never frees the thread data itself, so the live count can reach zero only if VornTerm
   returns everything taken through these procedures. */
int client_counting_allocator(char* why, size_t size) {
    Counting counts = {0, 0, 0, 0};
    KEMemProcs procs = {counting_malloc, counting_realloc, counting_free, NULL, &counts};
    VornInitData data;
    memset(&data, 0, sizeof data);
    data.memProcs = &procs;
    CHECK(VornInit(&data) == 0, "VornInit failed");
    CHECK(counts.mallocs > 0, "the client's malloc was not used");
    char* block = (char*)VornInitThreadLocalData(NULL, 5000);
    CHECK(block != NULL, "no thread data");
    for (int i = 0; i < 5000; ++i) CHECK(block[i] == 0, "thread data not zeroed at %d", i);
    VornTerm();
    CHECK(counts.live == 0, "%ld blocks of the client's allocator still live after VornTerm", counts.live);
    return 0;
}

/* With no realloc member the set is passed over as a whole, yet VornInit still succeeds. Frees are
   checked as well as mallocs, since a block from elsewhere must not reach the client's free. */
int client_incomplete_allocator_is_ignored(char* why, size_t size) {
    Counting counts = {0, 0, 0, 0};
    KEMemProcs procs = {counting_malloc, NULL, counting_free, NULL, &counts};
    VornInitData data;
    memset(&data, 0, sizeof data);
    data.memProcs = &procs;
    CHECK(VornInit(&data) == 0, "VornInit failed");
    CHECK(VornInitThreadLocalData(NULL, 300) != NULL, "no thread data");
    VornTerm();
    CHECK(counts.mallocs == 0 && counts.frees == 0, "incomplete procedures were used");
    return 0;
}

/* Each VornInit needs its own VornTerm. Comparing pointers shows that the nested pair neither
   replaces nor ends the thread's data; only the second VornTerm does. */
int client_nesting(char* why, size_t size) {
    CHECK(VornInit(NULL) == 0, "first VornInit failed");
    void* data = VornInitThreadLocalData(NULL, 16);
    CHECK(VornInit(NULL) == 0, "nested VornInit failed");
    CHECK(VornInitThreadLocalData(NULL, 16) == data, "nested VornInit made new thread state");
    VornTerm();
    CHECK(VornInitThreadLocalData(NULL, 16) == data, "one VornTerm of two ended the thread");
    VornTerm();
    CHECK(VornInitThreadLocalData(NULL, 16) == NULL, "second VornTerm left the thread initialised");
    return 0;
}

/* The stage goes from 0 to 1 when the second thread has initialised, and to 2 when the first has
   terminated. The result is written before the second thread ends and read after the join, so it
   needs no lock. */
typedef struct Handoff {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int stage;
    int ok;
} Handoff;

/* The loop guards against spurious wakeups, and testing for less than the stage lets a thread that
   arrives late pass straight through. */
static void wait_stage(Handoff* h, int stage) {
    pthread_mutex_lock(&h->mutex);
    while (h->stage < stage) pthread_cond_wait(&h->cond, &h->mutex);
    pthread_mutex_unlock(&h->mutex);
}

/* The stage changes under the mutex, so a waiter cannot miss the signal between its test and its
   sleep. */
static void set_stage(Handoff* h, int stage) {
    pthread_mutex_lock(&h->mutex);
    h->stage = stage;
    pthread_cond_broadcast(&h->cond);
    pthread_mutex_unlock(&h->mutex);
}

static void* second_thread(void* arg) {
    Handoff* h = (Handoff*)arg;
    int ok = VornInit(NULL) == 0;
    char* data = (char*)VornInitThreadLocalData(NULL, 64);
    ok = ok && data != NULL;
    /* Set even when initialisation failed; otherwise the first thread would wait forever. */
    set_stage(h, 1);
    wait_stage(h, 2); /* the first thread has terminated */
    /* Writing the whole block after the other thread's VornTerm exercises memory that must still
       belong to this thread, and the next call must return the same pointer. */
    if (data) memset(data, 7, 64);
    ok = ok && VornInitThreadLocalData(NULL, 64) == data;
    VornTerm();
    ok = ok && VornInitThreadLocalData(NULL, 64) == NULL;
    h->ok = ok;
    return NULL;
}

int client_two_threads_first_leaves_first(char* why, size_t size) {
    Counting counts = {0, 0, 0, 0};
    KEMemProcs procs = {counting_malloc, counting_realloc, counting_free, NULL, &counts};
    VornInitData data;
    memset(&data, 0, sizeof data);
    data.memProcs = &procs;
    Handoff h = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};
    CHECK(VornInit(&data) == 0, "VornInit failed");
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, second_thread, &h) == 0, "no thread");
    /* Both threads must be initialised before the first one terminates, or the second would merely
       start the library anew. */
    wait_stage(&h, 1);
    VornTerm();
    set_stage(&h, 2);
    pthread_join(thread, NULL);
    CHECK(h.ok, "the second thread failed after the first terminated");
    /* Read only after the join, when both threads have called VornTerm; before that, blocks may
       rightly be live. */
    CHECK(counts.live == 0, "%ld blocks still live", counts.live);
    return 0;
}

int client_restart_with_other_procs(char* why, size_t size) {
    Counting first = {0, 0, 0, 0}, second = {0, 0, 0, 0};
    KEMemProcs procs1 = {counting_malloc, counting_realloc, counting_free, NULL, &first};
    KEMemProcs procs2 = {counting_malloc, counting_realloc, counting_free, NULL, &second};
    VornInitData data;
    memset(&data, 0, sizeof data);
    data.memProcs = &procs1;
    CHECK(VornInit(&data) == 0, "first VornInit failed");
    /* A nested initialisation does not install other procedures. */
    data.memProcs = &procs2;
    CHECK(VornInit(&data) == 0, "nested VornInit failed");
    CHECK(second.mallocs == 0, "procedures installed by a nested VornInit");
    VornTerm();
    VornTerm();
    /* Taken after both VornTerm calls have shut the library down, so any later rise means that the
       restarted library still uses the old set. */
    long firstMallocs = first.mallocs;
    /* The data still points to the second set, which takes effect now because this call is no
       longer nested. */
    CHECK(VornInit(&data) == 0, "VornInit after shutdown failed");
    CHECK(VornInitThreadLocalData(NULL, 1000) != NULL, "no thread data");
    VornTerm();
    CHECK(first.mallocs == firstMallocs, "old procedures used after restart");
    CHECK(second.mallocs > 0, "new procedures unused after restart");
    CHECK(first.live == 0 && second.live == 0, "blocks live after restart: %ld %ld", first.live, second.live);
    return 0;
}

int client_thread_local_data(char* why, size_t size) {
    CHECK(VornInit(NULL) == 0, "VornInit failed");
    /* A recognisable starting value shows whether the call wrote the key at all. */
    uint32_t key = 0xdeadbeef;
    unsigned char* data = (unsigned char*)VornInitThreadLocalData(&key, 24);
    CHECK(data != NULL, "no thread data");
    CHECK(key != 0xdeadbeef, "key not written");
    CHECK(pthread_getspecific((pthread_key_t)key) == data, "key does not hold the data");
    for (int i = 0; i < 24; ++i) CHECK(data[i] == 0, "not zero-filled");
    uint32_t again = 0;
    /* Asking for 4096 bytes after 24 returns the first block, so a larger size on a later call
       does not replace it. */
    CHECK(VornInitThreadLocalData(&again, 4096) == data, "a second call made a new block");
    CHECK(again == key, "a second call wrote another key");
    VornTerm();
    return 0;
}

/* Words are eight bytes here, so word 3 lies at offset 24 and sixteen words make 128. A wrong
   layout stops the build, while the error macros are checked when the test runs. */
int client_record_layouts(char* why, size_t size) {
    _Static_assert(sizeof(VornInitData) == 128, "VornInitData is sixteen words");
    _Static_assert(offsetof(VornInitData, flags) == 8, "flags is word 1");
    _Static_assert(offsetof(VornInitData, cmapFolderCount) == 24, "folder count is word 3");
    _Static_assert(offsetof(VornInitData, memProcs) == 32, "memory procedures are word 4");
    _Static_assert(offsetof(VornInitData, word5) == 40, "word 5");
    _Static_assert(sizeof(KEMemProcs) == 40, "KEMemProcs has five members");
    _Static_assert(offsetof(KEMemProcs, clientData) == 32, "clientData is last");
    _Static_assert(sizeof(KEErrorCode) == 4 && sizeof(KEAtom) == 4, "32-bit codes and atoms");
    CHECK(KE_ERROR_SEVERITY(KE_ERR_NO_MEMORY) == 4, "severity");
    CHECK(KE_ERROR_SYSTEM(KE_ERR_HFT_NOT_IMPLEMENTED) == KE_SYS_HFT, "system");
    CHECK(KE_ERROR_NUMBER(KE_ERR_HFT_NOT_IMPLEMENTED) == 7, "number");
    /* Severity 4 fills the top four bits, system 13 (0xD) starts at bit 16 and number 2 sits at
       the bottom: 0x40000000 + 0xD0000 + 2. */
    CHECK(KE_MAKE_ERROR(4, 13, 2) == 0x400D0002, "make");
    return 0;
}
