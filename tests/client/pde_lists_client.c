#define _POSIX_C_SOURCE 200809L
/* Element lists and structural elements through the "PDFEditRead" and
   "PDFEditWrite" tables: where insertions land, removals out of range, the
   box of an empty list, the attribute record copied at any size, groups,
   containers, places and the flat markers, clips (what may go in, where,
   removal ranges, the flattened walk, copies), lists that would contain
   themselves, wrong objects, and the permission asked of a document before
   its content is read. */
#include <stdlib.h>
#include <string.h>

#include "PDFEdit.h"
#include "PDSecurity.h"
#include "pd_client_util.h"
#include "pde_lists_checks.h"

static PDTables g_pd;
static KEHFT g_read;
static KEHFT g_write;
#define CORE g_pd.core
#define PD(name) PD_CALL(g_pd.pd, name)
#define COS(name) COS_CALL(g_pd.cos, name)
#define RD(name) PDFEDITREAD_CALL(g_read, name)
#define WR(name) PDFEDITWRITE_CALL(g_write, name)

static int lists_start(char* why, size_t size) {
    if (pd_start(&g_pd, why, size)) return 1;
    g_read = cos_find_table(g_pd.core, "PDFEditRead", PDFEDITREAD_HFT_VERSION);
    g_write = cos_find_table(g_pd.core, "PDFEditWrite", PDFEDITWRITE_HFT_VERSION);
    CHECK(g_read != NULL && g_write != NULL, "no PDFEditRead or PDFEditWrite table");
    return 0;
}

#define LISTS_CHECK(name)                               \
    static int name##_body(char* why, size_t size);     \
    int name(char* why, size_t size) {                  \
        if (lists_start(why, size)) return 1;           \
        const int failed = name##_body(why, size);      \
        VornTerm();                                     \
        return failed;                                  \
    }                                                   \
    static int name##_body(char* why, size_t size)

static KEAtom atom(const char* text) { return CORE_CALL(CORE, KEAtomFromString)(text); }
static const char* atom_text(KEAtom a) { return CORE_CALL(CORE, KEAtomGetString)(a); }

/* A place tagged `tag`, handed to the content (the client's reference is
   dropped): the content holds it alone. */
static void add_place(PDEContent content, int32_t index, const char* tag) {
    PDEPlace place = WR(PDEPlaceCreate)(atom(tag), NULL, 0);
    WR(PDEContentAddElem)(content, index, (PDEElement)place);
    RD(PDEObjectRelease)((PDEObject)place);
}

/* The tags of the content's places, joined by spaces, into out. */
static void tags_of(PDEContent content, char* out, size_t cap) {
    out[0] = 0;
    const int32_t n = RD(PDEContentGetNumElems)(content);
    for (int32_t i = 0; i < n; ++i) {
        PDEElement e = RD(PDEContentGetElem)(content, i);
        const char* text = RD(PDEObjectGetType)((PDEObject)e) == kPDEPlace
                               ? atom_text(RD(PDEPlaceGetMCTag)((PDEPlace)e))
                               : "?";
        if (i) strncat(out, " ", cap - strlen(out) - 1);
        strncat(out, text, cap - strlen(out) - 1);
    }
}

#define EXPECT_TAGS(content, want)                                                   \
    do {                                                                             \
        char got_[128];                                                              \
        tags_of(content, got_, sizeof got_);                                         \
        CHECK(strcmp(got_, want) == 0, "line %d: list is \"%s\", expected \"%s\"", __LINE__, got_, want); \
    } while (0)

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

