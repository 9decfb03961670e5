/* Writes small PDFs to a temporary file, opens them through the function tables and compares what
   comes back, or the code raised, with known values. The macros reach the tables through g_tables,
   which has to be filled before a check body runs. A check makes a path object from the file name,
   opens the document, follows the objects down from the catalog, then closes the document,
   releases the path and removes the file. The last check needs no file: it compresses data into a
   document made in memory and reads it back. */
#define _POSIX_C_SOURCE 200809L
/* Opening PDF files through the "Cos" table: by path, from an open file,
   reading objects on first use, and the files that are refused. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cos_client_util.h"
#include "one_page_pdf.h"
#include "open_checks.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

static int write_temp(char* out, size_t outSize, const char* data, size_t length) {
    return cos_write_temp_pdf(out, outSize, "open", data, length);
}

/* The caller owns the path object and has to give it back with KEFileSysReleasePathName. */
static KEPathName path_of(const char* name) {
    return TAMS(KEFileSysCreatePathName)(NULL, CORE_CALL(CORE, KEAtomFromString)("Cstring"), name, NULL);
}

/* Opens the file at path through Cos#37; the code raised in *code. */
static CosDoc open_path(KEPathName path, int32_t* code) {
    CosDocOpenParams params;
    /* Zeroing leaves the optional fields null, so the open sees just what is set below. */
    memset(&params, 0, sizeof params);
    /* The size says how much of the struct the library may read: 40 bytes take in the path and the
       header prefix but stop before the file field. */
    params.size = 40;
    params.path = path;
    /* Volatile keeps the handle in memory, so the value read after the client frame is the one
       assigned inside it, even when a raise leaves the frame early. */
    CosDoc volatile doc = NULL;
    int32_t raised = -1;
    CLIENT_TRY(CORE, raised, doc = COS(CosDocOpen)(&params));
    *code = raised;
    return doc;
}

/* The page's /Rotate through the catalog, or -1. */
static int32_t rotate_of(CosDoc doc) {
    /* Reaching the value takes objects 1, 2 and 3 in turn: catalog, page tree, then the page. For
       kOnePagePdf the result is 270. A Kids array without exactly one entry, or an entry that is
       not an indirect object, gives -1. */
    CosObj pages = COS(CosDictGet)(COS(CosDocGetRoot)(doc), CORE_CALL(CORE, KEAtomFromString)("Pages"));
    CosObj kids = COS(CosDictGet)(pages, CORE_CALL(CORE, KEAtomFromString)("Kids"));
    if (COS(CosArrayLength)(kids) != 1) return -1;
    CosObj page = COS(CosArrayGet)(kids, 0);
    if (!COS(CosObjIsIndirect)(page)) return -1;
    return COS(CosIntegerValue)(COS(CosDictGet)(page, CORE_CALL(CORE, KEAtomFromString)("Rotate")));
}

COS_CHECK(cos_open_by_path_and_by_file) {
    char name[64];
    /* The size less one leaves out the string's terminating zero, so the file ends right after its
       %%EOF line. */
    CHECK(write_temp(name, sizeof name, kOnePagePdf, sizeof kOnePagePdf - 1) == 0, "cannot write %s", name);
    KEPathName path = path_of(name);
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40; /* no file field */
    params.path = path;
    CosDoc volatile doc = NULL;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, doc = COS(CosDocOpen)(&params));
    CHECK(code == 0 && doc != NULL, "open by path raised 0x%x", (unsigned)code);
    CHECK(rotate_of(doc) == 270, "page not read");
    /* Type 0 is the null object: the trailer has no /Info key, and asking for it yields null
       instead of a raise. */
    CHECK(COS(CosObjGetType)(COS(CosDocGetInfoDict)(doc)) == 0, "no Info expected");
    COS(CosDocClose)(doc);

    KEFile file = NULL;
    CHECK(TAMS(KEFileSysOpenFile)(NULL, path, KE_FILE_MODE_READ, &file) == 0 && file, "cannot open the file");
    /* The full size brings the file field into view, and clearing the path leaves the open file as
       the only source. */
    params.size = sizeof params;
    params.path = NULL;
    params.file = file;
    CLIENT_TRY(CORE, code, doc = COS(CosDocOpen)(&params));
    CHECK(code == 0 && doc != NULL, "open from a file raised 0x%x", (unsigned)code);
    CHECK(rotate_of(doc) == 270, "page not read from the open file");
    COS(CosDocClose)(doc);
    /* The client's file stays open after the document closed. */
    CHECK(TAMS(KEFileClose)(file) == 0, "the client's file was closed by the document");
    TAMS(KEFileSysReleasePathName)(NULL, path);
    remove(name);
    return 0;
}

