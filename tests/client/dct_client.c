#define _POSIX_C_SOURCE 200809L
/* DCT images as a client meets them: every DCT image of the corpus (its
   standalone JPEGs, each read through a new DCTDecode stream, and the
   DCTDecode streams of its PDFs) reads decoded through "Cos" as the samples
   an outside JPEG decoder makes of the same JPEG data with its chroma
   repeated (within rounding), a damaged image fails its read instead of
   handing out made-up rows, and an image encoded with DCTEncode on creation
   reads back, saves, and decodes alike in the library and an outside
   decoder. */
#include <math.h>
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

enum { kCapacity = 8 << 20 };
static char g_raw[kCapacity], g_decoded[kCapacity], g_expected[kCapacity];

static CosDoc open_doc(const char* pdf, int32_t* code) {
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.flags = COS_DOC_OPEN_REPAIR;
    params.path = path_of(pdf);
    CosDoc volatile doc = NULL;
    CLIENT_TRY(CORE, *code, doc = COS(CosDocOpen)(&params));
    TAMS(KEFileSysReleasePathName)(NULL, params.path);
    return doc;
}

/* Samples of a PNM made by djpeg from length bytes of JPEG data (with its
   options); the sample count, or -1. channels: 1 (grey) or 3 (RGB; djpeg
   writes CMYK as RGB). */
static long djpeg_samples(const char* jpeg, long length, const char* options, char* out, long capacity,
                          int* channels) {
    char name[128], command[256];
    snprintf(name, sizeof name, "/tmp/sorvik-dct-%ld.jpg", (long)getpid());
    FILE* f = fopen(name, "wb");
    if (!f) return -1;
    fwrite(jpeg, 1, (size_t)length, f);
    fclose(f);
    snprintf(command, sizeof command, "djpeg %s -pnm %s 2>/dev/null", options, name);
    FILE* tool = popen(command, "r");
    long n = -1;
    if (tool) {
        char magic[3] = {0};
        int w = 0, h = 0, max = 0;
        if (fscanf(tool, "%2s %d %d %d", magic, &w, &h, &max) == 4 && fgetc(tool) != EOF) {
            if (channels) *channels = strcmp(magic, "P5") == 0 ? 1 : 3;
            n = (long)fread(out, 1, (size_t)capacity, tool);
        }
        pclose(tool);
    }
    remove(name);
    return n;
}

/* Reads a decoded stream to its end; the byte count, or -1 when the open,
   a read or the close failed. */
static long read_decoded(CosObj stream, char* out, long capacity) {
    KEStm volatile stm = NULL;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, stm = COS(CosStreamOpen)(stream, COS_STREAM_DECODED));
    if (code != 0 || !stm) return -1;
    long volatile total = 0;
    int32_t volatile n = 0;
    CLIENT_TRY(CORE, code, while (total < capacity && (n = TAMS(KEStmRead)(out + total, 1, (int32_t)(capacity - total), stm)) > 0) total += n);
    const int32_t readCode = code;
    int32_t volatile closed = -1;
    CLIENT_TRY(CORE, code, closed = TAMS(KEStmClose)(stm));
    return readCode == 0 && code == 0 && closed == 0 ? total : -1;
}

/* A new stream of doc over length bytes of data with the given filters. */
static CosObj new_stream(CosDoc doc, const char* data, long length, CosObj filters, int32_t* code) {
    CosObj dict = COS(CosNewDict)(doc, 0, 1);
    COS(CosDictPut)(dict, atom("Filter"), filters);
    KEStm bytes = TAMS(KEStmNewMemoryReader)(data, (int32_t)length);
    CosObj volatile stream = COS(CosNewNull)();
    CLIENT_TRY(CORE, *code, stream = COS(CosNewStream64)(doc, 1, bytes, 0, 0, dict, COS(CosNewNull)(), length, 0));
    TAMS(KEStmClose)(bytes);
    return stream;
}

/* Whether the frame header, found by walking the segments before the first
   scan, is of an arithmetic-coded process (SOF9 to SOF15 but the DAC
   marker), which the library does not decode. */
static int arithmetic_coded(const unsigned char* jpeg, long length) {
    long i = 2;
    while (i + 4 <= length && jpeg[i] == 0xFF) {
        const unsigned char marker = jpeg[i + 1];
        if (marker == 0xFF) { /* fill byte */
            ++i;
            continue;
        }
        if (marker == 0xDA) break;
        if (marker >= 0xC9 && marker <= 0xCF && marker != 0xCC) return 1;
        i += 2 + (((long)jpeg[i + 2] << 8) | jpeg[i + 3]);
    }
    return 0;
}

/* Our decoded samples (count of them, channels per pixel) against djpeg's
   with repeated chroma: at least 45 dB in every channel and no sample more
   than 8 levels off. Four channels are compared as djpeg writes them, as
   RGB of C x K, M x K, Y x K. */
