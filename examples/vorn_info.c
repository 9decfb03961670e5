/* Example client: initialises libSorvik, reports the tables it finds, then
   opens a PDF file as a document, prints its version, pages, page sizes
   and rotation, Info entries and file structure, reads the first page's
   content as elements and writes it back into the page, saves the document
   in full as a new file with object streams and reads the saved file back,
   the first page's elements included. */
#define _POSIX_C_SOURCE 200809L
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CosObj.h"
#include "KEExtraHFT.h"
#include "KEHFT.h"
#include "PDFEdit.h"
#include "PDModel.h"
#include "TamsSupportHFT.h"
#include "VornInit.h"
#include "vorn_elements.h"

static KEHFT core, tams, cos, extra, pd, edRead, pageContent;
/* This client's key in the page content cache. */
static int clientKey;

#define CORE(name) KE_HFT_CALL(core, Core##name##Proc, CoreSel_##name)
#define TAMS(name) KE_HFT_CALL(tams, TamsSupport##name##Proc, TamsSupportSel_##name)
#define COS(name) KE_HFT_CALL(cos, CosCos##name##Proc, CosSel_Cos##name)
#define EXTRA(name) KE_HFT_CALL(extra, KEExtra##name##Proc, KEExtraSel_##name)
#define PD(name) PDMODEL_CALL(pd, name)
#define PAGE(name) PAGEPDECONTENT_CALL(pageContent, PagePDEContent##name)

static int64_t restore(void* data) { longjmp(*(jmp_buf*)data, 1); }

static KEAtom atom(const char* name) { return CORE(KEAtomFromString)(name); }

static void print_tables(void) {
    static const struct {
        const char* name;
        uint32_t version;
    } tables[] = {
        {"Core", CORE_HFT_VERSION},
        {"TamsSupport", TAMSSUPPORT_HFT_VERSION},
        {"KEExternalWarningHandler", KEEXTERNALWARNINGHANDLER_HFT_VERSION},
        {"KEExtra", 0x90000},
        {"Cos", COS_HFT_VERSION},
        {"PDModel", PDMODEL_HFT_VERSION},
        {"PDFEditRead", PDFEDITREAD_HFT_VERSION},
        {"PDFEditWrite", PDFEDITWRITE_HFT_VERSION},
        {"PagePDEContent", PAGEPDECONTENT_HFT_VERSION},
    };
    for (size_t i = 0; i < sizeof tables / sizeof tables[0]; ++i) {
        KEHFT table = CORE(KEHFTFindByName)(atom(tables[i].name), tables[i].version);
        if (table)
            printf("  table %-26s version 0x%05x\n", tables[i].name, (unsigned)TAMS(KEHFTGetVersion)(table));
        else
            printf("  table %-26s not served by this build\n", tables[i].name);
    }
}

/* Prints each key of a dictionary. */
static KEBool16 print_key(CosObj key, CosObj value, void* data) {
    (void)data;
    int32_t length = 0;
    char* text = COS(NameCopyText)(key, &length);
    static const char* const kTypes[] = {"null", "integer", "real", "boolean", "name",
                                         "string", "dictionary", "array", "stream"};
    const CosType type = COS(ObjGetType)(value);
    printf("    /%s (%s%s)\n", text ? text : "?", type >= 0 && type <= 8 ? kTypes[type] : "?",
           COS(ObjIsIndirect)(value) ? ", indirect" : "");
    TAMS(KEMemFree)(text);
    return 1;
}

/* Counts the revisions of the file, newest first. */
static KEBool16 count_revision(CosDoc doc, uint64_t end, void* data) {
    (void)doc;
    int* count = (int*)data;
    if (++*count <= 3) printf("    revision ending at byte %llu\n", (unsigned long long)end);
    return 1;
}

/* Bytes of a stream's data in a mode, read through the support table. */
static long stream_bytes(CosObj stream, CosStreamOpenMode mode) {
    KEStm stm = COS(StreamOpen)(stream, mode);
    char buffer[4096];
    long total = 0;
    int32_t n;
    while ((n = TAMS(KEStmRead)(buffer, 1, sizeof buffer, stm)) > 0) total += n;
    TAMS(KEStmClose)(stm);
    return total;
}

