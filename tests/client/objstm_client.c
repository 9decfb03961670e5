#define _POSIX_C_SOURCE 200809L
/* Files whose catalog and other objects are members of an object stream,
   listed by a cross-reference stream: opened by path, members read on
   first use, and a stream whose header cannot be read. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cos_client_util.h"
#include "objstm_checks.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

/* Appends bytes to the file being built. */
typedef struct Builder {
    char data[2048];
    size_t length;
} Builder;

static void put(Builder* b, const char* bytes, size_t n) {
    if (b->length + n > sizeof b->data) n = sizeof b->data - b->length;
    memcpy(b->data + b->length, bytes, n);
    b->length += n;
}

static void put_text(Builder* b, const char* text) { put(b, text, strlen(text)); }

/* One row of a cross-reference stream with /W [1 2 1]. */
static void put_row(Builder* b, int type, long field2, int field3) {
    const char row[4] = {(char)type, (char)((field2 >> 8) & 0xFF), (char)(field2 & 0xFF), (char)field3};
    put(b, row, 4);
}

/* Objects 1 (catalog), 2 (page tree) and 3 (a string) in object stream 4,
   whose header is given; cross-reference stream 5. */
static size_t build_file(Builder* b, const char* header) {
    static const char kValues[] =
        "<< /Type /Catalog /Pages 2 0 R /Title 3 0 R >>\n"
        "<< /Type /Pages /Kids [] /Count 0 >>\n"
        "(compressed)";
    char line[160];
    b->length = 0;
    put_text(b, "%PDF-1.5\n");
    const long objStm = (long)b->length;
    snprintf(line, sizeof line, "4 0 obj\n<< /Type /ObjStm /N 3 /First %d /Length %d >>\nstream\n",
             (int)strlen(header), (int)(strlen(header) + sizeof kValues - 1));
    put_text(b, line);
    put_text(b, header);
    put_text(b, kValues);
    put_text(b, "\nendstream\nendobj\n");
    const long xref = (long)b->length;
    put_text(b, "5 0 obj\n<< /Type /XRef /W [1 2 1] /Size 6 /Root 1 0 R /Length 24 >>\nstream\n");
    put_row(b, 0, 0, 255);
    put_row(b, 2, 4, 0);
    put_row(b, 2, 4, 1);
    put_row(b, 2, 4, 2);
    put_row(b, 1, objStm, 0);
    put_row(b, 1, xref, 0);
    snprintf(line, sizeof line, "\nendstream\nendobj\nstartxref\n%ld\n%%%%EOF\n", xref);
    put_text(b, line);
    return b->length;
}

static int write_temp(char* out, size_t outSize, const Builder* b) {
    return cos_write_temp_pdf(out, outSize, "objstm", b->data, b->length);
}

static CosDoc open_path(const char* name, int32_t* code) {
    KEPathName path =
        TAMS(KEFileSysCreatePathName)(NULL, CORE_CALL(CORE, KEAtomFromString)("Cstring"), name, NULL);
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.path = path;
    CosDoc doc = NULL;
    CLIENT_TRY(CORE, *code, doc = COS(CosDocOpen)(&params));
    TAMS(KEFileSysReleasePathName)(NULL, path);
    return doc;
}

static KEAtom atom(const char* name) { return CORE_CALL(CORE, KEAtomFromString)(name); }

COS_CHECK(objstm_open_and_read_members) {
    Builder b;
    char name[64];
    build_file(&b, "1 0 2 47 3 84 ");
    CHECK(write_temp(name, sizeof name, &b) == 0, "cannot write %s", name);
    int32_t code = -1;
    CosDoc doc = open_path(name, &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    CHECK(COS(CosDocHasXrefStream)(doc), "no cross-reference stream reported");

    CosObj root = COS(CosDocGetRoot)(doc);
    CHECK(COS(CosObjGetType)(root) == 6, "catalog not read from its object stream");
    CosObj pages = COS(CosDictGet)(root, atom("Pages"));
    CHECK(COS(CosIntegerValue)(COS(CosDictGet)(pages, atom("Count"))) == 0, "page tree not read");
    CosObj title = COS(CosDictGet)(root, atom("Title"));
    CHECK(COS(CosObjIsIndirect)(title), "member 3 is not an indirect object");
    CHECK(COS(CosObjGetType)(title) == 5, "member 3 is not a string");
    int32_t length = 0;
    const char* bytes = COS(CosStringValue)(title, &length);
    CHECK(length == 10 && memcmp(bytes, "compressed", 10) == 0, "member 3 read wrong");

    /* The members read together form one collection. */
    CosObj collection = COS(CosObjGetCollection)(title);
    CHECK(COS(CosObjCollectionSize)(collection) == 3, "collection of %u members",
          (unsigned)COS(CosObjCollectionSize)(collection));
    CHECK(COS(CosObjCollectionEqual)(collection, COS(CosObjGetCollection)(root)), "catalog in another collection");
    COS(CosDocClose)(doc);
    remove(name);
    return 0;
}

COS_CHECK(objstm_bad_header_refused) {
    Builder b;
    char name[64];
    /* A pair that is not two integers: the catalog, a member, cannot be
       read, so the file is refused. */
    build_file(&b, "1 0 2 x 3 84 ");
    CHECK(write_temp(name, sizeof name, &b) == 0, "cannot write %s", name);
    int32_t code = -1;
    CosDoc doc = open_path(name, &code);
    CHECK(code == 0x40010004 && doc == NULL, "open raised 0x%x", (unsigned)code);
    remove(name);
    return 0;
}
