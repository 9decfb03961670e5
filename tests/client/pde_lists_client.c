#define _POSIX_C_SOURCE 200809L
/* Element lists through the "PDFEditRead" and "PDFEditWrite" tables: where
   insertions land, removals out of range, wrong objects, lists that would
   contain themselves, the box of an empty list, the attribute record copied
   at any size, lists read from Cos objects, and the permission asked of a
   document before its content is read. */
#include <stdlib.h>
#include <string.h>

#include "PDSecurity.h"
#include "pde_client_util.h"
#include "pde_lists_checks.h"

LISTS_CHECK(pde_lists_insert_remove) {
    PDEContent content = WR(PDEContentCreate)();
    CHECK(content != NULL, "no content");
    CHECK(RD(PDEObjectGetType)((PDEObject)content) == kPDEContent, "content type");
    CHECK(RD(PDEContentGetNumElems)(content) == 0, "a new content has elements");
    /* Insertion is after the index: -1 on an empty list, then 0 puts the
       second element second, 100 appends, a negative index goes first,
       an index inside the list lands after it. */
    add_place(content, -1, "a");
    add_place(content, 0, "b");
    add_place(content, 100, "c");
    EXPECT_TAGS(content, "a b c");
    add_place(content, -7, "front");
    EXPECT_TAGS(content, "front a b c");
    add_place(content, 1, "mid");
    EXPECT_TAGS(content, "front a mid b c");
    add_place(content, 4, "end");
    EXPECT_TAGS(content, "front a mid b c end");
    /* Reads out of range give null. */
    CHECK(RD(PDEContentGetElem)(content, -1) == NULL, "index -1 gave an element");
    CHECK(RD(PDEContentGetElem)(content, 6) == NULL, "index = count gave an element");
    CHECK(RD(PDEContentGetElem)(content, 0x7fffffff) == NULL, "a huge index gave an element");
    /* Removals out of range do nothing and raise nothing. */
    EXPECT_CODE(CORE, 0, WR(PDEContentRemoveElem)(content, 6));
    EXPECT_CODE(CORE, 0, WR(PDEContentRemoveElem)(content, -1));
    EXPECT_CODE(CORE, 0, WR(PDEContentRemoveElem)(content, (int32_t)0x80000000));
    EXPECT_TAGS(content, "front a mid b c end");
    WR(PDEContentRemoveElem)(content, 2);
    EXPECT_TAGS(content, "front a b c end");
    WR(PDEContentRemoveElem)(content, 0);
    WR(PDEContentRemoveElem)(content, 3);
    EXPECT_TAGS(content, "a b c");
    /* An element held by the client survives its removal; one in two
       lists is in both. */
    PDEElement held = RD(PDEContentGetElem)(content, 1);
    RD(PDEObjectAcquire)((PDEObject)held);
    PDEContent other = WR(PDEContentCreate)();
    WR(PDEContentAddElem)(other, 0, held);
    WR(PDEContentRemoveElem)(content, 1);
    EXPECT_TAGS(content, "a c");
    EXPECT_TAGS(other, "b");
    RD(PDEObjectRelease)((PDEObject)other);
    CHECK(strcmp(atom_text(RD(PDEPlaceGetMCTag)((PDEPlace)held)), "b") == 0, "held place lost its tag");
    RD(PDEObjectRelease)((PDEObject)held);
    RD(PDEObjectRelease)((PDEObject)content);
    return 0;
}

