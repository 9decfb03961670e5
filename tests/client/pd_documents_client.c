#define _POSIX_C_SOURCE 200809L
/* Documents through the "PDModel" table: opening by path and from a file,
   sharing a document open twice, reference counts, the files that are
   refused, version flags and the link to the Cos document. */
#include "pd_client_util.h"
#include "pd_documents_checks.h"

static PDTables g_pd;
#define CORE g_pd.core
#define PD(name) PD_CALL(g_pd.pd, name)
#define COS(name) COS_CALL(g_pd.cos, name)
#define TAMS(name) TS_CALL(g_pd.tams, name)

#define PD_CHECK(name) PD_CLIENT_CHECK(name, &g_pd)

static const char* const kOnePage[] = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>",
};

static int write_one_page(char* out, size_t outSize, const char* tag, const char* version) {
    return pd_write_pdf(out, outSize, tag, version, kOnePage, 3, "/Root 1 0 R");
}

PD_CHECK(pd_documents_open_and_share) {
    char name[96];
    CHECK(write_one_page(name, sizeof name, "pd-share", "1.4") == 0, "cannot write %s", name);
    int32_t code = -1;
    PDDoc first = pd_open(&g_pd, name, 0, &code);
    CHECK(code == 0 && first != NULL, "open raised 0x%x", (unsigned)code);
    PDDoc second = pd_open(&g_pd, name, 0, &code);
    CHECK(code == 0 && second == first, "a second open of the same path gave another document");
    CHECK(PD(PDDocGetFile)(first) != NULL, "no file");
    /* Three references: two opens and an acquire; the third release ends
       the document, and a later one is ignored. */
    EXPECT_CODE(CORE, 0, PD(PDDocAcquire)(first));
    PD(PDDocClose)(first);
    PD(PDDocRelease)(first);
    EXPECT_CODE(CORE, 0, PD(PDDocAcquire)(first));
    PD(PDDocRelease)(first);
    PD(PDDocClose)(first);
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocAcquire)(first));
    EXPECT_CODE(CORE, 0, PD(PDDocRelease)(first));
    EXPECT_CODE(CORE, 0, PD(PDDocClose)(NULL));
    /* The file went with the document: it opens again as a new one. */
    PDDoc again = pd_open(&g_pd, name, 0, &code);
    CHECK(code == 0 && again != NULL, "reopen raised 0x%x", (unsigned)code);
    PD(PDDocClose)(again);
    remove(name);
    return 0;
}