static int agrees_with_djpeg(const char* what, const unsigned char* ours, long count, const unsigned char* ref,
                             long refCount, int refChannels, char* why, size_t size) {
    const int ourChannels = count == refCount ? refChannels : (refChannels == 3 && count / 4 == refCount / 3 ? 4 : 0);
    CHECK(ourChannels != 0 && count % ourChannels == 0, "%s: %ld samples decoded, djpeg made %ld", what, count,
          refCount);
    const long pixels = count / ourChannels;
    for (int c = 0; c < refChannels; ++c) {
        double sum = 0;
        int worst = 0;
        long at = 0;
        for (long p = 0; p < pixels; ++p) {
            int mine = ours[p * ourChannels + c];
            if (ourChannels == 4) mine = (int)((double)mine * ours[p * 4 + 3] / 255.0 + 0.5);
            const int d = abs(mine - (int)ref[p * refChannels + c]);
            sum += (double)d * d;
            if (d > worst) {
                worst = d;
                at = p;
            }
        }
        const double psnr = sum == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 * (double)pixels / sum);
        CHECK(psnr >= 45.0 && worst <= 8, "%s: channel %d %.1f dB from djpeg -nosmooth, %d levels off at pixel %ld",
              what, c, psnr, worst, at);
    }
    return 0;
}

/* One image: its JPEG data in g_raw, the decoded samples in g_decoded
   (count, or -1 when the read failed). */
static int check_image(const char* what, long jpegLength, long count, char* why, size_t size) {
    if (arithmetic_coded((const unsigned char*)g_raw, jpegLength)) {
        CHECK(count < 0, "%s: arithmetic-coded data decoded to %ld samples", what, count);
        return 0;
    }
    CHECK(count > 0, "%s: reading the image failed", what);
    int channels = 0;
    const long expected = djpeg_samples(g_raw, jpegLength, "-nosmooth", g_expected, kCapacity, &channels);
    CHECK(expected > 0, "%s: djpeg failed", what);
    return agrees_with_djpeg(what, (const unsigned char*)g_decoded, count, (const unsigned char*)g_expected, expected,
                             channels, why, size);
}

/* The standalone JPEG at path, read through a new DCTDecode stream. */
static int check_jpeg_file(const char* name, const char* path, char* why, size_t size) {
    FILE* f = fopen(path, "rb");
    CHECK(f != NULL, "cannot read %s", name);
    const long length = (long)fread(g_raw, 1, kCapacity, f);
    fclose(f);
    CosDoc doc = COS(CosDocCreate)(0);
    int32_t code = -1;
    CosObj stream = new_stream(doc, g_raw, length, COS(CosNewNameFromString)(doc, 0, "DCTDecode"), &code);
    const long count = code == 0 ? read_decoded(stream, g_decoded, kCapacity) : -1;
    COS(CosDocClose)(doc);
    CHECK(code == 0, "%s: CosNewStream64 raised 0x%x", name, (unsigned)code);
    return check_image(name, length, count, why, size);
}

/* The last entry of an array, or the object itself. */
static CosObj last_of(CosObj obj) {
    if (COS(CosObjGetType)(obj) != kCosArray) return obj;
    const int32_t n = COS(CosArrayLength)(obj);
    return n > 0 ? COS(CosArrayGet)(obj, n - 1) : COS(CosNewNull)();
}

/* The JPEG data of a DCT stream into g_raw: its stored bytes, through the
   filters before DCTDecode when there are any; the length, or -1. */
static long jpeg_data(CosObj stream) {
    int32_t code = -1;
    KEStm volatile raw = NULL;
    CLIENT_TRY(CORE, code, raw = COS(CosStreamOpen)(stream, COS_STREAM_RAW_DECRYPTED));
    if (code != 0 || !raw) return -1;
    int32_t volatile stored = -1;
    CLIENT_TRY(CORE, code, stored = cos_read_stm(g_tables.tams, raw, g_raw, kCapacity));
    if (code != 0 || stored <= 0) return -1;
    const CosObj filters = COS(CosDictGet)(COS(CosStreamDict)(stream), atom("Filter"));
    if (COS(CosObjGetType)(filters) != kCosArray || COS(CosArrayLength)(filters) < 2) return stored;
    /* A scratch stream of the stored bytes with the filters before the
       last one gives the JPEG data. */
    CosDoc scratch = COS(CosDocCreate)(0);
    CosObj before = COS(CosNewArray)(scratch, 0, 4);
    for (int32_t i = 0; i + 1 < COS(CosArrayLength)(filters); ++i)
        COS(CosArrayInsert)(before, i, COS(CosNewName)(scratch, 0, COS(CosNameValue)(COS(CosArrayGet)(filters, i))));
    CosObj copy = new_stream(scratch, g_raw, stored, before, &code);
    const long length = code == 0 ? read_decoded(copy, g_expected, kCapacity) : -1;
    COS(CosDocClose)(scratch);
    if (length > 0) memcpy(g_raw, g_expected, (size_t)length);
    return length;
}