LISTS_CHECK(pde_lists_wrong_objects) {
    PDEContent content = WR(PDEContentCreate)();
    PDEPlace place = WR(PDEPlaceCreate)(atom("P"), NULL, 0);
    PDEClip clip = WR(PDEClipCreate)();
    PDEGroup group = WR(PDEGroupCreate)();
    PDEContainer container = WR(PDEContainerCreate)(atom("Span"), NULL, 0);
    PDEBeginContainer begin = WR(PDEBeginContainerCreate)(atom("B"), NULL, 0);
    KEDoubleRect box;
    /* Null and the wrong class. */
    EXPECT_CODE(CORE, 0x40100002, RD(PDEContentGetNumElems)(NULL));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEContentGetNumElems)((PDEContent)place));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEContentGetElem)((PDEContent)clip, 0));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEContentGetBBox)((PDEContent)group, &box));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEContentAddElem)((PDEContent)group, 0, (PDEElement)place));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEContentRemoveElem)((PDEContent)place, 0));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEContentGetDefaultColorSpace)(NULL, atom("DefaultRGB")));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEPlaceGetMCTag)((PDEPlace)container));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEContainerGetMCTag)((PDEContainer)place));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEContainerGetContent)((PDEContainer)group));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEBeginContainerGetMCTag)((PDEBeginContainer)place));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEBeginContainerSetDict)((PDEBeginContainer)container, NULL, 0));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEGroupGetContent)((PDEGroup)content));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEGroupSetContent)((PDEGroup)container, content));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEPlaceSetMCTag)((PDEPlace)begin, atom("X")));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEClipGetNumElems)((PDEClip)group));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEClipCopy)((PDEClip)content));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEContentMCInfoCall)((PDEContent)place, NULL, NULL, NULL, NULL, NULL));
    /* Elements only: a content, a clip or null is not one. */
    EXPECT_CODE(CORE, 0x40100002, WR(PDEContentAddElem)(content, 0, NULL));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEContentAddElem)(content, 0, (PDEElement)clip));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEContentAddElem)(content, 0, (PDEElement)content));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEClipAddElem)(clip, 0, (PDEElement)clip));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEClipAddElem)(clip, 0, NULL));
    /* A content given where a group wants one must be a content. */
    EXPECT_CODE(CORE, 0x40100002, WR(PDEGroupSetContent)(group, (PDEContent)place));
    EXPECT_CODE(CORE, 0x40100002, WR(PDEContainerSetContent)(container, (PDEContent)clip));
    CHECK(RD(PDEContentGetNumElems)(content) == 0 && RD(PDEClipGetNumElems)(clip) == 0, "a refused add added");
    /* The forwarding entries do nothing without attached information. */
    EXPECT_CODE(CORE, 0, WR(PDEContentMCInfoPageWritten)(content, COS(CosNewNull)(), 3));
    EXPECT_CODE(CORE, 0, WR(PDEContentMCInfoStreamWritten)(content, COS(CosNewNull)()));
    EXPECT_CODE(CORE, 0, WR(PDEContentMCInfoCall)(content, NULL, NULL, NULL, NULL, NULL));
    /* The row kept for the layout always fails. */
    EXPECT_CODE(CORE, 1, WR(PDEUnsupportedEntry)());
    PDEObject all[] = {(PDEObject)content, (PDEObject)place, (PDEObject)clip,
                       (PDEObject)group, (PDEObject)container, (PDEObject)begin};
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i) RD(PDEObjectRelease)(all[i]);
    return 0;
}

LISTS_CHECK(pde_lists_self_containment) {
    /* A list may not end up inside itself, however deep: it would never be
       freed and every walk of it would not end. */
    PDEContent outer = WR(PDEContentCreate)();
    PDEGroup group = WR(PDEGroupCreate)();
    PDEContainer container = WR(PDEContainerCreate)(atom("Span"), NULL, 0);
    PDEContent inner = WR(PDEContentCreate)();
    WR(PDEContentAddElem)(outer, 0, (PDEElement)group);
    WR(PDEGroupSetContent)(group, inner);
    WR(PDEContentAddElem)(inner, 0, (PDEElement)container);
    PDEContent innermost = WR(PDEContentCreate)();
    WR(PDEContainerSetContent)(container, innermost);
    EXPECT_CODE(CORE, 0x40000003, WR(PDEContentAddElem)(inner, 0, (PDEElement)group));
    EXPECT_CODE(CORE, 0x40000003, WR(PDEContentAddElem)(innermost, 0, (PDEElement)group));
    EXPECT_CODE(CORE, 0x40000003, WR(PDEContentAddElem)(innermost, 0, (PDEElement)container));
    EXPECT_CODE(CORE, 0x40000003, WR(PDEGroupSetContent)(group, outer));
    EXPECT_CODE(CORE, 0x40000003, WR(PDEContainerSetContent)(container, inner));
    CHECK(RD(PDEContentGetNumElems)(inner) == 1 && RD(PDEContentGetNumElems)(innermost) == 0,
          "a refused insertion changed a list");
    CHECK(RD(PDEGroupGetContent)(group) == inner && RD(PDEContainerGetContent)(container) == innermost,
          "a refused content replaced the old one");
    /* The same element twice in one list, and shared lists, are fine. */
    EXPECT_CODE(CORE, 0, WR(PDEContentAddElem)(outer, 5, (PDEElement)group));
    PDEGroup second = WR(PDEGroupCreate)();
    EXPECT_CODE(CORE, 0, WR(PDEGroupSetContent)(second, inner));
    EXPECT_CODE(CORE, 0, WR(PDEContentAddElem)(outer, 0, (PDEElement)second));
    CHECK(RD(PDEContentGetNumElems)(outer) == 3, "outer holds %d", (int)RD(PDEContentGetNumElems)(outer));
    /* ... but not when that closes a loop through the shared list. */
    EXPECT_CODE(CORE, 0x40000003, WR(PDEContentAddElem)(innermost, 0, (PDEElement)second));
    EXPECT_CODE(CORE, 0x40000003, WR(PDEContentAddElem)(inner, 0, (PDEElement)second));
    RD(PDEObjectRelease)((PDEObject)second);
    RD(PDEObjectRelease)((PDEObject)innermost);
    RD(PDEObjectRelease)((PDEObject)inner);
    RD(PDEObjectRelease)((PDEObject)container);
    RD(PDEObjectRelease)((PDEObject)group);
    RD(PDEObjectRelease)((PDEObject)outer);
    return 0;
}