LISTS_CHECK(pde_lists_structures) {
    /* Groups: no content until one is set; null empties again. */
    PDEGroup group = WR(PDEGroupCreate)();
    CHECK(RD(PDEObjectGetType)((PDEObject)group) == kPDEGroup, "group type");
    CHECK(RD(PDEGroupGetContent)(group) == NULL, "a new group has content");
    PDEContent content = WR(PDEContentCreate)();
    WR(PDEGroupSetContent)(group, content);
    RD(PDEObjectRelease)((PDEObject)content); /* the group holds it */
    CHECK(RD(PDEGroupGetContent)(group) == content, "group content not set");
    add_place(content, 0, "kept");
    EXPECT_TAGS(RD(PDEGroupGetContent)(group), "kept");
    WR(PDEGroupSetContent)(group, NULL);
    CHECK(RD(PDEGroupGetContent)(group) == NULL, "group content not emptied");
    RD(PDEObjectRelease)((PDEObject)group);
    /* Containers: tag, no dictionary, flag, content. */
    PDEContainer container = WR(PDEContainerCreate)(atom("Span"), NULL, 1);
    CHECK(RD(PDEObjectGetType)((PDEObject)container) == kPDEContainer, "container type");
    CHECK(strcmp(atom_text(RD(PDEContainerGetMCTag)(container)), "Span") == 0, "container tag");
    CosObj dict = COS(CosNewInteger)(NULL, 0, 5);
    KEBool16 isInline = 7;
    CHECK(RD(PDEContainerGetDict)(container, &dict, &isInline) == 0, "a container without dict answers true");
    CHECK(COS(CosObjGetType)(dict) == kCosNull && isInline == 1, "dict type %d, flag %d",
          (int)COS(CosObjGetType)(dict), (int)isInline);
    CHECK(RD(PDEContainerGetDict)(container, NULL, NULL) == 0, "null outs");
    CHECK(RD(PDEContainerGetContent)(container) == NULL, "a new container has content");
    WR(PDEContainerSetMCTag)(container, atom("Artifact"));
    CHECK(strcmp(atom_text(RD(PDEContainerGetMCTag)(container)), "Artifact") == 0, "container tag not set");
    content = WR(PDEContentCreate)();
    WR(PDEContainerSetContent)(container, content);
    CHECK(RD(PDEContainerGetContent)(container) == content, "container content not set");
    RD(PDEObjectRelease)((PDEObject)content);
    WR(PDEContainerSetDict)(container, NULL, 0);
    CHECK(RD(PDEContainerGetDict)(container, &dict, &isInline) == 0 && isInline == 0, "flag not stored");
    WR(PDEContainerSetContent)(container, NULL);
    CHECK(RD(PDEContainerGetContent)(container) == NULL, "container content not emptied");
    RD(PDEObjectRelease)((PDEObject)container);
    /* Places and begin-containers. */
    PDEPlace place = WR(PDEPlaceCreate)(atom("P"), NULL, 0);
    CHECK(RD(PDEObjectGetType)((PDEObject)place) == kPDEPlace, "place type");
    WR(PDEPlaceSetMCTag)(place, atom("Q"));
    CHECK(strcmp(atom_text(RD(PDEPlaceGetMCTag)(place)), "Q") == 0, "place tag");
    CHECK(RD(PDEPlaceGetDict)(place, &dict, &isInline) == 0 && isInline == 0, "place dict");
    WR(PDEPlaceSetDict)(place, NULL, 1);
    CHECK(RD(PDEPlaceGetDict)(place, NULL, &isInline) == 0 && isInline == 1, "place flag");
    RD(PDEObjectRelease)((PDEObject)place);
    PDEBeginContainer begin = WR(PDEBeginContainerCreate)(atom("BC"), NULL, 0);
    CHECK(RD(PDEObjectGetType)((PDEObject)begin) == kPDEBeginContainer, "begin type");
    WR(PDEBeginContainerSetMCTag)(begin, atom("BD"));
    CHECK(strcmp(atom_text(RD(PDEBeginContainerGetMCTag)(begin)), "BD") == 0, "begin tag");
    WR(PDEBeginContainerSetDict)(begin, NULL, 1);
    CHECK(RD(PDEBeginContainerGetDict)(begin, &dict, &isInline) == 0 && isInline == 1, "begin dict");
    RD(PDEObjectRelease)((PDEObject)begin);
    /* The three markers. */
    PDEObject markers[3] = {(PDEObject)WR(PDEEndContainerCreate)(), (PDEObject)WR(PDEBeginGroupCreate)(),
                            (PDEObject)WR(PDEEndGroupCreate)()};
    const PDEType types[3] = {kPDEEndContainer, kPDEBeginGroup, kPDEEndGroup};
    for (int i = 0; i < 3; ++i) {
        CHECK(RD(PDEObjectGetType)(markers[i]) == types[i], "marker %d type", i);
        RD(PDEObjectRelease)(markers[i]);
    }
    return 0;
}

