/* Builds images from short specifications or attribute records and compares sizes, flags, colour
   spaces, data and raised codes with fixed values. IMAGE_CHECK gives each check a new document in
   g_doc and g_cos, and the object helpers build into it, so they work only while such a check
   runs. Raises are caught with CLIENT_TRY and judged by their code. Two checks also save the
   document and let command-line programs read it; they pass untested where the program is not
   installed. Images are released inside the check, before the wrapper closes the document. */
#define _POSIX_C_SOURCE 200809L
/* Images through the "PDFEditRead" and "PDFEditWrite" tables: decoded data
   sizes and decode counts of XObject images, attribute records copied at the
   caller's size, colour spaces of deep and JPX images, images made in memory
   from attributes and data (interned attributes shared, short data refused),
   image XObjects written into a document that qpdf reads back with the same
   data, soft masks, "Matte" and "Decode", and refused arguments. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pde_client_util.h"
#include "pde_image_checks.h"

/* Goes through the table in g_pd.tams, which therefore has to be filled in before a check runs. */
#define TS(name) TS_CALL(g_pd.tams, name)

/* The document of the running check. IMAGE_CHECK replaces it for the next check and does not clear
   it after closing, so nothing may use it between checks. */
static PDDoc g_doc;
static CosDoc g_cos;

/* Defines the public check as a wrapper that opens the document, calls the inner function and
   closes the document. The macro ends in the inner function's header, so the braces written after
   it become the inner body. A CHECK that returns early only leaves that body, and the document is
   still closed. */
#define IMAGE_CHECK(name)                             \
    static int name##_inner(char* why, size_t size);  \
    LISTS_CHECK(name) {                               \
        g_doc = PD(PDDocCreate)();                    \
        g_cos = PD(PDDocGetCosDoc)(g_doc);            \
        const int failed = name##_inner(why, size);   \
        PD(PDDocClose)(g_doc);                        \
        return failed;                                \
    }                                                 \
    static int name##_inner(char* why, size_t size)

/* This helper and the next make direct objects in the current document, so the values sit inside
   the container they are put into. */
static CosObj name(const char* text) { return COS(CosNewName)(g_cos, 0, atom(text)); }
static CosObj integer(int32_t v) { return COS(CosNewInteger)(g_cos, 0, v); }
static void put(CosObj dict, const char* key, CosObj value) { COS(CosDictPut)(dict, atom(key), value); }

/* Reads count values, so the array passed must have at least that many. */
static CosObj numbers(const double* values, int count) {
    CosObj array = COS(CosNewArray)(g_cos, 0, count);
    for (int i = 0; i < count; ++i) COS(CosArrayPut)(array, i, COS(CosNewReal)(g_cos, 0, values[i]));
    return array;
}

/* An indirect stream of that data and dictionary. */
static CosObj stream_of(CosObj dict, const void* data, int32_t length) {
    /* The reader is closed as soon as the stream object exists, so the caller's bytes need not
       outlive this function's use of them. The same length bounds both the reader and the stream. */
    KEStm stm = TS(KEStmNewMemoryReader)(data, length);
    CosObj s = COS(CosNewStream)(g_cos, 1, stm, 0, 0, dict, COS(CosNewNull)(), length);
    TS(KEStmClose)(stm);
    return s;
}

/* Zero and null leave a key out, which lets a table describe incomplete images too. The tables
   fill the fields by position: {10, 3, 8, "DeviceRGB", 0, 0, NULL} is a 10 by 3 image of 8 bits
   without mask, decode or filter, so reordering fields would change every row. */
typedef struct ImageSpec {
    int32_t width, height, bpc; /* 0: key left out */
    const char* space;          /* a name, "ICC" for an ICCBased array, or null */
    int mask;                   /* "ImageMask" true */
    int decode;                 /* number of "Decode" values (0: none) */
    const char* filter;         /* null: none */
} ImageSpec;

/* Builds the dictionary from the keys the specification asks for and always attaches the same ten
   bytes. Sizes reported for such an image thus come from its dictionary, and reading more than ten
   bytes from it runs short. */
static CosObj image_stream(const ImageSpec* s) {
    CosObj dict = COS(CosNewDict)(g_cos, 0, 8);
    put(dict, "Type", name("XObject"));
    put(dict, "Subtype", name("Image"));
    if (s->width) put(dict, "Width", integer(s->width));
    if (s->height) put(dict, "Height", integer(s->height));
    if (s->bpc) put(dict, "BitsPerComponent", integer(s->bpc));
    if (s->space && strcmp(s->space, "ICC") == 0) {
        /* The three profile bytes are mere filler. That is enough because the checks ask only for
           the family name of this space and never convert colours. */
        CosObj profileDict = COS(CosNewDict)(g_cos, 0, 1);
        put(profileDict, "N", integer(3));
        CosObj icc = COS(CosNewArray)(g_cos, 0, 2);
        COS(CosArrayPut)(icc, 0, name("ICCBased"));
        COS(CosArrayPut)(icc, 1, stream_of(profileDict, "icc", 3));
        put(dict, "ColorSpace", icc);
    } else if (s->space) {
        put(dict, "ColorSpace", name(s->space));
    }
    if (s->mask) put(dict, "ImageMask", COS(CosNewBoolean)(g_cos, 0, 1));
    if (s->decode) {
        /* The first decode entries of this list are used, so a specification may ask for at most
           8. Each pair runs from 1 to 0, the reverse of the usual range. */
        const double values[8] = {1, 0, 1, 0, 1, 0, 1, 0};
        put(dict, "Decode", numbers(values, s->decode));
    }
    /* Only the name is written; the ten bytes are not really encoded that way. The checks that set
       a filter never read the data. */
    if (s->filter) put(dict, "Filter", name(s->filter));
    return stream_of(dict, "0123456789", 10);
}

/* Wraps a fresh image stream as an image and returns null with the raised code in *code when that
   fails. The local is volatile and starts as null, so its value is still dependable after a raise
   has cut the assignment short. */
static PDEImage from_cos(const ImageSpec* s, int32_t* code) {
    CosObj obj = image_stream(s);
    PDEImage volatile image = NULL;
    CLIENT_TRY(CORE, *code, image = WR(PDEImageCreateFromCosObj)(&obj, NULL, NULL, NULL));
    return image;
}

/* Accepts null, so an image that was never made can be passed like the rest. It drops one
   reference. */
static void release(void* obj) {
    if (obj) RD(PDEObjectRelease)((PDEObject)obj);
}

