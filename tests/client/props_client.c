#define _POSIX_C_SOURCE 200809L
/* Document properties through the "PDModel" table: the flag word and the
   version, the page mode and its full-screen switch, the two file
   identifiers, Info strings copied into buffers of every size, and the
   repair of creation dates written with a three-digit year. Each file is
   written with a correct cross-reference table, so that it opens without
   repair and clean. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "KEWarningHFT.h"
#include "pd_client_util.h"
#include "props_checks.h"

typedef struct PropsTables {
    CosTables base;
    KEHFT pd;
} PropsTables;

static PropsTables g_props;
#define CORE g_props.base.core
#define COS(name) COS_CALL(g_props.base.cos, name)
#define TAMS(name) TS_CALL(g_props.base.tams, name)
#define PD(name) PDMODEL_CALL(g_props.pd, name)

/* Defines check `name`: VornInit, the tables, the body `name##_body`,
   VornTerm. */
#define PROPS_CHECK(name)                                                                       \
    static int name##_body(char* why, size_t size);                                             \
    int name(char* why, size_t size) {                                                          \
        if (cos_start(&g_props.base, why, size)) return 1;                                      \
        g_props.pd = cos_find_table(CORE, "PDModel", PDMODEL_HFT_VERSION);                      \
        const int failed = g_props.pd ? name##_body(why, size)                                  \
                                      : client_fail(why, size, "no PDModel table");             \
        VornTerm();                                                                             \
        return failed;                                                                          \
    }                                                                                           \
    static int name##_body(char* why, size_t size)

static KEAtom atom(const char* name) { return CORE_CALL(CORE, KEAtomFromString)(name); }

/* A file of four objects: the catalog (its entries after /Pages given by
   catalogExtra), the page tree, one page and object 4 (an Info dictionary
   or anything else; "null" when not needed), with a correct table. */
static size_t build_pdf(char* out, size_t cap, const char* version, const char* catalogExtra, const char* object4,
                        const char* trailerExtra) {
    char catalog[1024];
    char trailer[1024];
    snprintf(catalog, sizeof catalog, "<< /Type /Catalog /Pages 2 0 R %s >>", catalogExtra);
    snprintf(trailer, sizeof trailer, "/Root 1 0 R %s", trailerExtra);
    const char* const bodies[4] = {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", object4};
    return pd_build_pdf(out, cap, version, bodies, 4, trailer);
}

static int g_serial;

/* Writes the file and opens it (repair allowed, though none is needed);
   its path in name. Null when anything failed. */
static PDDoc open_pdf(char* name, size_t nameSize, const char* version, const char* catalogExtra,
                      const char* object4, const char* trailerExtra) {
    char text[2048];
    const size_t length = build_pdf(text, sizeof text, version, catalogExtra, object4, trailerExtra);
    char tag[32];
    snprintf(tag, sizeof tag, "props-%d", ++g_serial);
    if (length == 0 || cos_write_temp_pdf(name, nameSize, tag, text, length) != 0) return NULL;
    KEPathName path = TAMS(KEFileSysCreatePathName)(NULL, atom("Cstring"), name, NULL);
    PDDoc volatile doc = NULL;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, doc = PD(PDDocOpen)(path, NULL, NULL, 1));
    TAMS(KEFileSysReleasePathName)(NULL, path);
    return code == 0 ? doc : NULL;
}

static void close_pdf(PDDoc doc, const char* name) {
    PD(PDDocClose)(doc);
    remove(name);
}

static CosObj catalog_of(PDDoc doc) { return COS(CosDocGetRoot)(PD(PDDocGetCosDoc)(doc)); }

/* The name under key of dict as text ("" when it is no name). */
static const char* name_at(CosObj dict, const char* key) {
    if (COS(CosObjGetType)(dict) != kCosDict) return "";
    const CosObj value = COS(CosDictGet)(dict, atom(key));
    if (COS(CosObjGetType)(value) != kCosName) return "";
    return CORE_CALL(CORE, KEAtomGetString)(COS(CosNameValue)(value));
}

