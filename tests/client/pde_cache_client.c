#define _POSIX_C_SOURCE 200809L
/* The page content cache as a client sees it through the "PagePDEContent"
   table: one parse per page however many clients acquire it, lock counts,
   growth only while every cached page is held and replacement of the page
   used longest ago otherwise, the filters and emit flags recorded per page,
   writing a hand-built element list back into a page and reading it from
   the saved file, the change procedures of each client, permission
   refusals, and pages whose content this layer cannot edit yet (left as
   they were). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "PDFEdit.h"
#include "PDSecurity.h"
#include "pd_client_util.h"
#include "pde_cache_checks.h"

static PDTables g_t;
static KEHFT g_page;  /* PagePDEContent, first variant */
static KEHFT g_read;  /* PDFEditRead */
static KEHFT g_write; /* PDFEditWrite */
#define CORE g_t.core
#define COS(name) COS_CALL(g_t.cos, name)
#define PD(name) PDMODEL_CALL(g_t.pd, name)
#define PAGE(name) PAGEPDECONTENT_CALL(g_page, PagePDEContent##name)
#define RD(name) PDFEDITREAD_CALL(g_read, name)
#define WR(name) PDFEDITWRITE_CALL(g_write, name)

/* The files a check wrote, removed when it ends. */
static char g_files[32][96];
static int g_fileCount;

static int start(char* why, size_t size) {
    g_fileCount = 0;
    if (pd_start(&g_t, why, size)) return 1;
    g_page = cos_find_table(CORE, "PagePDEContent", PAGEPDECONTENT_HFT_VERSION);
    g_read = cos_find_table(CORE, "PDFEditRead", PDFEDITREAD_HFT_VERSION);
    g_write = cos_find_table(CORE, "PDFEditWrite", PDFEDITWRITE_HFT_VERSION);
    CHECK(g_page && g_read && g_write, "a table is missing");
    return 0;
}

#define CACHE_CHECK(name)                                                  \
    static int name##_body(char* why, size_t size);                        \
    int name(char* why, size_t size) {                                     \
        if (start(why, size)) return 1;                                    \
        const int failed = name##_body(why, size);                         \
        VornTerm();                                                        \
        for (int i = 0; i < g_fileCount; ++i) remove(g_files[i]);          \
        return failed;                                                     \
    }                                                                      \
    static int name##_body(char* why, size_t size)

static KEAtom atom(const char* text) { return CORE_CALL(CORE, KEAtomFromString)(text); }
static const char* atom_text(KEAtom a) { return CORE_CALL(CORE, KEAtomGetString)(a); }

/* A stream object body with that dictionary entries and data. */
static char* stream_body(const char* entries, const char* data) {
    const size_t length = strlen(data);
    char* body = (char*)malloc(length + strlen(entries) + 96);
    if (body) sprintf(body, "<< /Length %lu %s >>\nstream\n%s\nendstream", (unsigned long)length, entries, data);
    return body;
}

/* Opens a document of `pages` pages, page i (0-based) carrying pageExtra[i]
   (NULL: nothing), with the extra objects numbered from pages + 3. */
static PDDoc open_doc(const char* tag, int pages, const char* const* pageExtra, char* const* extra, int extraCount,
                      int32_t* code) {
    const int count = 2 + pages + extraCount;
    char** bodies = (char**)calloc((size_t)count, sizeof(char*));
    char kids[512] = "";
    *code = -2;
    if (!bodies) return NULL;
    for (int i = 0; i < pages; ++i) {
        char ref[16];
        snprintf(ref, sizeof ref, "%d 0 R ", i + 3);
        strcat(kids, ref);
    }
    bodies[0] = strdup("<< /Type /Catalog /Pages 2 0 R >>");
    bodies[1] = (char*)malloc(640);
    if (bodies[1]) snprintf(bodies[1], 640, "<< /Type /Pages /Kids [%s] /Count %d >>", kids, pages);
    for (int i = 0; i < pages; ++i) {
        bodies[2 + i] = (char*)malloc(512);
        if (bodies[2 + i])
            snprintf(bodies[2 + i], 512, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] %s >>",
                     pageExtra && pageExtra[i] ? pageExtra[i] : "");
    }
    for (int i = 0; i < extraCount; ++i) bodies[2 + pages + i] = extra[i] ? strdup(extra[i]) : NULL;
    int ok = 1;
    for (int i = 0; i < count; ++i) ok = ok && bodies[i] != NULL;
    char* name = g_files[g_fileCount];
    PDDoc doc = NULL;
    if (ok && pd_write_pdf(name, sizeof g_files[0], tag, "1.7", (const char* const*)bodies, count, "/Root 1 0 R") == 0) {
        ++g_fileCount;
        doc = pd_open(&g_t, name, 0, code);
    }
    for (int i = 0; i < count; ++i) free(bodies[i]);
    free(bodies);
    return doc;
}

/* The page, acquired (the caller releases it). */
static PDPage page_of(PDDoc doc, int n) { return PD(PDDocAcquirePage)(doc, n); }

/* The decoded data of the page's "Contents" stream into out (NUL ended). */
static int read_contents(PDPage page, char* out, size_t cap) {
    const CosObj contents = COS(CosDictGet)(PD(PDPageGetCosObj)(page), atom("Contents"));
    if (COS(CosObjGetType)(contents) != kCosStream) return -1;
    KEStm stm = COS(CosStreamOpen)(contents, COS_STREAM_DECODED);
    const int32_t got = TS_CALL(g_t.tams, KEStmRead)(out, 1, (int32_t)cap - 1, stm);
    TS_CALL(g_t.tams, KEStmClose)(stm);
    out[got > 0 ? got : 0] = 0;
    return got;
}

