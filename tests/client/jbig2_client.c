#define _POSIX_C_SOURCE 200809L
/* JBIG2 images as a client meets them: a corpus PDF's JBIG2Decode image
   read decoded through "Cos" gives the bitmap it was made from (0 for
   black), JBIG2Decode streams of pages kept by the JBIG2 tests read as
   jbig2dec decodes them, and an image stream encoded with JBIG2Encode on
   creation reads back the same, saves, and decodes the same in an outside
   PDF tool. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cos_client_util.h"
#include "jbig2_checks.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

enum { kWidth = 203, kHeight = 61, kStride = (kWidth + 7) / 8, kRows = kStride * kHeight };

static KEAtom atom(const char* name) { return CORE_CALL(CORE, KEAtomFromString)(name); }

static KEPathName path_of(const char* name) {
    return TAMS(KEFileSysCreatePathName)(NULL, atom("Cstring"), name, NULL);
}

/* Clears the bits beyond the width in each row, which carry no meaning. */
static void mask_tails(unsigned char* rows, int width, int height) {
    const int stride = (width + 7) / 8;
    if (width % 8 == 0) return;
    for (int y = 0; y < height; ++y) rows[y * stride + stride - 1] &= (unsigned char)(0xFF << (8 - width % 8));
}

/* Rows of a P4 file at path (1 is black), inverted to sample values (0 is
   black). The pixel count through *width and *height; 0 on success. */
static int read_pbm_as_samples(const char* path, unsigned char* out, long capacity, int* width, int* height) {
    FILE* f = fopen(path, "rb");
    if (!f) return 1;
    char magic[3] = {0};
    int ok = fscanf(f, "%2s %d %d", magic, width, height) == 3 && strcmp(magic, "P4") == 0;
    ok = ok && fgetc(f) != EOF;
    const long length = (long)((*width + 7) / 8) * *height;
    ok = ok && length <= capacity && fread(out, 1, (size_t)length, f) == (size_t)length;
    fclose(f);
    if (!ok) return 1;
    for (long i = 0; i < length; ++i) out[i] = (unsigned char)~out[i];
    mask_tails(out, *width, *height);
    return 0;
}

static unsigned char g_expected[200000], g_read[200000];

COS_CHECK(client_jbig2_corpus_image_reads_as_its_bitmap) {
    const char* corpus = getenv("SORVIK_CORPUS");
    if (!corpus || !*corpus) return 0;
    char pdf[512], pbm[512];
    snprintf(pdf, sizeof pdf, "%s/pdf/images/jbig2-generic-odd-1001x77.wrapped.pdf", corpus);
    snprintf(pbm, sizeof pbm, "%s/img/pbm/odd-1001x77.pbm", corpus);
    if (access(pdf, R_OK) != 0) return 0;
    int width = 0, height = 0;
    CHECK(read_pbm_as_samples(pbm, g_expected, sizeof g_expected, &width, &height) == 0, "cannot read %s", pbm);

    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.path = path_of(pdf);
    CosDoc volatile doc = NULL;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, doc = COS(CosDocOpen)(&params));
    TAMS(KEFileSysReleasePathName)(NULL, params.path);
    CHECK(code == 0 && doc, "CosDocOpen raised 0x%x", (unsigned)code);
    /* The image is the stream whose Filter list ends in JBIG2Decode. */
    volatile int found = 0;
    for (int32_t n = 1; n < 20 && !found; ++n) {
        CosObj volatile obj = COS(CosNewNull)();
        CLIENT_TRY(CORE, code, obj = COS(CosDocGetObjByNum)(doc, n));
        if (code != 0 || COS(CosObjGetType)(obj) != kCosStream) continue;
        CosObj dict = COS(CosStreamDict)(obj);
        if (COS(CosObjGetType)(COS(CosDictGet)(dict, atom("JBIG2Globals"))) != kCosNull) continue;
        CosObj width_obj = COS(CosDictGet)(dict, atom("Width"));
        if (COS(CosObjGetType)(width_obj) != kCosInteger) continue;
        found = 1;
        volatile int32_t got = -1;
        CLIENT_TRY(CORE, code,
                   got = cos_read_stm(g_tables.tams, COS(CosStreamOpen)(obj, COS_STREAM_DECODED), (char*)g_read,
                                      (int32_t)sizeof g_read));
        CHECK(code == 0, "reading the image raised 0x%x", (unsigned)code);
        CHECK(got == (width + 7) / 8 * height, "%d bytes decoded, expected %d", (int)got, (width + 7) / 8 * height);
        mask_tails(g_read, width, height);
        CHECK(memcmp(g_read, g_expected, (size_t)got) == 0, "the decoded image differs from its bitmap");
    }
    CHECK(found, "no JBIG2 image found");
    COS(CosDocClose)(doc);
    return 0;
}