static const char* prefs_name_at(PDDoc doc, const char* key) {
    return name_at(COS(CosDictGet)(catalog_of(doc), atom("ViewerPreferences")), key);
}

PROPS_CHECK(pd_props_flags_and_version) {
    char name[96];
    PDDoc doc = open_pdf(name, sizeof name, "1.4", "", "null", "");
    CHECK(doc != NULL, "cannot open a 1.4 file");
    CHECK(PD(PDDocGetFlags)(doc) == 0x2080, "fresh 1.4 file: flags 0x%x", (unsigned)PD(PDDocGetFlags)(doc));
    int16_t major = 0, minor = 0;
    PD(PDDocGetVersion)(doc, &major, &minor);
    CHECK(major == 1 && minor == 4, "version %d.%d", major, minor);
    /* "Needs saving" is not stored: it is the Cos document's dirty state,
       reported with "modified"; a bit a client may not set changes nothing. */
    PD(PDDocSetFlags)(doc, PD_DOC_WAS_REPAIRED);
    CHECK(PD(PDDocGetFlags)(doc) == 0x2080, "0x10 was set: 0x%x", (unsigned)PD(PDDocGetFlags)(doc));
    PD(PDDocSetFlags)(doc, PD_DOC_NEEDS_SAVE);
    CHECK(PD(PDDocGetFlags)(doc) == 0x2085, "after 0x1: 0x%x", (unsigned)PD(PDDocGetFlags)(doc));
    COS(CosDocSetDirty)(PD(PDDocGetCosDoc)(doc), 0);
    CHECK(PD(PDDocGetFlags)(doc) == 0x2080, "clean again: 0x%x", (unsigned)PD(PDDocGetFlags)(doc));
    close_pdf(doc, name);

    /* The maker's extension level 8 on 1.7 stands for a newer minor
       version, which the table reports as 1.7. */
    doc = open_pdf(name, sizeof name, "1.7",
                   "/Extensions << /ORLX << /BaseVersion /1.7 /ExtensionLevel 8 >> >>", "null", "");
    CHECK(doc != NULL, "cannot open a 1.7 file with an extension level");
    major = minor = -1;
    PD(PDDocGetVersion)(doc, &major, &minor);
    CHECK(major == 1 && minor == 7, "extension level 8: version %d.%d", major, minor);
    PD(PDDocGetVersion)(doc, NULL, NULL);
    close_pdf(doc, name);
    return 0;
}

PROPS_CHECK(pd_props_page_mode_reads) {
    static const struct {
        const char* catalog;
        PDPageMode mode;
    } kCases[] = {
        {"", PDDontCare},
        {"/PageMode /UseNone", PDUseNone},
        {"/PageMode /UseThumbs", PDUseThumbs},
        {"/PageMode /UseOutlines", PDUseBookmarks},
        {"/PageMode /UseOC", PDUseOC},
        {"/PageMode /UseAttachments", PDUseAttachments},
        {"/PageMode /Sideways", PDDontCare},
        {"/PageMode (UseThumbs)", PDDontCare},
        {"/PageMode 2", PDDontCare},
        /* In full screen the mode apart from it is read. */
        {"/PageMode /FullScreen", PDDontCare},
        {"/PageMode /FullScreen /ViewerPreferences 7", PDDontCare},
        {"/PageMode /FullScreen /ViewerPreferences << /NonFullScreenPageMode /UseThumbs >>", PDUseThumbs},
        {"/PageMode /FullScreen /ViewerPreferences << /NonFullScreenPageMode /UseOC >>", PDUseOC},
        {"/PageMode /FullScreen /ViewerPreferences << /NonFullScreenPageMode (UseOC) >>", PDDontCare},
        {"/PageMode /FullScreen /ViewerPreferences << /NonFullScreenPageMode /FullScreen >>", PDFullScreen},
        /* Outside full screen the preferences' mode means nothing. */
        {"/ViewerPreferences << /NonFullScreenPageMode /UseThumbs >>", PDDontCare},
    };
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        char name[96];
        PDDoc doc = open_pdf(name, sizeof name, "1.4", kCases[i].catalog, "null", "");
        CHECK(doc != NULL, "cannot open the file of case %d", (int)i);
        const PDPageMode mode = PD(PDDocGetPageMode)(doc);
        close_pdf(doc, name);
        CHECK(mode == kCases[i].mode, "%s: mode %d, expected %d", kCases[i].catalog, (int)mode, (int)kCases[i].mode);
    }
    return 0;
}

