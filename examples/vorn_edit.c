/* Example client that edits a page: opens a PDF file, reads its first
   page's content as elements, adds a line of text in Helvetica and a filled
   rectangle, removes the page's first image if it has one, writes the page
   back and saves the document in full as a new file; then opens the saved
   file and prints the first page's elements to show the edit.

       vorn_edit in.pdf out.pdf [text]

   Exits with 0 when the edited file was saved and read back, 1 otherwise. */
#define _POSIX_C_SOURCE 200809L
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "CosObj.h"
#include "KEHFT.h"
#include "PDFEdit.h"
#include "PDModel.h"
#include "TamsSupportHFT.h"
#include "VornInit.h"
#include "vorn_elements.h"

static KEHFT core, tams, cos, pd, edRead, edWrite, pageContent;
/* This client's key in the page content cache. */
static int clientKey;

#define CORE(name) KE_HFT_CALL(core, Core##name##Proc, CoreSel_##name)
#define TAMS(name) KE_HFT_CALL(tams, TamsSupport##name##Proc, TamsSupportSel_##name)
#define COS(name) KE_HFT_CALL(cos, CosCos##name##Proc, CosSel_Cos##name)
#define PD(name) PDMODEL_CALL(pd, name)
#define RD(name) PDFEDITREAD_CALL(edRead, name)
#define WR(name) PDFEDITWRITE_CALL(edWrite, name)
#define PAGE(name) PAGEPDECONTENT_CALL(pageContent, PagePDEContent##name)

static int64_t restore(void* data) { longjmp(*(jmp_buf*)data, 1); }

static KEAtom atom(const char* name) { return CORE(KEAtomFromString)(name); }

/* Helvetica, one of the fonts every reader has, as a new font dictionary
   of the document wrapped as a content font. */
static PDEFont standard_font(CosDoc doc) {
    CosObj dict = COS(NewDict)(doc, 1, 4);
    COS(DictPut)(dict, atom("Type"), COS(NewName)(doc, 0, atom("Font")));
    COS(DictPut)(dict, atom("Subtype"), COS(NewName)(doc, 0, atom("Type1")));
    COS(DictPut)(dict, atom("BaseFont"), COS(NewName)(doc, 0, atom("Helvetica")));
    COS(DictPut)(dict, atom("Encoding"), COS(NewName)(doc, 0, atom("WinAnsiEncoding")));
    return WR(PDEFontCreateFromCosObj)(&dict);
}

/* Appends an element to a content (the content takes its own reference). */
static void append(PDEContent content, PDEElement elem) {
    WR(PDEContentAddElem)(content, RD(PDEContentGetNumElems)(content), elem);
}

/* A default graphics state holds a reference of each of its two colour
   spaces, given up here once the state has been copied. */
static void release_spaces(PDEGraphicState* gstate) {
    if (gstate->fillColorSpec.space) RD(PDEObjectRelease)((PDEObject)gstate->fillColorSpec.space);
    if (gstate->strokeColorSpec.space) RD(PDEObjectRelease)((PDEObject)gstate->strokeColorSpec.space);
}

/* A text element of one run: `line` in Helvetica of that size at (x, y). */
static void add_text(PDEContent content, CosDoc doc, const char* line, double x, double y, double fontSize) {
    PDEFont font = standard_font(doc);
    PDEText text = WR(PDETextCreate)();
    PDEGraphicState gstate;
    RD(PDEGraphicStateInitDefault)(&gstate, sizeof gstate);
    PDETextStateRec tstate;
    memset(&tstate, 0, sizeof tstate);
    tstate.fontSize = (float)fontSize;
    tstate.hScale = 100;
    const KEDoubleMatrix matrix = {1, 0, 0, 1, x, y};
    WR(PDETextAdd)(text, PDE_TEXT_RUN, 0, (const uint8_t*)line, (int32_t)strlen(line), font, &gstate, sizeof gstate,
                   &tstate, sizeof tstate, &matrix);
    release_spaces(&gstate);
    append(content, (PDEElement)text);
    RD(PDEObjectRelease)((PDEObject)text);
    RD(PDEObjectRelease)((PDEObject)font);
}