/* The first page's content streams: stored and decoded sizes. */
static void print_contents(CosObj page) {
    CosObj contents = COS(DictGet)(page, atom("Contents"));
    const int32_t count = COS(ObjGetType)(contents) == kCosArray ? COS(ArrayLength)(contents) : 1;
    for (int32_t i = 0; i < count; ++i) {
        CosObj stream = COS(ObjGetType)(contents) == kCosArray ? COS(ArrayGet)(contents, i) : contents;
        if (COS(ObjGetType)(stream) != kCosStream) continue;
        printf("  first page content stream %d: %ld bytes stored, %ld decoded\n", (int)i,
               stream_bytes(stream, COS_STREAM_OWN_RAW), stream_bytes(stream, COS_STREAM_DECODED));
    }
}

/* The first page's content as elements: acquired through the page content
   cache (parsed once), printed, and with `writeBack` written back into the
   page through the content writer (a new content stream and Resources).
   A page this build cannot read or write is reported and left as it was. */
static void page_elements(PDDoc doc, int writeBack, const char* indent) {
    PDPage volatile page = NULL;
    PDEContent volatile content = NULL;
    jmp_buf jump;
    if (setjmp(jump) == 0) {
        CORE(KEExceptionPushHandler)(&jump, restore);
        page = PD(PDDocAcquirePage)(doc, 0);
        content = PAGE(Acquire)(page, &clientKey);
        printf("%sfirst page's elements:\n", indent);
        char deeper[16];
        snprintf(deeper, sizeof deeper, "%s  ", indent);
        vorn_print_content(core, edRead, content, 6, 0, deeper);
        if (writeBack) {
            PAGE(SetContent)(page, &clientKey);
            printf("%sfirst page written back through the content writer\n", indent);
        }
        CORE(KEExceptionPopHandler)();
    } else {
        CORE(KEExceptionPopHandler)();
        printf("%sfirst page's content not %s: error 0x%08x\n", indent, content ? "written back" : "read",
               (unsigned)CORE(KEExceptionGetErrorCode)());
    }
    if (content) PAGE(Release)(page, &clientKey);
    if (page) PD(PDPageRelease)(page);
}

/* Saves the document as a copy in a new temporary file (the document
   stays on its own file), in full, its objects grouped into object
   streams tree by tree, then opens the saved file and counts its pages. */
static void save_and_reread(PDDoc doc) {
    char name[] = "/tmp/vorn-info-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    close(fd);
    KEPathName path = TAMS(KEFileSysCreatePathName)(NULL, atom("Cstring"), name, NULL);
    PDSaveParams params;
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags = PD_SAVE_FULL | PD_SAVE_COPY;
    params.flags2 = PD_SAVE2_COMPRESS_FULL;
    params.path = path;
    PD(PDDocSaveWithParams)(doc, &params);
    struct stat st;
    if (stat(name, &st) == 0) printf("  saved in full: %lld bytes\n", (long long)st.st_size);
    PDDoc saved = PD(PDDocOpen)(path, NULL, NULL, 0);
    printf("  saved file read back: %d pages, cross-reference data: %s\n", (int)PD(PDDocGetNumPages)(saved),
           COS(DocHasXrefStream)(PD(PDDocGetCosDoc)(saved)) ? "stream" : "table");
    page_elements(saved, 0, "    ");
    PD(PDDocClose)(saved);
    TAMS(KEFileSysReleasePathName)(NULL, path);
    remove(name);
}

/* An Info entry as the file stores it (PDF text strings in PDFDocEncoding
   or UTF-16), printed as UTF-8. */
static void print_info(PDDoc doc, const char* key) {
    const int32_t length = PD(PDDocGetInfo)(doc, key, NULL, 0);
    if (length <= 0) return;
    char* bytes = (char*)malloc((size_t)length + 1);
    if (!bytes) return;
    PD(PDDocGetInfo)(doc, key, bytes, length + 1);
    KEText text = EXTRA(KETextFromSizedPDText)(bytes, length);
    printf("  %s: %s\n", key, EXTRA(KETextGetEncoded)(text, 0));
    EXTRA(KETextDestroy)(text);
    free(bytes);
}

/* Page count, each page's displayed size, rotation and annotations (the
   first few pages), the first page's content streams, and the document's
   annotations and links. */