/* Decoded sizes, decode counts and the attribute record of XObjects. */
IMAGE_CHECK(pde_image_sizes_and_decode) {
    /* Each row pairs a specification with all answers expected for it; the loop below asks the
       same questions of every row. */
    static const struct {
        const char* what;
        ImageSpec spec;
        /* Rows are padded to whole bytes. The 9x2 mask needs 9 bits, so 2 bytes a row and 4 in
           all; 10x3 RGB gives 30 bytes a row and 90 in all; 3x5 gray at 16 bits gives 6 a row and
           30 in all. */
        uint32_t dataLen;
        /* Two values per component, whether or not a Decode entry exists: 6 for RGB, 8 for CMYK, 2
           for gray and for masks. */
        int32_t decodeCount; /* GetDecode without an array */
        /* With an array only stored values count: 0 without a Decode entry, otherwise as many as
           fit. CMYK has 8 stored but returns 3, and the mask with 2 stored returns 2. */
        int32_t readOf3;     /* values read with an array of 3 */
        /* The depth reported may differ from the specification: the mask that leaves it out still
           answers 1. */
        uint32_t flags, bpc;
    } cases[] = {
        {"10x3 RGB", {10, 3, 8, "DeviceRGB", 0, 0, NULL}, 90, 6, 0, PDE_IMAGE_EXTERNAL, 8},
        {"9x2 mask", {9, 2, 1, NULL, 1, 0, NULL}, 4, 2, 0, PDE_IMAGE_EXTERNAL | PDE_IMAGE_IS_MASK, 1},
        {"mask without depth", {9, 2, 0, NULL, 1, 2, NULL}, 4, 2, 2,
         PDE_IMAGE_EXTERNAL | PDE_IMAGE_IS_MASK | PDE_IMAGE_HAVE_DECODE, 1},
        {"CMYK with 8 decode values", {4, 4, 8, "DeviceCMYK", 0, 8, NULL}, 64, 8, 3,
         PDE_IMAGE_EXTERNAL | PDE_IMAGE_HAVE_DECODE, 8},
        {"gray 16-bit, odd row", {3, 5, 16, "DeviceGray", 0, 0, NULL}, 30, 2, 0, PDE_IMAGE_EXTERNAL, 16},
        {"gray 1-bit rows round up", {9, 3, 1, "DeviceGray", 0, 0, NULL}, 6, 2, 0, PDE_IMAGE_EXTERNAL, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int32_t code = 0;
        PDEImage image = from_cos(&cases[i].spec, &code);
        CHECK(image != NULL, "%s: create raised 0x%x", cases[i].what, (unsigned)code);
        CHECK(RD(PDEImageGetDataLen)(image) == cases[i].dataLen, "%s: data length %u", cases[i].what,
              (unsigned)RD(PDEImageGetDataLen)(image));
        CHECK(WR(PDEImageGetDataLen64)(image) == cases[i].dataLen, "%s: 64-bit length", cases[i].what);
        CHECK(RD(PDEImageGetDecode)(image, NULL, 0) == cases[i].decodeCount, "%s: decode count %d", cases[i].what,
              (int)RD(PDEImageGetDecode)(image, NULL, 0));
        float values[3] = {-1, -1, -1};
        CHECK(RD(PDEImageGetDecode)(image, values, 3) == cases[i].readOf3, "%s: decode read", cases[i].what);
        CHECK(RD(PDEImageIsXObject)(image) == 1, "%s: not an XObject", cases[i].what);
        /* The record at a larger size is zero-filled past 52 bytes; at a
           smaller one nothing past the size is written. */
        unsigned char big[64];
        /* The filler lets the zeros past the record prove that those 12 bytes were written. */
        memset(big, 0xEE, sizeof big);
        RD(PDEImageGetAttrs)(image, (PDEImageAttrs*)big, sizeof big);
        PDEImageAttrs attrs;
        /* Copied into a real record so that the fields are read from a properly aligned object and
           not from a byte array. */
        memcpy(&attrs, big, sizeof attrs);
        CHECK(attrs.flags == cases[i].flags && attrs.bitsPerComponent == cases[i].bpc &&
                  attrs.width == (uint32_t)cases[i].spec.width && attrs.height == (uint32_t)cases[i].spec.height,
              "%s: attributes flags 0x%x bpc %u", cases[i].what, (unsigned)attrs.flags,
              (unsigned)attrs.bitsPerComponent);
        /* None of the specifications names an intent, and that reads as -1 and not as 0. */
        CHECK(attrs.intent == (KEAtom)-1, "%s: intent", cases[i].what);
        for (size_t b = sizeof(PDEImageAttrs); b < sizeof big; ++b)
            CHECK(big[b] == 0, "%s: byte %d", cases[i].what, (int)b);
        unsigned char small[16];
        memset(small, 0xEE, sizeof small);
        RD(PDEImageGetAttrs)(image, (PDEImageAttrs*)small, 8);
        /* Bytes 8 and 15 are the first one past the size and the last of the buffer; both must
           still be filler. */
        CHECK(small[8] == 0xEE && small[15] == 0xEE, "%s: wrote past a short record", cases[i].what);
        release(image);
    }
    /* Sizes beyond 32 bits, missing sizes and colour spaces. */
    const ImageSpec huge = {70000, 70000, 8, "DeviceRGB", 0, 0, NULL};
    int32_t code = 0;
    PDEImage image = from_cos(&huge, &code);
    CHECK(image != NULL, "huge: 0x%x", (unsigned)code);
    /* The product is 14,700,000,000, well above the 4,294,967,295 that 32 bits can hold. The ull
       suffixes keep the multiplication itself from overflowing. */
    CHECK(WR(PDEImageGetDataLen64)(image) == 70000ull * 70000ull * 3ull, "huge: 64-bit length");
    /* The 32-bit call has to raise here; a truncated number would look like a valid length. */
    CLIENT_TRY(CORE, code, RD(PDEImageGetDataLen)(image));
    CHECK(code == 0x4000000C, "huge: 32-bit length raised 0x%x", (unsigned)code);
    release(image);
    /* These fail at creation already. A missing space alone does not: the spaceless image further
       down is created, and fails only once a length or decode count is asked for. */
    static const struct {
        const char* what;
        ImageSpec spec;
        int32_t code;
    } bad[] = {
        {"no width", {0, 3, 8, "DeviceRGB", 0, 0, NULL}, 0x20070008},
        {"no height", {3, 0, 8, "DeviceRGB", 0, 0, NULL}, 0x20070008},
        {"decode without space", {3, 3, 8, NULL, 0, 2, NULL}, 0x4010002D},
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        image = from_cos(&bad[i].spec, &code);
        CHECK(image == NULL && code == bad[i].code, "%s: raised 0x%x", bad[i].what, (unsigned)code);
    }
    /* The same image as the last bad row but without Decode, which is what makes creation succeed. */
    const ImageSpec spaceless = {3, 3, 8, NULL, 0, 0, NULL};
    image = from_cos(&spaceless, &code);
    CHECK(image != NULL, "spaceless: 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, RD(PDEImageGetDataLen)(image));
    CHECK(code == 0x4010002D, "spaceless data length raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, RD(PDEImageGetDecode)(image, NULL, 0));
    CHECK(code == 0x4010002D, "spaceless decode count raised 0x%x", (unsigned)code);
    release(image);
    return 0;
}

/* Deep images answer only device and Lab spaces with flag 1; JPX images
   without a space (or with Lab) lose it, others keep theirs and construct. */
IMAGE_CHECK(pde_image_color_spaces) {
    /* The ICC rows show what the flag does: at 16 bits the space is withheld with flag 1 and given
       with 0, while at 8 bits it is given both times. */
    static const struct {
        const char* what;
        ImageSpec spec;
        const char* flag1; /* family answered with flag 1, null: none */
        const char* flag0; /* with flags 0 */
    } cases[] = {
        {"16-bit ICCBased", {2, 2, 16, "ICC", 0, 0, NULL}, NULL, "ICCBased"},
        {"16-bit DeviceRGB", {2, 2, 16, "DeviceRGB", 0, 0, NULL}, "DeviceRGB", "DeviceRGB"},
        {"8-bit ICCBased", {2, 2, 8, "ICC", 0, 0, NULL}, "ICCBased", "ICCBased"},
        {"JPX without space", {2, 2, 8, NULL, 0, 0, "JPXDecode"}, NULL, NULL},
        {"JPX with Lab", {2, 2, 8, "Lab", 0, 0, "JPXDecode"}, NULL, NULL},
        {"JPX with DeviceRGB", {2, 2, 8, "DeviceRGB", 0, 0, "JPXDecode"}, "DeviceRGB", "DeviceRGB"},
        {"mask", {2, 2, 1, NULL, 1, 0, NULL}, NULL, NULL},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int32_t code = 0;
        PDEImage image = from_cos(&cases[i].spec, &code);
        CHECK(image != NULL, "%s: create raised 0x%x", cases[i].what, (unsigned)code);
        /* Index 0 belongs to flag 1 and index 1 to flag 0, which is why the messages print 1 - k. */
        const char* expect[2] = {cases[i].flag1, cases[i].flag0};
        /* The spaces are only looked at and not released, so they are used before the image goes. */
        PDEColorSpace got[2] = {RD(PDEImageGetColorSpaceEx)(image, 1), RD(PDEImageGetColorSpaceEx)(image, 0)};
        for (int k = 0; k < 2; ++k) {
            if (!expect[k]) {
                CHECK(got[k] == NULL, "%s: a space with flags %d", cases[i].what, 1 - k);
            } else {
                CHECK(got[k] != NULL, "%s: no space with flags %d", cases[i].what, 1 - k);
                const char* family = atom_text(RD(PDEColorSpaceGetFamily)(got[k]));
                CHECK(strcmp(family, expect[k]) == 0, "%s: %s", cases[i].what, family);
            }
        }
        /* The plain call must agree with flag 1, so it too gives nothing for the 16-bit ICCBased
           image. */
        CHECK(RD(PDEImageGetColorSpace)(image) == got[0], "%s: GetColorSpace differs", cases[i].what);
        release(image);
    }
    /* A JPX image without a space has no data size. */
    const ImageSpec jpx = {2, 2, 8, NULL, 0, 0, "JPXDecode"};
    int32_t code = 0;
    PDEImage image = from_cos(&jpx, &code);
    CLIENT_TRY(CORE, code, RD(PDEImageGetDataLen)(image));
    CHECK(code == 0x4010002D, "JPX data length raised 0x%x", (unsigned)code);
    release(image);
    return 0;
}

/* Clears the whole record first, so equal arguments give equal bytes, including the fields not set
   here. That matters where equal records are expected to share one interned copy. An intent of -1
   matches what an image without one reports. */
static PDEImageAttrs rgb_attrs(uint32_t w, uint32_t h, uint32_t flags) {
    PDEImageAttrs attrs;
    memset(&attrs, 0, sizeof attrs);
    attrs.flags = flags;
    attrs.width = w;
    attrs.height = h;
    attrs.bitsPerComponent = 8;
    attrs.intent = (KEAtom)-1;
    return attrs;
}

/* Tally of one walk over the interned attribute records: how many there are and the highest use
   count among them. */
typedef struct Blobs {
    int count;
    uint32_t maxUses;
} Blobs;

/* Called once for each interned record; clientData is the Blobs that blobs() passes in. The bytes
   and their length play no part in the tally. */
static void count_blob(const void* data, uint32_t uses, uint32_t length, void* clientData) {
    (void)data;
    (void)length;
    Blobs* b = (Blobs*)clientData;
    b->count++;
    if (uses > b->maxUses) b->maxUses = uses;
}

/* Takes a fresh count at each call. The walk is not tied to a document, so records left behind by
   an earlier check would be counted as well. */
static Blobs blobs(void) {
    Blobs b = {0, 0};
    RD(PDEAttrsEnum)(count_blob, &b);
    return b;
}

/* Images made from attributes keep their data in memory; equal attributes
   share one interned record. */
IMAGE_CHECK(pde_image_in_memory) {
    PDEColorSpace rgb = WR(PDEColorSpaceCreateFromName)(atom("DeviceRGB"));
    unsigned char data[90];
    /* Multiplying by 3 gives 90 different byte values, so data that is shifted or cut cannot match
       by chance. */
    for (int i = 0; i < 90; ++i) data[i] = (unsigned char)(i * 3 + 1);
    const PDEImageAttrs attrs = rgb_attrs(10, 3, 0);
    /* The counts below are absolute, so they hold only if nothing is interned at the start. */
    CHECK(blobs().count == 0, "blobs before any image");
    int32_t code = 0;
    /* Neither bytes nor a stream: refused, nothing left behind. */
    PDEImage volatile none = NULL;
    CLIENT_TRY(CORE, code, none = WR(PDEImageCreate)(&attrs, sizeof attrs, NULL, 0, rgb, NULL, NULL, NULL, NULL, 0));
    /* none starts as null and must still be null, which shows that no image came back along with
       the error. */
    CHECK(none == NULL && code == 0x40000003, "create without data raised 0x%x", (unsigned)code);
    CHECK(blobs().count == 0, "a refused create left a blob");
    /* Bytes shorter than the image needs, and lengths beyond 32 bits. */
    CLIENT_TRY(CORE, code, none = WR(PDEImageCreate)(&attrs, sizeof attrs, NULL, 0, rgb, NULL, NULL, NULL, data, 89));
    /* The image needs 10 * 3 * 3 = 90 bytes, so 89 is exactly one too few. */
    CHECK(none == NULL && code == 0x40000003, "short bytes raised 0x%x", (unsigned)code);
    /* Encoded data is not measured against the 90 bytes, so only the length itself, 2 to the 32nd,
       can be refused. The buffer holds far less, so the refusal has to come before any byte is
       copied. */
    CLIENT_TRY(CORE, code,
               none = WR(PDEImageCreate)(&attrs, sizeof attrs, NULL, PDE_IMAGE_DATA_ENCODED, rgb, NULL, NULL, NULL,
                                         data, 0x100000000ull));
    CHECK(none == NULL && code == 0x4000000C, "64-bit length raised 0x%x", (unsigned)code);
    CHECK(blobs().count == 0, "a refused create left a blob");

    /* Images a and c get identical records and b a shortened one; the count of interned records
       below builds on this. */
    PDEImage a = WR(PDEImageCreate)(&attrs, sizeof attrs, NULL, 0, rgb, NULL, NULL, NULL, data, sizeof data);
    /* A short record is read at its size only and zero-filled. */
    PDEImage b = WR(PDEImageCreate)(&attrs, 16, NULL, 0, rgb, NULL, NULL, NULL, data, sizeof data);
    PDEImageAttrs got;
    RD(PDEImageGetAttrs)(b, &got, sizeof got);
    /* Sixteen bytes reach as far as the depth. The intent lies beyond them, so it reads as 0 here
       although attrs holds -1. */
    CHECK(got.intent == 0 && got.width == 10 && got.bitsPerComponent == 8, "short record: intent %u",
          (unsigned)got.intent);
    PDEImage c = WR(PDEImageCreate)(&attrs, sizeof attrs, NULL, 0, rgb, NULL, NULL, NULL, data, sizeof data);
    PDEElement copy = WR(PDEElementCopy)((PDEElement)c, 0);
    Blobs seen = blobs();
    /* a, c and the copy of c share one record, hence 3 uses. The record of b differs in its intent
       and forms the second. */
    CHECK(seen.count == 2 && seen.maxUses == 3, "blobs %d, most uses %u", seen.count, (unsigned)seen.maxUses);
    CHECK(RD(PDEImageIsXObject)(a) == 0, "in-memory image is an XObject");
    uint32_t encodedLen = 99;
    CHECK(RD(PDEImageGetEncodedDataLen)(a, &encodedLen) == 0, "decoded data answers an encoded length");
    unsigned char out[90];
    memset(out, 0, sizeof out);
    /* Reads through the copy and not the original, so the copy must have the samples too and not
       just the attributes. */
    RD(PDEImageGetData)((PDEImage)copy, 0, out);
    CHECK(memcmp(out, data, sizeof out) == 0, "copy's data differs");
    /* In-memory images give their samples through PDEImageGetData only; asking for a stream is
       refused. */
    CLIENT_TRY(CORE, code, RD(PDEImageOpenDataStream)(a, 0));
    CHECK(code == 0x40000003, "data stream of an in-memory image raised 0x%x", (unsigned)code);
    /* New data replaces the old; short new data is refused. */
    unsigned char next[90];
    memset(next, 7, sizeof next);
    WR(PDEImageSetData)(a, 0, next, sizeof next);
    RD(PDEImageGetData)(a, 0, out);
    CHECK(memcmp(out, next, sizeof out) == 0, "set data not read back");
    /* The image still needs 90 bytes, so 10 are refused just as at creation. */
    CLIENT_TRY(CORE, code, WR(PDEImageSetData)(a, 0, next, 10));
    CHECK(code == 0x40000003, "short set data raised 0x%x", (unsigned)code);
    /* Encoded data keeps its own length. */
    PDEImage enc = WR(PDEImageCreate)(&attrs, sizeof attrs, NULL, PDE_IMAGE_DATA_ENCODED, rgb, NULL, NULL, NULL,
                                      data, 7);
    /* Seven bytes are accepted for a 90-byte image because the flag marks them as encoded; the
       length is then whatever the caller gave. */
    CHECK(RD(PDEImageGetEncodedDataLen)(enc, &encodedLen) == 1 && encodedLen == 7, "encoded length %u",
          (unsigned)encodedLen);
    /* New encoded data of another length: the encoded length follows it, and
       the data read fills exactly a buffer of that length. */
    unsigned char longer[20];
    memset(longer, 9, sizeof longer);
    WR(PDEImageSetData)(enc, PDE_IMAGE_DATA_WANT_ENCODED, longer, sizeof longer);
    CHECK(RD(PDEImageGetEncodedDataLen)(enc, &encodedLen) == 1 && encodedLen == 20, "encoded length after set %u",
          (unsigned)encodedLen);
    /* The length has grown from 7 to 20 and now shrinks to 5. If a read still used an older
       length, out[5] would no longer be filler. */
    WR(PDEImageSetData)(enc, PDE_IMAGE_DATA_WANT_ENCODED, data, 5);
    memset(out, 0xEE, sizeof out);
    RD(PDEImageGetData)(enc, 0, out);
    CHECK(memcmp(out, data, 5) == 0 && out[5] == 0xEE, "encoded data read past its length");
    /* A stream source that runs short: the data read raises. */
    KEStm shortSource = TS(KEStmNewMemoryReader)(data, 50);
    /* Creation succeeds although the source has only 50 of the 90 bytes; the shortage comes out
       when the data is read. The source is closed before that read, so the image must not depend
       on the caller's handle staying open. */
    PDEImage fromStream =
        WR(PDEImageCreate)(&attrs, sizeof attrs, NULL, 0, rgb, NULL, NULL, shortSource, NULL, 0);
    TS(KEStmClose)(shortSource);
    CLIENT_TRY(CORE, code, RD(PDEImageGetData)(fromStream, 0, out));
    CHECK(code == 0x40100012, "short source read raised 0x%x", (unsigned)code);
    KEStm fullSource = TS(KEStmNewMemoryReader)(data, 90);
    PDEImage fromFull = WR(PDEImageCreate)(&attrs, sizeof attrs, NULL, 0, rgb, NULL, NULL, fullSource, NULL, 0);
    TS(KEStmClose)(fullSource);
    RD(PDEImageGetData)(fromFull, 0, out);
    CHECK(memcmp(out, data, sizeof out) == 0, "stream data differs");
    /* A stencil mask made in memory answers no colour space and keeps its
       specification. */
    const PDEImageAttrs maskAttrs = {PDE_IMAGE_IS_MASK, 9, 2, 1, {0}, (KEAtom)-1};
    /* An RGB space is passed in although this is a mask, and the image must not give it back. The
       4 bytes are two rows of 9 bits, each padded to 2 bytes. */
    PDEImage mask = WR(PDEImageCreate)(&maskAttrs, sizeof maskAttrs, NULL, 0, rgb, NULL, NULL, NULL, data, 4);
    CHECK(RD(PDEImageGetColorSpaceEx)(mask, 0) == NULL, "in-memory mask answers a space");
    CHECK(RD(PDEImageGetDataLen)(mask) == 4, "mask length");
    PDEImage all[] = {a, b, c, (PDEImage)copy, enc, fromStream, fromFull, mask};
    /* Every image, the copy included, goes before the last count. One forgotten release would
       leave a record behind and fail it. */
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i) release(all[i]);
    release(rgb);
    CHECK(blobs().count == 0, "blobs left after the last image");
    return 0;
}

/* Reads the output of a command into out; its length, -1 when it failed. */
static long run_capture(const char* command, unsigned char* out, size_t cap) {
    /* Runs the command through the shell and keeps at most cap bytes, without adding a terminator.
       Callers pass a cap above the output they expect, so that overlong output shows in the
       length. */
    FILE* p = popen(command, "r");
    if (!p) return -1;
    size_t n = fread(out, 1, cap, p);
    /* The exit status decides: output from a command that failed part way counts as a failure,
       however much was read. */
    const int status = pclose(p);
    return status == 0 ? (long)n : -1;
}

/* Image XObjects written into a document at creation: the page names them,
   the document saves, and qpdf finds the file sound and the same data (a
   small image stored as it is, a large one that went through a temporary
   file and a Flate filter). */
IMAGE_CHECK(pde_image_xobjects_saved) {
    /* Stands before anything is allocated, so the early return has nothing to clean up. Without
       qpdf the check counts as passed. */
    if (system("command -v qpdf >/dev/null 2>&1") != 0) return 0;
    PDEColorSpace rgb = WR(PDEColorSpaceCreateFromName)(atom("DeviceRGB"));
    enum { kSmall = 90, kLarge = 500 * 200 * 3 };
    unsigned char* large = (unsigned char*)malloc(kLarge);
    /* The 16 spare bytes let output that is too long show up as a wrong length; at the exact size
       it would be cut off and look right. */
    unsigned char* back = (unsigned char*)malloc(kLarge + 16);
    CHECK(large && back, "no memory");
    unsigned char small[kSmall];
    for (int i = 0; i < kSmall; ++i) small[i] = (unsigned char)(255 - i);
    /* i * 13 alone repeats every 256 bytes. The shifted term changes the pattern every 512 bytes,
       so blocks that were swapped or repeated would be noticed. */
    for (int i = 0; i < kLarge; ++i) large[i] = (unsigned char)((i * 13) ^ (i >> 9));
    const PDEImageAttrs smallAttrs = rgb_attrs(10, 3, PDE_IMAGE_EXTERNAL);
    const PDEImageAttrs largeAttrs = rgb_attrs(500, 200, PDE_IMAGE_EXTERNAL);
    PDEFilterArray flate;
    /* Clears the filter slots that are not used. The parameters of the one in use are then set to
       Cos null objects explicitly and not left as zero bytes. */
    memset(&flate, 0, sizeof flate);
    flate.count = 1;
    flate.spec[0].name = atom("FlateDecode");
    flate.spec[0].decodeParms = COS(CosNewNull)();
    flate.spec[0].encodeParms = COS(CosNewNull)();
    /* Scales the unit square to 10 by 3 and moves it to (5, 5), so the box must run from 5 to 15
       across and from 5 to 8 upwards. */
    const KEDoubleMatrix m = {10, 0, 0, 3, 5, 5};
    PDEImage images[2];
    images[0] = WR(PDEImageCreateInDoc)(&smallAttrs, sizeof smallAttrs, &m, 0, rgb, NULL, NULL, NULL, small,
                                        kSmall, g_cos);
    KEStm source = TS(KEStmNewMemoryReader)(large, kLarge);
    /* Takes the other route: samples from a stream with a filter, so the data pointer is null and
       the length 0. The small image above comes from plain bytes without a filter. */
    images[1] = WR(PDEImageCreateInDoc)(&largeAttrs, sizeof largeAttrs, NULL, 0, rgb, NULL, &flate, source, NULL,
                                        0, g_cos);
    TS(KEStmClose)(source);
    KEDoubleRect box;
    RD(PDEElementGetBBox)((PDEElement)images[0], &box);
    CHECK(box.left == 5 && box.right == 15 && box.bottom == 5 && box.top == 8, "box %g %g %g %g", box.left,
          box.top, box.right, box.bottom);
    /* A null array asks for the number of filters only. */
    CHECK(RD(PDEImageGetFilterArray)(images[1], NULL) == 1, "filter count");
    CosObj objs[2];
    for (int i = 0; i < 2; ++i) {
        CHECK(RD(PDEImageIsXObject)(images[i]) == 1, "image %d is no XObject", i);
        RD(PDEImageGetCosObj)(images[i], &objs[i]);
        CHECK(COS(CosObjGetType)(objs[i]) == kCosStream, "image %d has no stream", i);
        CHECK(COS(CosObjGetDoc)(objs[i]) == g_cos, "image %d written elsewhere", i);
    }
    /* The decoded data through the element. */
    RD(PDEImageGetData)(images[1], 0, back);
    CHECK(memcmp(back, large, kLarge) == 0, "large image data differs before saving");
    /* A page that paints both. */
    const KEDoubleRect media = {0, 200, 200, 0};
    /* This is the document's only page, so after reopening it is found as page 0. */
    PDPage page = PD(PDDocCreatePage)(g_doc, -1, media);
    CosObj pageObj = PD(PDPageGetCosObj)(page);
    CosObj xobjects = COS(CosNewDict)(g_cos, 0, 2);
    /* The names tie three places together: this dictionary, the content text and the lookup in the
       reopened file. */
    put(xobjects, "Im0", objs[0]);
    put(xobjects, "Im1", objs[1]);
    CosObj resources = COS(CosNewDict)(g_cos, 0, 1);
    put(resources, "XObject", xobjects);
    put(pageObj, "Resources", resources);
    /* Each image has its own q and Q, so the matrix of the first does not multiply into that of
       the second. */
    const char* text = "q 10 0 0 3 5 5 cm /Im0 Do Q q 100 0 0 40 20 20 cm /Im1 Do Q";
    put(pageObj, "Contents", stream_of(COS(CosNewDict)(g_cos, 0, 1), text, (int32_t)strlen(text)));
    PD(PDPageRelease)(page);
    char path[96];
    /* The process number keeps runs at the same time from overwriting each other's file. */
    snprintf(path, sizeof path, "/tmp/sorvik-pdeimage-%ld.pdf", (long)getpid());
    KEPathName file = TS(KEFileSysCreatePathName)(NULL, atom("Cstring"), path, NULL);
    int32_t code = 0;
    /* The raise is caught so that the path name can be released and the later cleanup still runs. */
    CLIENT_TRY(CORE, code, PD(PDDocSave)(g_doc, PD_SAVE_FULL, file, NULL, NULL, NULL));
    TS(KEFileSysReleasePathName)(NULL, file);
    /* From here on failures are noted in this flag instead of leaving through CHECK, because an
       early return would skip removing the file and freeing the buffers. */
    int failed = 0;
    char command[256];
    if (code != 0) {
        snprintf(why, size, "save raised 0x%x", (unsigned)code);
        failed = 1;
    }
    if (!failed) {
        snprintf(command, sizeof command, "qpdf --check '%s' >/dev/null 2>&1", path);
        if (system(command) != 0) {
            snprintf(why, size, "qpdf --check failed on %s", path);
            failed = 1;
        }
    }
    /* The saved file numbers its objects anew: find the images' numbers
       through the page of the file reopened. */
    unsigned ids[2] = {0, 0};
    if (!failed) {
        int32_t openCode = 0;
        PDDoc saved = pd_open(&g_pd, path, 0, &openCode);
        if (!saved) {
            snprintf(why, size, "reopen raised 0x%x", (unsigned)openCode);
            failed = 1;
        } else {
            PDPage savedPage = PD(PDDocAcquirePage)(saved, 0);
            CosObj res = COS(CosDictGet)(PD(PDPageGetCosObj)(savedPage), atom("Resources"));
            CosObj xo = COS(CosDictGet)(res, atom("XObject"));
            ids[0] = (unsigned)COS(CosObjGetObjNum)(COS(CosDictGet)(xo, atom("Im0")));
            ids[1] = (unsigned)COS(CosObjGetObjNum)(COS(CosDictGet)(xo, atom("Im1")));
            PD(PDPageRelease)(savedPage);
            /* Only the plain numbers in ids are kept; objects of the reopened document must not be
               used once it is closed. */
            PD(PDDocClose)(saved);
        }
    }
    for (int i = 0; i < 2 && !failed; ++i) {
        const unsigned char* want = i ? large : small;
        const long wantLen = i ? kLarge : kSmall;
        /* qpdf prints the stream with its filters undone, so the Flate image too can be compared
           with the original samples. */
        snprintf(command, sizeof command, "qpdf --show-object=%u --filtered-stream-data '%s' 2>/dev/null", ids[i],
                 path);
        const long got = run_capture(command, back, kLarge + 16);
        /* The length is compared first, so memcmp never judges bytes left in the buffer from an
           earlier step. */
        if (got != wantLen || memcmp(back, want, (size_t)wantLen) != 0) {
            snprintf(why, size, "image %d (object %u): qpdf gave %ld bytes, expected %ld", i, ids[i], got, wantLen);
            failed = 1;
        }
    }
    /* The samples alone would match even if no filter had been applied, so the dictionary is
       looked at as well. */
    if (!failed) {
        snprintf(command, sizeof command, "qpdf --show-object=%u '%s' 2>/dev/null", ids[1], path);
        /* 512 bytes are cleared and at most 511 read, which leaves a terminating zero for strstr. */
        memset(back, 0, 512);
        const long got = run_capture(command, back, 511);
        if (got <= 0 || !strstr((const char*)back, "/FlateDecode") || !strstr((const char*)back, "/Width 500")) {
            snprintf(why, size, "large image dictionary: %s", got > 0 ? (const char*)back : "(none)");
            failed = 1;
        }
    }
    /* Reached after a failure too, so the file never outlives the check once saving has been
       tried. */
    remove(path);
    release(images[0]);
    release(images[1]);
    release(rgb);
    free(large);
    free(back);
    return failed;
}

/* An RGB ramp made from attributes and bytes, painted over a whole page by
   hand-written content and rendered by pdftoppm: each column shows its
   sample (red rising, green falling, blue constant). */
IMAGE_CHECK(pde_image_ramp_renders) {
    /* Without pdftoppm the check passes at once, before anything has been made. */
    if (system("command -v pdftoppm >/dev/null 2>&1") != 0) return 0;
    enum { kWidth = 64, kHeight = 4 };
    unsigned char ramp[kWidth * kHeight * 3];
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* px = ramp + (y * kWidth + x) * 3;
            /* With x at most 63 red ends at 252 and green at 3, so both stay within a byte. Column
               2, for example, is 8, 247, 128. All four rows are alike. */
            px[0] = (unsigned char)(x * 4);
            px[1] = (unsigned char)(255 - x * 4);
            px[2] = 128;
        }
    PDEColorSpace rgb = WR(PDEColorSpaceCreateFromName)(atom("DeviceRGB"));
    const PDEImageAttrs attrs = rgb_attrs(kWidth, kHeight, PDE_IMAGE_EXTERNAL);
    PDEImage image =
        WR(PDEImageCreateInDoc)(&attrs, sizeof attrs, NULL, 0, rgb, NULL, NULL, NULL, ramp, sizeof ramp, g_cos);
    CosObj obj;
    RD(PDEImageGetCosObj)(image, &obj);
    /* One point per sample column: the page is 64 x 64 points. */
    const KEDoubleRect media = {0, 64, 64, 0};
    PDPage page = PD(PDDocCreatePage)(g_doc, -1, media);
    CosObj pageObj = PD(PDPageGetCosObj)(page);
    CosObj xobjects = COS(CosNewDict)(g_cos, 0, 1);
    put(xobjects, "Ramp", obj);
    CosObj resources = COS(CosNewDict)(g_cos, 0, 1);
    put(resources, "XObject", xobjects);
    put(pageObj, "Resources", resources);
    /* The matrix stretches the unit square over the whole page, so each sample becomes 1 point
       wide and 16 points high. */
    const char* text = "q 64 0 0 64 0 0 cm /Ramp Do Q";
    put(pageObj, "Contents", stream_of(COS(CosNewDict)(g_cos, 0, 1), text, (int32_t)strlen(text)));
    PD(PDPageRelease)(page);
    char path[96];
    snprintf(path, sizeof path, "/tmp/sorvik-pderamp-%ld.pdf", (long)getpid());
    KEPathName file = TS(KEFileSysCreatePathName)(NULL, atom("Cstring"), path, NULL);
    int32_t code = 0;
    CLIENT_TRY(CORE, code, PD(PDDocSave)(g_doc, PD_SAVE_FULL, file, NULL, NULL, NULL));
    TS(KEFileSysReleasePathName)(NULL, file);
    release(image);
    release(rgb);
    int failed = 0;
    if (code != 0) {
        snprintf(why, size, "save raised 0x%x", (unsigned)code);
        failed = 1;
    }
    /* 72 dpi: one pixel per point, a binary PPM on standard output. */
    enum { kPpmCap = 64 * 64 * 3 + 64 };
    /* Room for 12288 bytes of pixels plus 64 for the header; static, so this does not go on the
       stack. */
    static unsigned char ppm[kPpmCap];
    char command[160];
    long got = 0;
    if (!failed) {
        snprintf(command, sizeof command, "pdftoppm -r 72 -singlefile '%s' 2>/dev/null", path);
        got = run_capture(command, ppm, kPpmCap);
        /* The header is 13 bytes long. Comparing it whole also pins the page size and depth that
           the pixel offsets below rely on. */
        if (got < 64 * 64 * 3 || memcmp(ppm, "P6\n64 64\n255\n", 13) != 0) {
            snprintf(why, size, "pdftoppm gave %ld bytes", got);
            failed = 1;
        }
    }
    /* Samples columns 2, 9, 16 and so on up to 58, and stops at the first column that fails so
       that its message is kept. */
    for (int x = 2; x < 64 && !failed; x += 7) {
        /* Skips the header and goes to row 32, the middle of the page. For x = 2 that is 13 +
           (2048 + 2) * 3 = 6163. */
        const unsigned char* px = ppm + 13 + (32 * 64 + x) * 3;
        const int want[3] = {x * 4, 255 - x * 4, 128};
        /* A difference of 3 leaves room for rounding but is less than the 4 between neighbouring
           columns, so a picture shifted by one column still fails. */
        for (int c = 0; c < 3; ++c)
            if (abs(px[c] - want[c]) > 3) {
                snprintf(why, size, "column %d: %d %d %d, expected %d %d %d", x, px[0], px[1], px[2], want[0],
                         want[1], want[2]);
                failed = 1;
                /* Leaves only the loop over colours; the outer loop ends because it tests failed. */
                break;
            }
    }
    remove(path);
    return failed;
}

/* Soft masks between XObjects, "Matte" and "Decode" written and read, and
   the data of an XObject replaced. */
IMAGE_CHECK(pde_image_masks_matte_and_data) {
    /* The two specifications agree in width and height, so the gray image can serve as the soft
       mask of the RGB one. */
    const ImageSpec rgbSpec = {2, 1, 8, "DeviceRGB", 0, 0, NULL};
    const ImageSpec graySpec = {2, 1, 8, "DeviceGray", 0, 0, NULL};
    int32_t code = 0;
    PDEImage image = from_cos(&rgbSpec, &code);
    PDEImage soft = from_cos(&graySpec, &code);
    PDEColorSpace gray = WR(PDEColorSpaceCreateFromName)(atom("DeviceGray"));
    const PDEImageAttrs attrs = {0, 2, 1, 8, {0}, (KEAtom)-1};
    const unsigned char two[2] = {1, 2};
    PDEImage memory = WR(PDEImageCreate)(&attrs, sizeof attrs, NULL, 0, gray, NULL, NULL, NULL, two, 2);
    /* The codes from from_cos are not looked at, since a failed creation already shows as null. */
    CHECK(image && soft && memory, "images not made");
    CHECK(RD(PDEImageHasSMask)(image) == 0 && RD(PDEImageGetSMask)(image) == NULL, "a mask before any");
    /* An image without a stream object is passed over quietly: nothing is raised and the XObject
       stays without a mask. */
    WR(PDEImageSetSMask)(image, memory);
    CHECK(RD(PDEImageHasSMask)(image) == 0, "an in-memory image became a soft mask");
    WR(PDEImageSetSMask)(image, soft);
    CHECK(RD(PDEImageHasSMask)(image) == 1, "no soft mask set");
    /* This hands out a reference of its own, released below apart from soft. Two gray samples of 8
       bits make the length 2. */
    PDEImage got = RD(PDEImageGetSMask)(image);
    CHECK(got != NULL && RD(PDEImageIsXObject)(got) == 1 && RD(PDEImageGetDataLen)(got) == 2, "soft mask image");
    release(got);
    float matte[4] = {0};
    CHECK(RD(PDEImageGetMatte)(image, matte, 4) == 0, "matte before any");
    const float values[3] = {0.5f, 0.25f, 1};
    WR(PDEImageSetMatte)(image, values, 3);
    /* Four places are offered but three values stored, so the answer is the stored number. With
       two places on the next line it is the number that fits. */
    CHECK(RD(PDEImageGetMatte)(image, matte, 4) == 3 && matte[1] == 0.25f, "matte read back");
    CHECK(RD(PDEImageGetMatte)(image, matte, 2) == 2, "matte read at most count");
    const float decode[8] = {1, 0, 1, 0, 1, 0, 0.5f, 0.5f};
    /* RGB takes two values for each of three components, so only the first 6 of these 8 are kept
       and the last pair is dropped. */
    WR(PDEImageSetDecode)(image, decode, 8);
    float back[8] = {0};
    CHECK(RD(PDEImageGetDecode)(image, back, 8) == 6 && back[0] == 1 && back[1] == 0, "decode read back");
    /* The XObject's data replaced, then read decoded. */
    const unsigned char pixels[6] = {10, 20, 30, 40, 50, 60};
    /* 2 by 1 RGB needs exactly these 6 bytes; they take the place of the ten the stream was made
       with. */
    WR(PDEImageSetData)(image, 0, pixels, 6);
    unsigned char out[6] = {0};
    RD(PDEImageGetData)(image, 0, out);
    CHECK(memcmp(out, pixels, 6) == 0, "XObject data not replaced");
    KEStm stm = RD(PDEImageOpenDataStream)(image, 0);
    CHECK(stm != NULL, "no data stream");
    /* Cleared so that the samples left by the read above cannot pass for data from the stream. */
    memset(out, 0, sizeof out);
    CHECK(TS(KEStmRead)(out, 1, 6, stm) == 6 && memcmp(out, pixels, 6) == 0, "data stream differs");
    TS(KEStmClose)(stm);
    KEStm source = TS(KEStmNewMemoryReader)("abcdef", 6);
    /* The source is closed directly after the call, and the read that follows must still find the
       new data. */
    WR(PDEImageSetDataStream)(image, 0, NULL, source);
    TS(KEStmClose)(source);
    RD(PDEImageGetData)(image, 0, out);
    CHECK(memcmp(out, "abcdef", 6) == 0, "stream data not replaced");
    /* An XObject whose stream holds less than the image needs. */
    const ImageSpec wide = {20, 1, 8, "DeviceRGB", 0, 0, NULL};
    PDEImage shortImage = from_cos(&wide, &code);
    unsigned char sixty[60];
    /* 20 by 1 RGB needs 60 bytes while the stream holds ten. Creating the image succeeded; only
       the read raises. */
    CLIENT_TRY(CORE, code, RD(PDEImageGetData)(shortImage, 0, sixty));
    CHECK(code == 0x40100012, "short XObject data raised 0x%x", (unsigned)code);
    /* Deep data needs flag 4. */
    const ImageSpec deep = {1, 1, 16, "DeviceGray", 0, 0, NULL};
    PDEImage deepImage = from_cos(&deep, &code);
    /* Without the flag the answer is null and not a raise, so a caller has to test for it. */
    CHECK(RD(PDEImageOpenDataStream)(deepImage, 0) == NULL, "deep data without flag 4");
    stm = RD(PDEImageOpenDataStream)(deepImage, PDE_IMAGE_DATA_ALLOW_DEEP);
    CHECK(stm != NULL, "deep data with flag 4");
    TS(KEStmClose)(stm);
    /* One gray sample of 16 bits is 2 bytes, the first two of the ten in the stream, so the 6
       bytes of out are enough. */
    RD(PDEImageGetData)(deepImage, PDE_IMAGE_DATA_ALLOW_DEEP, out);
    CHECK(out[0] == '0' && out[1] == '1', "deep data");
    PDEImage all[] = {image, soft, memory, shortImage, deepImage};
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i) release(all[i]);
    release(gray);
    return 0;
}

