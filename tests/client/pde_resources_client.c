/* Writes a small one-page PDF, opens it, reads its page into an edit content, adds text, an image
   and a form, and then compares the distinct resources reported for kinds 0, 1 and 2 with a fixed
   table. The second check needs no document: it asks a new, empty content for kinds that do not
   exist and passes objects that are no content. Calls under test run inside CLIENT_TRY, which
   leaves the code in a local variable for the next CHECK. */
#define _POSIX_C_SOURCE 200809L
/* The distinct resources of a content, asked for by kind through the
   "PDFEditRead" table: counted with a null array, then listed; unknown
   kinds and objects that are no content refused with their codes in the
   client's handler frame. */
#include <stdio.h>
#include <string.h>

#include "pde_client_util.h"
#include "pde_resources_checks.h"

/* One colour space (an indirect array: one object) filling two paths; the fonts, the image and the form
   are added by the client. */
static const char kContent[] = "/CS0 cs 0 sc 0 0 5 5 re f /CS0 cs 1 sc 5 5 5 5 re f";
static const KEDoubleMatrix kIdentity = {1, 0, 0, 1, 0, 0};

/* Walks from page 0 to Resources, then the kind, then the name. The result is used after the page
   has been released, so callers rely on the open document to keep it valid. */
static CosObj resource(PDDoc doc, const char* kind, const char* name) {
    PDPage page = PD(PDDocAcquirePage)(doc, 0);
    CosObj resources = COS(CosDictGet)(PD(PDPageGetCosObj)(page), atom("Resources"));
    PD(PDPageRelease)(page);
    return COS(CosDictGet)(COS(CosDictGet)(resources, atom(kind)), atom(name));
}

/* Takes over the caller's reference: the content holds the element after the add, so the one from
   creation is dropped here. The huge index stands for a place past the last element. */
static void append(PDEContent content, PDEObject elem) {
    WR(PDEContentAddElem)(content, 0x7fffffff, (PDEElement)elem);
    RD(PDEObjectRelease)(elem);
}

/* A text of three runs in fonts F1, F2 and F1 again; an image; a form. */
static void add_elements(PDDoc doc, PDEContent content) {
    const CosObj f1 = resource(doc, "Font", "F1");
    const CosObj f2 = resource(doc, "Font", "F2");
    PDEFont fonts[2] = {WR(PDEFontCreateFromCosObj)(&f1), WR(PDEFontCreateFromCosObj)(&f2)};
    PDEText text = WR(PDETextCreate)();
    PDETextStateRec ts;
    memset(&ts, 0, sizeof ts);
    ts.fontSize = 12;
    /* i % 2 picks fonts 0, 1, 0, so F1 serves two runs. A listing without repeats then has two
       fonts, not three. */
    for (int i = 0; i < 3; ++i)
        WR(PDETextAdd)(text, PDE_TEXT_RUN, i, (const uint8_t*)"ab", 2, fonts[i % 2], NULL, 0, &ts, sizeof ts,
                       &kIdentity);
    RD(PDEObjectRelease)((PDEObject)fonts[0]);
    RD(PDEObjectRelease)((PDEObject)fonts[1]);
    append(content, (PDEObject)text);
    const CosObj image = resource(doc, "XObject", "Im1");
    append(content, (PDEObject)WR(PDEImageCreateFromCosObj)(&image, &kIdentity, NULL, NULL));
    const CosObj form = resource(doc, "XObject", "Fx");
    append(content, (PDEObject)WR(PDEFormCreateFromCosObj)(&form, NULL, &kIdentity));
}

static PDDoc open_page(int32_t* code) {
    char contents[512];
    /* The length counts the newline written after the content: 51 characters plus 1 give 52. */
    snprintf(contents, sizeof contents, "<< /Length %d >>\nstream\n%s\nendstream", (int)strlen(kContent) + 1,
             kContent);
    /* Entry i becomes object i + 1, so the references inside depend on this order: contents is
       entry 3 and is named as 4 0 R, the indexed colour space is entry 8 and is named as 9 0 R. */
    const char* bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
        "/F2 6 0 R >> /ColorSpace << /CS0 9 0 R >> /XObject << /Im1 7 0 R "
        "/Fx 8 0 R >> >> >>",
        contents,
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
        "/Length 1 >>\nstream\nx\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream",
        "[/Indexed /DeviceRGB 1 <000000FFFFFF>]",
    };
    char name[96];
    if (pd_write_pdf(name, sizeof name, "pde-resources", "1.4", bodies, 9, "/Root 1 0 R") != 0) {
        *code = -2;
        return NULL;
    }
    PDDoc doc = pd_open(&g_pd, name, 0, code);
    remove(name);
    return doc;
}