COS_CHECK(cos_open_refusals) {
    char name[64];
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    /* One byte less than the 40 that the successful opens pass. */
    params.size = 39;
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDocOpen)(&params));
    params.size = 40; /* no path */
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDocOpen)(&params));

    /* "startxref 0" cannot be read; without a header nothing is tried. */
    char bad[sizeof kOnePagePdf];
    memcpy(bad, kOnePagePdf, sizeof kOnePagePdf);
    /* "000" is as long as the "173" it replaces, so no other byte moves. The offset now points at
       the header line instead of the table. */
    memcpy(strstr(bad, "173\n%%EOF"), "000", 3);
    CHECK(write_temp(name, sizeof name, bad, sizeof bad - 1) == 0, "cannot write %s", name);
    KEPathName path = path_of(name);
    params.path = path;
    EXPECT_CODE(CORE, 0x40010004, (void)COS(CosDocOpen)(&params));
    /* The startxref is still the broken one, so getting 0x20020001 here instead of 0x40010004
       shows that the header is tested first. */
    memcpy(bad, "%PFD", 4);
    /* The path object is not made again, so this relies on write_temp reusing the same file name
       for each rewrite. */
    CHECK(write_temp(name, sizeof name, bad, sizeof bad - 1) == 0, "cannot write %s", name);
    EXPECT_CODE(CORE, 0x20020001, (void)COS(CosDocOpen)(&params));
    /* The header prefix is the client's to choose. */
    memcpy(bad, kOnePagePdf, sizeof kOnePagePdf);
    memcpy(bad, "%XYZ", 4);
    CHECK(write_temp(name, sizeof name, bad, sizeof bad - 1) == 0, "cannot write %s", name);
    /* The prefix includes the dash, matching the start of "%XYZ-1.3". The good startxref was
       restored with the rest of the bytes, so the header is the only difference from kOnePagePdf. */
    params.headerPrefix = "%XYZ-";
    CosDoc volatile doc = NULL;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, doc = COS(CosDocOpen)(&params));
    CHECK(code == 0 && doc != NULL && rotate_of(doc) == 270, "open with another prefix: 0x%x", (unsigned)code);
    COS(CosDocClose)(doc);
    TAMS(KEFileSysReleasePathName)(NULL, path);
    remove(name);
    return 0;
}

/* Builds a file of the given object bodies with a correct table. */
static size_t build_pdf(char* out, size_t size, const char* const* bodies, int count) {
    /* Body i becomes object i + 1, so the first body must be the catalog that /Root names. The
       count may be at most 8, and out must have room for the whole file. */
    size_t n = (size_t)snprintf(out, size, "%%PDF-1.4\n");
    long offsets[8];
    for (int i = 0; i < count && i < 8; ++i) {
        /* The offset is taken before the object is written, so it points at its number. The first
           is 9, the length of the header line. */
        offsets[i] = (long)n;
        n += (size_t)snprintf(out + n, size - n, "%d 0 obj\n%s\nendobj\n", i + 1, bodies[i]);
    }
    const long xref = (long)n;
    n += (size_t)snprintf(out + n, size - n, "xref\n0 %d\n0000000000 65535 f \n", count + 1);
    /* A classic table entry is exactly 20 bytes; the space before the newline makes up the last
       one. */
    for (int i = 0; i < count && i < 8; ++i) n += (size_t)snprintf(out + n, size - n, "%010ld 00000 n \n", offsets[i]);
    n += (size_t)snprintf(out + n, size - n, "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n",
                          count + 1, xref);
    return n;
}