LISTS_CHECK(pde_lists_box_and_attrs) {
    PDEContent content = WR(PDEContentCreate)();
    KEDoubleRect box = {1, 2, 3, 4};
    RD(PDEContentGetBBox)(content, &box);
    CHECK(box.left == 1e30 && box.top == -1e30 && box.right == -1e30 && box.bottom == 1e30,
          "empty box %g %g %g %g", box.left, box.top, box.right, box.bottom);
    EXPECT_CODE(CORE, 0x40000003, RD(PDEContentGetBBox)(content, NULL));
    /* Markers and places have no box: a list of them stays unset. */
    add_place(content, 0, "a");
    PDEGroup group = WR(PDEGroupCreate)();
    WR(PDEContentAddElem)(content, 1, (PDEElement)group);
    RD(PDEObjectRelease)((PDEObject)group);
    RD(PDEContentGetBBox)(content, &box);
    CHECK(box.left == 1e30 && box.bottom == 1e30, "box of markers %g %g", box.left, box.bottom);
    /* The record: 128 bytes of attributes, zero for a new content; larger
       buffers zero-filled after them, smaller ones filled only so far. */
    unsigned char buffer[200];
    memset(buffer, 0xAA, sizeof buffer);
    RD(PDEContentGetAttrs)(content, (PDEContentAttrs*)buffer, 200);
    for (int i = 0; i < 200; ++i) CHECK(buffer[i] == 0, "byte %d of a size-200 copy is 0x%x", i, buffer[i]);
    memset(buffer, 0xAA, sizeof buffer);
    RD(PDEContentGetAttrs)(content, (PDEContentAttrs*)buffer, 4);
    for (int i = 0; i < 200; ++i)
        CHECK(buffer[i] == (i < 4 ? 0 : 0xAA), "byte %d of a size-4 copy is 0x%x", i, buffer[i]);
    EXPECT_CODE(CORE, 0, RD(PDEContentGetAttrs)(content, NULL, 0));
    EXPECT_CODE(CORE, 0x40000003, RD(PDEContentGetAttrs)(content, NULL, 128));
    CHECK(sizeof(PDEContentAttrs) == 128, "the record is %u bytes", (unsigned)sizeof(PDEContentAttrs));
    /* No default colour space is set; other names are never answered. */
    CHECK(RD(PDEContentGetDefaultColorSpace)(content, atom("DefaultRGB")) == NULL, "DefaultRGB set");
    CHECK(RD(PDEContentGetDefaultColorSpace)(content, atom("DeviceRGB")) == NULL, "DeviceRGB answered");
    RD(PDEObjectRelease)((PDEObject)content);
    return 0;
}

/* A security handler that refuses the content request (document, 21)
   while g_refuse is set and grants everything else. */
static int g_refuse;
static int g_asked;

