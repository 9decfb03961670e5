#define _POSIX_C_SOURCE 200809L
/* DCT images as a client meets them: a corpus PDF's JPEG image read
   decoded through "Cos" gives the RGB samples an outside JPEG decoder makes
   of the stream's own bytes (chroma interpolated on both sides, so within a
   small error), a damaged image fails its read instead of handing out
   made-up rows, and an image encoded with DCTEncode on creation reads
   back, saves, and decodes alike in the library and an outside decoder. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cos_client_util.h"
#include "dct_checks.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

static KEAtom atom(const char* name) { return CORE_CALL(CORE, KEAtomFromString)(name); }

static KEPathName path_of(const char* name) {
    return TAMS(KEFileSysCreatePathName)(NULL, atom("Cstring"), name, NULL);
}

enum { kCapacity = 4 << 20 };
static char g_raw[kCapacity], g_decoded[kCapacity], g_expected[kCapacity];

/* The first stream of doc whose Filter is DCTDecode and whose Width is a
   number; a null object when there is none. */
static CosObj find_dct_image(CosDoc doc) {
    for (volatile int32_t n = 1; n < 60; ++n) {
        CosObj volatile obj = COS(CosNewNull)();
        int32_t code = -1;
        CLIENT_TRY(CORE, code, obj = COS(CosDocGetObjByNum)(doc, n));
        if (code != 0 || COS(CosObjGetType)(obj) != kCosStream) continue;
        CosObj dict = COS(CosStreamDict)(obj);
        CosObj filter = COS(CosDictGet)(dict, atom("Filter"));
        if (COS(CosObjGetType)(filter) != kCosName || COS(CosNameValue)(filter) != atom("DCTDecode")) continue;
        if (COS(CosObjGetType)(COS(CosDictGet)(dict, atom("Width"))) != kCosInteger) continue;
        return obj;
    }
    return COS(CosNewNull)();
}

static CosDoc open_doc(const char* pdf, int32_t* code) {
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.path = path_of(pdf);
    CosDoc volatile doc = NULL;
    CLIENT_TRY(CORE, *code, doc = COS(CosDocOpen)(&params));
    TAMS(KEFileSysReleasePathName)(NULL, params.path);
    return doc;
}

/* Samples of a PPM made by djpeg from length bytes of JPEG data; the sample
   count, or -1. */
static long djpeg_samples(const char* jpeg, long length, char* out, long capacity) {
    char name[128], command[256];
    snprintf(name, sizeof name, "/tmp/sorvik-dct-%ld.jpg", (long)getpid());
    FILE* f = fopen(name, "wb");
    if (!f) return -1;
    fwrite(jpeg, 1, (size_t)length, f);
    fclose(f);
    snprintf(command, sizeof command, "djpeg -pnm %s 2>/dev/null", name);
    FILE* tool = popen(command, "r");
    long n = -1;
    if (tool) {
        char magic[3] = {0};
        int w = 0, h = 0, max = 0;
        if (fscanf(tool, "%2s %d %d %d", magic, &w, &h, &max) == 4 && fgetc(tool) != EOF)
            n = (long)fread(out, 1, (size_t)capacity, tool);
        pclose(tool);
    }
    remove(name);
    return n;
}

COS_CHECK(client_dct_corpus_image_reads_as_its_samples) {
    const char* corpus = getenv("SORVIK_CORPUS");
    if (!corpus || !*corpus) return 0;
    if (system("command -v djpeg >/dev/null 2>&1") != 0) return 0;
    char pdf[512];
    snprintf(pdf, sizeof pdf, "%s/pdf/images/jpeg-photo.gs-reencoded.pdf", corpus);
    if (access(pdf, R_OK) != 0) return 0;
    int32_t code = -1;
    CosDoc doc = open_doc(pdf, &code);
    CHECK(code == 0 && doc, "CosDocOpen raised 0x%x", (unsigned)code);
    CosObj image = find_dct_image(doc);
    CHECK(COS(CosObjGetType)(image) == kCosStream, "no DCTDecode image found");
    CosObj dict = COS(CosStreamDict)(image);
    const long width = COS(CosIntegerValue)(COS(CosDictGet)(dict, atom("Width")));
    const long height = COS(CosIntegerValue)(COS(CosDictGet)(dict, atom("Height")));
    const long samples = width * height * 3;
    CHECK(samples > 0 && samples <= kCapacity, "image %ldx%ld does not fit", width, height);

    int32_t raw = -1, got = -1;
    CLIENT_TRY(CORE, code, raw = cos_read_stm(g_tables.tams, COS(CosStreamOpen)(image, COS_STREAM_RAW), g_raw, kCapacity));
    CHECK(code == 0 && raw > 0, "reading the JPEG bytes raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code,
               got = cos_read_stm(g_tables.tams, COS(CosStreamOpen)(image, COS_STREAM_DECODED), g_decoded, kCapacity));
    CHECK(code == 0, "reading the image raised 0x%x", (unsigned)code);
    CHECK(got == samples, "%d bytes decoded, expected %ld", (int)got, samples);

    const long expected = djpeg_samples(g_raw, raw, g_expected, kCapacity);
    CHECK(expected == samples, "djpeg made %ld samples, expected %ld", expected, samples);
    /* Mean squared error per channel at most 10 (above 38 dB): the two
       decoders differ in their inverse DCT and in how they interpolate
       chroma. */
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (long i = c; i < samples; i += 3) {
            const double d = (double)(unsigned char)g_decoded[i] - (double)(unsigned char)g_expected[i];
            sum += d * d;
        }
        CHECK(sum / (double)(samples / 3) <= 10.0, "channel %d differs from djpeg: mean squared error %.1f", c,
              sum / (double)(samples / 3));
    }
    COS(CosDocClose)(doc);
    return 0;
}

