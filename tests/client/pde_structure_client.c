/* Builds structural elements, nests them in contents, groups and clips, and checks types, order,
   ownership, copies and the flattened walk. A Create entry gives the check one reference, and a
   parent takes its own when something is put in, so the check may release early and go on
   comparing pointers while the parent lives. Getters for content and elements lend the object and
   add nothing to release. The last check hands its references to a callback that tears down the
   tree during the walk. */
#define _POSIX_C_SOURCE 200809L
/* Structural elements through the "PDFEditRead" and "PDFEditWrite" tables:
   groups, containers, places and the flat markers, clips (what may go in,
   where, removal ranges, the flattened walk, copies), copies of every kind
   of structural element, and property dictionaries (inline ones copied,
   named ones shared). */
#include <stdlib.h>
#include <string.h>

#include "pde_client_util.h"
#include "pde_structure_checks.h"

/* None of the elements here has a property dictionary; the dictionary getters are tested for how
   they answer without one: 0, the null object and the stored flag. */
LISTS_CHECK(pde_structure_elements) {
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
    /* Null makes the group drop its reference, the last one left after the release above, so
       content must not be used again until it is assigned anew. */
    WR(PDEGroupSetContent)(group, NULL);
    CHECK(RD(PDEGroupGetContent)(group) == NULL, "group content not emptied");
    RD(PDEObjectRelease)((PDEObject)group);
    /* Containers: tag, no dictionary, flag, content. */
    PDEContainer container = WR(PDEContainerCreate)(atom("Span"), NULL, 1);
    CHECK(RD(PDEObjectGetType)((PDEObject)container) == kPDEContainer, "container type");
    CHECK(strcmp(atom_text(RD(PDEContainerGetMCTag)(container)), "Span") == 0, "container tag");
    /* The integer 5 and the flag 7 are values the getter cannot leave unnoticed: it answers 0 and
       must still overwrite both, with the null object and with 1. */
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
    /* The flag is kept even when no dictionary goes with it: it was 1 from creation and reads 0
       now. */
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

/* Keeps the creation references until the end, so the addresses of a, b, group, mark and end stay
   comparable while elements are put in and walked. Removals are tried on the copy, which leaves
   the source to be counted once more at the end. */
LISTS_CHECK(pde_structure_clips) {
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
    /* The clip is a, group, b, end and the group holds a place and mark. The places a, b and the
       inner one are passed over and the group is replaced by what it holds, so see gets mark, then
       end. */
    CHECK(RD(PDEClipFlattenedEnumElems)(clip, see, &seen) == 1, "walk did not finish");
    CHECK(seen.count == 2 && seen.elems[0] == (PDEElement)mark && seen.elems[1] == (PDEElement)end,
          "walk saw %d elements", seen.count);
    /* With the last field at 1 see answers 0, which ends the walk after mark and makes the entry
       answer 0 too. */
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
    /* Start 4 equals the count and is allowed but removes nothing, unlike 5 above. A count of 0 is
       likewise accepted. */
    EXPECT_CODE(CORE, 0, WR(PDEClipRemoveElems)(copy, 4, 3));
    EXPECT_CODE(CORE, 0, WR(PDEClipRemoveElems)(copy, 2, 0));
    CHECK(RD(PDEClipGetNumElems)(copy) == 4, "an empty removal removed");
    /* From index 3 to the end is one element, however large the count; 3 + 0x7fffffff does not fit
       in int32_t, so the end cannot be found by a plain int32_t sum. Three are left, and (1, 10)
       then leaves one. */
    EXPECT_CODE(CORE, 0, WR(PDEClipRemoveElems)(copy, 3, 0x7fffffff));
    CHECK(RD(PDEClipGetNumElems)(copy) == 3, "%d left", (int)RD(PDEClipGetNumElems)(copy));
    EXPECT_CODE(CORE, 0, WR(PDEClipRemoveElems)(copy, 1, 10));
    CHECK(RD(PDEClipGetNumElems)(copy) == 1, "%d left after (1, 10)", (int)RD(PDEClipGetNumElems)(copy));
    RD(PDEObjectRelease)((PDEObject)copy);
    /* The source still has everything. */
    CHECK(RD(PDEClipGetNumElems)(clip) == 4, "the source lost elements");
    /* The clip goes first and drops its own references; the objects after it are still held by
       their creation references, so the order is free. */
    PDEObject all[] = {(PDEObject)clip, (PDEObject)a, (PDEObject)b, (PDEObject)end,
                       (PDEObject)group, (PDEObject)inner, (PDEObject)mark};
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i) RD(PDEObjectRelease)(all[i]);
    return 0;
}