PROPS_CHECK(pd_props_page_mode_writes) {
    char name[96];
    /* Full screen without preferences: the mode goes into new preferences
       and full screen stays. */
    PDDoc doc = open_pdf(name, sizeof name, "1.4", "/PageMode /FullScreen", "null", "");
    CHECK(doc != NULL, "cannot open the full-screen file");
    EXPECT_CODE(CORE, 0, PD(PDDocSetPageMode)(doc, PDUseBookmarks));
    CHECK(strcmp(name_at(catalog_of(doc), "PageMode"), "FullScreen") == 0, "full screen left");
    CHECK(strcmp(prefs_name_at(doc, "NonFullScreenPageMode"), "UseOutlines") == 0, "no NonFullScreenPageMode");
    CHECK(PD(PDDocGetPageMode)(doc) == PDUseBookmarks, "mode %d", (int)PD(PDDocGetPageMode)(doc));
    CHECK(PD(PDDocGetFlags)(doc) & PD_DOC_NEEDS_SAVE, "an edit left the document clean");
    /* Mode 0 in full screen only drops the mode apart from it. */
    EXPECT_CODE(CORE, 0, PD(PDDocSetPageMode)(doc, PDDontCare));
    CHECK(strcmp(name_at(catalog_of(doc), "PageMode"), "FullScreen") == 0, "mode 0 left full screen");
    CHECK(!COS(CosDictKnown)(COS(CosDictGet)(catalog_of(doc), atom("ViewerPreferences")),
                             atom("NonFullScreenPageMode")),
          "mode 0 kept NonFullScreenPageMode");
    close_pdf(doc, name);

    /* Mode 4 switches full screen on and keeps the mode it had. */
    doc = open_pdf(name, sizeof name, "1.4", "/PageMode /UseThumbs", "null", "");
    CHECK(doc != NULL, "cannot open the thumbnails file");
    EXPECT_CODE(CORE, 0, PD(PDDocSetPageMode)(doc, PDFullScreen));
    CHECK(strcmp(name_at(catalog_of(doc), "PageMode"), "FullScreen") == 0, "mode 4 did not switch full screen on");
    CHECK(strcmp(prefs_name_at(doc, "NonFullScreenPageMode"), "UseThumbs") == 0, "thumbnails mode not kept");
    CHECK(PD(PDDocGetPageMode)(doc) == PDUseThumbs, "mode %d", (int)PD(PDDocGetPageMode)(doc));
    /* Mode 4 again changes nothing. */
    EXPECT_CODE(CORE, 0, PD(PDDocSetPageMode)(doc, PDFullScreen));
    CHECK(PD(PDDocGetPageMode)(doc) == PDUseThumbs, "second mode 4: mode %d", (int)PD(PDDocGetPageMode)(doc));
    close_pdf(doc, name);

    /* Outside full screen the mode is the catalog's; mode 0 removes it, and
       a stale mode in the preferences goes with any write. */
    doc = open_pdf(name, sizeof name, "1.4",
                   "/PageMode /UseThumbs /ViewerPreferences << /NonFullScreenPageMode /UseOC >>", "null", "");
    CHECK(doc != NULL, "cannot open the file with stale preferences");
    EXPECT_CODE(CORE, 0, PD(PDDocSetPageMode)(doc, PDUseAttachments));
    CHECK(strcmp(name_at(catalog_of(doc), "PageMode"), "UseAttachments") == 0, "mode 7 not written");
    CHECK(strcmp(prefs_name_at(doc, "NonFullScreenPageMode"), "") == 0, "stale NonFullScreenPageMode kept");
    EXPECT_CODE(CORE, 0, PD(PDDocSetPageMode)(doc, PDDontCare));
    CHECK(!COS(CosDictKnown)(catalog_of(doc), atom("PageMode")), "mode 0 kept PageMode");
    CHECK(PD(PDDocGetPageMode)(doc) == PDDontCare, "mode %d", (int)PD(PDDocGetPageMode)(doc));
    /* A value that is no mode writes nothing. */
    EXPECT_CODE(CORE, 0, PD(PDDocSetPageMode)(doc, 5));
    EXPECT_CODE(CORE, 0, PD(PDDocSetPageMode)(doc, -3));
    CHECK(!COS(CosDictKnown)(catalog_of(doc), atom("PageMode")), "a value that is no mode was written");
    close_pdf(doc, name);
    return 0;
}