PD_CHECK(pd_documents_refusals) {
    char name[96];
    int32_t code = -1;
    /* The trailer's Root is a number. */
    static const char* const rootNumber[] = {"<< /Type /Pages /Kids [] /Count 0 >>"};
    CHECK(pd_write_pdf(name, sizeof name, "pd-badroot", "1.4", rootNumber, 1, "/Root 5") == 0, "write");
    PDDoc doc = pd_open(&g_pd, name, 0, &code);
    CHECK(code == 0x20030003 && doc == NULL, "a numeric Root raised 0x%x", (unsigned)code);
    /* Nothing stayed open: the path opens afresh once it is valid. */
    CHECK(write_one_page(name, sizeof name, "pd-badroot", "1.4") == 0, "write");
    doc = pd_open(&g_pd, name, 0, &code);
    CHECK(code == 0 && doc != NULL, "valid file raised 0x%x", (unsigned)code);
    PD(PDDocClose)(doc);
    remove(name);

    /* An encrypted file whose password the default procedure cannot give
       (or whose handler is not registered) is refused. */
    static const char* const encrypted[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>",
        ("<< /Filter /Standard /V 1 /R 2 /O (0123456789abcdef0123456789abcdef) "
         "/U (0123456789abcdef0123456789abcdef) /P -4 >>"),
    };
    CHECK(pd_write_pdf(name, sizeof name, "pd-crypt", "1.4", encrypted, 3,
                       "/Root 1 0 R /Encrypt 3 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
                       "<00112233445566778899AABBCCDDEEFF>]") == 0,
          "write");
    doc = pd_open(&g_pd, name, 0, &code);
    CHECK((code == 0x40030027 || code == 0x40030029) && doc == NULL, "an encrypted file raised 0x%x",
          (unsigned)code);
    remove(name);

    /* A file whose table points nowhere opens only when repair is allowed,
       and then reports the repair and needs saving. */
    snprintf(name, sizeof name, "/tmp/sorvik-pd-broken-%ld.pdf", (long)getpid());
    FILE* f = fopen(name, "wb");
    CHECK(f != NULL, "cannot write %s", name);
    fputs("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
          "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
          "xref\n0 3\n0000000000 65535 f \n0000000999 00000 n \n0000000999 00000 n \n"
          "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n9999\n%%EOF\n",
          f);
    fclose(f);
    doc = pd_open(&g_pd, name, 0, &code);
    CHECK(code != 0 && doc == NULL, "a broken file opened without repair");
    doc = pd_open(&g_pd, name, 1, &code);
    CHECK(code == 0 && doc != NULL, "repair open raised 0x%x", (unsigned)code);
    const PDDocFlags flags = PD(PDDocGetFlags)(doc);
    CHECK((flags & 0x15) == 0x15, "repaired document flags 0x%x", (unsigned)flags);
    PD(PDDocClose)(doc);
    remove(name);

    /* Garbage, a missing file and no path at all. */
    CHECK(cos_write_temp_pdf(name, sizeof name, "pd-garbage", "not a pdf at all", 16) == 0, "write");
    doc = pd_open(&g_pd, name, 1, &code);
    CHECK(code != 0 && doc == NULL, "garbage opened");
    remove(name);
    doc = pd_open(&g_pd, "/tmp/sorvik-no-such-file.pdf", 1, &code);
    CHECK(code != 0 && doc == NULL, "a missing file opened");
    PDDoc volatile none = NULL;
    CLIENT_TRY(CORE, code, none = PD(PDDocOpen)(NULL, NULL, NULL, 0));
    CHECK(code == 0x40000003 && none == NULL, "a null path raised 0x%x", (unsigned)code);
    return 0;
}

PD_CHECK(pd_documents_versions) {
    static const struct {
        const char* version;
        PDDocFlags flags; /* the version bits 0x20, 0x40, 0x80 */
        int16_t major;
        int16_t minor;
    } cases[] = {
        {"1.4", 0x80, 1, 4}, {"1.7", 0x80, 1, 7}, {"1.9", 0x0, 1, 7}, {"2.0", 0x20, 2, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char name[96];
        CHECK(write_one_page(name, sizeof name, "pd-version", cases[i].version) == 0, "write");
        int32_t code = -1;
        PDDoc doc = pd_open(&g_pd, name, 0, &code);
        CHECK(code == 0 && doc != NULL, "%s: open raised 0x%x", cases[i].version, (unsigned)code);
        const PDDocFlags flags = PD(PDDocGetFlags)(doc);
        CHECK(flags == (0x2000 | cases[i].flags), "%s: flags 0x%x", cases[i].version, (unsigned)flags);
        int16_t major = -1;
        int16_t minor = -1;
        PD(PDDocGetVersion)(doc, &major, &minor);
        CHECK(major == cases[i].major && minor == cases[i].minor, "%s: version %d.%d", cases[i].version, major,
              minor);
        /* Setting "needs saving" marks the Cos document dirty; bit 0x10 is
           not the client's to set. */
        PD(PDDocSetFlags)(doc, 0x1 | 0x10 | 0x100);
        CHECK(PD(PDDocGetFlags)(doc) == (flags | 0x105), "%s: flags after set 0x%x", cases[i].version,
              (unsigned)PD(PDDocGetFlags)(doc));
        PD(PDDocClose)(doc);
        remove(name);
    }
    return 0;
}

PD_CHECK(pd_documents_cos_link) {
    char name[96];
    CHECK(write_one_page(name, sizeof name, "pd-cos", "1.4") == 0, "write");
    int32_t code = -1;
    PDDoc doc = pd_open(&g_pd, name, 0, &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    CosDoc cosDoc = PD(PDDocGetCosDoc)(doc);
    CHECK(cosDoc != NULL, "no Cos document");
    PDDoc found = NULL;
    EXPECT_CODE(CORE, 0, found = PD(PDDocFromCosDoc)(cosDoc));
    CHECK(found == doc, "the Cos document leads to another document");
    CosObj root = COS(CosDocGetRoot)(cosDoc);
    CHECK(COS(CosObjGetType)(root) == kCosDict, "no catalog");

    CosDoc alone = COS(CosDocCreate)(0);
    EXPECT_CODE(CORE, 0x40030044, PD(PDDocFromCosDoc)(alone));
    COS(CosDocClose)(alone);
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocFromCosDoc)(NULL));
    CHECK(PD(PDDocGetCosDoc)(NULL) == NULL, "a null document has a Cos document");

    /* Closing the document closes its Cos document. */
    PD(PDDocClose)(doc);
    EXPECT_CODE(CORE, 0x40000003, COS(CosDocGetRoot)(cosDoc));
    remove(name);
    return 0;
}

