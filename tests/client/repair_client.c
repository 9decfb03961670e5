#define _POSIX_C_SOURCE 200809L
/* Opening damaged PDF files through the "Cos" table: a file whose
   cross-reference structure cannot be read opens only with
   COS_DOC_OPEN_REPAIR, which rebuilds it by scanning the whole file; a
   section a few bytes from where it is named is found nearby, and objects
   the cross-reference data does not lead to are found by scanning when
   repair is allowed. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "KEWarningHFT.h"
#include "cos_client_util.h"
#include "repair_checks.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

/* The table is intact, but a junk line moved it and two objects 15 bytes
   away from where "startxref" and the table say they are. */
static const char kDamaged[] =
    "%PDF-1.3\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "junk line ] >>\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 270 >>\nendobj\n"
    "xref\n0 4\n"
    "0000000000 65535 f \n"
    "0000000009 00000 n \n"
    "0000000058 00000 n \n"
    "0000000115 00000 n \n"
    "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n173\n%%EOF\n";

static int write_temp(char* out, size_t outSize, const char* data, size_t length) {
    return cos_write_temp_pdf(out, outSize, "repair", data, length);
}

static KEAtom atom(const char* name) { return CORE_CALL(CORE, KEAtomFromString)(name); }

/* Opens the file named with the given flags; the code raised in *code. */
static CosDoc open_file(const char* name, uint32_t flags, const char* prefix, int32_t* code) {
    KEPathName path = TAMS(KEFileSysCreatePathName)(NULL, atom("Cstring"), name, NULL);
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.flags = flags;
    params.path = path;
    params.headerPrefix = prefix;
    CosDoc doc = NULL;
    CLIENT_TRY(CORE, *code, doc = COS(CosDocOpen)(&params));
    TAMS(KEFileSysReleasePathName)(NULL, path);
    return doc;
}

static int32_t rotate_of(CosDoc doc) {
    CosObj kids = COS(CosDictGet)(COS(CosDictGet)(COS(CosDocGetRoot)(doc), atom("Pages")), atom("Kids"));
    if (COS(CosArrayLength)(kids) != 1) return -1;
    return COS(CosIntegerValue)(COS(CosDictGet)(COS(CosArrayGet)(kids, 0), atom("Rotate")));
}

/* A copy of kDamaged whose "startxref" names the catalog, where no section
   starts nor stands nearby. */
static void unreadable_copy(char* out) {
    memcpy(out, kDamaged, sizeof kDamaged);
    char* offset = strstr(out, "startxref\n173") + 10;
    memcpy(offset, "  9", 3);
}

typedef struct Warnings {
    int count;
    uint32_t codes[8];
} Warnings;

static void note_warning(uint32_t flags, uint32_t code, void* object, uint32_t number, uint16_t generation,
                         void* info, void* data) {
    (void)flags, (void)object, (void)number, (void)generation, (void)info;
    Warnings* warnings = (Warnings*)data;
    if (warnings->count < 8) warnings->codes[warnings->count] = code;
    warnings->count++;
}

static int warned(const Warnings* warnings, uint32_t code) {
    for (int i = 0; i < warnings->count && i < 8; ++i)
        if (warnings->codes[i] == code) return 1;
    return 0;
}

COS_CHECK(cos_repair_only_when_asked) {
    char name[64];
    char unreadable[sizeof kDamaged];
    unreadable_copy(unreadable);
    CHECK(write_temp(name, sizeof name, unreadable, sizeof kDamaged - 1) == 0, "cannot write %s", name);
    int32_t code = -1;
    CosDoc doc = open_file(name, 0, NULL, &code);
    CHECK(code == 0x40010004 && doc == NULL, "open without repair: 0x%x", (unsigned)code);
    doc = open_file(name, COS_DOC_OPEN_REPAIR, NULL, &code);
    CHECK(code == 0 && doc != NULL, "open with repair raised 0x%x", (unsigned)code);
    CHECK(rotate_of(doc) == 270, "page not read from the repaired file");
    COS(CosDocClose)(doc);

    /* An intact file opens the same way with or without the flag. */
    char intact[sizeof kDamaged];
    const char* junk = strstr(kDamaged, "junk line ] >>\n");
    const size_t before = (size_t)(junk - kDamaged);
    memcpy(intact, kDamaged, before);
    strcpy(intact + before, junk + 15);
    CHECK(write_temp(name, sizeof name, intact, strlen(intact)) == 0, "cannot write %s", name);
    doc = open_file(name, COS_DOC_OPEN_REPAIR, NULL, &code);
    CHECK(code == 0 && doc != NULL && rotate_of(doc) == 270, "intact file with the flag: 0x%x", (unsigned)code);
    COS(CosDocClose)(doc);
    remove(name);
    return 0;
}