static void print_pages(PDDoc doc) {
    const int32_t count = PD(PDDocGetNumPages)(doc);
    const KEAtom link = atom("Link");
    int32_t annots = 0;
    int32_t links = 0;
    printf("  pages: %d\n", (int)count);
    for (int32_t n = 0; n < count; ++n) {
        PDPage page = PD(PDDocAcquirePage)(doc, n);
        const int32_t onPage = PD(PDPageGetNumAnnots)(page);
        for (int32_t i = 0; i < onPage; ++i) {
            PDAnnot annot = PD(PDPageGetAnnot)(page, i);
            if (PD(PDAnnotIsValid)(annot) && PD(PDAnnotGetSubtype)(annot) == link) ++links;
        }
        annots += onPage;
        if (n < 8) {
            KEDoubleRect box;
            PD(PDPageGetMediaBox)(page, &box);
            printf("    page %d: media box %.2f x %.2f at (%.2f, %.2f), rotated %d, %d annotations\n", (int)n + 1,
                   box.right - box.left, box.top - box.bottom, box.left, box.bottom, (int)PD(PDPageGetRotate)(page),
                   (int)onPage);
        } else if (n == 8) {
            printf("    ...\n");
        }
        if (n == 0) print_contents(PD(PDPageGetCosObj)(page));
        PD(PDPageRelease)(page);
    }
    printf("  annotations: %d, of them links: %d\n", (int)annots, (int)links);
}

static void inspect(const char* fileName) {
    KEPathName path = TAMS(KEFileSysCreatePathName)(NULL, atom("Cstring"), fileName, NULL);
    PDDoc volatile doc = NULL;
    jmp_buf jump;
    if (setjmp(jump) == 0) {
        CORE(KEExceptionPushHandler)(&jump, restore);
        doc = PD(PDDocOpen)(path, NULL, NULL, 1);
        printf("opened %s\n", fileName);
        int16_t major = 0;
        int16_t minor = 0;
        PD(PDDocGetVersion)(doc, &major, &minor);
        printf("  version: %d.%d, flags 0x%05x\n", (int)major, (int)minor, (unsigned)PD(PDDocGetFlags)(doc));
        print_pages(doc);
        static const char* const keys[] = {"Title", "Author", "Subject", "Keywords",
                                           "Creator", "Producer", "CreationDate", "ModDate"};
        for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) print_info(doc, keys[i]);
        CosDoc cosDoc = PD(PDDocGetCosDoc)(doc);
        printf("  cross-reference data: %s\n", COS(DocHasHybridXref)(cosDoc)   ? "hybrid"
                                                : COS(DocHasXrefStream)(cosDoc) ? "stream"
                                                                                : "table");
        int revisions = 0;
        COS(DocEnumXrefEntriesEx)(cosDoc, count_revision, &revisions);
        printf("  revisions: %d\n", revisions);
        printf("  catalog keys:\n");
        COS(ObjEnum)(COS(DocGetRoot)(cosDoc), print_key, NULL);
        page_elements(doc, 1, "  ");
        save_and_reread(doc);
        CORE(KEExceptionPopHandler)();
    } else {
        CORE(KEExceptionPopHandler)();
        printf("could not read %s: error 0x%08x\n", fileName, (unsigned)CORE(KEExceptionGetErrorCode)());
    }
    if (doc) PD(PDDocClose)(doc);
    TAMS(KEFileSysReleasePathName)(NULL, path);
}

int main(int argc, char** argv) {
    VornInitData init;
    memset(&init, 0, sizeof init);
    int32_t result = VornInit(&init);
    if (result != 0) {
        fprintf(stderr, "VornInit failed: 0x%08x\n", (unsigned)result);
        return 1;
    }
    core = VornGetCoreHFT();
    if (!core) {
        fprintf(stderr, "no Core table\n");
        VornTerm();
        return 1;
    }
    tams = CORE(KEHFTFindByName)(atom("TamsSupport"), TAMSSUPPORT_HFT_VERSION);
    cos = CORE(KEHFTFindByName)(atom("Cos"), COS_HFT_VERSION);
    extra = CORE(KEHFTFindByName)(atom("KEExtra"), KEEXTRA_HFT_VERSION);
    pd = CORE(KEHFTFindByName)(atom("PDModel"), PDMODEL_HFT_VERSION);
    edRead = CORE(KEHFTFindByName)(atom("PDFEditRead"), PDFEDITREAD_HFT_VERSION);
    pageContent = CORE(KEHFTFindByName)(atom("PagePDEContent"), PAGEPDECONTENT_HFT_VERSION);
    printf("libSorvik: %s\n", (const char*)CORE(KEHostConfigGet)(atom("Product")));
    print_tables();
    for (int i = 1; i < argc; ++i) inspect(argv[i]);
    VornTerm();
    printf("libSorvik terminated\n");
    return 0;
}