PROPS_CHECK(pd_props_file_identifiers) {
    char name[96];
    /* A 16-byte permanent element and a 16-byte changing one. */
    PDDoc doc = open_pdf(name, sizeof name, "1.4", "", "null",
                         "/ID [<00112233445566778899AABBCCDDEEFF> <F0E1D2C3B4A5968778695A4B3C2D1E0F>]");
    CHECK(doc != NULL, "cannot open the file with identifiers");
    static const uint8_t kPermanent[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    static const uint8_t kChanging[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                                          0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
    uint8_t buffer[32];
    memset(buffer, 0x55, sizeof buffer);
    volatile int32_t length = -1;
    EXPECT_CODE(CORE, 0, length = PD(PDDocGetID)(doc, 1, buffer, 4));
    CHECK(length == 16, "element 1 into 4 bytes: length %d", (int)length);
    CHECK(memcmp(buffer, kChanging, 4) == 0 && buffer[4] == 0x55, "element 1: wrong bytes or no room kept");
    EXPECT_CODE(CORE, 0, length = PD(PDDocGetID)(doc, 0, buffer, (int32_t)sizeof buffer));
    CHECK(length == 16 && memcmp(buffer, kPermanent, 16) == 0 && buffer[16] == 0x55, "element 0: length %d",
          (int)length);
    /* No buffer: the length alone. */
    EXPECT_CODE(CORE, 0, length = PD(PDDocGetID)(doc, 1, NULL, 1));
    CHECK(length == 16, "element 1 without buffer: %d", (int)length);
    EXPECT_CODE(CORE, 0, length = PD(PDDocGetID)(doc, 2, buffer, 4));
    CHECK(length == 0, "element 2: %d", (int)length);
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocGetID)(doc, -1, buffer, 4));
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocGetID)(doc, 0, buffer, 0));
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocGetID)(doc, 0, buffer, -4));
    close_pdf(doc, name);

    doc = open_pdf(name, sizeof name, "1.4", "", "null", "");
    CHECK(doc != NULL, "cannot open the file without identifiers");
    memset(buffer, 0x55, sizeof buffer);
    EXPECT_CODE(CORE, 0, length = PD(PDDocGetID)(doc, 0, buffer, 4));
    CHECK(length == 0 && buffer[0] == 0x55, "no identifiers: %d", (int)length);
    close_pdf(doc, name);
    return 0;
}