/* A rectangle filled in orange. */
static void add_rectangle(PDEContent content, double x, double y, double width, double height) {
    PDEPath path = WR(PDEPathCreate)();
    WR(PDEPathAddSegment)(path, kPDERect, (float)x, (float)y, (float)width, (float)height, 0, 0);
    WR(PDEPathSetPaintOp)(path, PDE_PATH_FILL);
    PDEGraphicState gstate;
    RD(PDEGraphicStateInitDefault)(&gstate, sizeof gstate);
    PDEColorSpace gray = gstate.fillColorSpec.space;
    PDEColorSpace rgb = WR(PDEColorSpaceCreateFromName)(atom("DeviceRGB"));
    gstate.fillColorSpec.space = rgb;
    gstate.fillColorSpec.value.color[0] = 1.0f;
    gstate.fillColorSpec.value.color[1] = 0.55f;
    gstate.fillColorSpec.value.color[2] = 0.0f;
    gstate.flags |= PDE_GSTATE_FILL_SPACE | PDE_GSTATE_FILL_COLOR;
    WR(PDEElementSetGState)((PDEElement)path, &gstate, sizeof gstate);
    release_spaces(&gstate);
    RD(PDEObjectRelease)((PDEObject)gray);
    append(content, (PDEElement)path);
    RD(PDEObjectRelease)((PDEObject)path);
}

/* Removes the first image of a content, looking into marked-content
   containers and groups too; 1 when there was one. */
static int remove_first_image(PDEContent content, int depth) {
    if (!content || depth > VORN_MAX_DEPTH) return 0;
    const int32_t n = RD(PDEContentGetNumElems)(content);
    for (int32_t i = 0; i < n; ++i) {
        PDEElement elem = RD(PDEContentGetElem)(content, i);
        if (RD(PDEObjectGetType)((PDEObject)elem) == kPDEImage) {
            PDEImageAttrs attrs;
            memset(&attrs, 0, sizeof attrs);
            RD(PDEImageGetAttrs)((PDEImage)elem, &attrs, sizeof attrs);
            printf("  removing an image of %u x %u\n", (unsigned)attrs.width, (unsigned)attrs.height);
            WR(PDEContentRemoveElem)(content, i);
            return 1;
        }
        if (remove_first_image(vorn_inner(edRead, elem), depth + 1)) return 1;
    }
    return 0;
}

/* Edits the first page of the open document and writes it back. */
static void edit_first_page(PDDoc doc, const char* line) {
    PDPage volatile page = NULL;
    PDEContent volatile content = NULL;
    jmp_buf jump;
    if (setjmp(jump) == 0) {
        CORE(KEExceptionPushHandler)(&jump, restore);
        page = PD(PDDocAcquirePage)(doc, 0);
        content = PAGE(Acquire)(page, &clientKey);
        printf("  first page before the edit:\n");
        vorn_print_content(core, edRead, content, 4, 0, "    ");
        KEDoubleRect box;
        PD(PDPageGetMediaBox)(page, &box);
        /* The line near the top left corner on an orange band, in a size
           that lets it fit across the page (Helvetica's letters are at
           most about 0.6 em wide on average). */
        const double width = box.right - box.left;
        const double margin = width / 20 < 36 ? width / 20 : 36;
        const double fits = (width - 2 * margin) / (0.6 * (double)(strlen(line) + 2));
        const double fontSize = fits < 18 ? fits : 18;
        const double bandTop = box.top - margin;
        if (!remove_first_image(content, 0)) printf("  the page has no image to remove\n");
        add_rectangle(content, box.left + margin, bandTop - 1.6 * fontSize, width - 2 * margin, 1.6 * fontSize);
        add_text(content, PD(PDDocGetCosDoc)(doc), line, box.left + margin + 0.6 * fontSize,
                 bandTop - 1.15 * fontSize, fontSize);
        PAGE(SetContent)(page, &clientKey);
        CORE(KEExceptionPopHandler)();
    } else {
        CORE(KEExceptionPopHandler)();
        const int32_t code = CORE(KEExceptionGetErrorCode)();
        if (content) PAGE(Release)(page, &clientKey);
        if (page) PD(PDPageRelease)(page);
        CORE(KEExceptionRaise)(code);
    }
    PAGE(Release)(page, &clientKey);
    PD(PDPageRelease)(page);
}

/* Saves the document in full to `path` as a new file; the document stays
   on its own file. */