/* All bytes of a stream through the support table, then closed. */
COS_CHECK(cos_open_stream_data) {
    /* /Length 11 counts ten hex digits and the closing ">". Decoded, 48 65 6C 6C 6F is the five
       bytes "Hello". */
    static const char* const bodies[] = {
        "<< /Type /Catalog /Data 2 0 R >>",
        "<< /Length 11 /Filter /AHx /Kind /Hex >>\nstream\n48656C6C6F>\nendstream",
    };
    char pdf[1024];
    char name[64];
    const size_t length = build_pdf(pdf, sizeof pdf, bodies, 2);
    CHECK(write_temp(name, sizeof name, pdf, length) == 0, "cannot write %s", name);
    KEPathName path = path_of(name);
    int32_t code = -1;
    CosDoc doc = open_path(path, &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);

    CosObj stream = COS(CosDictGet)(COS(CosDocGetRoot)(doc), CORE_CALL(CORE, KEAtomFromString)("Data"));
    CHECK(COS(CosObjGetType)(stream) == 8, "object 2 is not a stream");
    CHECK(COS(CosStreamLength)(stream) == 11 && COS(CosStreamLength64)(stream) == 11, "wrong length");
    CosObj kind = COS(CosDictGet)(COS(CosStreamDict)(stream), CORE_CALL(CORE, KEAtomFromString)("Kind"));
    CHECK(COS(CosNameValue)(kind) == CORE_CALL(CORE, KEAtomFromString)("Hex"), "dictionary not read");
    /* Adding 7 skips "stream" and its newline. The buffer holds the same bytes as the file, so the
       distance from pdf is also the file offset. */
    const char* data = strstr(pdf, "stream\n48") + 7;
    CHECK(COS(CosStreamDataPos)(stream) == (int32_t)(data - pdf), "wrong data position");
    CHECK(COS(CosStreamDataPos64)(stream) == (int64_t)(data - pdf), "wrong 64-bit data position");

    char buffer[64];
    int32_t n = cos_read_stm(g_tables.tams, COS(CosStreamOpen)(stream, COS_STREAM_DECODED), buffer, sizeof buffer);
    CHECK(n == 5 && memcmp(buffer, "Hello", 5) == 0, "decoded data wrong (%d bytes)", (int)n);
    /* The raw stream skips the filter, so the ">" that ends the hex data is still there. */
    n = cos_read_stm(g_tables.tams, COS(CosStreamOpen)(stream, COS_STREAM_OWN_RAW), buffer, sizeof buffer);
    CHECK(n == 11 && memcmp(buffer, "48656C6C6F>", 11) == 0, "raw data wrong (%d bytes)", (int)n);
    /* The catalog is a plain dictionary and the next object an integer; stream calls on either
       raise the same code. */
    EXPECT_CODE(CORE, 0x20010014, (void)COS(CosStreamDict)(COS(CosDocGetRoot)(doc)));
    EXPECT_CODE(CORE, 0x20010014, (void)COS(CosStreamOpen)(COS(CosNewInteger)(doc, 0, 3), COS_STREAM_RAW));
    COS(CosDocClose)(doc);
    TAMS(KEFileSysReleasePathName)(NULL, path);
    remove(name);
    return 0;
}

