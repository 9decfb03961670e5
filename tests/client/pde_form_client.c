/* Drives form elements through the public tables and compares types, boxes, matrices, raised codes
   and the Cos objects beneath them with worked-out values. Small builders make the input XObjects
   in g_cos, and FORM_CHECK wraps every check so that it starts with a new document and closes it
   on success or failure. Many results are read from the XObject's own dictionary and decoded data
   as well as from the element, so a change kept only in the element would be noticed. The property
   list's K value is the tracer: the number read from parsed content tells which Resources
   dictionary was used. Elements and contents obtained from create, copy and acquire calls are
   released by the check that asked for them. */
#define _POSIX_C_SOURCE 200809L
/* Form XObjects through the "PDFEditRead" and "PDFEditWrite" tables: a form
   made over an XObject built by Cos edits, its box under its own matrix and
   the placement, emit flags, resources given at creation, its content read
   and written back (and the saved file checked by qpdf), transparency
   groups, duplicates, soft masks over forms; PostScript elements and
   generic XObject wrappers beside them. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pde_client_util.h"
#include "pde_form_checks.h"

/* Doubles and then moves by (10, 10), so scale and offset both show in a result: the corner (100,
   50) lands on (210, 110). */
static const double kFormMatrix[6] = {2, 0, 0, 2, 10, 10};
/* Stored in the PDF order left, bottom, right, top. The rectangles read back and EXPECT_BOX use
   left, top, right, bottom, so this box reads as 0, 50, 100, 0 there. */
static const double kFormBox[4] = {0, 0, 100, 50};
/* Parses to one top-level element, the Tag container, with the Mark place inside it. P0 is only a
   name here, so the content cannot be read unless the form has Resources to look it up in. */
static const char kMarked[] = "/Tag /P0 BDC\n/Mark MP\nEMC\n";

/* The array and its reals are direct objects, so the result can be put straight into a dictionary
   as its value. */
static CosObj numbers(CosDoc doc, const double* values, int count) {
    CosObj array = COS(CosNewArray)(doc, 0, count);
    for (int i = 0; i < count; ++i) COS(CosArrayPut)(array, i, COS(CosNewReal)(doc, 0, values[i]));
    return array;
}

/* Makes an indirect stream from a C string; the length comes from strlen, so the data cannot hold
   a NUL byte. The reader belongs to this function and is closed once the stream exists, which
   leaves the caller nothing to clean up but the document. */
static CosObj stream_of(CosDoc doc, const char* data, CosObj dict) {
    KEStm source = TS_CALL(g_pd.tams, KEStmNewMemoryReader)(data, (int32_t)strlen(data));
    const CosObj stream = COS(CosNewStream64)(doc, 1, source, 0, 0, dict, COS(CosNewNull)(), -1, 0);
    TS_CALL(g_pd.tams, KEStmClose)(source);
    return stream;
}

/* Resources naming the property list P0 = << /K k >>. */
static CosObj properties(CosDoc doc, int indirect, int k) {
    /* The three dictionaries are nested from the inside out: K in P0, P0 in Properties, Properties
       in the result. Only the outermost one follows the indirect flag, because that is the one
       whose sharing or copying is checked. */
    CosObj p0 = COS(CosNewDict)(doc, 0, 1);
    COS(CosDictPut)(p0, atom("K"), COS(CosNewInteger)(doc, 0, k));
    CosObj props = COS(CosNewDict)(doc, 0, 1);
    COS(CosDictPut)(props, atom("P0"), p0);
    CosObj resources = COS(CosNewDict)(doc, indirect, 1);
    COS(CosDictPut)(resources, atom("Properties"), props);
    return resources;
}

/* A form XObject: BBox [0 0 100 50], "Matrix" [2 0 0 2 10 10] when asked,
   its own Resources (P0 with K 7) when asked. */
static CosObj form_xobject(CosDoc doc, const char* data, int withMatrix, int withResources) {
    /* The own Resources carry K 7 while the resources handed in by the checks carry K 3, so the
       two can never be mistaken for each other. */
    CosObj dict = COS(CosNewDict)(doc, 0, 5);
    COS(CosDictPut)(dict, atom("Type"), COS(CosNewName)(doc, 0, atom("XObject")));
    COS(CosDictPut)(dict, atom("Subtype"), COS(CosNewName)(doc, 0, atom("Form")));
    COS(CosDictPut)(dict, atom("BBox"), numbers(doc, kFormBox, 4));
    if (withMatrix) COS(CosDictPut)(dict, atom("Matrix"), numbers(doc, kFormMatrix, 6));
    if (withResources) COS(CosDictPut)(dict, atom("Resources"), properties(doc, 0, 7));
    return stream_of(doc, data, dict);
}

/* Edits made through this dictionary change the XObject itself; the checks use it both to look at
   the result and to prepare entries. */
static CosObj xdict(CosObj stream) { return COS(CosStreamDict)(stream); }

/* The decoded data of a stream, NUL ended. */
static int32_t data_of(CosObj stream, char* out, int32_t cap) {
    /* One byte of cap is kept back for the NUL. An empty or failed read gives a zero or negative
       count, and then the NUL goes to the first byte so that out is still a valid string. */
    const int32_t got = cos_read_stm(g_pd.tams, COS(CosStreamOpen)(stream, COS_STREAM_DECODED), out, cap - 1);
    out[got > 0 ? got : 0] = 0;
    return got;
}

