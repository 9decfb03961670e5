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
    CosTables cos;
    if (cos_start(&cos, why, size)) return 1;
    tables->core = cos.core;
    tables->tams = cos.tams;
    tables->cos = cos.cos;
    tables->pd = cos_find_table(cos.core, "PDModel", PDMODEL_HFT_VERSION);
    CHECK(tables->pd != NULL, "no PDModel table");
    return 0;
}

/* Writes a PDF of the given version whose object n + 1 has body
   bodies[n], with a classic table at the right offsets and the trailer
   entries `trailer` (without the brackets; /Size is added). The file is
   /tmp/sorvik-<tag>-<pid>.pdf; its path in out. 0 on success. */
static inline int pd_write_pdf(char* out, size_t outSize, const char* tag, const char* version,
                               const char* const* bodies, int count, const char* trailer) {
    snprintf(out, outSize, "/tmp/sorvik-%s-%ld.pdf", tag, (long)getpid());
    FILE* f = fopen(out, "wb");
    if (!f) return 1;
    long* offsets = (long*)calloc((size_t)count + 1, sizeof(long));
    if (!offsets) {
        fclose(f);
        return 1;
    }
    fprintf(f, "%%PDF-%s\n", version);
    for (int i = 0; i < count; ++i) {
        offsets[i] = ftell(f);
        fprintf(f, "%d 0 obj\n%s\nendobj\n", i + 1, bodies[i]);
    }
    const long xref = ftell(f);
    fprintf(f, "xref\n0 %d\n0000000000 65535 f \n", count + 1);
    for (int i = 0; i < count; ++i) fprintf(f, "%010ld 00000 n \n", offsets[i]);
    fprintf(f, "trailer\n<< /Size %d %s >>\nstartxref\n%ld\n%%%%EOF\n", count + 1, trailer, xref);
    free(offsets);
    return fclose(f) != 0;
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