static void save_as(PDDoc doc, KEPathName path) {
    PDSaveParams params;
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags = PD_SAVE_FULL | PD_SAVE_COPY;
    params.path = path;
    PD(PDDocSaveWithParams)(doc, &params);
}

/* Prints the first page of a saved file. */
static void show_first_page(KEPathName path) {
    PDDoc volatile doc = NULL;
    PDPage volatile page = NULL;
    PDEContent volatile content = NULL;
    jmp_buf jump;
    if (setjmp(jump) == 0) {
        CORE(KEExceptionPushHandler)(&jump, restore);
        doc = PD(PDDocOpen)(path, NULL, NULL, 0);
        page = PD(PDDocAcquirePage)(doc, 0);
        content = PAGE(Acquire)(page, &clientKey);
        printf("  first page of the saved file:\n");
        vorn_print_content(core, edRead, content, 4, 2, "    ");
        CORE(KEExceptionPopHandler)();
    } else {
        CORE(KEExceptionPopHandler)();
    }
    const int32_t code = CORE(KEExceptionGetErrorCode)();
    if (content) PAGE(Release)(page, &clientKey);
    if (page) PD(PDPageRelease)(page);
    if (doc) PD(PDDocClose)(doc);
    if (!content) CORE(KEExceptionRaise)(code);
}

static int edit(const char* in, const char* out, const char* line) {
    KEPathName inPath = TAMS(KEFileSysCreatePathName)(NULL, atom("Cstring"), in, NULL);
    KEPathName outPath = TAMS(KEFileSysCreatePathName)(NULL, atom("Cstring"), out, NULL);
    PDDoc volatile doc = NULL;
    int volatile status = 1;
    jmp_buf jump;
    if (setjmp(jump) == 0) {
        CORE(KEExceptionPushHandler)(&jump, restore);
        doc = PD(PDDocOpen)(inPath, NULL, NULL, 1);
        printf("opened %s: %d pages\n", in, (int)PD(PDDocGetNumPages)(doc));
        edit_first_page(doc, line);
        save_as(doc, outPath);
        printf("saved the edited document as %s\n", out);
        PD(PDDocClose)(doc);
        doc = NULL;
        show_first_page(outPath);
        status = 0;
        CORE(KEExceptionPopHandler)();
    } else {
        CORE(KEExceptionPopHandler)();
        printf("could not edit %s: error 0x%08x\n", in, (unsigned)CORE(KEExceptionGetErrorCode)());
    }
    if (doc) PD(PDDocClose)(doc);
    TAMS(KEFileSysReleasePathName)(NULL, outPath);
    TAMS(KEFileSysReleasePathName)(NULL, inPath);
    return status;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s in.pdf out.pdf [text]\n", argv[0]);
        return 2;
    }
    struct stat inStat, outStat;
    if (strcmp(argv[1], argv[2]) == 0 || (stat(argv[1], &inStat) == 0 && stat(argv[2], &outStat) == 0 &&
                                          inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino)) {
        fprintf(stderr, "the edited file must be a new file\n");
        return 2;
    }
    VornInitData init;
    memset(&init, 0, sizeof init);
    const int32_t result = VornInit(&init);
    if (result != 0) {
        fprintf(stderr, "VornInit failed: 0x%08x\n", (unsigned)result);
        return 1;
    }
    core = VornGetCoreHFT();
    tams = CORE(KEHFTFindByName)(atom("TamsSupport"), TAMSSUPPORT_HFT_VERSION);
    cos = CORE(KEHFTFindByName)(atom("Cos"), COS_HFT_VERSION);
    pd = CORE(KEHFTFindByName)(atom("PDModel"), PDMODEL_HFT_VERSION);
    edRead = CORE(KEHFTFindByName)(atom("PDFEditRead"), PDFEDITREAD_HFT_VERSION);
    edWrite = CORE(KEHFTFindByName)(atom("PDFEditWrite"), PDFEDITWRITE_HFT_VERSION);
    pageContent = CORE(KEHFTFindByName)(atom("PagePDEContent"), PAGEPDECONTENT_HFT_VERSION);
    int status = 1;
    if (!tams || !cos || !pd || !edRead || !edWrite || !pageContent)
        fprintf(stderr, "a table this client needs is not served\n");
    else
        status = edit(argv[1], argv[2], argc == 4 ? argv[3] : "Edited with libSorvik");
    VornTerm();
    return status;
}
