/* Builds a small PDF in memory, writes it to a temporary file and compares what the walk reports
   with the offsets noted while building. build_revisions fills a Revisions, open_path opens the
   written file, and walk_old or walk_new records each call in the Walk passed as client data. One
   check covers full, stopped and raising walks, the other the refused arguments. CORE, COS and
   TAMS read g_tables, which has to be filled before a check body runs. The path name is released
   only after its document is closed. */
#define _POSIX_C_SOURCE 200809L
/* The revision walk through the "Cos" table: a file with two incremental
   updates appended to it is walked from the newest revision, with the end
   of each revision and the offset of its cross-reference table. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cos_client_util.h"
#include "xref_walk_checks.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

/* A file in three revisions, and where each revision's table starts and
   where the revision ends (counted from the header, which has junk before
   it). */
typedef struct Revisions {
    char text[4096];
    size_t length;
    long xref[3];
    long end[3];
} Revisions;

#define JUNK "leading bytes\n"

static void append(Revisions* r, const char* format, ...) {
    va_list args;
    va_start(args, format);
    /* vsnprintf returns the length without the closing zero, so the next piece starts on that
       zero. The whole file has to stay below 4096 bytes; build_revisions makes 635. */
    r->length += (size_t)vsnprintf(r->text + r->length, sizeof r->text - r->length, format, args);
    va_end(args);
}

/* Taking off the 14 bytes of JUNK makes offsets count from %PDF: object 1 starts at byte 23 of
   text and is listed at 9. sizeof also counts the closing zero, hence the 1. */
static long here(const Revisions* r) { return (long)r->length - (long)(sizeof JUNK - 1); }

