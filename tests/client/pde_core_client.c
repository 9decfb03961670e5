/* What every content object has, through the "PDFEditRead" and
   "PDFEditWrite" tables: the tables themselves by version, reference
   counts, client tags and the dump. */
#include <stdio.h>
#include <string.h>

#include "PDFEdit.h"
#include "pd_client_util.h"
#include "pde_core_checks.h"

static PDTables g_t;
static KEHFT g_read;
static KEHFT g_write;
#define CORE g_t.core
#define RD(name) PDFEDITREAD_CALL(g_read, name)
#define WR(name) PDFEDITWRITE_CALL(g_write, name)

/* VornInit, the document tables and the two content tables. */
#define PDE_CHECK(name)                                                                   \
    static int name##_body(char* why, size_t size);                                       \
    int name(char* why, size_t size) {                                                    \
        if (pd_start(&g_t, why, size)) return 1;                                          \
        g_read = cos_find_table(g_t.core, "PDFEditRead", PDFEDITREAD_HFT_VERSION);        \
        g_write = cos_find_table(g_t.core, "PDFEditWrite", PDFEDITWRITE_HFT_VERSION);     \
        int failed = 1;                                                                   \
        if (!g_read || !g_write)                                                          \
            snprintf(why, size, "no PDFEditRead or PDFEditWrite table");                  \
        else                                                                              \
            failed = name##_body(why, size);                                              \
        VornTerm();                                                                       \
        return failed;                                                                    \
    }                                                                                     \
    static int name##_body(char* why, size_t size)

PDE_CHECK(pde_core_tables_by_version) {
    static const struct {
        const char* name;
        uint32_t version;
        int found;
    } cases[] = {
        {"PDFEditRead", 0xA0000, 1},  {"PDFEditRead", 0x60000, 1},  {"PDFEditRead", 0xA0001, 0},
        {"PDFEditWrite", 0xA0000, 1}, {"PDFEditWrite", 0x10000, 1}, {"PDFEditWrite", 0xB0000, 0},
        {"PagePDEContent", 0x60000, 1}, {"PagePDEContent", 0x60001, 0},
        /* Nothing serves the private table. */
        {"PDFEditPrivate", 0x80000, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        KEHFT table = cos_find_table(CORE, cases[i].name, cases[i].version);
        CHECK((table != NULL) == cases[i].found, "%s 0x%x: found %d", cases[i].name, (unsigned)cases[i].version,
              table != NULL);
    }
    /* A second request gives the same table. */
    CHECK(cos_find_table(CORE, "PDFEditRead", 0xA0000) == g_read, "PDFEditRead changed");
    return 0;
}

PDE_CHECK(pde_core_tags_and_references) {
    PDEContent content = WR(PDEContentCreate)();
    PDEObject obj = (PDEObject)content;
    CHECK(content != NULL, "no content");
    CHECK(RD(PDEObjectGetType)(obj) == kPDEContent, "type %d", (int)RD(PDEObjectGetType)(obj));
    int a = 0, b = 0, x = 0, y = 0;
    /* A null value on an object without tags does nothing. */
    WR(PDEObjectSetTag)(obj, &a, 1, NULL);
    CHECK(WR(PDEObjectGetTag)(obj, &a, 1) == NULL, "tag from nothing");
    /* A second value for one pair stays behind the first until it goes. */
    WR(PDEObjectSetTag)(obj, &a, 1, &x);
    WR(PDEObjectSetTag)(obj, &a, 1, &y);
    WR(PDEObjectSetTag)(obj, &b, 1, &y);
    CHECK(WR(PDEObjectGetTag)(obj, &a, 1) == &x, "first tag not first");
    CHECK(WR(PDEObjectGetTag)(obj, &a, 2) == NULL, "key 2 tagged");
    CHECK(WR(PDEObjectGetTag)(obj, &b, 1) == &y, "client b's tag");
    WR(PDEObjectRemoveTag)(obj, &a, 1);
    CHECK(WR(PDEObjectGetTag)(obj, &a, 1) == &y, "second tag not found after removal");
    WR(PDEObjectRemoveTag)(obj, &a, 1);
    CHECK(WR(PDEObjectGetTag)(obj, &a, 1) == NULL, "tag left after two removals");
    CHECK(WR(PDEObjectGetTag)(obj, &b, 1) == &y, "client b's tag removed");
    /* Setting null removes. */
    WR(PDEObjectSetTag)(obj, &b, 1, NULL);
    CHECK(WR(PDEObjectGetTag)(obj, &b, 1) == NULL, "null did not remove");

    /* References: acquire adds one, release drops; null is ignored. */
    RD(PDEObjectAcquire)(obj);
    RD(PDEObjectRelease)(obj);
    RD(PDEObjectRelease)(NULL);
    /* Tags die with the object (ASan would report the list). */
    WR(PDEObjectSetTag)(obj, &a, 7, &x);
    RD(PDEObjectRelease)(obj);

    /* A null object is refused by every checking entry. */
    EXPECT_CODE(CORE, 0x40100002, RD(PDEObjectGetType)(NULL));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEObjectAcquire)(NULL));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEObjectSetTag)(NULL, &a, 1, &x));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEObjectGetTag)(NULL, &a, 1));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEObjectDump)(NULL, 0, NULL, NULL));
    return 0;
}

typedef struct Lines {
    int count;
    char text[8][128];
} Lines;

static int32_t collect(PDEObject obj, const char* line, void* data) {
    (void)obj;
    Lines* lines = (Lines*)data;
    if (lines->count < 8) snprintf(lines->text[lines->count], sizeof lines->text[0], "%s", line);
    lines->count++;
    return 0;
}

PDE_CHECK(pde_core_dump_lines) {
    PDEContent content = WR(PDEContentCreate)();
    PDEObject obj = (PDEObject)content;
    RD(PDEObjectAcquire)(obj);
    Lines lines = {0};
    /* The entry writes the type line alone, whatever the class adds. */
    RD(PDEObjectDump)(obj, 0, collect, &lines);
    CHECK(lines.count == 1, "%d lines", lines.count);
    CHECK(strcmp(lines.text[0], "    Type: PDEContent   Refcount: 2") == 0, "line '%s'", lines.text[0]);
    /* Without a callback nothing is written and nothing fails. */
    RD(PDEObjectDump)(obj, 3, NULL, NULL);
    /* Dumping every wrapper needs a callback. */
    EXPECT_CODE(CORE, 0x40000003, RD(PDEObjectDumpAll)(NULL, NULL));
    lines.count = 0;
    RD(PDEObjectDumpAll)(collect, &lines);
    CHECK(lines.count == 0, "%d wrapper lines with no document open", lines.count);
    RD(PDEObjectRelease)(obj);
    RD(PDEObjectRelease)(obj);
    return 0;
}