/* The elements a walk was given. */
typedef struct Seen {
    PDEElement elems[16];
    int count;
    int stopAt; /* answer 0 at this call (1-based); 0: never */
} Seen;

static KEBool16 see(PDEElement elem, void* data) {
    Seen* s = (Seen*)data;
    if (s->count < 16) s->elems[s->count] = elem;
    ++s->count;
    return (KEBool16)(s->count != s->stopAt);
}

LISTS_CHECK(pde_lists_clips) {
    PDEClip clip = WR(PDEClipCreate)();
    CHECK(RD(PDEObjectGetType)((PDEObject)clip) == kPDEClip, "clip type");
    CHECK(RD(PDEClipGetNumElems)(clip) == 0, "a new clip has elements");
    /* Places, markers and groups of them may be in a clip. */
    PDEPlace a = WR(PDEPlaceCreate)(atom("a"), NULL, 0);
    PDEPlace b = WR(PDEPlaceCreate)(atom("b"), NULL, 0);
    PDEEndGroup end = WR(PDEEndGroupCreate)();
    PDEGroup group = WR(PDEGroupCreate)();
    PDEContent inner = WR(PDEContentCreate)();
    add_place(inner, 0, "in");
    PDEBeginContainer mark = WR(PDEBeginContainerCreate)(atom("m"), NULL, 0);
    WR(PDEContentAddElem)(inner, 0, (PDEElement)mark);
    WR(PDEGroupSetContent)(group, inner);
    EXPECT_CODE(CORE, 0, WR(PDEClipAddElem)(clip, 0, (PDEElement)a));
    EXPECT_CODE(CORE, 0, WR(PDEClipAddElem)(clip, 0, (PDEElement)b));
    /* After index 0 of [a]: b second. */
    CHECK(RD(PDEClipGetElem)(clip, 0) == (PDEElement)a && RD(PDEClipGetElem)(clip, 1) == (PDEElement)b, "order");
    EXPECT_CODE(CORE, 0, WR(PDEClipAddElem)(clip, 0, (PDEElement)group)); /* a group b */
    EXPECT_CODE(CORE, 0, WR(PDEClipAddElem)(clip, 99, (PDEElement)end));  /* a group b end */
    CHECK(RD(PDEClipGetNumElems)(clip) == 4, "%d clip elements", (int)RD(PDEClipGetNumElems)(clip));
    CHECK(RD(PDEClipGetElem)(clip, 1) == (PDEElement)group && RD(PDEClipGetElem)(clip, 3) == (PDEElement)end,
          "clip order");
    CHECK(RD(PDEClipGetElem)(clip, 4) == NULL && RD(PDEClipGetElem)(clip, -1) == NULL, "out of range");
    /* The flattened walk passes over places, at every depth. */
    Seen seen = {{0}, 0, 0};
    CHECK(RD(PDEClipFlattenedEnumElems)(clip, see, &seen) == 1, "walk did not finish");
    CHECK(seen.count == 2 && seen.elems[0] == (PDEElement)mark && seen.elems[1] == (PDEElement)end,
          "walk saw %d elements", seen.count);
    Seen stop = {{0}, 0, 1};
    CHECK(RD(PDEClipFlattenedEnumElems)(clip, see, &stop) == 0 && stop.count == 1, "a 0 answer did not stop");
    EXPECT_CODE(CORE, 0x40000003, RD(PDEClipFlattenedEnumElems)(clip, NULL, NULL));
    /* A deep copy: new elements of the same kinds, the source unchanged. */
    PDEClip copy = WR(PDEClipCopy)(clip);
    CHECK(copy != clip && RD(PDEClipGetNumElems)(copy) == 4, "copy has %d elements",
          (int)RD(PDEClipGetNumElems)(copy));
    for (int32_t i = 0; i < 4; ++i) {
        PDEElement from = RD(PDEClipGetElem)(clip, i);
        PDEElement to = RD(PDEClipGetElem)(copy, i);
        CHECK(from != to, "element %d shared", (int)i);
        CHECK(RD(PDEObjectGetType)((PDEObject)from) == RD(PDEObjectGetType)((PDEObject)to), "element %d kind", (int)i);
    }
    PDEContent copiedInner = RD(PDEGroupGetContent)((PDEGroup)RD(PDEClipGetElem)(copy, 1));
    CHECK(copiedInner != NULL && copiedInner != inner && RD(PDEContentGetNumElems)(copiedInner) == 2,
          "copied group content");
    CHECK(strcmp(atom_text(RD(PDEPlaceGetMCTag)((PDEPlace)RD(PDEClipGetElem)(copy, 0))), "a") == 0, "copied tag");
    /* Removal ranges: the index within 0 .. count, the count not negative,
       the end clipped to the list. */
    EXPECT_CODE(CORE, 0x40000003, WR(PDEClipRemoveElems)(copy, -1, 1));
    EXPECT_CODE(CORE, 0x40000003, WR(PDEClipRemoveElems)(copy, 5, 1));
    EXPECT_CODE(CORE, 0x40000003, WR(PDEClipRemoveElems)(copy, 0, -1));
    EXPECT_CODE(CORE, 0x40000003, WR(PDEClipRemoveElems)(copy, (int32_t)0x80000000, 2));
    CHECK(RD(PDEClipGetNumElems)(copy) == 4, "a refused removal removed");
    EXPECT_CODE(CORE, 0, WR(PDEClipRemoveElems)(copy, 4, 3));
    EXPECT_CODE(CORE, 0, WR(PDEClipRemoveElems)(copy, 2, 0));
    CHECK(RD(PDEClipGetNumElems)(copy) == 4, "an empty removal removed");
    EXPECT_CODE(CORE, 0, WR(PDEClipRemoveElems)(copy, 3, 0x7fffffff));
    CHECK(RD(PDEClipGetNumElems)(copy) == 3, "%d left", (int)RD(PDEClipGetNumElems)(copy));
    EXPECT_CODE(CORE, 0, WR(PDEClipRemoveElems)(copy, 1, 10));
    CHECK(RD(PDEClipGetNumElems)(copy) == 1, "%d left after (1, 10)", (int)RD(PDEClipGetNumElems)(copy));
    RD(PDEObjectRelease)((PDEObject)copy);
    /* The source still has everything. */
    CHECK(RD(PDEClipGetNumElems)(clip) == 4, "the source lost elements");
    PDEObject all[] = {(PDEObject)clip, (PDEObject)a, (PDEObject)b, (PDEObject)end,
                       (PDEObject)group, (PDEObject)inner, (PDEObject)mark};
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i) RD(PDEObjectRelease)(all[i]);
    return 0;
}