static void build_revisions(Revisions* r) {
    long at[4];
    r->length = 0;
    append(r, "%s%%PDF-1.4\n", JUNK);
    at[1] = here(r);
    append(r, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    at[2] = here(r);
    append(r, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
    at[3] = here(r);
    append(r, "3 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 90 >>\nendobj\n");
    r->xref[0] = here(r);
    /* Each entry has to be exactly 20 bytes, so offsets are padded to ten digits and a space
       stands before the newline. */
    append(r, "xref\n0 4\n0000000000 65535 f \n%010ld 00000 n \n%010ld 00000 n \n%010ld 00000 n \n", at[1], at[2],
           at[3]);
    /* This revision ends in CR LF, the updates in LF alone. end[0], 317, lies behind both bytes,
       so the walk has to count either kind of line end in full. */
    append(r, "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\r\n", r->xref[0]);
    r->end[0] = here(r);
    for (int rev = 1; rev < 3; ++rev) {
        const long object = here(r);
        append(r, "3 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate %d >>\nendobj\n", 90 + 90 * rev);
        r->xref[rev] = here(r);
        /* Each update lists object 3 alone and links back through /Prev: the table at 528 names
           376, and that one names 173. */
        append(r, "xref\n3 1\n%010ld 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R /Prev %ld >>\n", object,
               r->xref[rev - 1]);
        append(r, "startxref\n%ld\n%%%%EOF\n", r->xref[rev]);
        r->end[rev] = here(r);
    }
}

static int write_temp(char* out, size_t outSize, const char* data, size_t length) {
    return cos_write_temp_pdf(out, outSize, "xref-walk", data, length);
}

typedef struct Walk {
    int calls;
    /* The call number at which the procedure returns 0. Left at 0 it never stops the walk, since
       calls is already 1 at the first comparison. */
    int stopAt;
    uint64_t end[8];
    uint64_t offset[8];
} Walk;

static KEBool16 walk_old(CosDoc doc, uint64_t endPosition, void* clientData, uint64_t sectionOffset) {
    (void)doc;
    Walk* walk = (Walk*)clientData;
    /* Calls past the eighth are still counted but not stored, so a walk that runs too long shows
       in calls without writing beyond the arrays. */
    if (walk->calls < 8) {
        walk->end[walk->calls] = endPosition;
        walk->offset[walk->calls] = sectionOffset;
    }
    ++walk->calls;
    return walk->calls != walk->stopAt;
}

/* This form gets no section offset, so the recorded 0 is only a filler and offset must not be
   checked after it. */
static KEBool16 walk_new(CosDoc doc, uint64_t endPosition, void* clientData) {
    return walk_old(doc, endPosition, clientData, 0);
}

static KEBool16 raise_from_walk(CosDoc doc, uint64_t endPosition, void* clientData) {
    (void)doc;
    (void)endPosition;
    KEHFT core = (KEHFT)clientData;
    CORE_CALL(core, KEExceptionRaise)(0x40000002);
    return 1;
}

/* Sets *path before opening, so the caller holds the name even if the open raises. */
static CosDoc open_path(const char* name, KEPathName* path) {
    *path = TAMS(KEFileSysCreatePathName)(NULL, CORE_CALL(CORE, KEAtomFromString)("Cstring"), name, NULL);
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.path = *path;
    return COS(CosDocOpen)(&params);
}

COS_CHECK(cos_xref_walk_revisions) {
    static Revisions r;
    build_revisions(&r);
    char name[64];
    CHECK(write_temp(name, sizeof name, r.text, r.length) == 0, "cannot write %s", name);
    /* Both are set inside a client frame. */
    static KEPathName path;
    CosDoc volatile doc = NULL;
    int32_t code = -1;
    /* path is static and would otherwise keep the value of an earlier run. */
    path = NULL;
    CLIENT_TRY(CORE, code, doc = open_path(name, &path));
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);

    Walk walk;
    memset(&walk, 0, sizeof walk);
    volatile KEBool16 result = 0;
    CLIENT_TRY(CORE, code, result = COS(CosDocEnumXrefEntries)(doc, walk_old, &walk));
    CHECK(code == 0 && result == 1, "walk raised 0x%x, result %d", (unsigned)code, (int)result);
    CHECK(walk.calls == 3, "%d revisions walked", walk.calls);
    /* The ends expected in turn are 621, 469 and 317, the tables 528, 376 and 173. */
    for (int i = 0; i < 3; ++i) {
        const int rev = 2 - i; /* newest first */
        CHECK(walk.end[i] == (uint64_t)r.end[rev], "revision %d ends at %lu, expected %ld", rev,
              (unsigned long)walk.end[i], r.end[rev]);
        CHECK(walk.offset[i] == (uint64_t)r.xref[rev], "revision %d table at %lu, expected %ld", rev,
              (unsigned long)walk.offset[i], r.xref[rev]);
    }

    /* The newer form, stopped by its procedure after two revisions. */
    memset(&walk, 0, sizeof walk);
    walk.stopAt = 2;
    CLIENT_TRY(CORE, code, result = COS(CosDocEnumXrefEntriesEx)(doc, walk_new, &walk));
    /* A result of 0 tells that the procedure ended the walk; the full walk above gave 1. */
    CHECK(code == 0 && result == 0 && walk.calls == 2, "stopped walk: 0x%x, result %d, %d calls", (unsigned)code,
          (int)result, walk.calls);
    CHECK(walk.end[1] == (uint64_t)r.end[1], "second revision ends at %lu", (unsigned long)walk.end[1]);

    /* A raise in the procedure reaches the client. */
    EXPECT_CODE(CORE, 0x40000002, (void)COS(CosDocEnumXrefEntriesEx)(doc, raise_from_walk, CORE));
    COS(CosDocClose)(doc);
    TAMS(KEFileSysReleasePathName)(NULL, path);
    remove(name);
    return 0;
}

COS_CHECK(cos_xref_walk_refusals) {
    Walk walk;
    memset(&walk, 0, sizeof walk);
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDocEnumXrefEntries)(NULL, walk_old, &walk));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDocEnumXrefEntriesEx)(NULL, walk_new, &walk));
    /* A document made in memory has no file to walk. */
    CosDoc made = COS(CosDocCreate)(0);
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDocEnumXrefEntriesEx)(made, walk_new, &walk));
    COS(CosDocClose)(made);

    static Revisions r;
    build_revisions(&r);
    char name[64];
    CHECK(write_temp(name, sizeof name, r.text, r.length) == 0, "cannot write %s", name);
    /* Both are set inside a client frame. */
    static KEPathName path;
    CosDoc volatile doc = NULL;
    int32_t code = -1;
    path = NULL;
    CLIENT_TRY(CORE, code, doc = open_path(name, &path));
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    /* The document is open and valid here, so the null procedure is the only thing left to refuse. */
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDocEnumXrefEntries)(doc, NULL, &walk));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDocEnumXrefEntriesEx)(doc, NULL, &walk));
    /* The same Walk went into every refused call, so one count covers them all. */
    CHECK(walk.calls == 0, "a refused walk called the procedure");
    COS(CosDocClose)(doc);
    TAMS(KEFileSysReleasePathName)(NULL, path);
    remove(name);
    return 0;
}
