/* Helpers shared by the C checks of the "PDModel" table: the tables a
   check needs, and PDF files written with correct cross-reference
   offsets from a list of object bodies. */
#ifndef SORVIK_TESTS_PD_CLIENT_UTIL_H
#define SORVIK_TESTS_PD_CLIENT_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "PDModel.h"
#include "cos_client_util.h"

#define PD_CALL(pd, name) PDMODEL_CALL(pd, name)

typedef struct PDTables {
    KEHFT core;
    KEHFT tams;
    KEHFT cos;
    KEHFT pd;
} PDTables;

/* VornInit and the four tables. */
static inline int pd_start(PDTables* tables, char* why, size_t size) {
    CosTables cos = {0};
    if (cos_start(&cos, why, size)) return 1;
    tables->core = cos.core;
    tables->tams = cos.tams;
    tables->cos = cos.cos;
    tables->pd = cos_find_table(cos.core, "PDModel", PDMODEL_HFT_VERSION);
    CHECK(tables->pd != NULL, "no PDModel table");
    return 0;
}

/* Defines check `name` (int name(char* why, size_t size)): VornInit and
   the tables into *tables, the body that follows, VornTerm. */
#define PD_CLIENT_CHECK(name, tables)                   \
    static int name##_body(char* why, size_t size);     \
    int name(char* why, size_t size) {                  \
        if (pd_start(tables, why, size)) return 1;      \
        const int failed = name##_body(why, size);      \
        VornTerm();                                     \
        return failed;                                  \
    }                                                   \
    static int name##_body(char* why, size_t size)

/* Builds into out (cap bytes) a PDF of the given version whose object
   n + 1 has body bodies[n], with a classic table at the right offsets and
   the trailer entries `trailer` (without the brackets; /Size is added).
   Its length, or 0 when it does not fit. */
static inline size_t pd_build_pdf(char* out, size_t cap, const char* version, const char* const* bodies, int count,
                                  const char* trailer) {
    size_t n = 0;
#define PD_BUILD_PUT(...)                                                         \
    do {                                                                          \
        const int put_ = snprintf(out + n, cap - n, __VA_ARGS__);                 \
        if (put_ < 0 || (size_t)put_ >= cap - n) return 0;                        \
        n += (size_t)put_;                                                        \
    } while (0)
    PD_BUILD_PUT("%%PDF-%s\n", version);
    const size_t offsetsAt = n;
    for (int i = 0; i < count; ++i) PD_BUILD_PUT("%d 0 obj\n%s\nendobj\n", i + 1, bodies[i]);
    const size_t xref = n;
    PD_BUILD_PUT("xref\n0 %d\n0000000000 65535 f \n", count + 1);
    /* The offsets, measured again object by object. */
    size_t at = offsetsAt;
    for (int i = 0; i < count; ++i) {
        PD_BUILD_PUT("%010lu 00000 n \n", (unsigned long)at);
        at += (size_t)snprintf(NULL, 0, "%d 0 obj\n%s\nendobj\n", i + 1, bodies[i]);
    }
    PD_BUILD_PUT("trailer\n<< /Size %d %s >>\nstartxref\n%lu\n%%%%EOF\n", count + 1, trailer, (unsigned long)xref);
#undef PD_BUILD_PUT
    return n;
}

/* Writes that PDF to /tmp/sorvik-<tag>-<pid>.pdf; its path in out. 0 on
   success. */
static inline int pd_write_pdf(char* out, size_t outSize, const char* tag, const char* version,
                               const char* const* bodies, int count, const char* trailer) {
    size_t cap = 4096;
    for (int i = 0; i < count; ++i) cap += strlen(bodies[i]) + 64;
    cap += strlen(trailer);
    char* data = (char*)malloc(cap);
    if (!data) return 1;
    const size_t length = pd_build_pdf(data, cap, version, bodies, count, trailer);
    const int failed = length == 0 || cos_write_temp_pdf(out, outSize, tag, data, length) != 0;
    free(data);
    return failed;
}

/* A path object for a file name of the default file system. */
static inline KEPathName pd_path(const PDTables* tables, const char* name) {
    return TS_CALL(tables->tams, KEFileSysCreatePathName)(
        NULL, CORE_CALL(tables->core, KEAtomFromString)("Cstring"), name, NULL);
}

/* Opens the file at name through PDModel 36; the code raised in *code. */
static inline PDDoc pd_open(const PDTables* tables, const char* name, KEBool16 repair, int32_t* code) {
    KEPathName path = pd_path(tables, name);
    PDDoc volatile doc = NULL;
    int32_t raised = -1;
    CLIENT_TRY(tables->core, raised, doc = PD_CALL(tables->pd, PDDocOpen)(path, NULL, NULL, repair));
    TS_CALL(tables->tams, KEFileSysReleasePathName)(NULL, path);
    *code = raised;
    return doc;
}

#endif