static PDPermAnswer refusing_request(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, void* auth) {
    (void)doc;
    (void)auth;
    if (t == 1 && op == 21) {
        ++g_asked;
        if (g_refuse == 2) CORE_CALL(CORE, KEExceptionRaise)(0x40030077);
        if (g_refuse) return PD_PERM_REFUSED;
    }
    return PD_PERM_GRANTED;
}

static KEBool16 opens_never(PDDoc doc, CosObj dict) {
    (void)doc;
    (void)dict;
    return 0;
}

static PDCryptHandlerRec g_handler;

static PDDoc open_guarded(int32_t* code) {
    memset(&g_handler, 0, sizeof g_handler);
    g_handler.size = sizeof g_handler;
    g_handler.PermRequest = refusing_request;
    g_handler.CanOpen = opens_never;
    CLIENT_TRY(CORE, *code, PD(PDRegisterCryptHandler)(&g_handler, "PDEGuard", "Content guard"));
    if (*code) return NULL;
    const char* bodies[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Resources << >> >>",
                            "<< /Filter /PDEGuard /V 1 >>"};
    char name[96];
    if (pd_write_pdf(name, sizeof name, "pde-guard", "1.4", bodies, 4, "/Root 1 0 R /Encrypt 4 0 R") != 0) {
        *code = -2;
        return NULL;
    }
    PDDoc doc = pd_open(&g_pd, name, 0, code);
    remove(name);
    return doc;
}

