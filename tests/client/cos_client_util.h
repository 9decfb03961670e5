/* Helpers shared by the C checks of the "Cos" table. */
#ifndef SORVIK_TESTS_COS_CLIENT_UTIL_H
#define SORVIK_TESTS_COS_CLIENT_UTIL_H

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "CosObj.h"
#include "client_util.h"

#define COS_CALL(cos, name) KE_HFT_CALL(cos, Cos##name##Proc, CosSel_##name)

/* Runs stmt in a client frame and checks the code it raised (0: none). */
#define EXPECT_CODE(core, expected, stmt)                                                           \
    do {                                                                                            \
        int32_t code_ = -1;                                                                         \
        CLIENT_TRY(core, code_, stmt);                                                              \
        CHECK(code_ == (int32_t)(expected), "line %d: %s raised 0x%x, expected 0x%x", __LINE__, #stmt, \
              (unsigned)code_, (unsigned)(expected));                                               \
    } while (0)

/* Writes data to /tmp/sorvik-<tag>-<pid>.pdf; its path in out. 0 on
   success. */
static inline int cos_write_temp_pdf(char* out, size_t outSize, const char* tag, const void* data, size_t length) {
    snprintf(out, outSize, "/tmp/sorvik-%s-%ld.pdf", tag, (long)getpid());
    FILE* f = fopen(out, "wb");
    if (!f) return 1;
    const size_t written = fwrite(data, 1, length, f);
    fclose(f);
    return written != length;
}

/* A catalog with an empty page tree, with a correct classic table. */
static const char kCosEmptyPdf[] =
    "%PDF-1.4\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
    "xref\n0 3\n"
    "0000000000 65535 f \n"
    "0000000009 00000 n \n"
    "0000000058 00000 n \n"
    "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n110\n%%EOF\n";

/* Reads stm to its end (at most size bytes) into out and closes it; the
   number of bytes read. */
static inline int32_t cos_read_stm(KEHFT tams, KEStm stm, char* out, int32_t size) {
    int32_t total = 0;
    for (;;) {
        const int32_t n = TS_CALL(tams, KEStmRead)(out + total, 1, size - total, stm);
        if (n <= 0) break;
        total += n;
    }
    TS_CALL(tams, KEStmClose)(stm);
    return total;
}

#define SAME_OBJ(a, b) ((a).tag == (b).tag && (a).payload == (b).payload)

typedef struct CosTables {
    KEHFT core;
    KEHFT tams;
    KEHFT cos;
} CosTables;

static inline KEHFT cos_find_table(KEHFT core, const char* name, uint32_t version) {
    KEAtom atom = CORE_CALL(core, KEAtomFromString)(name);
    return CORE_CALL(core, KEHFTFindByName)(atom, version);
}

/* VornInit and the three tables. */
static inline int cos_start(CosTables* tables, char* why, size_t size) {
    CHECK(VornInit(NULL) == 0, "VornInit failed");
    tables->core = VornGetCoreHFT();
    CHECK(tables->core != NULL, "no Core table");
    tables->tams = cos_find_table(tables->core, "TamsSupport", TAMSSUPPORT_HFT_VERSION);
    tables->cos = cos_find_table(tables->core, "Cos", COS_HFT_VERSION);
    CHECK(tables->tams != NULL && tables->cos != NULL, "no TamsSupport or Cos table");
    return 0;
}

/* Defines check `name` as VornInit, the body `name##_body`, VornTerm. */
#define COS_CHECK(name)                                            \
    static int name##_body(char* why, size_t size);                \
    int name(char* why, size_t size) {                             \
        if (cos_start(&g_tables, why, size)) return 1;             \
        const int failed = name##_body(why, size);                 \
        VornTerm();                                                \
        return failed;                                             \
    }                                                              \
    static int name##_body(char* why, size_t size)

#endif