/* A page stream kept by the JBIG2 tests (tests/jbig2/regress/), found from
   this file's place: a relative __FILE__ is relative to the folder the test
   program was built in, its own. 0 when it is there. */
static int regress_path(const char* name, char* out, size_t size) {
    char dir[512];
    if (__FILE__[0] == '/') {
        snprintf(dir, sizeof dir, "%s", __FILE__);
    } else {
        char exe[256];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return 1;
        exe[n] = 0;
        *strrchr(exe, '/') = 0;
        snprintf(dir, sizeof dir, "%s/%s", exe, __FILE__);
    }
    *strrchr(dir, '/') = 0;
    snprintf(out, size, "%s/../jbig2/regress/%s", dir, name);
    return access(out, R_OK) != 0;
}

static unsigned char g_page[16384];

COS_CHECK(client_jbig2_pages_read_as_jbig2dec_reads_them) {
    /* Pages that jbig2dec decodes and the decoder once refused or drew
       otherwise: a region whose data ends before its last row, a line end
       after the last segment, a striped page of unknown height without an
       end of stripe, halftones composed with their own operators. */
    static const char* const names[] = {"generic-data-ends-early.jb2", "generic-line-end-after-the-data.jb2",
                                        "striped-no-end-of-stripe.jb2", "halftone-region-operators.jb2"};
    if (system("command -v jbig2dec >/dev/null 2>&1") != 0) return 0;
    CosDoc doc = COS(CosDocCreate)(0);
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        char path[640], pbm[128], command[900];
        CHECK(regress_path(names[i], path, sizeof path) == 0, "cannot find %s", names[i]);
        FILE* f = fopen(path, "rb");
        CHECK(f != NULL, "cannot open %s", path);
        const size_t length = fread(g_page, 1, sizeof g_page, f);
        fclose(f);
        CHECK(length > 0 && length < sizeof g_page, "%s: %zu bytes", names[i], length);
        snprintf(pbm, sizeof pbm, "/tmp/sorvik-jbig2-%ld.pbm", (long)getpid());
        snprintf(command, sizeof command, "jbig2dec -q -e -t pbm -o %s %s >/dev/null 2>&1", pbm, path);
        const int decoded = system(command);
        int width = 0, height = 0;
        const int read = decoded == 0 ? read_pbm_as_samples(pbm, g_expected, sizeof g_expected, &width, &height) : 1;
        remove(pbm);
        CHECK(read == 0, "jbig2dec did not decode %s", names[i]);

        CosObj dict = COS(CosNewDict)(doc, 0, 1);
        COS(CosDictPut)(dict, atom("Filter"), COS(CosNewNameFromString)(doc, 0, "JBIG2Decode"));
        KEStm bytes = TAMS(KEStmNewMemoryReader)((char*)g_page, (int32_t)length);
        CosObj volatile image = COS(CosNewNull)();
        int32_t code = -1;
        CLIENT_TRY(CORE, code, image = COS(CosNewStream64)(doc, 1, bytes, 0, 0, dict, COS(CosNewNull)(), (int64_t)length, 0));
        TAMS(KEStmClose)(bytes);
        CHECK(code == 0, "CosNewStream64 raised 0x%x", (unsigned)code);
        volatile int32_t got = -1;
        CLIENT_TRY(CORE, code,
                   got = cos_read_stm(g_tables.tams, COS(CosStreamOpen)(image, COS_STREAM_DECODED), (char*)g_read,
                                      (int32_t)sizeof g_read));
        CHECK(code == 0, "%s: reading the image raised 0x%x", names[i], (unsigned)code);
        const int32_t rows = (width + 7) / 8 * height;
        CHECK(got == rows, "%s: %d bytes decoded, jbig2dec gives %d", names[i], (int)got, (int)rows);
        mask_tails(g_read, width, height);
        CHECK(memcmp(g_read, g_expected, (size_t)rows) == 0, "%s decodes otherwise than jbig2dec decodes it", names[i]);
    }
    COS(CosDocClose)(doc);
    return 0;
}