COS_CHECK(client_dct_damaged_image_raises_in_the_read) {
    const char* corpus = getenv("SORVIK_CORPUS");
    if (!corpus || !*corpus) return 0;
    char jpg[512];
    snprintf(jpg, sizeof jpg, "%s/img/jpeg/damaged/baseline-truncated-half.jpg", corpus);
    FILE* f = fopen(jpg, "rb");
    if (!f) return 0;
    const long length = (long)fread(g_raw, 1, kCapacity, f);
    fclose(f);

    /* A new image stream over the damaged bytes, stored as they are. */
    CosDoc doc = COS(CosDocCreate)(0);
    CosObj dict = COS(CosNewDict)(doc, 0, 2);
    COS(CosDictPut)(dict, atom("Filter"), COS(CosNewNameFromString)(doc, 0, "DCTDecode"));
    KEStm bytes = TAMS(KEStmNewMemoryReader)(g_raw, (int32_t)length);
    CosObj volatile image = COS(CosNewNull)();
    int32_t code = -1;
    CLIENT_TRY(CORE, code, image = COS(CosNewStream64)(doc, 1, bytes, 0, 0, dict, COS(CosNewNull)(), length, 0));
    TAMS(KEStmClose)(bytes);
    CHECK(code == 0, "CosNewStream64 raised 0x%x", (unsigned)code);

    KEStm volatile stm = NULL;
    CLIENT_TRY(CORE, code, stm = COS(CosStreamOpen)(image, COS_STREAM_DECODED));
    CHECK(code == 0 && stm, "opening the damaged image raised 0x%x", (unsigned)code);
    int32_t volatile got = 0;
    CLIENT_TRY(CORE, code, got = TAMS(KEStmRead)(g_decoded, 1, kCapacity, stm));
    volatile int32_t closed = 0;
    CLIENT_TRY(CORE, code, closed = TAMS(KEStmClose)(stm));
    /* The rows before the damage may come out; the stream then reports the
       failure when it is closed. */
    CHECK(got < kCapacity, "the damaged image read on without end");
    CHECK(closed == -1, "closing the damaged image reported %d", (int)closed);
    COS(CosDocClose)(doc);
    return 0;
}

/* Mean squared error between two sample runs. */
static double mean_squared(const unsigned char* a, const unsigned char* b, long n) {
    double sum = 0;
    for (long i = 0; i < n; ++i) {
        const double d = (double)a[i] - (double)b[i];
        sum += d * d;
    }
    return n ? sum / (double)n : 0.0;
}

enum { kEncWidth = 97, kEncHeight = 53, kEncSamples = kEncWidth * kEncHeight * 3 };