/* Starts from a zero box, so a getter that writes nothing gives a definite wrong answer instead of
   stack contents. */
static KEDoubleRect box_of(PDEElement elem) {
    KEDoubleRect box = {0, 0, 0, 0};
    RD(PDEElementGetBBox)(elem, &box);
    return box;
}

/* An absolute tolerance, enough for the values of up to a few hundred used here; a NaN on either
   side compares as not near. */
static int near(double a, double b) { return fabs(a - b) < 1e-6; }

/* Expected values go left, top, right, bottom, with top the larger y. The argument got is expanded
   many times, so a call passed there runs repeatedly; box_of is fine in that place because it only
   reads. */
#define EXPECT_BOX(got, l, t, r, b, what)                                                              \
    CHECK(near((got).left, l) && near((got).top, t) && near((got).right, r) && near((got).bottom, b), \
          "%s: box (%g, %g, %g, %g), expected (%g, %g, %g, %g)", what, (got).left, (got).top,          \
          (got).right, (got).bottom, (double)(l), (double)(t), (double)(r), (double)(b))

/* The offsets h and v come last, in the same order as the six numbers of a PDF matrix. */
static int same_matrix(const KEDoubleMatrix* m, double a, double b, double c, double d, double h, double v) {
    return near(m->a, a) && near(m->b, b) && near(m->c, c) && near(m->d, d) && near(m->h, h) && near(m->v, v);
}

/* The K of the first element's property list when it is a container with
   one, else -1. */
static int first_container_k(PDEContent content) {
    /* Every unexpected shape ends in -1: no elements, a first element of another type, a container
       without a dictionary, or a K that is not an integer. The element is used without being
       released, so it must not be kept beyond the content it came from. */
    if (RD(PDEContentGetNumElems)(content) < 1) return -1;
    PDEElement first = RD(PDEContentGetElem)(content, 0);
    if (RD(PDEObjectGetType)((PDEObject)first) != kPDEContainer) return -1;
    CosObj dict = COS(CosNewNull)();
    KEBool16 isInline = 0;
    if (!RD(PDEContainerGetDict)((PDEContainer)first, &dict, &isInline)) return -1;
    const CosObj k = COS(CosDictGet)(dict, atom("K"));
    return COS(CosObjGetType)(k) == kCosInteger ? (int)COS(CosIntegerValue)(k) : -1;
}

/* Takes its own reference to the content and gives it back, leaving the form as it was. The
   acquire call is not guarded, so a form whose content is expected to be refused has to go through
   CLIENT_TRY instead, as the case without resources does. */
static int form_k(PDEForm form) {
    PDEContent content = WR(PDEFormAcquireContent)(form);
    const int k = first_container_k(content);
    RD(PDEObjectRelease)((PDEObject)content);
    return k;
}

/* Both are replaced by FORM_CHECK before a check body runs and are stale after it, so nothing may
   be carried from one check to the next and two checks cannot run at once. */
static PDDoc g_doc;
static CosDoc g_cos;

/* The body becomes an inner function because a failing CHECK returns from the function it stands
   in. With the close in the outer function, the document is closed on that early return as well as
   at the normal end. */
#define FORM_CHECK(name)                                     \
    static int name##_inner(char* why, size_t size);         \
    LISTS_CHECK(name) {                                      \
        g_doc = PD(PDDocCreate)();                           \
        g_cos = PD(PDDocGetCosDoc)(g_doc);                   \
        const int failed = name##_inner(why, size);          \
        PD(PDDocClose)(g_doc);                               \
        return failed;                                       \
    }                                                        \
    static int name##_inner(char* why, size_t size)