LISTS_CHECK(pde_structure_copy_markers) {
    /* A group holding every kind of structural element can be copied: the
       flat end markers copy as new markers. */
    PDEClip clip = WR(PDEClipCreate)();
    PDEGroup group = WR(PDEGroupCreate)();
    PDEContent content = WR(PDEContentCreate)();
    /* The order matters below: entry 5 is the container and entry 6 the empty group. */
    PDEObject parts[] = {(PDEObject)WR(PDEBeginGroupCreate)(), (PDEObject)WR(PDEBeginContainerCreate)(atom("b"), NULL, 0),
                         (PDEObject)WR(PDEPlaceCreate)(atom("p"), NULL, 0), (PDEObject)WR(PDEEndContainerCreate)(),
                         (PDEObject)WR(PDEEndGroupCreate)(), (PDEObject)WR(PDEContainerCreate)(atom("c"), NULL, 0),
                         (PDEObject)WR(PDEGroupCreate)()};
    const int n = (int)(sizeof parts / sizeof parts[0]);
    for (int i = 0; i < n; ++i) {
        /* Index 100 lies past the end, so element i of the list is parts[i]. */
        WR(PDEContentAddElem)(content, 100, (PDEElement)parts[i]);
        /* The pointers in parts stay valid after this, because content holds the elements, the
           group holds content and the clip holds the group; they are compared later, before the
           clip is released. */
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

/* Two dictionaries with the same "MCID" and "Lang" entries. */
static int same_int_dict(CosObj a, CosObj b) {
    if (COS(CosObjGetType)(a) != kCosDict || COS(CosObjGetType)(b) != kCosDict) return 0;
    const char* keys[] = {"MCID", "Lang"};
    for (int i = 0; i < 2; ++i) {
        CosObj x = COS(CosDictGet)(a, atom(keys[i]));
        CosObj y = COS(CosDictGet)(b, atom(keys[i]));
        /* An absent key gives the null object on both sides, which counts as equal: MCID 7 against
           7 with no Lang in either answers 1. Values are compared for integers; for other types an
           equal type is enough. */
        if (COS(CosObjGetType)(x) != COS(CosObjGetType)(y)) return 0;
        if (COS(CosObjGetType)(x) == kCosInteger && COS(CosIntegerValue)(x) != COS(CosIntegerValue)(y)) return 0;
    }
    return 1;
}

LISTS_CHECK(pde_structure_dictionaries) {
    PDDoc doc = PD(PDDocCreate)();
    CosDoc cosDoc = PD(PDDocGetCosDoc)(doc);
    /* inlineDict is made direct and paired with flag 1, named is made indirect and paired with
       flag 0; the later copy test depends on that pairing. */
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
    /* The setter replaces dictionary and flag together; the dictionary is kept as given, even with
       flag 1 on an indirect one. */
    WR(PDEBeginContainerSetDict)(begin, &named, 1);
    CHECK(RD(PDEBeginContainerGetDict)(begin, &got, &flag) == 1 && flag == 1 && COS(CosObjEqual)(got, named),
          "begin-container dict not replaced");
    WR(PDEBeginContainerSetDict)(begin, NULL, 0);
    CHECK(RD(PDEBeginContainerGetDict)(begin, &got, &flag) == 0 && COS(CosObjGetType)(got) == kCosNull,
          "begin-container dict not cleared");
    /* Copies: an inline dictionary becomes the copy's own, equal in
       content; a named one is shared; a place shares its dictionary. */
    PDEClip clip = WR(PDEClipCreate)();
    /* Index 99 appends, so the copy has inl at 0, nam at 1 and place at 2, which the casts below
       rely on. */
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
    /* Lang is in neither dictionary yet. Adding it to the copy's and not finding it in inlineDict
       shows that the two share no storage. */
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
    /* The document is closed last, since the dictionaries held by the elements belong to it. */
    PD(PDDocClose)(doc);
    return 0;
}


/* A walk callback that pulls the ground from under the walk: it empties
   the group being walked, empties the clip, and drops the client's own
   references to both. */
typedef struct Vandal {
    /* Both pointers carry a reference that the callback gives up, so the owner of the struct must
       not use them after the first call. */
    PDEClip clip;
    PDEGroup group;
    int calls;
} Vandal;

static KEBool16 vandalise(PDEElement elem, void* data) {
    (void)elem;
    Vandal* v = (Vandal*)data;
    /* The teardown runs on the first call alone: a second pass would release references that are
       already gone. Later calls just count and let the walk go on. */
    if (++v->calls == 1) {
        /* After these four lines nobody but the running walk can still hold the clip and the
           group, so it must keep its own hold on what it visits. */
        WR(PDEGroupSetContent)(v->group, NULL);
        WR(PDEClipRemoveElems)(v->clip, 0, RD(PDEClipGetNumElems)(v->clip));
        RD(PDEObjectRelease)((PDEObject)v->group);
        RD(PDEObjectRelease)((PDEObject)v->clip);
    }
    return 1;
}

/* The clip holds a group of three begin markers, then an end marker. The first marker triggers the
   teardown, with two more in the group and one in the clip still ahead. */
LISTS_CHECK(pde_structure_walk_changes) {
    PDEClip clip = WR(PDEClipCreate)();
    PDEGroup group = WR(PDEGroupCreate)();
    PDEContent content = WR(PDEContentCreate)();
    for (int i = 0; i < 3; ++i) {
        PDEBeginGroup marker = WR(PDEBeginGroupCreate)();
        WR(PDEContentAddElem)(content, i, (PDEElement)marker);
        RD(PDEObjectRelease)((PDEObject)marker);
    }
    WR(PDEGroupSetContent)(group, content);
    RD(PDEObjectRelease)((PDEObject)content);
    WR(PDEClipAddElem)(clip, 0, (PDEElement)group);
    WR(PDEClipAddElem)(clip, 0, (PDEElement)WR(PDEEndGroupCreate)());
    /* The end marker was created inside the call above, so its creation reference is fetched back
       through the clip and released; the clip's own reference stays. */
    RD(PDEObjectRelease)((PDEObject)RD(PDEClipGetElem)(clip, 1));
    /* The walk ends on what it started with, and nothing is used after
       it was freed. */
    Vandal v = {clip, group, 0};
    KEBool16 volatile done = 0;
    EXPECT_CODE(CORE, 0, done = RD(PDEClipFlattenedEnumElems)(clip, vandalise, &v));
    /* calls is bounded from below alone: whether the markers after the teardown are still visited
       is left open, but the walk must answer 1 and raise nothing. */
    CHECK(done == 1 && v.calls >= 1, "walk answered %d after %d calls", (int)done, v.calls);
    /* No release here: vandalise has already given up the references to clip and group. */
    return 0;
}