PD_CHECK(pd_documents_from_file) {
    char name[96];
    CHECK(write_one_page(name, sizeof name, "pd-fromfile", "1.4") == 0, "write");
    KEPathName path = pd_path(&g_pd, name);
    KEFile file = NULL;
    CHECK(TAMS(KEFileSysOpenFile)(NULL, path, KE_FILE_MODE_READ, &file) == 0 && file, "cannot open the file");
    int32_t code = -1;
    PDDoc volatile doc = NULL;
    CLIENT_TRY(CORE, code, doc = PD(PDDocOpenFromFile)(file, NULL, NULL, 0));
    CHECK(code == 0 && doc != NULL, "open from a file raised 0x%x", (unsigned)code);
    PDDoc volatile same = NULL;
    CLIENT_TRY(CORE, code, same = PD(PDDocOpenFromFile)(file, NULL, NULL, 0));
    CHECK(code == 0 && same == doc, "the same handle gave another document");
    CHECK(PD(PDDocGetFile)(doc) == file, "the document reads another file");
    /* The path is open through the client's file: an open by path finds
       the same document. */
    PDDoc byPath = pd_open(&g_pd, name, 0, &code);
    CHECK(code == 0 && byPath == doc, "an open by path of the client's file gave another document");
    PD(PDDocClose)(byPath);
    PD(PDDocClose)(same);
    PD(PDDocClose)(doc);
    /* The client keeps its file. */
    CHECK(TAMS(KEFileClose)(file) == 0, "the client's file was closed by the document");
    TAMS(KEFileSysReleasePathName)(NULL, path);
    remove(name);
    return 0;
}

PD_CHECK(pd_documents_table) {
    CHECK(cos_find_table(CORE, "PDModel", PDMODEL_HFT_VERSION + 1) == NULL, "a newer PDModel table was served");
    CHECK(cos_find_table(CORE, "PDModel", 0x90000) == g_pd.pd, "an older version gave another table");
    /* Rows of layers not built yet raise "not implemented". */
    EXPECT_CODE(CORE, 0x400B0007, KE_HFT_CALL(g_pd.pd, void (*)(void), 90)());
    /* A document left open is closed by VornTerm. */
    char name[96];
    CHECK(write_one_page(name, sizeof name, "pd-left-open", "1.4") == 0, "write");
    int32_t code = -1;
    PDDoc doc = pd_open(&g_pd, name, 0, &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    PD(PDDocAcquire)(doc);
    remove(name);
    return 0;
}

PD_CHECK(pd_documents_zero_pages) {
    /* A file without pages opens (a document saved empty must open
       again); it has no page to acquire. */
    char name[96];
    CHECK(cos_write_temp_pdf(name, sizeof name, "pd-nopages", kCosEmptyPdf, sizeof kCosEmptyPdf - 1) == 0, "write");
    int32_t code = -1;
    PDDoc doc = pd_open(&g_pd, name, 0, &code);
    CHECK(code == 0 && doc != NULL, "a file without pages raised 0x%x", (unsigned)code);
    int32_t pages = -1;
    EXPECT_CODE(CORE, 0, pages = PD(PDDocGetNumPages)(doc));
    CHECK(pages == 0, "%d pages", (int)pages);
    EXPECT_CODE(CORE, 0x40000003, PD(PDDocAcquirePage)(doc, 0));
    PD(PDDocClose)(doc);
    remove(name);
    return 0;
}