LISTS_CHECK(pde_lists_permission) {
    g_refuse = 0;
    g_asked = 0;
    int32_t code = -1;
    PDDoc doc = open_guarded(&code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    PDPage page = PD(PDDocAcquirePage)(doc, 0);
    CosObj pageDict = PD(PDPageGetCosObj)(page);
    CosObj resources = COS(CosDictGet)(pageDict, atom("Resources"));
    CosObj number = COS(CosNewInteger)(PD(PDDocGetCosDoc)(doc), 0, 3);
    /* The kind of contents object is checked before anything is asked. */
    int asked = g_asked;
    EXPECT_CODE(CORE, 0x40000003, RD(PDEContentCreateFromCosObj)(NULL, NULL));
    EXPECT_CODE(CORE, 0x40000003, RD(PDEContentCreateFromCosObj)(&number, NULL));
    CHECK(g_asked == asked, "asked for a bad contents object");
    /* Refused: nothing is read, the refusal is raised. */
    g_refuse = 1;
    EXPECT_CODE(CORE, 0x40030028, RD(PDEContentCreateFromCosObj)(&pageDict, &resources));
    CHECK(g_asked > asked, "the document was not asked");
    EXPECT_CODE(CORE, 0x40030028, WR(PDEContainerCreate)(atom("Span"), &resources, 0));
    /* A handler that fails while asked refuses too. */
    g_refuse = 2;
    EXPECT_CODE(CORE, 0x40030028, RD(PDEContentCreateFromCosObj)(&pageDict, &resources));
    EXPECT_CODE(CORE, 0x40030028, WR(PDEContainerCreate)(atom("Span"), &resources, 0));
    /* A container whose dictionary lives in the document asks before
       handing out its content. */
    g_refuse = 1;
    PDEContainer held = WR(PDEContainerCreate)(atom("Span"), NULL, 0);
    WR(PDEContainerSetDict)(held, &resources, 0);
    EXPECT_CODE(CORE, 0x40030028, RD(PDEContainerGetContent)(held));
    RD(PDEObjectRelease)((PDEObject)held);
    /* Without a dictionary there is nobody to ask. */
    PDEContainer volatile container = NULL;
    EXPECT_CODE(CORE, 0, container = WR(PDEContainerCreate)(atom("Span"), NULL, 0));
    EXPECT_CODE(CORE, 0, RD(PDEContainerGetContent)(container));
    RD(PDEObjectRelease)((PDEObject)container);
    /* Granted: the request passes and the contents go on to be read. */
    g_refuse = 0;
    asked = g_asked;
    CLIENT_TRY(CORE, code, container = WR(PDEContainerCreate)(atom("Span"), &resources, 0));
    CHECK(g_asked > asked && code == 0 && container != NULL, "granted container creation raised 0x%x",
          (unsigned)code);
    RD(PDEObjectRelease)((PDEObject)container);
    asked = g_asked;
    PDEContent volatile content = NULL;
    CLIENT_TRY(CORE, code, content = RD(PDEContentCreateFromCosObj)(&pageDict, &resources));
    CHECK(g_asked > asked && code != 0x40030028, "granted read raised 0x%x", (unsigned)code);
    if (content) RD(PDEObjectRelease)((PDEObject)content);
    /* The enumerating read checks its arguments. */
    Seen seen = {{0}, 0, 0};
    EXPECT_CODE(CORE, 0x40000003, RD(PDEContentEnumFromCosObj)(NULL, NULL, NULL, see, &seen));
    EXPECT_CODE(CORE, 0x40000003, RD(PDEContentEnumFromCosObj)(&pageDict, NULL, NULL, NULL, &seen));
    PD(PDPageRelease)(page);
    PD(PDDocClose)(doc);
    return 0;
}

/* Writes and opens a one-page file whose page content is `ops`. */
static PDDoc open_content(const char* ops, int32_t* code) {
    char contents[512];
    snprintf(contents, sizeof contents, "<< /Length %d >>\nstream\n%s\nendstream", (int)strlen(ops) + 1, ops);
    const char* bodies[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R "
                            "/Resources << >> >>",
                            contents};
    char name[96];
    if (pd_write_pdf(name, sizeof name, "pde-lists", "1.4", bodies, 4, "/Root 1 0 R") != 0) {
        *code = -2;
        return NULL;
    }
    PDDoc doc = pd_open(&g_pd, name, 0, code);
    remove(name);
    return doc;
}

LISTS_CHECK(pde_lists_read_from_cos) {
    int32_t code = -1;
    PDDoc doc = open_content("/A MP /B MP /C BMC /D MP EMC", &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    PDPage page = PD(PDDocAcquirePage)(doc, 0);
    CosObj pageDict = PD(PDPageGetCosObj)(page);
    /* The null object reads as an empty content. */
    CosObj null = COS(CosNewNull)();
    PDEContent volatile content = NULL;
    CLIENT_TRY(CORE, code, content = RD(PDEContentCreateFromCosObj)(&null, NULL));
    CHECK(code == 0 && content != NULL && RD(PDEContentGetNumElems)(content) == 0, "null contents: 0x%x",
          (unsigned)code);
    RD(PDEObjectRelease)((PDEObject)content);
    /* A page: its elements, the container holding its own. */
    CLIENT_TRY(CORE, code, content = RD(PDEContentCreateFromCosObj)(&pageDict, NULL));
    CHECK(code == 0 && content != NULL, "reading the page raised 0x%x", (unsigned)code);
    CHECK(RD(PDEContentGetNumElems)(content) == 3, "%d elements", (int)RD(PDEContentGetNumElems)(content));
    PDEElement third = RD(PDEContentGetElem)(content, 2);
    CHECK(RD(PDEObjectGetType)((PDEObject)third) == kPDEContainer, "third is no container");
    EXPECT_TAGS(RD(PDEContainerGetContent)((PDEContainer)third), "D");
    RD(PDEObjectRelease)((PDEObject)content);
    /* Enumerated: each top-level element until the callback says stop. */
    Seen seen = {{0}, 0, 0};
    KEBool16 volatile done = 0;
    CLIENT_TRY(CORE, code, done = RD(PDEContentEnumFromCosObj)(&pageDict, NULL, NULL, see, &seen));
    CHECK(code == 0 && done == 1 && seen.count == 3, "enumeration: 0x%x, %d elements", (unsigned)code, seen.count);
    Seen stop = {{0}, 0, 2};
    CLIENT_TRY(CORE, code, done = RD(PDEContentEnumFromCosObj)(&pageDict, NULL, NULL, see, &stop));
    CHECK(code == 0 && done == 0 && stop.count == 2, "stopped enumeration: %d elements", stop.count);
    /* A container whose dictionary lives in a document asks that document
       before handing out its content: granted here. */
    CosObj props = COS(CosNewDict)(PD(PDDocGetCosDoc)(doc), 1, 1);
    PDEContainer container = WR(PDEContainerCreate)(atom("Span"), &props, 0);
    EXPECT_CODE(CORE, 0, RD(PDEContainerGetContent)(container));
    RD(PDEObjectRelease)((PDEObject)container);
    PD(PDPageRelease)(page);
    PD(PDDocClose)(doc);
    return 0;
}