/* Bad handles and arguments raise, whatever the entry. */
IMAGE_CHECK(pde_image_refusals) {
    const ImageSpec rgbSpec = {2, 1, 8, "DeviceRGB", 0, 0, NULL};
    int32_t code = 0;
    PDEImage image = from_cos(&rgbSpec, &code);
    PDEPath path = WR(PDEPathCreate)();
    PDEImageAttrs attrs;
    float values[4] = {0};
    /* A plain dictionary, for the row that tries to make an image from something that is not a
       stream. */
    CosObj notStream = COS(CosNewDict)(g_cos, 0, 1);
    /* Each row names a call by its number in which and gives the code it must raise. The calls
       differ too much in signature for a table of pointers, so the switch below performs them. */
    struct {
        const char* what;
        int32_t code;
        int which;
    } cases[] = {
        {"attrs of a path", 0x40100002, 0},   {"attrs of null", 0x40100002, 1},
        {"attrs into null", 0x40000003, 2},   {"matte null", 0x40000003, 3},
        {"matte count 0", 0x40000003, 4},     {"decode count 0", 0x40000003, 5},
        {"decode null", 0x40000003, 6},       {"space null", 0x40000003, 7},
        {"data into null", 0x40000003, 8},    {"encoded length null", 0x40000003, 9},
        {"stream source null", 0x40000003, 10}, {"from a dictionary", 0x40000003, 11},
        {"from null", 0x40000003, 12},        {"matte negative", 0x40000003, 13},
        {"set mask of a path", 0x40100002, 14},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* There is no default case. A new row needs its own case here, or it would be judged by
           the code left from the row before. */
        switch (cases[i].which) {
            case 0: CLIENT_TRY(CORE, code, RD(PDEImageGetAttrs)((PDEImage)path, &attrs, sizeof attrs)); break;
            /* A null image raises the code for a wrong kind of object, whereas a null output
               pointer in the next case raises the one for a bad argument. */
            case 1: CLIENT_TRY(CORE, code, RD(PDEImageGetAttrs)(NULL, &attrs, sizeof attrs)); break;
            case 2: CLIENT_TRY(CORE, code, RD(PDEImageGetAttrs)(image, NULL, sizeof attrs)); break;
            case 3: CLIENT_TRY(CORE, code, WR(PDEImageSetMatte)(image, NULL, 3)); break;
            /* The array is valid here; a count of 0 is refused on its own account. */
            case 4: CLIENT_TRY(CORE, code, WR(PDEImageSetMatte)(image, values, 0)); break;
            case 5: CLIENT_TRY(CORE, code, WR(PDEImageSetDecode)(image, values, 0)); break;
            case 6: CLIENT_TRY(CORE, code, WR(PDEImageSetDecode)(image, NULL, 2)); break;
            case 7: CLIENT_TRY(CORE, code, WR(PDEImageSetColorSpace)(image, NULL)); break;
            case 8: CLIENT_TRY(CORE, code, RD(PDEImageGetData)(image, 0, NULL)); break;
            case 9: CLIENT_TRY(CORE, code, RD(PDEImageGetEncodedDataLen)(image, NULL)); break;
            case 10: CLIENT_TRY(CORE, code, WR(PDEImageSetDataStream)(image, 0, NULL, NULL)); break;
            case 11: CLIENT_TRY(CORE, code, WR(PDEImageCreateFromCosObj)(&notStream, NULL, NULL, NULL)); break;
            case 12: CLIENT_TRY(CORE, code, WR(PDEImageCreateFromCosObj)(NULL, NULL, NULL, NULL)); break;
            /* Reading with a negative count is refused as well, even though the image has no Matte
               entry to read. */
            case 13: CLIENT_TRY(CORE, code, RD(PDEImageGetMatte)(image, values, -1)); break;
            case 14: CLIENT_TRY(CORE, code, WR(PDEImageSetSMask)(image, (PDEImage)path)); break;
        }
        CHECK(code == cases[i].code, "%s: raised 0x%x, expected 0x%x", cases[i].what, (unsigned)code,
              (unsigned)cases[i].code);
    }
    /* The placeholder rows answer their constants for any object. */
    RD(PDEStubRead35)((PDEObject)path);
    WR(PDEStubWrite22)((PDEObject)path);
    WR(PDEStubWrite23)((PDEObject)path);
    /* Several of these get null and must answer all the same, unlike the image calls above, which
       refuse a null handle. */
    CHECK(RD(PDEStubRead36)((PDEObject)path) == 0 && RD(PDEStubRead37)(NULL) == 0 &&
              RD(PDEStubRead100)(NULL) == -1 && RD(PDEStubRead101)(NULL) == 0 && WR(PDEStubWrite24)(NULL) == 0,
          "placeholder answers");
    release(path);
    release(image);
    return 0;
}