PROPS_CHECK(pd_props_info_strings) {
    char name[96];
    PDDoc doc = open_pdf(name, sizeof name, "1.4", "", "<< /Title (Hello) /Empty () /Count 3 /Author <414200> >>",
                         "/Info 4 0 R");
    CHECK(doc != NULL, "cannot open the file with Info");
    /* A negative size: no buffer, with the size's magnitude. text null: the
       buffer is left untouched. */
    static const struct {
        const char* key;
        int32_t size;
        int32_t result;
        const char* text;
    } kCases[] = {
        {"Title", -1, 5, NULL},     {"Title", 1, 0, ""},         {"Title", 3, 2, "He"},
        {"Title", 5, 4, "Hell"},    {"Title", 6, 5, "Hello"},    {"Title", 64, 5, "Hello"},
        {"Title", 0, 0, NULL},      {"Title", -7, 5, NULL},      {"Empty", 8, 0, ""},
        {"Count", 8, 0, NULL},      {"Subject", 8, 0, NULL},     {"Subject", -1, 0, NULL},
        {"Author", 8, 3, "AB\0"},
    };
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        char buffer[65];
        memset(buffer, '~', sizeof buffer);
        volatile int32_t result = -1;
        int32_t code = -1;
        const int32_t bufferSize = kCases[i].size < 0 ? 0 : kCases[i].size;
        CLIENT_TRY(CORE, code,
                   result = PD(PDDocGetInfo)(doc, kCases[i].key, kCases[i].size < 0 ? NULL : buffer,
                                             kCases[i].size < 0 ? -kCases[i].size : kCases[i].size));
        CHECK(code == 0, "%s into %d bytes raised 0x%x", kCases[i].key, (int)kCases[i].size, (unsigned)code);
        CHECK(result == kCases[i].result, "%s into %d bytes: %d", kCases[i].key, (int)kCases[i].size, (int)result);
        if (kCases[i].text) {
            /* The bytes copied and a terminator. */
            CHECK(memcmp(buffer, kCases[i].text, (size_t)result) == 0 && buffer[result] == '\0',
                  "%s into %d bytes: \"%.8s\"", kCases[i].key, (int)kCases[i].size, buffer);
        } else {
            CHECK(buffer[0] == '~', "%s into %d bytes: the buffer was written", kCases[i].key, (int)kCases[i].size);
        }
        /* Nothing is written past the size given. */
        CHECK(buffer[bufferSize] == '~', "%s: byte %d written", kCases[i].key, (int)bufferSize);
    }
    close_pdf(doc, name);

    /* A document without Info reads 0 for every key. */
    doc = open_pdf(name, sizeof name, "1.4", "", "null", "");
    CHECK(doc != NULL, "cannot open the file without Info");
    char buffer[8] = "~~~~~~~";
    CHECK(PD(PDDocGetInfo)(doc, "Title", buffer, sizeof buffer) == 0 && buffer[0] == '~', "Info without Info");
    close_pdf(doc, name);
    return 0;
}

typedef struct DateWarning {
    int count;
    uint32_t flags;
    uint32_t code;
    void* object;
    uint32_t number;
} DateWarning;

static void note_date_warning(uint32_t flags, uint32_t code, void* object, uint32_t number, uint16_t generation,
                              void* info, void* data) {
    (void)generation, (void)info;
    DateWarning* warning = (DateWarning*)data;
    warning->count++;
    warning->flags = flags;
    warning->code = code;
    warning->object = object;
    warning->number = number;
}