COS_CHECK(client_jbig2_encoded_image_saves_and_reads_back) {
    /* Rows of sample values (0 is black): a frame and diagonal strokes. */
    memset(g_expected, 0xFF, kRows);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (y == 0 || x == 0 || y == kHeight - 1 || x == kWidth - 1 || (x + 2 * y) % 37 < 3)
                g_expected[y * kStride + x / 8] &= (unsigned char)~(0x80 >> (x % 8));
    mask_tails(g_expected, kWidth, kHeight);

    CosDoc doc = COS(CosDocCreate)(0);
    CosObj dict = COS(CosNewDict)(doc, 0, 6);
    COS(CosDictPut)(dict, atom("Type"), COS(CosNewNameFromString)(doc, 0, "XObject"));
    COS(CosDictPut)(dict, atom("Subtype"), COS(CosNewNameFromString)(doc, 0, "Image"));
    COS(CosDictPut)(dict, atom("Width"), COS(CosNewInteger)(doc, 0, kWidth));
    COS(CosDictPut)(dict, atom("Height"), COS(CosNewInteger)(doc, 0, kHeight));
    COS(CosDictPut)(dict, atom("BitsPerComponent"), COS(CosNewInteger)(doc, 0, 1));
    COS(CosDictPut)(dict, atom("Filter"), COS(CosNewNameFromString)(doc, 0, "JBIG2Decode"));
    CosObj encodeParams = COS(CosNewDict)(doc, 0, 2);
    COS(CosDictPut)(encodeParams, atom("Width"), COS(CosNewInteger)(doc, 0, kWidth));
    COS(CosDictPut)(encodeParams, atom("Height"), COS(CosNewInteger)(doc, 0, kHeight));
    KEStm rows = TAMS(KEStmNewMemoryReader)((char*)g_expected, kRows);
    CosObj volatile image = COS(CosNewNull)();
    int32_t code = -1;
    CLIENT_TRY(CORE, code, image = COS(CosNewStream64)(doc, 1, rows, 0, 1, dict, encodeParams, kRows, 0));
    TAMS(KEStmClose)(rows);
    CHECK(code == 0, "CosNewStream64 with JBIG2Encode raised 0x%x", (unsigned)code);
    CHECK(COS(CosStreamLength)(image) > 0 && COS(CosStreamLength)(image) < kRows,
          "encoded Length %d for %d bytes of rows", (int)COS(CosStreamLength)(image), kRows);
    int32_t got = cos_read_stm(g_tables.tams, COS(CosStreamOpen)(image, COS_STREAM_DECODED), (char*)g_read,
                               (int32_t)sizeof g_read);
    mask_tails(g_read, kWidth, kHeight);
    CHECK(got == kRows && memcmp(g_read, g_expected, kRows) == 0, "the image reads back differently (%d bytes)",
          (int)got);

    /* Without a size the encoder has no page to code: no stream is made
       rather than an empty one. */
    CosObj noSize = COS(CosNewDict)(doc, 0, 1);
    COS(CosDictPut)(noSize, atom("Filter"), COS(CosNewNameFromString)(doc, 0, "JBIG2Decode"));
    rows = TAMS(KEStmNewMemoryReader)((char*)g_expected, kRows);
    CLIENT_TRY(CORE, code, COS(CosNewStream64)(doc, 1, rows, 0, 1, noSize, COS(CosNewNull)(), kRows, 0));
    TAMS(KEStmClose)(rows);
    CHECK(code != 0, "an image encoded without Width and Height was accepted");

    /* Saved with the image as the catalog's only other object. */
    CosObj root = COS(CosDocGetRoot)(doc);
    COS(CosDictPut)(root, atom("Image"), image);
    char name[128];
    snprintf(name, sizeof name, "/tmp/sorvik-jbig2-%ld.pdf", (long)getpid());
    KEPathName path = path_of(name);
    KEFile file = NULL;
    TAMS(KEFileSysOpenFile)(NULL, path, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE, &file);
    TAMS(KEFileSysReleasePathName)(NULL, path);
    CHECK(file != NULL, "cannot create %s", name);
    EXPECT_CODE(CORE, 0, COS(CosDocSaveWithParams)(doc, file, COS_SAVE_FULL, NULL));
    COS(CosDocClose)(doc);
    TAMS(KEFileClose)(file);

    /* An outside PDF tool decodes the saved stream to the same rows. */
    char command[512];
    snprintf(command, sizeof command, "mutool show -b %s trailer/Root/Image 2>/dev/null", name);
    FILE* tool = system("command -v mutool >/dev/null 2>&1") == 0 ? popen(command, "r") : NULL;
    if (tool) {
        const size_t n = fread(g_read, 1, sizeof g_read, tool);
        const int status = pclose(tool);
        mask_tails(g_read, kWidth, kHeight);
        CHECK(status == 0 && n == (size_t)kRows && memcmp(g_read, g_expected, kRows) == 0,
              "mutool decodes the saved image differently (%zu bytes, status %d)", n, status);
    }
    remove(name);
    return 0;
}