LISTS_CHECK(pde_lists_copy_markers) {
    /* A group holding every kind of structural element can be copied: the
       flat end markers copy as new markers. */
    PDEClip clip = WR(PDEClipCreate)();
    PDEGroup group = WR(PDEGroupCreate)();
    PDEContent content = WR(PDEContentCreate)();
    PDEObject parts[] = {(PDEObject)WR(PDEBeginGroupCreate)(), (PDEObject)WR(PDEBeginContainerCreate)(atom("b"), NULL, 0),
                         (PDEObject)WR(PDEPlaceCreate)(atom("p"), NULL, 0), (PDEObject)WR(PDEEndContainerCreate)(),
                         (PDEObject)WR(PDEEndGroupCreate)(), (PDEObject)WR(PDEContainerCreate)(atom("c"), NULL, 0),
                         (PDEObject)WR(PDEGroupCreate)()};
    const int n = (int)(sizeof parts / sizeof parts[0]);
    for (int i = 0; i < n; ++i) {
        WR(PDEContentAddElem)(content, 100, (PDEElement)parts[i]);
        RD(PDEObjectRelease)(parts[i]);
    }
    WR(PDEGroupSetContent)(group, content);
    RD(PDEObjectRelease)((PDEObject)content);
    WR(PDEClipAddElem)(clip, 0, (PDEElement)group);
    RD(PDEObjectRelease)((PDEObject)group);
    PDEClip volatile copy = NULL;
    EXPECT_CODE(CORE, 0, copy = WR(PDEClipCopy)(clip));
    PDEContent copied = RD(PDEGroupGetContent)((PDEGroup)RD(PDEClipGetElem)(copy, 0));
    CHECK(copied != NULL && copied != content && RD(PDEContentGetNumElems)(copied) == n, "copied list");
    for (int i = 0; i < n; ++i) {
        PDEElement e = RD(PDEContentGetElem)(copied, i);
        CHECK(e != (PDEElement)parts[i], "element %d shared", i);
        CHECK(RD(PDEObjectGetType)((PDEObject)e) == RD(PDEObjectGetType)(parts[i]), "element %d kind", i);
    }
    /* A copied group without content has none; a copied container starts
       with an empty child group as well. */
    CHECK(RD(PDEGroupGetContent)((PDEGroup)RD(PDEContentGetElem)(copied, 6)) == NULL, "content from nothing");
    CHECK(RD(PDEContainerGetContent)((PDEContainer)RD(PDEContentGetElem)(copied, 5)) == NULL, "container content");
    CHECK(strcmp(atom_text(RD(PDEContainerGetMCTag)((PDEContainer)RD(PDEContentGetElem)(copied, 5))), "c") == 0,
          "container tag");
    RD(PDEObjectRelease)((PDEObject)copy);
    RD(PDEObjectRelease)((PDEObject)clip);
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

/* Two dictionaries with the same "MCID" and "Lang" entries. */
static int same_int_dict(CosObj a, CosObj b) {
    if (COS(CosObjGetType)(a) != kCosDict || COS(CosObjGetType)(b) != kCosDict) return 0;
    const char* keys[] = {"MCID", "Lang"};
    for (int i = 0; i < 2; ++i) {
        CosObj x = COS(CosDictGet)(a, atom(keys[i]));
        CosObj y = COS(CosDictGet)(b, atom(keys[i]));
        if (COS(CosObjGetType)(x) != COS(CosObjGetType)(y)) return 0;
        if (COS(CosObjGetType)(x) == kCosInteger && COS(CosIntegerValue)(x) != COS(CosIntegerValue)(y)) return 0;
    }
    return 1;
}

LISTS_CHECK(pde_lists_dictionaries) {
    PDDoc doc = PD(PDDocCreate)();
    CosDoc cosDoc = PD(PDDocGetCosDoc)(doc);
    CosObj inlineDict = COS(CosNewDict)(cosDoc, 0, 1);
    COS(CosDictPut)(inlineDict, atom("MCID"), COS(CosNewInteger)(cosDoc, 0, 7));
    CosObj named = COS(CosNewDict)(cosDoc, 1, 1);
    COS(CosDictPut)(named, atom("MCID"), COS(CosNewInteger)(cosDoc, 0, 9));
    /* The dictionary given is the one answered, with the flag. */
    PDEContainer inl = WR(PDEContainerCreate)(atom("Span"), &inlineDict, 1);
    PDEContainer nam = WR(PDEContainerCreate)(atom("Span"), &named, 0);
    PDEPlace place = WR(PDEPlaceCreate)(atom("P"), &named, 0);
    CosObj got = COS(CosNewNull)();
    KEBool16 flag = 0;
    CHECK(RD(PDEContainerGetDict)(inl, &got, &flag) == 1 && flag == 1, "inline container dict");
    CHECK(COS(CosObjEqual)(got, inlineDict), "inline container answers another dictionary");
    CHECK(RD(PDEContainerGetDict)(nam, &got, &flag) == 1 && flag == 0 && COS(CosObjEqual)(got, named),
          "named container dict");
    CHECK(RD(PDEPlaceGetDict)(place, &got, NULL) == 1 && COS(CosObjEqual)(got, named), "place dict");
    /* A property object that is not a dictionary is kept but answers false. */
    CosObj number = COS(CosNewInteger)(cosDoc, 0, 4);
    PDEBeginContainer begin = WR(PDEBeginContainerCreate)(atom("B"), &number, 0);
    CHECK(RD(PDEBeginContainerGetDict)(begin, &got, NULL) == 0 && COS(CosObjGetType)(got) == kCosInteger,
          "an integer property answered as a dictionary");
    WR(PDEBeginContainerSetDict)(begin, &named, 1);
    CHECK(RD(PDEBeginContainerGetDict)(begin, &got, &flag) == 1 && flag == 1 && COS(CosObjEqual)(got, named),
          "begin-container dict not replaced");
    WR(PDEBeginContainerSetDict)(begin, NULL, 0);
    CHECK(RD(PDEBeginContainerGetDict)(begin, &got, &flag) == 0 && COS(CosObjGetType)(got) == kCosNull,
          "begin-container dict not cleared");
    /* Copies: an inline dictionary becomes the copy's own, equal in
       content; a named one is shared; a place shares its dictionary. */
    PDEClip clip = WR(PDEClipCreate)();
    WR(PDEClipAddElem)(clip, 99, (PDEElement)inl);
    WR(PDEClipAddElem)(clip, 99, (PDEElement)nam);
    WR(PDEClipAddElem)(clip, 99, (PDEElement)place);
    PDEClip volatile copy = NULL;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, copy = WR(PDEClipCopy)(clip));
    CHECK(code == 0 && copy != NULL, "copying raised 0x%x", (unsigned)code);
    CHECK(RD(PDEContainerGetDict)((PDEContainer)RD(PDEClipGetElem)(copy, 0), &got, &flag) == 1 && flag == 1,
          "copied inline container");
    CHECK(!COS(CosObjEqual)(got, inlineDict), "the inline dictionary is shared by the copy");
    CHECK(same_int_dict(got, inlineDict), "the copied inline dictionary differs");
    COS(CosDictPut)(got, atom("Lang"), COS(CosNewInteger)(cosDoc, 0, 1));
    CHECK(!COS(CosDictKnown)(inlineDict, atom("Lang")), "changing the copy changed the source");
    CHECK(RD(PDEContainerGetDict)((PDEContainer)RD(PDEClipGetElem)(copy, 1), &got, &flag) == 1 && flag == 0 &&
              COS(CosObjEqual)(got, named),
          "the named dictionary is not shared");
    CHECK(RD(PDEPlaceGetDict)((PDEPlace)RD(PDEClipGetElem)(copy, 2), &got, NULL) == 1 && COS(CosObjEqual)(got, named),
          "the place's dictionary is not shared");
    RD(PDEObjectRelease)((PDEObject)copy);
    PDEObject all[] = {(PDEObject)clip, (PDEObject)inl, (PDEObject)nam, (PDEObject)place, (PDEObject)begin};
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i) RD(PDEObjectRelease)(all[i]);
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