static void save_to(PDDoc doc, const char* name, int32_t* code) {
    KEPathName path = pd_path(&g_t, name);
    CLIENT_TRY(CORE, *code, PD(PDDocSave)(doc, PD_SAVE_FULL, path, NULL, NULL, NULL));
    TS_CALL(g_t.tams, KEFileSysReleasePathName)(NULL, path);
}

/* A path for a saved copy, removed when the check ends. */
static const char* saved_name(void) {
    char* name = g_files[g_fileCount++];
    snprintf(name, sizeof g_files[0], "/tmp/sorvik-pdecache-saved-%ld-%d.pdf", (long)getpid(), g_fileCount);
    return name;
}

/* Two clients acquire the same page: one parse (the same content), two
   locks; releases count down, the entry stays cached; an uncached page
   answers 0. */
CACHE_CHECK(pde_cache_acquire_shared) {
    int32_t code = -1;
    PDDoc doc = open_doc("pdecache-shared", 2, NULL, NULL, 0, &code);
    CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
    PDPage p0 = page_of(doc, 0);
    PDPage p1 = page_of(doc, 1);
    int a = 0;
    int b = 0;
    PDEContent first = NULL;
    PDEContent second = NULL;
    CLIENT_TRY(CORE, code, first = PAGE(Acquire)(p0, &a));
    CHECK(code == 0 && first != NULL, "acquire raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, second = PAGE(Acquire)(p0, &b));
    CHECK(code == 0 && second == first, "the second client got another content");
    CHECK(RD(PDEObjectGetType)((PDEObject)first) == kPDEContent, "not a content");
    CHECK(RD(PDEContentGetNumElems)(first) == 0, "a page without contents gave elements");
    CHECK(PAGE(Release)(p0, &a) == 1, "lock count after one release");
    CHECK(PAGE(Release)(p0, &b) == 0, "lock count after two releases");
    CHECK(PAGE(Release)(p0, &b) == 0, "a release below zero");
    /* Still cached: acquiring again gives the same content. */
    CHECK(PAGE(Acquire)(p0, &a) == first, "the released page was parsed again");
    CHECK(PAGE(Release)(p0, &a) == 0, "lock count");
    CHECK(PAGE(Release)(p1, &a) == 0, "an uncached page answered a count");
    CHECK(PAGE(Acquire)(NULL, &a) == NULL && PAGE(Release)(NULL, &a) == 0, "a null page");
    PD(PDPageRelease)(p0);
    PD(PDPageRelease)(p1);
    PD(PDDocClose)(doc);
    return 0;
}

static int g_removed[16];
static int g_removedCount;
static void on_removal(PDPage page, PDEContent content) {
    (void)content;
    if (g_removedCount < 16) g_removed[g_removedCount++] = PD(PDPageGetNumber)(page);
}

/* The cache grows only while every cached page is held; otherwise the
   page acquired longest ago among the released ones makes room. */
CACHE_CHECK(pde_cache_capacity_and_replacement) {
    int32_t code = -1;
    PDDoc doc = open_doc("pdecache-lru", 6, NULL, NULL, 0, &code);
    CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
    int me = 0;
    g_removedCount = 0;
    PAGE(AddRemovalProc)(on_removal, &me);
    PAGE(AddRemovalProc)(on_removal, &me); /* registered once */
    PDPage p[6];
    PDEContent c[6];
    for (int i = 0; i < 6; ++i) p[i] = page_of(doc, i);
    c[0] = PAGE(Acquire)(p[0], &me);
    c[1] = PAGE(Acquire)(p[1], &me);
    /* Both held: a third page grows the cache instead of dropping one. */
    c[2] = PAGE(Acquire)(p[2], &me);
    c[3] = PAGE(Acquire)(p[3], &me);
    CHECK(g_removedCount == 0, "a held page was dropped (page %d)", g_removed[0]);
    CHECK(PAGE(Acquire)(p[0], &me) == c[0] && PAGE(Acquire)(p[1], &me) == c[1], "held pages parsed again");
    /* Pages 2 and 0 released (0 used more recently); 1 and 3 held. */
    CHECK(PAGE(Release)(p[2], &me) == 0, "release of page 2");
    CHECK(PAGE(Release)(p[0], &me) == 1 && PAGE(Release)(p[0], &me) == 0, "release of page 0");
    c[4] = PAGE(Acquire)(p[4], &me);
    CHECK(g_removedCount == 1 && g_removed[0] == 2, "page 4 replaced %d pages (first %d), not page 2",
          g_removedCount, g_removed[0]);
    c[5] = PAGE(Acquire)(p[5], &me);
    CHECK(g_removedCount == 2 && g_removed[1] == 0, "page 5 did not replace page 0");
    /* Every entry held now: page 2 comes back by growing the cache. */
    c[2] = PAGE(Acquire)(p[2], &me);
    CHECK(g_removedCount == 2 && c[2] != NULL, "a held page was replaced");
    PDEEmitFlags flags = 9;
    CHECK(PAGE(GetEmitFlags)(p[0], &flags) == 0 && flags == 0, "a dropped page still cached");
    PAGE(RemoveRemovalProc)(on_removal, &me);
    for (int i = 0; i < 6; ++i) PD(PDPageRelease)(p[i]);
    PD(PDDocClose)(doc);
    return 0;
}

/* The filter names of the first content stream; emit flags; setting
   filters (a negative count refused, more than four cut to four). */
CACHE_CHECK(pde_cache_filters_and_flags) {
    char* extra[5];
    extra[0] = stream_body("/Filter [/ASCIIHexDecode /ASCII85Decode /RunLengthDecode]", "4a2c7e3e>");
    extra[1] = stream_body("/Filter /ASCIIHexDecode", ">");
    extra[2] = stream_body("/Filter []", "");
    extra[3] = stream_body("", "/A MP");
    extra[4] = NULL;
    static const char* const pages[] = {"/Contents [7 0 R 10 0 R]", "/Contents 8 0 R", "/Contents 9 0 R", NULL};
    int32_t code = -1;
    PDDoc doc = open_doc("pdecache-filters", 4, pages, extra, 4, &code);
    for (int i = 0; i < 4; ++i) free(extra[i]);
    CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
    static const int32_t expected[] = {2, 1, 0, 0};
    int me = 0;
    for (int i = 0; i < 4; ++i) {
        PDPage page = page_of(doc, i);
        PDEContent content = NULL;
        CLIENT_TRY(CORE, code, content = PAGE(Acquire)(page, &me));
        CHECK(code == 0 && content != NULL, "page %d: acquire raised 0x%x", i, (unsigned)code);
        KEAtom names[4] = {0, 0, 0, 0};
        KEAtom* out = names;
        int32_t count = -1;
        CHECK(PAGE(GetFilters)(page, &count, &out) != 0, "page %d not cached", i);
        CHECK(count == expected[i], "page %d: %d filters, expected %d", i, count, expected[i]);
        if (i == 0) {
            CHECK(names[0] == atom("ASCIIHexDecode") && names[1] == atom("ASCII85Decode"), "page 0: names %s %s",
                  atom_text(names[0]), atom_text(names[1]));
            CHECK(RD(PDEContentGetNumElems)(content) == 1, "page 0: the second stream's point is missing");
        }
        if (i == 1) CHECK(names[0] == atom("ASCIIHexDecode"), "page 1: name %s", atom_text(names[0]));
        PDEEmitFlags flags = 0;
        CHECK(PAGE(GetEmitFlags)(page, &flags) != 0 && flags == 1, "page %d: emit flags %u", i, (unsigned)flags);
        PD(PDPageRelease)(page);
    }
    PDPage page = page_of(doc, 0);
    static const struct {
        PDEEmitFlags set;
        PDEEmitFlags stored;
    } kFlags[] = {{6, 4}, {3, 1}, {0, 1}, {4, 4}, {0x12, 0x11}};
    for (size_t i = 0; i < sizeof kFlags / sizeof kFlags[0]; ++i) {
        PDEEmitFlags flags = 0;
        CHECK(PAGE(SetEmitFlags)(page, kFlags[i].set) != 0, "set emit flags");
        CHECK(PAGE(GetEmitFlags)(page, &flags) != 0 && flags == kFlags[i].stored, "flags %u stored as %u",
              (unsigned)kFlags[i].set, (unsigned)flags);
    }
    const KEAtom six[6] = {atom("FlateDecode"), atom("ASCIIHexDecode"), atom("A"), atom("B"), atom("C"), atom("D")};
    EXPECT_CODE(CORE, 0x40000003, PAGE(SetFilters)(page, -1, six));
    int32_t count = -1;
    KEAtom names[4] = {0, 0, 0, 0};
    KEAtom* out = names;
    CHECK(PAGE(GetFilters)(page, &count, &out) != 0 && count == 2, "a refused count changed the filters");
    CHECK(PAGE(SetFilters)(page, 6, six) != 0, "set six filters");
    CHECK(PAGE(GetFilters)(page, &count, &out) != 0 && count == 4 && names[3] == six[3], "six filters: %d", count);
    CHECK(PAGE(SetFilters)(page, 0, NULL) != 0, "set no filters");
    CHECK(PAGE(GetFilters)(page, &count, NULL) != 0 && count == 0, "no filters: %d", count);
    PD(PDPageRelease)(page);
    /* A page not cached: false, and the out values 0. */
    PDDoc other = open_doc("pdecache-filters2", 1, NULL, NULL, 0, &code);
    CHECK(other != NULL, "open raised 0x%x", (unsigned)code);
    page = page_of(other, 0);
    PDEEmitFlags flags = 7;
    CHECK(PAGE(GetEmitFlags)(page, &flags) == 0 && flags == 0, "uncached emit flags");
    CHECK(PAGE(SetEmitFlags)(page, 1) == 0 && PAGE(SetFilters)(page, 1, six) == 0, "uncached set");
    CHECK(PAGE(GetFilters)(page, &count, &out) == 0 && count == 0, "uncached filters");
    PD(PDPageRelease)(page);
    PD(PDDocClose)(other);
    PD(PDDocClose)(doc);
    return 0;
}

/* A hand-built list written back into an empty page and into a page with
   an array of content streams, saved, and read back. "LastModified" only
   on the page that has "PieceInfo"; the recorded filter is used. */
CACHE_CHECK(pde_cache_write_back) {
    char* extra[3];
    extra[0] = stream_body("", "/A MP");
    extra[1] = stream_body("", "/B MP");
    extra[2] = NULL;
    static const char* const pages[] = {"/PieceInfo << >>", "/Contents [5 0 R 6 0 R]"};
    int32_t code = -1;
    PDDoc doc = open_doc("pdecache-write", 2, pages, extra, 2, &code);
    free(extra[0]);
    free(extra[1]);
    CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
    int me = 0;
    PDPage p0 = page_of(doc, 0);
    PDPage p1 = page_of(doc, 1);
    PDEContent content = PAGE(Acquire)(p0, &me);
    CHECK(content != NULL, "acquire");
    PDEContainer container = NULL;
    PDEPlace place = NULL;
    CLIENT_TRY(CORE, code, container = WR(PDEContainerCreate)(atom("Section"), NULL, 0));
    CHECK(code == 0 && container != NULL, "container create raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, place = WR(PDEPlaceCreate)(atom("Point"), NULL, 0));
    CHECK(code == 0 && place != NULL, "place create raised 0x%x", (unsigned)code);
    /* A new container's list is made and given to it. */
    PDEContent inner = WR(PDEContentCreate)();
    WR(PDEContainerSetContent)(container, inner);
    RD(PDEObjectRelease)((PDEObject)inner);
    CHECK(RD(PDEContainerGetContent)(container) == inner, "the container's content");
    WR(PDEContentAddElem)(inner, -1, (PDEElement)place);
    WR(PDEContentAddElem)(content, -1, (PDEElement)container);
    RD(PDEObjectRelease)((PDEObject)place);
    RD(PDEObjectRelease)((PDEObject)container);
    const KEAtom flate = atom("FlateDecode");
    CHECK(PAGE(SetFilters)(p0, 1, &flate) != 0, "set filters");
    EXPECT_CODE(CORE, 0, PAGE(SetContent)(p0, &me));
    PDEContent both = PAGE(Acquire)(p1, &me);
    CHECK(both != NULL && RD(PDEContentGetNumElems)(both) == 2, "the array's two points");
    CHECK(PAGE(SetContentNoRaise)(p1, &me) == 1, "write-back of page 1");
    const CosObj d0 = PD(PDPageGetCosObj)(p0);
    const CosObj d1 = PD(PDPageGetCosObj)(p1);
    CHECK(COS(CosObjGetType)(COS(CosDictGet)(d0, atom("LastModified"))) == kCosString, "no LastModified");
    CHECK(COS(CosObjGetType)(COS(CosDictGet)(d1, atom("LastModified"))) == kCosNull, "LastModified without PieceInfo");
    CHECK(COS(CosObjGetType)(COS(CosDictGet)(d1, atom("Contents"))) == kCosStream, "the array stayed");
    const CosObj filter = COS(CosDictGet)(COS(CosStreamDict)(COS(CosDictGet)(d0, atom("Contents"))), atom("Filter"));
    CHECK(COS(CosObjGetType)(filter) == kCosName && COS(CosNameValue)(filter) == flate, "the stream is not flated");
    PAGE(Release)(p0, &me);
    PAGE(Release)(p1, &me);
    PD(PDPageRelease)(p0);
    PD(PDPageRelease)(p1);
    const char* name = saved_name();
    save_to(doc, name, &code);
    CHECK(code == 0, "save raised 0x%x", (unsigned)code);
    PD(PDDocClose)(doc);

    doc = pd_open(&g_t, name, 0, &code);
    CHECK(doc != NULL, "reopen raised 0x%x", (unsigned)code);
    p0 = page_of(doc, 0);
    p1 = page_of(doc, 1);
    char text[256];
    CHECK(read_contents(p0, text, sizeof text) > 0, "page 0: no contents stream");
    CHECK(strcmp(text, "/Section BMC \n/Point MP\nEMC \n") == 0, "page 0 reads \"%s\"", text);
    CHECK(read_contents(p1, text, sizeof text) > 0 && strcmp(text, "/A MP\n/B MP\n") == 0, "page 1 reads \"%s\"",
          text);
    content = PAGE(Acquire)(p0, &me);
    CHECK(content != NULL && RD(PDEContentGetNumElems)(content) == 1, "the saved page's elements");
    PDEElement elem = RD(PDEContentGetElem)(content, 0);
    CHECK(RD(PDEObjectGetType)((PDEObject)elem) == kPDEContainer, "not a container");
    CHECK(RD(PDEContainerGetMCTag)((PDEContainer)elem) == atom("Section"), "container tag");
    inner = RD(PDEContainerGetContent)((PDEContainer)elem);
    CHECK(inner && RD(PDEContentGetNumElems)(inner) == 1, "the container's content");
    elem = RD(PDEContentGetElem)(inner, 0);
    CHECK(RD(PDEObjectGetType)((PDEObject)elem) == kPDEPlace && RD(PDEPlaceGetMCTag)((PDEPlace)elem) == atom("Point"),
          "the place");
    PAGE(Release)(p0, &me);
    PD(PDPageRelease)(p0);
    PD(PDPageRelease)(p1);
    PD(PDDocClose)(doc);
    return 0;
}

static int g_toldA;
static int g_toldB;
static void told_a(PDPage page, PDEContent content) {
    (void)page;
    (void)content;
    ++g_toldA;
}
static void told_b(PDPage page, PDEContent content) {
    (void)page;
    (void)content;
    ++g_toldB;
}

/* A client is told of a change another client wrote to a page it
   acquired (once per acquisition), never of its own, never of pages it
   did not acquire; write-back of a page not cached raises. */
CACHE_CHECK(pde_cache_change_procs) {
    int32_t code = -1;
    PDDoc doc = open_doc("pdecache-procs", 3, NULL, NULL, 0, &code);
    CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
    int a = 0;
    int b = 0;
    g_toldA = g_toldB = 0;
    PAGE(AddChangeProc)(told_a, &a);
    PAGE(AddChangeProc)(told_b, &b);
    PDPage p0 = page_of(doc, 0);
    PDPage p1 = page_of(doc, 1);
    PDPage p2 = page_of(doc, 2);
    PAGE(Acquire)(p0, &a);
    PAGE(Acquire)(p0, &b);
    PAGE(Acquire)(p1, &b);
    EXPECT_CODE(CORE, 0, PAGE(SetContent)(p0, &b));
    CHECK(g_toldA == 1 && g_toldB == 0, "B wrote page 0: A told %d, B told %d", g_toldA, g_toldB);
    EXPECT_CODE(CORE, 0, PAGE(SetContent)(p0, &a));
    CHECK(g_toldA == 1 && g_toldB == 1, "A wrote page 0: A told %d, B told %d", g_toldA, g_toldB);
    EXPECT_CODE(CORE, 0, PAGE(SetContent)(p1, &b));
    CHECK(g_toldA == 1 && g_toldB == 1, "B wrote page 1, which A never acquired: A told %d", g_toldA);
    /* A acquires page 0 a second time: told twice. */
    PAGE(Acquire)(p0, &a);
    PAGE(NotifyChanged)(p0, &b);
    CHECK(g_toldA == 3, "A holding page 0 twice was told %d times in all", g_toldA);
    /* After A released both, A is not told. */
    PAGE(Release)(p0, &a);
    PAGE(Release)(p0, &a);
    PAGE(NotifyChanged)(p0, &b);
    CHECK(g_toldA == 3, "A was told after releasing");
    PAGE(RemoveChangeProc)(told_b, &b);
    PAGE(NotifyChanged)(p0, &a);
    CHECK(g_toldB == 1, "a removed procedure was called");
    /* Page 2 was never cached: nothing to write. */
    EXPECT_CODE(CORE, 0x40000003, PAGE(SetContent)(p2, &a));
    CHECK(PAGE(SetContentNoRaise)(p2, &a) == 0, "no-raise write-back of an uncached page");
    EXPECT_CODE(CORE, 0x40000003, PAGE(SetContent)(NULL, &a));
    PAGE(RemoveChangeProc)(told_a, &a);
    PD(PDPageRelease)(p0);
    PD(PDPageRelease)(p1);
    PD(PDPageRelease)(p2);
    PD(PDDocClose)(doc);
    return 0;
}

/* Contents this layer cannot edit yet (drawing operators, unbalanced
   marked content, broken syntax) raise 0x400B0007 on acquisition and stay
   as they were; marked content alone is read. */
CACHE_CHECK(pde_cache_unsupported_content) {
    static const struct {
        const char* data;
        int32_t code;
        int32_t elems;
    } kCases[] = {
        {"BT (x) Tj ET", 0x40100002, 0}, /* text with no font */
        {"/Im0 Do", 0x2001000E, 0}, /* an XObject without resources */
        {"/A BMC", 0, 1},
        {"EMC", 0x40000003, 0},
        {"/A BMC EMC EMC", 0x40000003, 0},
        {"/A (open string MP", 0x2002000E, 0},
        {"/A << /K [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]] >> DP",
         0x2002002a, 0},
        {"/A << /K 1 DP", 0x20020023, 0},
        {"/A << /K 1", 0x20020018, 0},
        {"1 2 3 4 5 6 7 8 9 10 /A MP", 0x20070022, 0},
        {"/A 1 0 R DP", 0x20070022, 0},
        {"% a comment\n/A MP /B << /K (x\\)y) /L [1 2.5 /N <41>] >> DP /C BMC /D BMC EMC EMC", 0, 3},
        {"/OC /oc1 BDC EMC", 0x2001000E, 0}, /* a property name with no resources */
    };
    const int n = (int)(sizeof kCases / sizeof kCases[0]);
    int me = 0;
    for (int i = 0; i < n; ++i) {
        char* extra[1] = {stream_body("", kCases[i].data)};
        static const char* const pages[] = {"/Contents 4 0 R"};
        int32_t code = -1;
        PDDoc doc = open_doc("pdecache-unsupported", 1, pages, extra, 1, &code);
        free(extra[0]);
        CHECK(doc != NULL, "case %d: open raised 0x%x", i, (unsigned)code);
        PDPage page = page_of(doc, 0);
        const CosObj before = COS(CosDictGet)(PD(PDPageGetCosObj)(page), atom("Contents"));
        PDEContent volatile content = NULL;
        CLIENT_TRY(CORE, code, content = PAGE(Acquire)(page, &me));
        CHECK(code == kCases[i].code, "case %d: acquire raised 0x%x", i, (unsigned)code);
        PDEEmitFlags flags = 0;
        if (code == 0) {
            CHECK(RD(PDEContentGetNumElems)(content) == kCases[i].elems, "case %d: %d elements", i,
                  (int)RD(PDEContentGetNumElems)(content));
            CHECK(PAGE(Release)(page, &me) == 0, "case %d: release", i);
        } else {
            CHECK(PAGE(GetEmitFlags)(page, &flags) == 0, "case %d: a failed page stayed cached", i);
            EXPECT_CODE(CORE, 0x40000003, PAGE(SetContent)(page, &me));
        }
        const CosObj after = COS(CosDictGet)(PD(PDPageGetCosObj)(page), atom("Contents"));
        CHECK(COS(CosObjEqual)(before, after), "case %d: the page's contents changed", i);
        PD(PDPageRelease)(page);
        PD(PDDocClose)(doc);
    }
    /* Nesting: 200 levels are read, 5000 refused. */
    static const int kLevels[] = {200, 5000};
    for (int round = 0; round < 2; ++round) {
        const int levels = kLevels[round];
        char* data = (char*)malloc((size_t)levels * 12 + 1);
        CHECK(data != NULL, "memory");
        data[0] = 0;
        for (int i = 0; i < levels; ++i) strcat(data, "/A BMC ");
        for (int i = 0; i < levels; ++i) strcat(data, "EMC ");
        char* extra[1] = {stream_body("", data)};
        free(data);
        static const char* const pages[] = {"/Contents 4 0 R"};
        int32_t code = -1;
        PDDoc doc = open_doc("pdecache-nesting", 1, pages, extra, 1, &code);
        free(extra[0]);
        CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
        PDPage page = page_of(doc, 0);
        CLIENT_TRY(CORE, code, PAGE(Acquire)(page, &me));
        CHECK(code == (round == 0 ? 0 : 0x40000004), "%d levels: acquire raised 0x%x", levels, (unsigned)code);
        if (code == 0) {
            /* Written back as deep as it was read. */
            EXPECT_CODE(CORE, 0, PAGE(SetContent)(page, &me));
            PAGE(Release)(page, &me);
        }
        PD(PDPageRelease)(page);
        PD(PDDocClose)(doc);
    }
    return 0;
}

/* A security handler that refuses one operation on page content. */
static int g_refused;
static void* perm_new_data(PDDoc doc, CosObj dict) {
    (void)doc;
    (void)dict;
    return calloc(1, 8);
}
static void perm_free_data(PDDoc doc, void* data) {
    (void)doc;
    free(data);
}
static PDPermAnswer perm_request(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, void* auth) {
    (void)doc;
    (void)auth;
    return t == 1 && (int)op == g_refused ? PD_PERM_REFUSED : PD_PERM_GRANTED;
}
static KEBool16 perm_never_opens(PDDoc doc, CosObj dict) {
    (void)doc;
    (void)dict;
    return 0;
}

/* Without permission to read page content the first table's acquisition
   answers null; without permission to change it write-back raises
   0x40030028 and the no-raise write-back answers 0. */
CACHE_CHECK(pde_cache_permission_refused) {
    static PDCryptHandlerRec handler;
    memset(&handler, 0, sizeof handler);
    handler.size = sizeof handler;
    handler.NewSecurityData = perm_new_data;
    handler.FreeSecurityData = perm_free_data;
    handler.PermRequest = perm_request;
    handler.CanOpen = perm_never_opens;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, PD(PDRegisterCryptHandler)(&handler, "PDECacheSec", "Page content test security"));
    CHECK(code == 0, "registering the handler raised 0x%x", (unsigned)code);
    static const int kRefused[] = {21, 4};
    char* extra[1] = {strdup("<< /Filter /PDECacheSec /V 1 >>")};
    for (int round = 0; round < 2; ++round) {
        g_refused = kRefused[round];
        char name[96];
        const char* bodies[4] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>", extra[0]};
        CHECK(pd_write_pdf(name, sizeof name, "pdecache-perm", "1.7", bodies, 4, "/Root 1 0 R /Encrypt 4 0 R") == 0,
              "write");
        PDDoc doc = pd_open(&g_t, name, 0, &code);
        remove(name);
        CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
        PDPage page = page_of(doc, 0);
        int me = 0;
        PDEContent content = NULL;
        CLIENT_TRY(CORE, code, content = PAGE(Acquire)(page, &me));
        if (round == 0) {
            CHECK(code == 0 && content == NULL, "refused read: acquire answered %p (0x%x)", (void*)content,
                  (unsigned)code);
            PDEEmitFlags flags = 0;
            CHECK(PAGE(GetEmitFlags)(page, &flags) == 0, "a refused page was cached");
        } else {
            CHECK(code == 0 && content != NULL, "acquire raised 0x%x", (unsigned)code);
            const CosObj before = COS(CosDictGet)(PD(PDPageGetCosObj)(page), atom("Contents"));
            EXPECT_CODE(CORE, 0x40030028, PAGE(SetContent)(page, &me));
            CHECK(PAGE(SetContentNoRaise)(page, &me) == 0, "selector 3 wrote without permission");
            const CosObj after = COS(CosDictGet)(PD(PDPageGetCosObj)(page), atom("Contents"));
            CHECK(COS(CosObjEqual)(before, after), "the refused page was written");
            PAGE(Release)(page, &me);
        }
        PD(PDPageRelease)(page);
        PD(PDDocClose)(doc);
    }
    free(extra[0]);
    return 0;
}

/* Saving drops the document's entries no client holds (the next
   acquisition parses again) and keeps held ones, their content alive;
   closing the document while a client still holds content leaves that
   content readable (the sanitizer would see it freed). */
CACHE_CHECK(pde_cache_purge_keeps_held) {
    char* extra[1] = {stream_body("", "/A BMC /B MP EMC")};
    static const char* const pages[] = {"/Contents 5 0 R", "/Contents 5 0 R"};
    int32_t code = -1;
    PDDoc doc = open_doc("pdecache-purge", 2, pages, extra, 1, &code);
    free(extra[0]);
    CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
    int me = 0;
    g_removedCount = 0;
    PAGE(AddRemovalProc)(on_removal, &me);
    PDPage p0 = page_of(doc, 0);
    PDPage p1 = page_of(doc, 1);
    PDEContent held = PAGE(Acquire)(p0, &me);
    PDEContent loose = PAGE(Acquire)(p1, &me);
    CHECK(held && loose && PAGE(Release)(p1, &me) == 0, "acquire");
    save_to(doc, saved_name(), &code);
    CHECK(code == 0, "save raised 0x%x", (unsigned)code);
    CHECK(g_removedCount == 1 && g_removed[0] == 1, "the save dropped %d entries", g_removedCount);
    PDEEmitFlags flags = 0;
    CHECK(PAGE(GetEmitFlags)(p0, &flags) != 0, "the held page left the cache");
    CHECK(PAGE(GetEmitFlags)(p1, &flags) == 0, "the released page stayed cached");
    CHECK(PAGE(Acquire)(p0, &me) == held, "the held page was parsed again");
    CHECK(PAGE(Release)(p0, &me) == 1, "lock count after the save");
    CHECK(RD(PDEContentGetNumElems)(held) == 1, "the held content changed");
    /* Still writable after the save. */
    EXPECT_CODE(CORE, 0, PAGE(SetContent)(p0, &me));
    PD(PDPageRelease)(p0);
    PD(PDPageRelease)(p1);
    /* Closing drops the entries: the removal procedure is told. */
    g_removedCount = 0;
    PD(PDDocClose)(doc);
    CHECK(g_removedCount == 1 && g_removed[0] == 0, "the close told %d removals", g_removedCount);
    PAGE(RemoveRemovalProc)(on_removal, &me);
    /* The document is gone; the content the client still holds is not. */
    CHECK(RD(PDEObjectGetType)((PDEObject)held) == kPDEContent && RD(PDEContentGetNumElems)(held) == 1,
          "held content after close");
    PDEElement elem = RD(PDEContentGetElem)(held, 0);
    CHECK(RD(PDEObjectGetType)((PDEObject)elem) == kPDEContainer, "the held container");
    PDEContent inner = RD(PDEContainerGetContent)((PDEContainer)elem);
    CHECK(inner && RD(PDEContentGetNumElems)(inner) == 1, "the held container's content");
    return 0;
}

/* Property lists: inline ones written inline, named ones named anew in the
   written page's "Properties" (one name per distinct object). */
CACHE_CHECK(pde_cache_property_lists) {
    char* extra[3];
    extra[0] = stream_body("", "/Span << /MCID 3 /Alt (a b) >> BDC /P /Pr1 DP /Q /Pr1 DP /R /Pr2 DP /S /Pr3 DP EMC");
    extra[1] = strdup("<< /Kind /First >>");
    extra[2] = strdup("<< /Kind /Second >>");
    /* Pr3 is a direct dictionary inside the resources written over. */
    static const char* const pages[] = {
        "/Contents 4 0 R /Resources << /Properties << /Pr1 5 0 R /Pr2 6 0 R /Pr3 << /Kind /Third >> >> >>"};
    int32_t code = -1;
    PDDoc doc = open_doc("pdecache-props", 1, pages, extra, 3, &code);
    for (int i = 0; i < 3; ++i) free(extra[i]);
    CHECK(doc != NULL, "open raised 0x%x", (unsigned)code);
    int me = 0;
    PDPage page = page_of(doc, 0);
    PDEContent content = NULL;
    CLIENT_TRY(CORE, code, content = PAGE(Acquire)(page, &me));
    CHECK(code == 0 && content != NULL, "acquire raised 0x%x", (unsigned)code);
    PDEElement span = RD(PDEContentGetElem)(content, 0);
    CosObj dict;
    KEBool16 isInline = 0;
    CHECK(RD(PDEContainerGetDict)((PDEContainer)span, &dict, &isInline) && isInline, "the inline dictionary");
    /* Twice: the second write drops the resources the first wrote. */
    EXPECT_CODE(CORE, 0, PAGE(SetContent)(page, &me));
    EXPECT_CODE(CORE, 0, PAGE(SetContent)(page, &me));
    char text[512];
    CHECK(read_contents(page, text, sizeof text) > 0, "no contents stream");
    static const char kPoints[] = "/P /MC0 DP\n/Q /MC0 DP\n/R /MC1 DP\n/S /MC2 DP\nEMC \n";
    char alt1[256];
    char alt2[256];
    snprintf(alt1, sizeof alt1, "/Span <</MCID 3 /Alt (a b)>>BDC \n%s", kPoints);
    snprintf(alt2, sizeof alt2, "/Span <</Alt (a b)/MCID 3 >>BDC \n%s", kPoints);
    CHECK(strcmp(text, alt1) == 0 || strcmp(text, alt2) == 0, "written: \"%s\"", text);
    const CosObj res = COS(CosDictGet)(PD(PDPageGetCosObj)(page), atom("Resources"));
    const CosObj props = COS(CosDictGet)(res, atom("Properties"));
    CHECK(COS(CosNameValue)(COS(CosDictGet)(COS(CosDictGet)(props, atom("MC0")), atom("Kind"))) == atom("First") &&
              COS(CosNameValue)(COS(CosDictGet)(COS(CosDictGet)(props, atom("MC1")), atom("Kind"))) == atom("Second") &&
              COS(CosNameValue)(COS(CosDictGet)(COS(CosDictGet)(props, atom("MC2")), atom("Kind"))) == atom("Third"),
          "the named property lists");
    /* Saved and read again: the lists are all there. */
    PAGE(Release)(page, &me);
    PD(PDPageRelease)(page);
    const char* name = saved_name();
    save_to(doc, name, &code);
    CHECK(code == 0, "save raised 0x%x", (unsigned)code);
    PD(PDDocClose)(doc);
    doc = pd_open(&g_t, name, 0, &code);
    CHECK(doc != NULL, "reopen raised 0x%x", (unsigned)code);
    page = page_of(doc, 0);
    content = PAGE(Acquire)(page, &me);
    CHECK(content != NULL && RD(PDEContentGetNumElems)(content) == 1, "the saved page");
    span = RD(PDEContentGetElem)(content, 0);
    PDEContent inner = RD(PDEContainerGetContent)((PDEContainer)span);
    CHECK(inner && RD(PDEContentGetNumElems)(inner) == 4, "the saved points");
    PDEPlace third = (PDEPlace)RD(PDEContentGetElem)(inner, 3);
    CHECK(RD(PDEPlaceGetDict)(third, &dict, &isInline) && !isInline &&
              COS(CosNameValue)(COS(CosDictGet)(dict, atom("Kind"))) == atom("Third"),
          "the saved third list");
    PAGE(Release)(page, &me);
    PD(PDPageRelease)(page);
    PD(PDDocClose)(doc);
    return 0;
}

/* The number of objects qpdf finds in the file, and of those whose text
   holds `marker`; -1 when qpdf cannot be run. */
static int qpdf_count(const char* file, const char* marker, int* marked) {
    char command[512];
    snprintf(command, sizeof command, "qpdf --json=2 --json-key=qpdf '%s' 2>/dev/null", file);
    FILE* tool = popen(command, "r");
    if (!tool) return -1;
    char line[1024];
    int objects = 0;
    *marked = 0;
    while (fgets(line, sizeof line, tool)) {
        if (strstr(line, "\"obj:")) ++objects;
        if (strstr(line, marker)) ++*marked;
    }
    return pclose(tool) == 0 ? objects : -1;
}

/* A container whose property list lives in another document (named, its
   dictionary naming one shared object twice and itself) is added to a page
   of a second document and written back: the saved file holds one copy of
   each, and the copy's references are kept (shared stays shared, the cycle
   closes). */
CACHE_CHECK(pde_cache_cross_document) {
    char* extra[3];
    extra[0] = stream_body("", "/Span /Pr1 BDC EMC");
    extra[1] = strdup("<< /Shared 6 0 R /Again 6 0 R /Self 5 0 R >>");
    extra[2] = strdup("<< /Kind /SharedThing >>");
    static const char* const pages[] = {"/Contents 4 0 R /Resources << /Properties << /Pr1 5 0 R >> >>"};
    int32_t code = -1;
    PDDoc a = open_doc("pdecache-crossA", 1, pages, extra, 3, &code);
    for (int i = 0; i < 3; ++i) free(extra[i]);
    CHECK(a != NULL, "open of A raised 0x%x", (unsigned)code);
    PDDoc b = open_doc("pdecache-crossB", 1, NULL, NULL, 0, &code);
    CHECK(b != NULL, "open of B raised 0x%x", (unsigned)code);
    int me = 0;
    PDPage pa = page_of(a, 0);
    PDPage pb = page_of(b, 0);
    PDEContent ca = PAGE(Acquire)(pa, &me);
    PDEContent cb = PAGE(Acquire)(pb, &me);
    CHECK(ca && cb && RD(PDEContentGetNumElems)(ca) == 1, "acquire");
    PDEElement span = RD(PDEContentGetElem)(ca, 0);
    /* Twice: the second must reuse the first copy. */
    CLIENT_TRY(CORE, code, WR(PDEContentAddElem)(cb, -1, span); WR(PDEContentAddElem)(cb, 0, span));
    CHECK(code == 0, "adding the container to B raised 0x%x", (unsigned)code);
    EXPECT_CODE(CORE, 0, PAGE(SetContent)(pb, &me));
    char text[256];
    CHECK(read_contents(pb, text, sizeof text) > 0 && strcmp(text, "/Span /MC0 BDC \nEMC \n/Span /MC0 BDC \nEMC \n") == 0,
          "B reads \"%s\"", text);
    PAGE(Release)(pa, &me);
    PAGE(Release)(pb, &me);
    PD(PDPageRelease)(pa);
    PD(PDPageRelease)(pb);
    const char* name = saved_name();
    save_to(b, name, &code);
    CHECK(code == 0, "save raised 0x%x", (unsigned)code);
    PD(PDDocClose)(b);
    PD(PDDocClose)(a);

    b = pd_open(&g_t, name, 0, &code);
    CHECK(b != NULL, "reopen raised 0x%x", (unsigned)code);
    pb = page_of(b, 0);
    const CosObj props =
        COS(CosDictGet)(COS(CosDictGet)(PD(PDPageGetCosObj)(pb), atom("Resources")), atom("Properties"));
    const CosObj copy = COS(CosDictGet)(props, atom("MC0"));
    CHECK(COS(CosObjGetType)(copy) == kCosDict && COS(CosObjIsIndirect)(copy), "the copied property list");
    const CosObj shared = COS(CosDictGet)(copy, atom("Shared"));
    CHECK(COS(CosObjIsIndirect)(shared) && COS(CosObjEqual)(shared, COS(CosDictGet)(copy, atom("Again"))),
          "the shared object was copied twice");
    CHECK(COS(CosObjEqual)(COS(CosDictGet)(copy, atom("Self")), copy), "the cycle does not close on the copy");
    CHECK(COS(CosNameValue)(COS(CosDictGet)(shared, atom("Kind"))) == atom("SharedThing"), "the shared object");
    PD(PDPageRelease)(pb);
    PD(PDDocClose)(b);
    int marked = 0;
    const int objects = qpdf_count(name, "SharedThing", &marked);
    CHECK(objects >= 0 || system("command -v qpdf >/dev/null 2>&1") != 0, "qpdf could not read the saved file");
    if (objects >= 0) {
        /* Catalog, pages, page, contents, the list and the shared object. */
        CHECK(objects <= 7 && marked == 1, "qpdf: %d objects, %d copies of the shared one", objects, marked);
    }
    return 0;
}