COS_CHECK(cos_repair_moved_section_and_objects) {
    KEHFT table = cos_find_table(CORE, "KEExternalWarningHandler", KEEXTERNALWARNINGHANDLER_HFT_VERSION);
    CHECK(table != NULL, "no warning table");
    KEExternalWarningHandlerAddProc add = (KEExternalWarningHandlerAddProc)table[KEExternalWarningHandlerSel_Add];
    KEExternalWarningHandlerRemoveProc drop =
        (KEExternalWarningHandlerRemoveProc)table[KEExternalWarningHandlerSel_Remove];
    Warnings warnings = {0, {0}};
    add(note_warning, KE_WARNING_XREF, &warnings);
    char name[64];
    CHECK(write_temp(name, sizeof name, kDamaged, sizeof kDamaged - 1) == 0, "cannot write %s", name);
    /* The table is found 15 bytes away; the moved page then cannot be read
       without repair. */
    int32_t code = -1;
    CosDoc doc = open_file(name, 0, NULL, &code);
    CHECK(code == 0 && doc != NULL, "open without repair: 0x%x", (unsigned)code);
    CHECK(warned(&warnings, KE_WARNING_XREF_SECTION_MOVED), "no warning of the moved section");
    volatile int32_t rotate = 0;
    CLIENT_TRY(CORE, code, rotate = rotate_of(doc));
    CHECK(code == 0x20020009, "moved object without repair: 0x%x", (unsigned)code);
    COS(CosDocClose)(doc);
    /* With repair allowed the objects are found by scanning, one warning
       each, and the file is not rebuilt. */
    warnings.count = 0;
    doc = open_file(name, COS_DOC_OPEN_REPAIR, NULL, &code);
    CHECK(code == 0 && doc != NULL, "open with repair: 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, rotate = rotate_of(doc));
    CHECK(code == 0 && rotate == 270, "moved object with repair: 0x%x, rotate %d", (unsigned)code, (int)rotate);
    CHECK(warned(&warnings, KE_WARNING_XREF_OBJECT_MOVED), "no warning of the moved objects");
    COS(CosDocClose)(doc);
    drop(note_warning, &warnings);
    remove(name);
    return 0;
}

COS_CHECK(cos_repair_refusals) {
    char name[64];
    char text[sizeof kDamaged];
    /* Every object is there, but no trailer names the catalog: repair
       takes the catalog the scan met (as other readers do), and without
       any catalog it fails. */
    unreadable_copy(text);
    strcpy(strstr(text, "trailer"), "startxref\n173\n%%EOF\n");
    CHECK(write_temp(name, sizeof name, text, strlen(text)) == 0, "cannot write %s", name);
    int32_t code = -1;
    CosDoc doc = open_file(name, 0, NULL, &code);
    CHECK(code == 0x40010004 && doc == NULL, "no trailer, no repair: 0x%x", (unsigned)code);
    doc = open_file(name, COS_DOC_OPEN_REPAIR, NULL, &code);
    CHECK(code == 0 && doc != NULL, "no trailer, repair: 0x%x", (unsigned)code);
    CHECK(rotate_of(doc) == 270, "no trailer, repair: the page is not read from the scanned catalog");
    COS(CosDocClose)(doc);
    memcpy(strstr(text, "/Catalog"), "/Katalog", 8);
    CHECK(write_temp(name, sizeof name, text, strlen(text)) == 0, "cannot write %s", name);
    doc = open_file(name, COS_DOC_OPEN_REPAIR, NULL, &code);
    CHECK(code == 0x40010005 && doc == NULL, "no trailer nor catalog, repair: 0x%x", (unsigned)code);

    /* A file without a header opens only with repair. */
    memcpy(text, kDamaged, sizeof kDamaged);
    memcpy(text, "%PFD", 4);
    CHECK(write_temp(name, sizeof name, text, strlen(text)) == 0, "cannot write %s", name);
    doc = open_file(name, 0, NULL, &code);
    CHECK(code == 0x20020001 && doc == NULL, "bad header, no repair: 0x%x", (unsigned)code);
    doc = open_file(name, COS_DOC_OPEN_REPAIR, NULL, &code);
    CHECK(code == 0 && doc != NULL && rotate_of(doc) == 270, "bad header, repair: 0x%x", (unsigned)code);
    COS(CosDocClose)(doc);
    /* A file of another kind is always found by scanning. */
    memcpy(text, "%XYZ", 4);
    CHECK(write_temp(name, sizeof name, text, strlen(text)) == 0, "cannot write %s", name);
    doc = open_file(name, 0, "%XYZ-", &code);
    CHECK(code == 0 && doc != NULL && rotate_of(doc) == 270, "another prefix: 0x%x", (unsigned)code);
    COS(CosDocClose)(doc);
    remove(name);
    return 0;
}

COS_CHECK(cos_repair_stream_length) {
    /* /Length says 5 where the data has 11 bytes, and there is no table. */
    static const char kText[] =
        "%PDF-1.4\n"
        "1 0 obj\n<< /Type /Catalog /Data 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Length 5 >>\nstream\nHello world\nendstream\nendobj\n"
        "trailer\n<< /Root 1 0 R >>\n";
    char name[64];
    CHECK(write_temp(name, sizeof name, kText, sizeof kText - 1) == 0, "cannot write %s", name);
    int32_t code = -1;
    CosDoc doc = open_file(name, COS_DOC_OPEN_REPAIR, NULL, &code);
    CHECK(code == 0 && doc != NULL, "open with repair raised 0x%x", (unsigned)code);
    CosObj stream = COS(CosDictGet)(COS(CosDocGetRoot)(doc), atom("Data"));
    CHECK(COS(CosObjGetType)(stream) == 8, "object 2 is not a stream");
    /* The data runs up to the "endstream" line, its line end included. */
    CHECK(COS(CosStreamLength)(stream) == 12, "length %d", (int)COS(CosStreamLength)(stream));
    CosObj length = COS(CosDictGet)(COS(CosStreamDict)(stream), atom("Length"));
    CHECK(COS(CosIntegerValue)(length) == 12, "dictionary /Length %d", (int)COS(CosIntegerValue)(length));
    char buffer[32];
    KEStm stm = COS(CosStreamOpen)(stream, COS_STREAM_OWN_RAW);
    const int32_t n = TAMS(KEStmRead)(buffer, 1, sizeof buffer, stm);
    TAMS(KEStmClose)(stm);
    CHECK(n == 12 && memcmp(buffer, "Hello world\n", 12) == 0, "data wrong (%d bytes)", (int)n);
    COS(CosDocClose)(doc);
    remove(name);
    return 0;
}