COS_CHECK(client_dct_encoded_image_saves_and_reads_back) {
    /* RGB rows: smooth ramps and a hard edge. */
    unsigned char* source = (unsigned char*)g_expected;
    for (int y = 0; y < kEncHeight; ++y)
        for (int x = 0; x < kEncWidth; ++x) {
            unsigned char* p = source + ((long)y * kEncWidth + x) * 3;
            p[0] = (unsigned char)(40 + x * 2);
            p[1] = (unsigned char)(200 - y * 3);
            p[2] = (unsigned char)(x > 50 ? 220 : 30);
        }

    CosDoc doc = COS(CosDocCreate)(0);
    CosObj dict = COS(CosNewDict)(doc, 0, 6);
    COS(CosDictPut)(dict, atom("Type"), COS(CosNewNameFromString)(doc, 0, "XObject"));
    COS(CosDictPut)(dict, atom("Subtype"), COS(CosNewNameFromString)(doc, 0, "Image"));
    COS(CosDictPut)(dict, atom("Width"), COS(CosNewInteger)(doc, 0, kEncWidth));
    COS(CosDictPut)(dict, atom("Height"), COS(CosNewInteger)(doc, 0, kEncHeight));
    COS(CosDictPut)(dict, atom("BitsPerComponent"), COS(CosNewInteger)(doc, 0, 8));
    COS(CosDictPut)(dict, atom("Filter"), COS(CosNewNameFromString)(doc, 0, "DCTDecode"));
    CosObj encodeParams = COS(CosNewDict)(doc, 0, 3);
    COS(CosDictPut)(encodeParams, atom("Columns"), COS(CosNewInteger)(doc, 0, kEncWidth));
    COS(CosDictPut)(encodeParams, atom("Rows"), COS(CosNewInteger)(doc, 0, kEncHeight));
    COS(CosDictPut)(encodeParams, atom("Colors"), COS(CosNewInteger)(doc, 0, 3));
    KEStm rows = TAMS(KEStmNewMemoryReader)((char*)source, kEncSamples);
    CosObj volatile image = COS(CosNewNull)();
    int32_t code = -1;
    CLIENT_TRY(CORE, code, image = COS(CosNewStream64)(doc, 1, rows, 0, 1, dict, encodeParams, kEncSamples, 0));
    TAMS(KEStmClose)(rows);
    CHECK(code == 0, "CosNewStream64 with DCTEncode raised 0x%x", (unsigned)code);
    const int32_t length = COS(CosStreamLength)(image);
    CHECK(length > 0 && length < kEncSamples / 4, "encoded Length %d for %d samples", (int)length, kEncSamples);
    volatile int32_t got = cos_read_stm(g_tables.tams, COS(CosStreamOpen)(image, COS_STREAM_DECODED), g_decoded, kCapacity);
    CHECK(got == kEncSamples, "the image reads back as %d bytes", (int)got);
    const double before = mean_squared((const unsigned char*)g_decoded, source, kEncSamples);
    CHECK(before < 20.0, "the image reads back with mean squared error %.1f", before);

    /* Bad parameters make no stream. */
    CosObj badParams = COS(CosNewDict)(doc, 0, 3);
    COS(CosDictPut)(badParams, atom("Columns"), COS(CosNewInteger)(doc, 0, kEncWidth));
    COS(CosDictPut)(badParams, atom("Rows"), COS(CosNewInteger)(doc, 0, kEncHeight));
    COS(CosDictPut)(badParams, atom("Colors"), COS(CosNewInteger)(doc, 0, 5));
    rows = TAMS(KEStmNewMemoryReader)((char*)source, kEncSamples);
    CLIENT_TRY(CORE, code, COS(CosNewStream64)(doc, 1, rows, 0, 1, dict, badParams, kEncSamples, 0));
    TAMS(KEStmClose)(rows);
    CHECK(code != 0, "an image of five colours was encoded");

    /* Saved, opened again: the stored JPEG data is what an outside decoder
       reads as the image, and the library decodes it as before. */
    CosObj root = COS(CosDocGetRoot)(doc);
    COS(CosDictPut)(root, atom("Image"), image);
    char name[128];
    snprintf(name, sizeof name, "/tmp/sorvik-dctenc-%ld.pdf", (long)getpid());
    KEPathName path = path_of(name);
    KEFile file = NULL;
    TAMS(KEFileSysOpenFile)(NULL, path, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE, &file);
    TAMS(KEFileSysReleasePathName)(NULL, path);
    CHECK(file != NULL, "cannot create %s", name);
    EXPECT_CODE(CORE, 0, COS(CosDocSaveWithParams)(doc, file, COS_SAVE_FULL, NULL));
    COS(CosDocClose)(doc);
    TAMS(KEFileClose)(file);

    CosDoc saved = open_doc(name, &code);
    CHECK(code == 0 && saved, "opening the saved file raised 0x%x", (unsigned)code);
    CosObj again = COS(CosDictGet)(COS(CosDocGetRoot)(saved), atom("Image"));
    CHECK(COS(CosObjGetType)(again) == kCosStream, "the saved image is not a stream");
    volatile int32_t raw = -1;
    CLIENT_TRY(CORE, code, raw = cos_read_stm(g_tables.tams, COS(CosStreamOpen)(again, COS_STREAM_RAW), g_raw, kCapacity));
    CHECK(code == 0 && raw == length, "the saved image has %d bytes, %d were written", (int)raw, (int)length);
    CLIENT_TRY(CORE, code,
               got = cos_read_stm(g_tables.tams, COS(CosStreamOpen)(again, COS_STREAM_DECODED), g_raw + raw,
                                  kCapacity - raw));
    CHECK(code == 0 && got == kEncSamples && memcmp(g_raw + raw, g_decoded, kEncSamples) == 0,
          "the saved image decodes differently (%d bytes)", (int)got);
    COS(CosDocClose)(saved);
    remove(name);

    if (system("command -v djpeg >/dev/null 2>&1") == 0) {
        const long outside = djpeg_samples(g_raw, raw, g_decoded, kCapacity);
        CHECK(outside == kEncSamples, "djpeg made %ld samples of the saved image", outside);
        const double error = mean_squared((const unsigned char*)g_decoded, source, kEncSamples);
        CHECK(error < 20.0, "djpeg reads the saved image with mean squared error %.1f", error);
    }
    return 0;
}