/* The form has empty data and no Resources, since nothing here parses its content. */
FORM_CHECK(pde_form_box_and_flags) {
    int32_t code = 0;
    const CosObj xobject = form_xobject(g_cos, "", 1, 0);
    PDEForm form = WR(PDEFormCreateFromCosObj)(&xobject, NULL, NULL);
    CHECK(RD(PDEObjectGetType)((PDEObject)form) == kPDEForm, "type of a form");

    /* BBox [0 0 100 50] under [2 0 0 2 10 10]: left 10, bottom 10, right
       210, top 110; the placement applies after the form's matrix. */
    KEDoubleRect box = box_of((PDEElement)form);
    EXPECT_BOX(box, 10, 110, 210, 10, "identity placement");
    KEDoubleMatrix m;
    WR(PDEFormGetEffectiveMatrix)(form, &m);
    CHECK(same_matrix(&m, 2, 0, 0, 2, 10, 10), "effective matrix under the identity");
    /* Scales y by 3 and moves x by 5. Applied after the form's matrix it gives d = 2 * 3 = 6, h =
       10 + 5 = 15 and v = 10 * 3 = 30; in the opposite order h would be 5 * 2 + 10 = 20 and v
       would stay 10, so the expected values fix the order. */
    const KEDoubleMatrix placement = {1, 0, 0, 3, 5, 0};
    WR(PDEElementSetMatrix)((PDEElement)form, &placement);
    WR(PDEFormGetEffectiveMatrix)(form, &m);
    CHECK(same_matrix(&m, 2, 0, 0, 6, 15, 30), "effective matrix under a placement");
    box = box_of((PDEElement)form);
    /* Right is 100 * 2 + 15 = 215 and top is 50 * 6 + 30 = 330. */
    EXPECT_BOX(box, 15, 330, 215, 30, "placed");
    KEDoubleRect unchecked = {0, 0, 0, 0};
    WR(PDEObjectGetBBoxUnchecked)((PDEObject)form, &unchecked);
    EXPECT_BOX(unchecked, 15, 330, 215, 30, "unchecked box");
    CLIENT_TRY(CORE, code, WR(PDEElementSetMatrix)((PDEElement)form, NULL));
    CHECK(code == 0x40000003, "null matrix raised 0x%x", (unsigned)code);

    /* Without "Matrix" the placement alone. */
    const CosObj plain = form_xobject(g_cos, "", 0, 0);
    /* This time the placement is given at creation instead of being set later. The box is 0 to 100
       moved by 5, and 0 to 50 times 3. */
    PDEForm flat = WR(PDEFormCreateFromCosObj)(&plain, NULL, &placement);
    box = box_of((PDEElement)flat);
    EXPECT_BOX(box, 5, 150, 105, 0, "no form matrix");
    RD(PDEObjectRelease)((PDEObject)flat);

    /* Emit flags: the low two bits must be exactly 2. */
    CHECK(RD(PDEFormGetEmitFlags)(form) == 0x12, "emit flags of a new form");
    /* Of the low two bits, 0x13 has 3, 0x10 has 0 and 0x11 has 1, and these are refused; 0x12,
       0x812 and 0x2 have 2 and pass whatever the higher bits are. */
    static const struct {
        PDEEmitFlags flags;
        int accepted;
    } kFlags[] = {{0x12, 1}, {0x812, 1}, {0x13, 0}, {0x10, 0}, {0x11, 0}, {0x2, 1}};
    for (size_t i = 0; i < sizeof kFlags / sizeof kFlags[0]; ++i) {
        /* Puts the known value back before each case, so that a refused call can be shown to have
           left 0x12 in place; otherwise 0x812 from the second case would still be there in the
           third. */
        WR(PDEFormSetEmitFlags)(form, 0x12);
        CLIENT_TRY(CORE, code, WR(PDEFormSetEmitFlags)(form, kFlags[i].flags));
        const PDEEmitFlags now = RD(PDEFormGetEmitFlags)(form);
        if (kFlags[i].accepted)
            CHECK(code == 0 && now == kFlags[i].flags, "flags 0x%x: raised 0x%x, now 0x%x", (unsigned)kFlags[i].flags,
                  (unsigned)code, (unsigned)now);
        else
            CHECK(code == 0x40000003 && now == 0x12, "flags 0x%x: raised 0x%x, now 0x%x", (unsigned)kFlags[i].flags,
                  (unsigned)code, (unsigned)now);
    }

    /* The form's Cos object through both getters. */
    CosObj got = COS(CosNewNull)();
    RD(PDEFormGetCosObj)(form, &got);
    CHECK(SAME_OBJ(got, xobject), "form's Cos object");
    got = COS(CosNewNull)();
    /* This getter takes a plain PDEObject, and a form is accepted as well as a PostScript element. */
    RD(PDEPSGetCosObj)((PDEObject)form, &got);
    CHECK(SAME_OBJ(got, xobject), "PostScript getter on a form");
    CLIENT_TRY(CORE, code, RD(PDEFormGetCosObj)(form, NULL));
    CHECK(code == 0x40000003, "null out raised 0x%x", (unsigned)code);

    /* Wrong objects and missing pointers. */
    PDEPath path = WR(PDEPathCreate)();
    /* Two codes are kept apart here: 0x40100002 when the object itself is null or of the wrong
       type, and 0x40000003 when the object is right but a pointer or value passed with it is not. */
    CLIENT_TRY(CORE, code, RD(PDEFormGetEmitFlags)((PDEForm)path));
    CHECK(code == 0x40100002, "a path as form raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, WR(PDEFormGetEffectiveMatrix)(NULL, &m));
    CHECK(code == 0x40100002, "null form raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, WR(PDEFormGetEffectiveMatrix)(form, NULL));
    CHECK(code == 0x40000003, "null matrix out raised 0x%x", (unsigned)code);
    RD(PDEObjectRelease)((PDEObject)path);
    /* Assigned inside the handler frame and read after it, hence volatile. It stays NULL through
       both refusals, which shows that no form was handed out. */
    PDEForm volatile made = NULL;
    CLIENT_TRY(CORE, code, made = WR(PDEFormCreateFromCosObj)(NULL, NULL, NULL));
    CHECK(code == 0x40000003 && made == NULL, "null XObject raised 0x%x", (unsigned)code);
    const CosObj notStream = COS(CosNewDict)(g_cos, 1, 1);
    CLIENT_TRY(CORE, code, made = WR(PDEFormCreateFromCosObj)(&notStream, NULL, NULL));
    CHECK(code == 0x40000003 && made == NULL, "a dictionary as XObject raised 0x%x", (unsigned)code);
    RD(PDEObjectRelease)((PDEObject)form);
    return 0;
}

/* Resources given at creation, by whether the XObject has its own. */
FORM_CHECK(pde_form_resources) {
    /* The K read back names the dictionary that was used: 7 is the XObject's own, 3 the given one.
       A K of -1 marks the case in which reading must raise instead. */
    static const struct {
        const char* what;
        int own;   /* the XObject has Resources (K 7) */
        int given; /* 0 none, 1 direct (K 3), 2 indirect (K 3) */
        int k;     /* K the content reads */
    } kCases[] = {
        {"direct given", 0, 1, 3},  {"indirect given", 0, 2, 3},
        {"own kept", 1, 1, 7},      {"none at all", 0, 0, -1},
    };
    /* With no resources at all, the property-list name of the form's BDC has
       nowhere to be looked up: reading its content is refused. */
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const CosObj xobject = form_xobject(g_cos, kMarked, 0, kCases[i].own);
        /* Must be fetched before the form is made, because creation may write this entry. */
        const CosObj before = COS(CosDictGet)(xdict(xobject), atom("Resources"));
        CosObj given = kCases[i].given ? properties(g_cos, kCases[i].given == 2, 3) : COS(CosNewNull)();
        PDEForm form = WR(PDEFormCreateFromCosObj)(&xobject, kCases[i].given ? &given : NULL, NULL);
        const CosObj now = COS(CosDictGet)(xdict(xobject), atom("Resources"));
        /* An XObject's own Resources win over given ones. Otherwise a direct dictionary is put in
           as a copy, so later edits to the caller's dictionary do not reach the form, while an
           indirect one is shared by reference. With none given, the entry stays absent. */
        if (kCases[i].own)
            CHECK(SAME_OBJ(now, before), "%s: own Resources replaced", kCases[i].what);
        else if (kCases[i].given == 1)
            CHECK(COS(CosObjGetType)(now) == kCosDict && !SAME_OBJ(now, given), "%s: not a copy", kCases[i].what);
        else if (kCases[i].given == 2)
            CHECK(SAME_OBJ(now, given), "%s: not the given dictionary", kCases[i].what);
        else
            CHECK(COS(CosObjGetType)(now) == kCosNull, "%s: Resources appeared", kCases[i].what);
        /* Making the form succeeded even without resources; the refusal comes only when the
           content is parsed. */
        if (kCases[i].k < 0) {
            int32_t code = 0;
            PDEContent volatile content = NULL;
            CLIENT_TRY(CORE, code, content = WR(PDEFormAcquireContent)(form));
            CHECK(code == 0x2001000E && content == NULL, "%s: reading raised 0x%x", kCases[i].what,
                  (unsigned)code);
            /* The continue skips the release at the end of the loop body, so the form is released
               here. */
            RD(PDEObjectRelease)((PDEObject)form);
            continue;
        }
        const int k = form_k(form);
        CHECK(k == kCases[i].k, "%s: content read K %d, expected %d", kCases[i].what, k, kCases[i].k);
        /* A copy reads its content with the same resources. */
        PDEElement copy = WR(PDEElementCopy)((PDEElement)form, 0);
        CHECK(RD(PDEObjectGetType)((PDEObject)copy) == kPDEForm, "%s: copy type", kCases[i].what);
        const int copyK = form_k((PDEForm)copy);
        CHECK(copyK == kCases[i].k, "%s: copy read K %d", kCases[i].what, copyK);
        RD(PDEObjectRelease)((PDEObject)copy);
        RD(PDEObjectRelease)((PDEObject)form);
    }

    /* Resources of another document, direct or not, are refused; the
       XObject stays as it was. */
    PDDoc other = PD(PDDocCreate)();
    /* A new XObject is built on each pass, so the second pass does not depend on what the first
       one left. */
    for (int indirect = 0; indirect < 2; ++indirect) {
        CosObj foreign = properties(PD(PDDocGetCosDoc)(other), indirect, 3);
        const CosObj xobject = form_xobject(g_cos, kMarked, 0, 0);
        int32_t code = 0;
        PDEForm volatile made = NULL;
        CLIENT_TRY(CORE, code, made = WR(PDEFormCreateFromCosObj)(&xobject, &foreign, NULL));
        /* If the call unexpectedly succeeds, the next CHECK returns from the function, so the
           other document is closed before that. */
        if (code == 0) PD(PDDocClose)(other);
        CHECK(code == 0x40000003 && made == NULL, "foreign Resources (indirect %d) raised 0x%x", indirect,
              (unsigned)code);
        /* The document of the resources has to be checked before the entry is written, or a
           refused call would leave a foreign object in the XObject. */
        CHECK(!COS(CosDictKnown)(xdict(xobject), atom("Resources")), "foreign Resources written");
    }
    PD(PDDocClose)(other);
    return 0;
}

/* The decoded data of the XObject contains want. */
static int data_has(CosObj stream, const char* want) {
    /* Only the first 511 decoded bytes are searched, and the search ends at a NUL; the streams
       used in these checks are far shorter. */
    char data[512];
    data_of(stream, data, (int32_t)sizeof data);
    return strstr(data, want) != NULL;
}

/* The form over the XObject called empty is written early and painted by the page at the end, so
   that XObject has to keep its written data through the steps between. */
FORM_CHECK(pde_form_content) {
    int32_t code = 0;
    /* An empty stream: no elements, the form's attributes set. */
    const CosObj empty = form_xobject(g_cos, "", 1, 0);
    PDEForm form = WR(PDEFormCreateFromCosObj)(&empty, NULL, NULL);
    PDEContent content = WR(PDEFormAcquireContent)(form);
    CHECK(RD(PDEContentGetNumElems)(content) == 0, "elements of an empty form");
    PDEContentAttrs attrs;
    memset(&attrs, 0, sizeof attrs);
    RD(PDEContentGetAttrs)(content, &attrs, sizeof attrs);
    CHECK(attrs.flags & PDE_CONTENT_FORM, "form flag of the attributes");
    CHECK(same_matrix(&attrs.formMatrix, 2, 0, 0, 2, 10, 10), "form matrix of the attributes");
    /* The attributes give the box in the form's own space, before any matrix: 0 to 100 and 0 to
       50, not the 10 to 210 of the element's box. */
    EXPECT_BOX(attrs.formBBox, 0, 50, 100, 0, "form box of the attributes");
    /* The same pointer shows that the form keeps its parsed content. The second acquire still
       counts as a reference of its own and is released separately. */
    PDEContent again = WR(PDEFormAcquireContent)(form);
    CHECK(again == content, "content parsed twice");
    RD(PDEObjectRelease)((PDEObject)again);

    /* Written back: new data and Resources in the same XObject; its box and
       matrix stay. */
    const CosObj oldResources = COS(CosNewDict)(g_cos, 1, 0);
    /* Added after the content was parsed, only so that there is an old dictionary for the write to
       replace. */
    COS(CosDictPut)(xdict(empty), atom("Resources"), oldResources);
    add_place(content, -1, "Alpha");
    CosObj inlineDict = COS(CosNewDict)(g_cos, 0, 1);
    COS(CosDictPut)(inlineDict, atom("Q"), COS(CosNewInteger)(g_cos, 0, 5));
    PDEPlace place = WR(PDEPlaceCreate)(atom("Beta"), &inlineDict, 0);
    WR(PDEContentAddElem)(content, 0, (PDEElement)place);
    /* The content holds its own reference after the add, so the creator's can go at once; Beta
       still appears in the written data. */
    RD(PDEObjectRelease)((PDEObject)place);
    WR(PDEFormSetContent)(form, content);
    /* Alpha has no dictionary and is written with MP. Beta's dictionary was passed with a last
       argument of 0, so it goes into Properties under the generated name MC0, and the data refer
       to it by that name with DP. */
    CHECK(data_has(empty, "/Alpha MP") && data_has(empty, "/Beta /MC0 DP"), "written data");
    const CosObj newResources = COS(CosDictGet)(xdict(empty), atom("Resources"));
    /* A different object is required, not the old one edited in place, because the old dictionary
       is indirect and others could be using it. */
    CHECK(COS(CosObjGetType)(newResources) == kCosDict && !SAME_OBJ(newResources, oldResources),
          "Resources not replaced");
    CHECK(COS(CosDictKnown)(COS(CosDictGet)(newResources, atom("Properties")), atom("MC0")), "new Resources");
    CHECK(COS(CosArrayLength)(COS(CosDictGet)(xdict(empty), atom("BBox"))) == 4, "BBox lost");
    CHECK(COS(CosDictKnown)(xdict(empty), atom("Matrix")), "Matrix lost");
    EXPECT_BOX(box_of((PDEElement)form), 10, 110, 210, 10, "after writing");
    /* After the write the form holds the very content it was given and does not parse the new data
       again. */
    again = WR(PDEFormAcquireContent)(form);
    CHECK(again == content, "the written content is not the form's");
    RD(PDEObjectRelease)((PDEObject)again);
    PDEPath path = WR(PDEPathCreate)();
    CLIENT_TRY(CORE, code, WR(PDEFormSetContent)(form, (PDEContent)path));
    CHECK(code == 0x40100002, "a path as content raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, WR(PDEFormSetContent)(form, NULL));
    CHECK(code == 0x40100002, "null content raised 0x%x", (unsigned)code);
    RD(PDEObjectRelease)((PDEObject)path);
    RD(PDEObjectRelease)((PDEObject)content);

    /* A compressed XObject is written back compressed with its own filter. */
    CosObj flateDict = COS(CosNewDict)(g_cos, 0, 3);
    COS(CosDictPut)(flateDict, atom("Subtype"), COS(CosNewName)(g_cos, 0, atom("Form")));
    COS(CosDictPut)(flateDict, atom("BBox"), numbers(g_cos, kFormBox, 4));
    COS(CosDictPut)(flateDict, atom("Filter"), COS(CosNewName)(g_cos, 0, atom("FlateDecode")));
    /* Resources for the property-list name of its BDC to be looked up in. */
    COS(CosDictPut)(flateDict, atom("Resources"), COS(CosNewDict)(g_cos, 0, 1));
    KEStm source = TS_CALL(g_pd.tams, KEStmNewMemoryReader)(kMarked, (int32_t)strlen(kMarked));
    /* The source is plain text, so the fifth argument is 1 here where stream_of passes 0: the data
       are encoded with the dictionary's Filter while the stream is made. */
    const CosObj flate = COS(CosNewStream64)(g_cos, 1, source, 0, 1, flateDict, COS(CosNewNull)(), -1, 0);
    TS_CALL(g_pd.tams, KEStmClose)(source);
    PDEForm flateForm = WR(PDEFormCreateFromCosObj)(&flate, NULL, NULL);
    PDEContent flateContent = WR(PDEFormAcquireContent)(flateForm);
    /* One element and not two, because Mark lies inside the container. */
    CHECK(RD(PDEContentGetNumElems)(flateContent) == 1, "elements of a compressed form");
    /* Position 5 is past the single element, and the place then goes at the end, as the order of
       the decoded text below confirms. */
    add_place(flateContent, 5, "Gamma");
    WR(PDEFormSetContent)(flateForm, flateContent);
    CHECK(COS(CosNameValue)(COS(CosDictGet)(xdict(flate), atom("Filter"))) == atom("FlateDecode"), "filter lost");
    char raw[512];
    /* Reads the stored bytes without decoding. A legible Gamma among them would mean that the data
       were written plain under a dictionary that still names a filter. */
    const int32_t rawLength =
        cos_read_stm(g_pd.tams, COS(CosStreamOpen)(flate, COS_STREAM_RAW), raw, (int32_t)sizeof raw - 1);
    raw[rawLength > 0 ? rawLength : 0] = 0;
    CHECK(rawLength > 0 && strstr(raw, "Gamma") == NULL, "data not compressed");
    /* The text sought has a space after EMC that kMarked does not have, so it can only match data
       produced by the write. */
    CHECK(data_has(flate, "/Mark MP\nEMC \n/Gamma MP"), "compressed data does not decode");
    RD(PDEObjectRelease)((PDEObject)flateContent);
    RD(PDEObjectRelease)((PDEObject)flateForm);

    /* A marked stream parses into its container; a second form over the
       same XObject reads it afresh. */
    const CosObj marked = form_xobject(g_cos, kMarked, 0, 1);
    PDEForm markedForm = WR(PDEFormCreateFromCosObj)(&marked, NULL, NULL);
    CHECK(form_k(markedForm) == 7, "marked content");
    RD(PDEObjectRelease)((PDEObject)markedForm);

    /* A page painting the written form, saved and checked by qpdf. */
    const KEDoubleRect media = {0, 792, 612, 0};
    /* The media box is in the order left, top, right, bottom, giving a page 612 wide and 792 high. */
    PDPage page = PD(PDDocCreatePage)(g_doc, -1, media);
    const CosObj pageDict = PD(PDPageGetCosObj)(page);
    CosObj xobjects = COS(CosNewDict)(g_cos, 0, 1);
    COS(CosDictPut)(xobjects, atom("Fm0"), empty);
    CosObj pageResources = COS(CosNewDict)(g_cos, 0, 1);
    COS(CosDictPut)(pageResources, atom("XObject"), xobjects);
    COS(CosDictPut)(pageDict, atom("Resources"), pageResources);
    COS(CosDictPut)(pageDict, atom("Contents"), stream_of(g_cos, "/Fm0 Do\n", COS(CosNewDict)(g_cos, 0, 1)));
    PD(PDPageRelease)(page);
    /* The element can go before the save, because the written stream belongs to the document and
       the page's Resources refer to it. */
    RD(PDEObjectRelease)((PDEObject)form);
    char name[128];
    /* The process id keeps runs going on at the same time from writing to the same file. */
    snprintf(name, sizeof name, "/tmp/sorvik-pdeform-%ld.pdf", (long)getpid());
    KEPathName file = pd_path(&g_pd, name);
    /* Guarded so that the path name is released even when the save raises; the code is looked at
       only after that. */
    CLIENT_TRY(CORE, code, PD(PDDocSave)(g_doc, PD_SAVE_FULL, file, NULL, NULL, NULL));
    TS_CALL(g_pd.tams, KEFileSysReleasePathName)(NULL, file);
    CHECK(code == 0, "save raised 0x%x", (unsigned)code);
    char command[256];
    snprintf(command, sizeof command, "qpdf --check '%s' >/dev/null 2>&1", name);
    /* Zero requires that qpdf was found, ran and had nothing to report, so a machine without qpdf
       fails this check too. */
    const int status = system(command);
    /* Removed before the result is checked, so a failed check leaves no file behind. */
    remove(name);
    CHECK(status == 0, "qpdf --check of the saved file answered %d", status);
    return 0;
}

FORM_CHECK(pde_form_groups) {
    int32_t code = 0;
    const CosObj xobject = form_xobject(g_cos, kMarked, 0, 1);
    PDEForm form = WR(PDEFormCreateFromCosObj)(&xobject, NULL, NULL);
    CHECK(!RD(PDEFormHasXGroup)(form) && RD(PDEFormGetXGroup)(form) == NULL, "group of a plain form");
    /* Held until the later comparison on purpose. If it were released first, its memory could be
       reused for the newly parsed content, and equal addresses would then prove nothing. */
    PDEContent before = WR(PDEFormAcquireContent)(form);

    PDEXGroup group = WR(PDEXGroupCreate)(g_cos, PDE_XGROUP_TRANSPARENCY);
    /* Marks the group, so that the one read back from the form can be recognised by its setting. */
    WR(PDEXGroupSetKnockout)(group, 1);
    WR(PDEFormSetXGroup)(form, group);
    CHECK(RD(PDEFormHasXGroup)(form), "group not set");
    CosObj groupObj = COS(CosNewNull)();
    RD(PDEXGroupGetCosObj)(group, &groupObj);
    /* A group of the same document is stored as the same object; one from another document has to
       be copied, as checked further down. */
    CHECK(SAME_OBJ(COS(CosDictGet)(xdict(xobject), atom("Group")), groupObj), "Group entry");
    PDEXGroup got = RD(PDEFormGetXGroup)(form);
    CHECK(got != NULL && RD(PDEXGroupGetKnockout)(got), "group read back");
    RD(PDEObjectRelease)((PDEObject)got);
    /* The cached content was dropped: the form parses again. */
    PDEContent after = WR(PDEFormAcquireContent)(form);
    CHECK(after != before, "content kept across a new group");
    RD(PDEObjectRelease)((PDEObject)after);
    RD(PDEObjectRelease)((PDEObject)before);

    /* A group of another document is copied in. */
    PDDoc other = PD(PDDocCreate)();
    PDEXGroup foreign = WR(PDEXGroupCreate)(PD(PDDocGetCosDoc)(other), PDE_XGROUP_TRANSPARENCY);
    WR(PDEXGroupSetIsolated)(foreign, 1);
    CosObj foreignObj = COS(CosNewNull)();
    RD(PDEXGroupGetCosObj)(foreign, &foreignObj);
    WR(PDEFormSetXGroup)(form, foreign);
    RD(PDEObjectRelease)((PDEObject)foreign);
    /* Closed before the copy is examined, so the Group entry has to stand without its source
       document. */
    PD(PDDocClose)(other);
    const CosObj copied = COS(CosDictGet)(xdict(xobject), atom("Group"));
    CHECK(COS(CosObjGetType)(copied) == kCosDict && !SAME_OBJ(copied, foreignObj), "foreign group not copied");
    CHECK(COS(CosBooleanValue)(COS(CosDictGet)(copied, atom("I"))), "copied group lost I");

    PDEPath path = WR(PDEPathCreate)();
    CLIENT_TRY(CORE, code, WR(PDEFormSetXGroup)(form, (PDEXGroup)path));
    CHECK(code == 0x40100002, "a path as group raised 0x%x", (unsigned)code);
    RD(PDEObjectRelease)((PDEObject)path);
    RD(PDEObjectRelease)((PDEObject)group);
    RD(PDEObjectRelease)((PDEObject)form);
    return 0;
}

FORM_CHECK(pde_form_duplicate) {
    const CosObj xobject = form_xobject(g_cos, kMarked, 1, 1);
    /* Moves up by 100, so the expected box is 10 to 210 across and 110 to 210 up. The duplicate
       must therefore take over the placement as well as the XObject's matrix. */
    const KEDoubleMatrix placement = {1, 0, 0, 1, 0, 100};
    PDEForm form = WR(PDEFormCreateFromCosObj)(&xobject, NULL, &placement);
    PDEForm dup = WR(PDEFormDuplicate)(form);
    CosObj dupObj = COS(CosNewNull)();
    RD(PDEFormGetCosObj)(dup, &dupObj);
    CHECK(COS(CosObjGetType)(dupObj) == kCosStream && COS(CosObjIsIndirect)(dupObj) && !SAME_OBJ(dupObj, xobject),
          "duplicate shares the XObject");
    CHECK(data_has(dupObj, "/Tag /P0 BDC"), "duplicate's data");
    const CosObj dupResources = COS(CosDictGet)(xdict(dupObj), atom("Resources"));
    CHECK(!SAME_OBJ(dupResources, COS(CosDictGet)(xdict(xobject), atom("Resources"))), "Resources shared");
    EXPECT_BOX(box_of((PDEElement)dup), 10, 210, 210, 110, "duplicate");
    CHECK(form_k(dup) == 7, "duplicate's content");
    /* Deep: editing the copy leaves the source alone. */
    COS(CosDictRemove)(xdict(dupObj), atom("Matrix"));
    /* Reaches two dictionaries down. A copy that duplicated only the Resources dictionary and
       shared Properties would let P1 show up in the source. */
    COS(CosDictPut)(COS(CosDictGet)(dupResources, atom("Properties")), atom("P1"), COS(CosNewInteger)(g_cos, 0, 1));
    CHECK(COS(CosDictKnown)(xdict(xobject), atom("Matrix")), "source lost its Matrix");
    CHECK(!COS(CosDictKnown)(COS(CosDictGet)(COS(CosDictGet)(xdict(xobject), atom("Resources")), atom("Properties")),
                             atom("P1")),
          "source Resources changed");
    RD(PDEObjectRelease)((PDEObject)dup);
    RD(PDEObjectRelease)((PDEObject)form);
    return 0;
}

/* The mask refers to the form's XObject through G, and a form element is made from that entry
   again on request. */
FORM_CHECK(pde_form_soft_masks) {
    const CosObj xobject = form_xobject(g_cos, kMarked, 1, 1);
    PDEForm form = WR(PDEFormCreateFromCosObj)(&xobject, NULL, NULL);
    PDESoftMask mask = WR(PDESoftMaskCreate)(g_cos, PDE_SOFT_MASK_ALPHA, form);
    CosObj maskDict = COS(CosNewNull)();
    /* Fetched once and used again after the group is replaced, which relies on the mask editing
       this same dictionary. */
    RD(PDESoftMaskGetCosObj)(mask, &maskDict);
    CHECK(SAME_OBJ(COS(CosDictGet)(maskDict, atom("G")), xobject), "G of a mask made with a form");
    /* The matrix given to the acquire call becomes the placement of the new form: h is 10 + 100 =
       110 and v stays 10. */
    const KEDoubleMatrix shift = {1, 0, 0, 1, 100, 0};
    PDEForm group = RD(PDESoftMaskAcquireXGroup)(mask, &shift);
    CHECK(RD(PDEObjectGetType)((PDEObject)group) == kPDEForm, "group form type");
    CosObj got = COS(CosNewNull)();
    RD(PDEFormGetCosObj)(group, &got);
    CHECK(SAME_OBJ(got, xobject), "group form's XObject");
    KEDoubleMatrix m;
    WR(PDEFormGetEffectiveMatrix)(group, &m);
    CHECK(same_matrix(&m, 2, 0, 0, 2, 110, 10), "group form placement");
    RD(PDEObjectRelease)((PDEObject)group);

    /* A form of another document is copied under "G". */
    PDDoc other = PD(PDDocCreate)();
    const CosObj foreign = form_xobject(PD(PDDocGetCosDoc)(other), kMarked, 0, 1);
    PDEForm foreignForm = WR(PDEFormCreateFromCosObj)(&foreign, NULL, NULL);
    WR(PDESoftMaskSetXGroup)(mask, foreignForm);
    RD(PDEObjectRelease)((PDEObject)foreignForm);
    /* With the source document closed, the decoded data read below can come only from the copy. */
    PD(PDDocClose)(other);
    const CosObj g = COS(CosDictGet)(maskDict, atom("G"));
    CHECK(COS(CosObjGetType)(g) == kCosStream && !SAME_OBJ(g, foreign) && data_has(g, "/Tag /P0 BDC"),
          "foreign form not copied under G");
    RD(PDEObjectRelease)((PDEObject)mask);
    RD(PDEObjectRelease)((PDEObject)form);
    return 0;
}

FORM_CHECK(pde_form_other_xobjects) {
    int32_t code = 0;
    /* PostScript: kept with its object, the identity and the default state. */
    CosObj psDict = COS(CosNewDict)(g_cos, 0, 2);
    COS(CosDictPut)(psDict, atom("Subtype"), COS(CosNewName)(g_cos, 0, atom("PS")));
    const CosObj ps = stream_of(g_cos, "0 0 moveto", psDict);
    PDEPS element = WR(PDEPSCreate)(&ps);
    CHECK(RD(PDEObjectGetType)((PDEObject)element) == kPDEPS, "PostScript type");
    CosObj got = COS(CosNewNull)();
    RD(PDEPSGetCosObj)((PDEObject)element, &got);
    CHECK(SAME_OBJ(got, ps), "PostScript object");
    PDEGraphicState gs;
    memset(&gs, 0xAB, sizeof gs);
    CHECK(RD(PDEElementHasGState)((PDEElement)element, &gs, sizeof gs), "PostScript state");
    RD(PDEObjectRelease)((PDEObject)element);
    PDEPS volatile refused = NULL;
    CLIENT_TRY(CORE, code, refused = WR(PDEPSCreate)(NULL));
    CHECK(code == 0x40000003 && refused == NULL, "null PostScript raised 0x%x", (unsigned)code);

    /* Generic wrappers: one per XObject; an existing wrapper of any kind. */
    const CosObj image = stream_of(g_cos, "xyz", COS(CosNewDict)(g_cos, 0, 1));
    /* Asking twice for the same stream gives the same wrapper with one more reference, so two
       releases are needed, and the object must outlive the first of them. */
    PDEObject first = WR(PDEXObjectCreate)(&image);
    PDEObject second = WR(PDEXObjectCreate)(&image);
    CHECK(first == second && RD(PDEObjectGetType)(first) == kPDEXObject, "wrappers of one XObject");
    RD(PDEObjectRelease)(first);
    CHECK(RD(PDEObjectGetType)(second) == kPDEXObject, "the second reference went with the first");
    RD(PDEObjectRelease)(second);
    const CosObj patternStream = stream_of(g_cos, "", COS(CosNewDict)(g_cos, 0, 1));
    PDEPattern pattern = WR(PDEPatternCreateFromCosObj)(&patternStream);
    /* The stream already has a pattern element, and that is what comes back. The result may thus
       have a type other than kPDEXObject, so a caller has to look at its type before casting; it
       also carries its own reference, released apart from the pattern's. */
    PDEObject wrapper = WR(PDEXObjectCreate)(&patternStream);
    CHECK(wrapper == (PDEObject)pattern && RD(PDEObjectGetType)(wrapper) == kPDEPattern, "existing wrapper");
    RD(PDEObjectRelease)(wrapper);
    RD(PDEObjectRelease)((PDEObject)pattern);
    PDEObject volatile none = NULL;
    CLIENT_TRY(CORE, code, none = WR(PDEXObjectCreate)(NULL));
    CHECK(code == 0x40000003 && none == NULL, "null XObject raised 0x%x", (unsigned)code);
    return 0;
}