COS_CHECK(cos_open_object_numbers) {
    char name[64];
    CHECK(write_temp(name, sizeof name, kOnePagePdf, sizeof kOnePagePdf - 1) == 0, "cannot write %s", name);
    KEPathName path = path_of(name);
    int32_t code = -1;
    CosDoc doc = open_path(path, &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);

    /* Objects of the file keep their numbers. */
    CosObj page = COS(CosDocGetObjByNum)(doc, 3);
    CHECK(COS(CosObjGetType)(page) == kCosDict && COS(CosObjGetObjNum)(page) == 3, "object 3 not found");
    CHECK(COS(CosObjGetGeneration)(page) == 0, "wrong generation");
    CHECK(COS(CosObjEqual)(COS(CosDocGetObjByNum)(doc, 1), COS(CosDocGetRoot)(doc)), "object 1 is not the root");
    /* The file has /Size 4, so 3 is its highest number. Unused numbers give the null object, not a
       raise. */
    CHECK(COS(CosObjGetType)(COS(CosDocGetObjByNum)(doc, 4)) == 0, "a number beyond the file names an object");
    CHECK(COS(CosObjGetType)(COS(CosDocGetObjByNum)(doc, 0)) == 0, "object 0 names an object");

    /* New objects are numbered after the file's on first request. */
    CosObj first = COS(CosNewDict)(doc, 1, 0);
    CosObj second = COS(CosNewArray)(doc, 1, 0);
    /* This has to come before any request for a number, because that request assigns one and sets
       the generation to 0. */
    CHECK(COS(CosObjGetGeneration)(first) == -1, "an unnumbered object has a generation");
    /* Numbers follow the order of asking, not of creation: second is asked first and gets 4, then
       first gets 5. */
    CHECK(COS(CosObjGetObjNum)(second) == 4 && COS(CosObjGetObjNum)(first) == 5, "new objects numbered wrongly");
    CHECK(COS(CosObjGetObjNum)(second) == 4, "a number changed on the second request");
    CHECK(COS(CosObjGetGeneration)(first) == 0, "a numbered object has no generation");
    CHECK(COS(CosObjEqual)(COS(CosDocGetObjByNum)(doc, 5), first), "number 5 does not give the new object");
    /* Direct objects can have neither number nor generation, so both requests raise. */
    EXPECT_CODE(CORE, 0x40010017, (void)COS(CosObjGetObjNum)(COS(CosNewInteger)(doc, 0, 1)));
    EXPECT_CODE(CORE, 0x40010017, (void)COS(CosObjGetGeneration)(COS(CosNewDict)(doc, 0, 0)));
    COS(CosDocClose)(doc);

    /* A document made in memory numbers its objects from 1. */
    doc = COS(CosDocCreate)(0);
    CosObj made = COS(CosNewDict)(doc, 1, 0);
    CHECK(COS(CosObjGetObjNum)(made) == 1, "first object of a new document is not 1");
    CHECK(COS(CosObjEqual)(COS(CosDocGetObjByNum)(doc, 1), made), "number 1 does not give it back");
    COS(CosObjDestroy)(made);
    CHECK(COS(CosObjGetType)(COS(CosDocGetObjByNum)(doc, 1)) == 0, "a destroyed object is still found");
    COS(CosDocClose)(doc);
    TAMS(KEFileSysReleasePathName)(NULL, path);
    remove(name);
    return 0;
}

COS_CHECK(cos_new_streams) {
    static char text[20000];
    /* The pattern is the same on every run and repeats after 169 characters (7 * 169 + 13 = 1196 =
       46 * 26), so Flate has plenty to shorten. */
    for (size_t i = 0; i < sizeof text; ++i) text[i] = (char)('a' + (i * 7 + i / 13) % 26);
    CosDoc doc = COS(CosDocCreate)(0);
    CosObj dict = COS(CosNewDict)(doc, 0, 0);
    COS(CosDictPut)
    (dict, CORE_CALL(CORE, KEAtomFromString)("Filter"), COS(CosNewNameFromString)(doc, 0, "FlateDecode"));
    KEStm source = TAMS(KEStmNewMemoryReader)(text, (int32_t)sizeof text);
    /* Set inside a client frame: kept out of registers. */
    static CosObj stream;
    int32_t code = -1;
    /* The source holds plain text; the Filter in dict names the encoding of the stored data, which
       the checks below read back both ways. */
    CLIENT_TRY(CORE, code, stream = COS(CosNewStream64)(doc, 1, source, 0, 1, dict, COS(CosNewNull)(), -1, 0));
    /* Closing the source before anything is read back shows that the new stream does not depend on
       it afterwards. */
    TAMS(KEStmClose)(source);
    CHECK(code == 0 && COS(CosObjGetType)(stream) == kCosStream, "CosNewStream64 raised 0x%x", (unsigned)code);
    /* The 16 spare bytes let a result that is too long show up as a wrong count. */
    static char back[sizeof text + 16];
    const int32_t decoded =
        cos_read_stm(g_tables.tams, COS(CosStreamOpen)(stream, COS_STREAM_DECODED), back, (int32_t)sizeof back);
    CHECK(decoded == (int32_t)sizeof text && memcmp(back, text, sizeof text) == 0, "decoded data differs");
    const int32_t stored =
        cos_read_stm(g_tables.tams, COS(CosStreamOpen)(stream, COS_STREAM_RAW), back, (int32_t)sizeof back);
    /* The reported length is that of the compressed bytes, and it must be below the 20000 put in. */
    CHECK(stored == COS(CosStreamLength)(stream) && stored < (int32_t)sizeof text, "stored data not compressed");
    /* Streams are always indirect. */
    EXPECT_CODE(CORE, 0x4001002C,
                (void)COS(CosNewStream)(doc, 0, NULL, 0, 0, COS(CosNewNull)(), COS(CosNewNull)(), 0));
    COS(CosDocClose)(doc);
    return 0;
}