/* Every stream of the PDF at path whose last filter is DCTDecode. */
static int check_pdf_file(const char* name, const char* path, char* why, size_t size) {
    int32_t code = -1;
    CosDoc doc = open_doc(path, &code);
    CHECK(code == 0 && doc, "%s: CosDocOpen raised 0x%x", name, (unsigned)code);
    int images = 0;
    for (int32_t n = 1; n < 4096; ++n) {
        CosObj volatile obj = COS(CosNewNull)();
        CLIENT_TRY(CORE, code, obj = COS(CosDocGetObjByNum)(doc, n));
        if (code != 0 || COS(CosObjGetType)(obj) != kCosStream) continue;
        const CosObj dict = COS(CosStreamDict)(obj);
        const CosObj filter = last_of(COS(CosDictGet)(dict, atom("Filter")));
        if (COS(CosObjGetType)(filter) != kCosName ||
            (COS(CosNameValue)(filter) != atom("DCTDecode") && COS(CosNameValue)(filter) != atom("DCT")))
            continue;
        ++images;
        char what[600];
        snprintf(what, sizeof what, "%s object %d", name, (int)n);
        /* An outside decoder cannot be told to take the data as stored. */
        const CosObj params = last_of(COS(CosDictGet)(dict, atom("DecodeParms")));
        if (COS(CosObjGetType)(params) == kCosDict) {
            const CosObj transform = COS(CosDictGet)(params, atom("ColorTransform"));
            if (COS(CosObjGetType)(transform) == kCosInteger && COS(CosIntegerValue)(transform) == 0) continue;
        }
        const long length = jpeg_data(obj);
        if (length <= 0) {
            COS(CosDocClose)(doc);
            return client_fail(why, size, "%s: its JPEG data cannot be read", what);
        }
        const long count = read_decoded(obj, g_decoded, kCapacity);
        if (check_image(what, length, count, why, size)) {
            COS(CosDocClose)(doc);
            return 1;
        }
    }
    COS(CosDocClose)(doc);
    CHECK(images > 0, "%s: no DCTDecode stream found", name);
    return 0;
}

enum { kShards = 4 };

/* Every shard-th DCT file of the corpus manifest: standalone JPEGs (not the
   damaged ones) and PDFs with DCTDecode streams (not encrypted ones). */
static int corpus_shard(int shard, char* why, size_t size) {
    const char* corpus = getenv("SORVIK_CORPUS");
    if (!corpus || !*corpus) return 0;
    if (system("command -v djpeg >/dev/null 2>&1") != 0) return 0;
    char path[1024];
    snprintf(path, sizeof path, "%s/manifest.tsv", corpus);
    FILE* manifest = fopen(path, "r");
    if (!manifest) return 0;
    static char line[8192];
    int index = 0, checked = 0, failed = 0;
    while (!failed && fgets(line, sizeof line, manifest)) {
        char* cols[6] = {0};
        int n = 0;
        for (char* p = line; n < 6 && p; ++n) {
            cols[n] = p;
            p = strchr(p, '\t');
            if (p) *p++ = '\0';
        }
        if (n < 5) continue;
        const int jpeg = strcmp(cols[1], "jpeg") == 0;
        const int pdf = strncmp(cols[0], "pdf/", 4) == 0 && strstr(cols[4], "filter:DCTDecode") &&
                        !strstr(cols[4], "encrypted");
        if (!jpeg && !pdf) continue;
        if (index++ % kShards != shard) continue;
        snprintf(path, sizeof path, "%s/%s", corpus, cols[0]);
        failed = jpeg ? check_jpeg_file(cols[0], path, why, size) : check_pdf_file(cols[0], path, why, size);
        ++checked;
    }
    fclose(manifest);
    if (failed) return 1;
    CHECK(checked > 0, "shard %d of the corpus has no DCT image", shard);
    return 0;
}

COS_CHECK(client_dct_corpus_images_read_as_libjpeg_0) { return corpus_shard(0, why, size); }
COS_CHECK(client_dct_corpus_images_read_as_libjpeg_1) { return corpus_shard(1, why, size); }
COS_CHECK(client_dct_corpus_images_read_as_libjpeg_2) { return corpus_shard(2, why, size); }
COS_CHECK(client_dct_corpus_images_read_as_libjpeg_3) { return corpus_shard(3, why, size); }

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
        const long outside = djpeg_samples(g_raw, raw, "", g_decoded, kCapacity, NULL);
        CHECK(outside == kEncSamples, "djpeg made %ld samples of the saved image", outside);
        const double error = mean_squared((const unsigned char*)g_decoded, source, kEncSamples);
        CHECK(error < 20.0, "djpeg reads the saved image with mean squared error %.1f", error);
    }
    return 0;
}