static PDEContent read_page(PDDoc doc, int32_t* code) {
    PDPage page = PD(PDDocAcquirePage)(doc, 0);
    CosObj pageDict = PD(PDPageGetCosObj)(page);
    /* volatile because the value is set inside the CLIENT_TRY frame and read after it; if reading
       raises, it is still NULL and the code tells why. */
    PDEContent volatile content = NULL;
    CLIENT_TRY(CORE, *code, content = RD(PDEContentCreateFromCosObj)(&pageDict, NULL));
    PD(PDPageRelease)(page);
    return content;
}

LISTS_CHECK(pde_resources_counts) {
    int32_t code = -1;
    PDDoc doc = open_page(&code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    PDEContent content = read_page(doc, &code);
    CHECK(code == 0 && content != NULL, "reading raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, add_elements(doc, content));
    CHECK(code == 0, "adding elements raised 0x%x", (unsigned)code);
    /* Two fonts, since F1 repeats; one colour space, since both paths name the same indirect
       array. Kind 1 expects 0 although an image and a form were added: they are elements of the
       content and are not listed under that kind. */
    static const struct {
        int32_t kind;
        int32_t count;
        PDEType type;
    } kinds[] = {{0, 2, kPDEFont}, {1, 0, kPDEXObject}, {2, 1, kPDEColorSpace}};
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
        int32_t volatile count = -1;
        CLIENT_TRY(CORE, code, count = RD(PDEContentGetResources)(content, kinds[i].kind, NULL));
        CHECK(code == 0, "kind %d raised 0x%x", (int)kinds[i].kind, (unsigned)code);
        CHECK(count == kinds[i].count, "kind %d: %d resources", (int)kinds[i].kind, (int)count);
        /* One slot more than asked for: it must stay untouched. */
        PDEObject list[4] = {NULL, NULL, NULL, NULL};
        PDEObject* volatile out = list;
        CLIENT_TRY(CORE, code, count = RD(PDEContentGetResources)(content, kinds[i].kind, out));
        CHECK(code == 0 && count == kinds[i].count, "kind %d filled: 0x%x, %d", (int)kinds[i].kind,
              (unsigned)code, (int)count);
        /* count has just been matched against the table, at most 2, so list[k] and list[count]
           stay inside the four slots. The entries are read but not released here. */
        for (int32_t k = 0; k < count; ++k) {
            CHECK(list[k] != NULL && RD(PDEObjectGetType)(list[k]) == kinds[i].type, "kind %d: entry %d",
                  (int)kinds[i].kind, (int)k);
            for (int32_t j = 0; j < k; ++j) CHECK(list[j] != list[k], "kind %d: entry %d repeated", (int)i, (int)k);
        }
        CHECK(list[count] == NULL, "kind %d wrote past its count", (int)kinds[i].kind);
    }
    RD(PDEObjectRelease)((PDEObject)content);
    PD(PDDocClose)(doc);
    return 0;
}

LISTS_CHECK(pde_resources_refused) {
    PDEContent content = WR(PDEContentCreate)();
    PDEPlace place = WR(PDEPlaceCreate)(atom("Span"), NULL, 0);
    /* One above the last kind, one below the first, and the largest int32_t. */
    static const int32_t badKinds[] = {3, -1, 0x7fffffff};
    int32_t code = -1;
    for (size_t i = 0; i < sizeof badKinds / sizeof badKinds[0]; ++i) {
        CLIENT_TRY(CORE, code, RD(PDEContentGetResources)(content, badKinds[i], NULL));
        CHECK(code == 0x40000003, "kind %d raised 0x%x", (int)badKinds[i], (unsigned)code);
    }
    /* Empty content: nothing of any kind. */
    int32_t volatile count = -1;
    CLIENT_TRY(CORE, code, count = RD(PDEContentGetResources)(content, 0, NULL));
    CHECK(code == 0 && count == 0, "empty content: 0x%x, %d", (unsigned)code, (int)count);
    /* Kind 0 is valid, so the refusal must come from the object: a live place of the wrong type,
       then null. Both give 0x40100002, unlike the 0x40000003 of a bad kind. */
    PDEContent const notContents[] = {(PDEContent)place, NULL};
    for (size_t i = 0; i < 2; ++i) {
        CLIENT_TRY(CORE, code, RD(PDEContentGetResources)(notContents[i], 0, NULL));
        CHECK(code == 0x40100002, "non-content %d raised 0x%x", (int)i, (unsigned)code);
    }
    RD(PDEObjectRelease)((PDEObject)place);
    RD(PDEObjectRelease)((PDEObject)content);
    return 0;
}