PROPS_CHECK(pd_props_creation_date_repair) {
    KEHFT table = cos_find_table(CORE, "KEExternalWarningHandler", KEEXTERNALWARNINGHANDLER_HFT_VERSION);
    CHECK(table != NULL, "no warning table");
    KEExternalWarningHandlerAddProc add = (KEExternalWarningHandlerAddProc)table[KEExternalWarningHandlerSel_Add];
    KEExternalWarningHandlerRemoveProc drop =
        (KEExternalWarningHandlerRemoveProc)table[KEExternalWarningHandlerSel_Remove];
    DateWarning warning;
    memset(&warning, 0, sizeof warning);
    add(note_date_warning, KE_WARNING_CREATION_DATE, &warning);

    /* 2023 written as 19 and 123: repaired when the file opens, in the
       document but without making it need saving. */
    char name[96];
    PDDoc doc = open_pdf(name, sizeof name, "1.4", "",
                         "<< /CreationDate (D:191230315142233) /ModDate (D:191230315142233) >>", "/Info 4 0 R");
    CHECK(doc != NULL, "cannot open the file with a three-digit year");
    char buffer[32];
    CHECK(PD(PDDocGetInfo)(doc, "CreationDate", buffer, sizeof buffer) == 16, "repaired length");
    CHECK(strcmp(buffer, "D:20230315142233") == 0, "repaired date %s", buffer);
    CHECK(PD(PDDocGetFlags)(doc) == 0x2080, "the repair made the document dirty: 0x%x",
          (unsigned)PD(PDDocGetFlags)(doc));
    int32_t length = 0;
    const CosObj info = COS(CosDocGetInfoDict)(PD(PDDocGetCosDoc)(doc));
    COS(CosStringValue)(COS(CosDictGet)(info, atom("CreationDate")), &length);
    CHECK(length == 16, "the Info dictionary holds %d bytes", (int)length);
    /* Only the creation date is repaired. */
    CHECK(PD(PDDocGetInfo)(doc, "ModDate", buffer, sizeof buffer) == 17, "ModDate was repaired");
    CHECK(warning.count == 1 && warning.flags == KE_WARNING_CREATION_DATE && warning.code == 2 &&
              warning.object == (void*)PD(PDDocGetCosDoc)(doc) && warning.number == 4,
          "warning: %d sent, flags 0x%x, code %u, object number %u", warning.count, (unsigned)warning.flags,
          (unsigned)warning.code, (unsigned)warning.number);

    /* A date put there later is repaired as it is read, not in the file. */
    COS(CosDictPut)(info, atom("CreationDate"),
                    COS(CosNewString)(PD(PDDocGetCosDoc)(doc), 0, "D:191240101000000", 17));
    CHECK(PD(PDDocGetInfo)(doc, "CreationDate", buffer, sizeof buffer) == 16 &&
              strcmp(buffer, "D:20240101000000") == 0,
          "read repair: %s", buffer);
    COS(CosStringValue)(COS(CosDictGet)(info, atom("CreationDate")), &length);
    CHECK(length == 17, "the read rewrote the dictionary");
    /* The length asked without a buffer is the stored one. */
    CHECK(PD(PDDocGetInfo)(doc, "CreationDate", NULL, 0) == 17, "length without a buffer");
    /* A buffer too short for the whole date gets a cut, unrepaired text. */
    CHECK(PD(PDDocGetInfo)(doc, "CreationDate", buffer, 10) == 9 && strcmp(buffer, "D:1912401") == 0,
          "cut read: %s", buffer);
    close_pdf(doc, name);

    /* Other lengths and other beginnings are left alone. */
    static const char* const kKept[] = {"D:19123031514223", "D:191230315142233Z", "D:201230315142233",
                                        "D:181230315142233"};
    for (size_t i = 0; i < sizeof kKept / sizeof kKept[0]; ++i) {
        char object[96];
        snprintf(object, sizeof object, "<< /CreationDate (%s) >>", kKept[i]);
        warning.count = 0;
        doc = open_pdf(name, sizeof name, "1.4", "", object, "/Info 4 0 R");
        CHECK(doc != NULL, "cannot open the file with %s", kKept[i]);
        const int32_t result = PD(PDDocGetInfo)(doc, "CreationDate", buffer, sizeof buffer);
        close_pdf(doc, name);
        CHECK(result == (int32_t)strlen(kKept[i]) && strcmp(buffer, kKept[i]) == 0, "%s read as %s", kKept[i],
              buffer);
        CHECK(warning.count == 0, "%s: a warning was sent", kKept[i]);
    }
    drop(note_date_warning, &warning);
    return 0;
}

PROPS_CHECK(pd_props_refusals) {
    /* Entries refuse documents that are not open on the thread. */
    char buffer[8];
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocGetPageMode)(NULL));
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocSetPageMode)(NULL, PDUseNone));
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocGetID)(NULL, 0, (uint8_t*)buffer, sizeof buffer));
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocGetInfo)(NULL, "Title", buffer, sizeof buffer));
    char name[96];
    PDDoc doc = open_pdf(name, sizeof name, "1.4", "/PageMode /UseThumbs", "null", "");
    CHECK(doc != NULL, "cannot open the file");
    close_pdf(doc, name);
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocGetPageMode)(doc));
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocGetInfo)(doc, "Title", buffer, sizeof buffer));
    return 0;
}
