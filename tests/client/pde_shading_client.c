/* Builds shading, pattern, mask and group dictionaries by hand in a new document, wraps them
   through the edit tables, and compares boxes, entries, object identity and error codes with
   expected values. SHADING_CHECK gives each check its own document in g_doc and closes it
   afterwards. The shading checks run from tables: a ShadingSpec becomes a dictionary in
   shading_dict, the wrapper made from it is asked for its box, and EXPECT_BOX compares the sides.
   The mask and group checks change state through the wrapper and look at the dictionary beneath
   it, or the other way round. */
#define _POSIX_C_SOURCE 200809L
/* Shadings, patterns, soft masks and transparency groups through the
   "PDFEditRead" and "PDFEditWrite" tables: shading boxes by shading type
   (open sides of axial shadings, turned by the matrix; radial; "BBox" under
   the matrix; function and mesh domains), narrowing by a clip, copies,
   refused arguments; one wrapper per indirect pattern, mask or group; mask
   and group dictionaries as made and as read. */
#include <math.h>
#include <string.h>

#include "pde_client_util.h"
#include "pde_shading_checks.h"

/* The int32_t limits, -2^31 and 2^31 - 1, which the box reports for a side that nothing bounds. */
static const double kMin = -2147483648.0;
static const double kMax = 2147483647.0;

static CosObj numbers(CosDoc doc, const double* values, int count) {
    CosObj array = COS(CosNewArray)(doc, 0, count);
    for (int i = 0; i < count; ++i) COS(CosArrayPut)(array, i, COS(CosNewReal)(doc, 0, values[i]));
    return array;
}

static CosObj name(CosDoc doc, const char* text) { return COS(CosNewName)(doc, 0, atom(text)); }

/* A zero or null field leaves its entry out of the dictionary. The tables use designated
   initialisers, which zero what they do not name, so {.type = 1} yields no more than ColorSpace
   and ShadingType 1. */
typedef struct ShadingSpec {
    int type;          /* 0: no "ShadingType" */
    const char* key;   /* "Coords", "Domain", "Decode", "BBox" or null */
    double values[6];
    int count;
    const char* key2;  /* a second array ("Matrix") or null */
    double values2[6];
    int count2;
    int extend;        /* 1: "Extend" [true false] */
} ShadingSpec;

/* ColorSpace goes in whatever the spec says, because a shading cannot be created without it and
   the box cases would stop at creation. The dictionary is indirect. */
static CosObj shading_dict(CosDoc doc, const ShadingSpec* spec) {
    CosObj dict = COS(CosNewDict)(doc, 1, 4);
    COS(CosDictPut)(dict, atom("ColorSpace"), name(doc, "DeviceRGB"));
    if (spec->type) COS(CosDictPut)(dict, atom("ShadingType"), COS(CosNewInteger)(doc, 0, spec->type));
    if (spec->key) COS(CosDictPut)(dict, atom(spec->key), numbers(doc, spec->values, spec->count));
    if (spec->key2) COS(CosDictPut)(dict, atom(spec->key2), numbers(doc, spec->values2, spec->count2));
    if (spec->extend) {
        CosObj extend = COS(CosNewArray)(doc, 0, 2);
        COS(CosArrayPut)(extend, 0, COS(CosNewBoolean)(doc, 0, 1));
        COS(CosArrayPut)(extend, 1, COS(CosNewBoolean)(doc, 0, 0));
        COS(CosDictPut)(dict, atom("Extend"), extend);
    }
    return dict;
}

static KEDoubleRect box_of(PDEElement elem) {
    KEDoubleRect box = {0, 0, 0, 0};
    RD(PDEElementGetBBox)(elem, &box);
    return box;
}

/* The tolerance is absolute. Expected sides are whole numbers, and a double still separates
   neighbouring integers at 2^31, so the open sides compare as sharply as the small ones. */
static int near(double a, double b) { return fabs(a - b) < 1e-6; }

/* Sides run left, top, right, bottom with y pointing up, so top is the larger y. got is expanded
   many times; pass a variable, not a call to box_of. */
#define EXPECT_BOX(got, l, t, r, b, what)                                                           \
    CHECK(near((got).left, l) && near((got).top, t) && near((got).right, r) && near((got).bottom, b), \
          "%s: box (%.10g, %.10g, %.10g, %.10g), expected (%.10g, %.10g, %.10g, %.10g)", what,       \
          (got).left, (got).top, (got).right, (got).bottom, (double)(l), (double)(t), (double)(r),   \
          (double)(b))

typedef struct ShadingCase {
    const char* name;
    ShadingSpec spec;
    const KEDoubleMatrix* matrix; /* null: identity */
    double l, t, r, b;
} ShadingCase;

/* Valid between PDDocCreate and PDDocClose in SHADING_CHECK. Checks that use it must run one at a
   time. */
static PDDoc g_doc;

/* Splits the check in two functions: a CHECK that fails returns from the inner one, and the outer
   one still closes the document before it passes the result on. The block after the macro call
   becomes the body of the inner function. */
#define SHADING_CHECK(name)                                  \
    static int name##_inner(char* why, size_t size);         \
    LISTS_CHECK(name) {                                      \
        g_doc = PD(PDDocCreate)();                           \
        const int failed = name##_inner(why, size);          \
        PD(PDDocClose)(g_doc);                               \
        return failed;                                       \
    }                                                        \
    static int name##_inner(char* why, size_t size)

/* Wraps one shading per case and compares its box under the case's matrix. A function shading maps
   its Domain through its own Matrix: x 0..2 and y 0..3 with scale 10 and offset 5 give 5..25 and
   5..35. A Matrix of three numbers is left out of account, so the Domain stays 0..2 by 0..3.
   Without a usable source the box is the unit square, which the shift turns into 10..11 by 20..21
   for the mesh without Decode. */
SHADING_CHECK(pde_shading_boxes) {
    CosDoc doc = PD(PDDocGetCosDoc)(g_doc);
    /* A quarter turn: x' = -y and y' = x. The band 0..100 in y becomes -100..0 in x, and the open
       sides move from x to y. */
    static const KEDoubleMatrix turn = {0, 1, -1, 0, 0, 0};
    /* Doubles and moves by 5: x 0..10 becomes 5..25 and y 0..20 becomes 5..45. */
    static const KEDoubleMatrix scale = {2, 0, 0, 2, 5, 5};
    static const KEDoubleMatrix shift = {1, 0, 0, 1, 10, 20};
    /* Not static, since kMin and kMax are no constant expressions in C. An axial shading that runs
       along one axis is bounded there and open across it; a diagonal one takes the rectangle of
       its two end points, so (0, 0) to (50, 30) shifted by (10, 20) gives 10..60 by 20..50. A
       radial one encloses both circles: radius 40 around (50, 50) gives 10..90. With three numbers
       the second circle is a point at (0, 0), which stretches 40..60 to 0..60. */
    const ShadingCase cases[] = {
        {"axial along y", {.type = 2, .key = "Coords", .values = {0, 0, 0, 100}, .count = 4}, NULL, kMin, 100, kMax,
         0},
        {"axial along y, turned", {.type = 2, .key = "Coords", .values = {0, 0, 0, 100}, .count = 4}, &turn, -100,
         kMax, 0, kMin},
        {"axial along x", {.type = 2, .key = "Coords", .values = {0, 0, 100, 0}, .count = 4}, NULL, 0, kMax, 100,
         kMin},
        {"axial along x, turned", {.type = 2, .key = "Coords", .values = {0, 0, 100, 0}, .count = 4}, &turn, kMin,
         100, kMax, 0},
        {"axial diagonal, shifted", {.type = 2, .key = "Coords", .values = {0, 0, 50, 30}, .count = 4}, &shift, 10,
         50, 60, 20},
        {"radial", {.type = 3, .key = "Coords", .values = {50, 50, 10, 50, 50, 40}, .count = 6}, NULL, 10, 90, 90,
         10},
        {"radial, missing values count as 0", {.type = 3, .key = "Coords", .values = {50, 50, 10}, .count = 3}, NULL,
         0, 60, 60, 0},
        {"BBox under the matrix", {.type = 2, .key = "BBox", .values = {0, 0, 10, 20}, .count = 4}, &scale, 5, 45,
         25, 5},
        {"function without Domain", {.type = 1}, NULL, 0, 1, 1, 0},
        {"function with Domain and Matrix",
         {.type = 1, .key = "Domain", .values = {0, 2, 0, 3}, .count = 4, .key2 = "Matrix",
          .values2 = {10, 0, 0, 10, 5, 5}, .count2 = 6},
         NULL, 5, 35, 25, 5},
        {"function with a short Matrix",
         {.type = 1, .key = "Domain", .values = {0, 2, 0, 3}, .count = 4, .key2 = "Matrix", .values2 = {10, 0, 0},
          .count2 = 3},
         NULL, 0, 3, 2, 0},
        {"mesh Decode", {.type = 4, .key = "Decode", .values = {0, 100, 0, 50, 0, 1}, .count = 6}, NULL, 0, 50, 100,
         0},
        {"mesh without Decode", {.type = 7}, &shift, 10, 21, 11, 20},
        {"no ShadingType", {.type = 0}, NULL, 0, 1, 1, 0},
        {"unknown ShadingType", {.type = 9, .key = "Coords", .values = {5, 5, 6, 6}, .count = 4}, NULL, 0, 1, 1, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const ShadingCase* c = &cases[i];
        CosObj dict = shading_dict(doc, &c->spec);
        PDEShading shading = WR(PDEShadingCreateFromCosObj)(&dict, c->matrix);
        CHECK(RD(PDEObjectGetType)((PDEObject)shading) == kPDEShading, "%s: type", c->name);
        const KEDoubleRect got = box_of((PDEElement)shading);
        RD(PDEObjectRelease)((PDEObject)shading);
        EXPECT_BOX(got, c->l, c->t, c->r, c->b, c->name);
    }
    return 0;
}

/* A path whose box is (0, 100, 100, 0), in a new clip. */
static PDEClip square_clip(void) {
    PDEPath path = WR(PDEPathCreate)();
    /* The rectangle spans 0.25 to 99.75 (0.25 + 99.5) on both axes; the reported box grows
       outwards to whole units, 0 to 100. */
    WR(PDEPathAddSegment)(path, kPDERect, 0.25f, 0.25f, 99.5f, 99.5f, 0, 0);
    WR(PDEPathSetPaintOp)(path, 0);
    PDEClip clip = WR(PDEClipCreate)();
    WR(PDEClipAddElem)(clip, -1, (PDEElement)path);
    RD(PDEObjectRelease)((PDEObject)path);
    return clip;
}

/* One clip serves the whole table. Every case reads the box bare, clipped and bare again, so a
   clip that altered the stored box would show at the third reading. */
SHADING_CHECK(pde_shading_clips_and_copies) {
    CosDoc doc = PD(PDDocGetCosDoc)(g_doc);
    PDEClip clip = square_clip();
    /* The plain axial box 10..150 by 10..50 meets the clip 0..100 and becomes 10..100 by 10..50.
       An extended shading without BBox reports the box of its Coords while bare but fills the
       whole clip once it has one; Extend [true false], a single extended end, is enough for that. */
    const struct {
        const char* name;
        ShadingSpec spec;
        double l, t, r, b;      /* alone */
        double cl, ct, cr, cb;  /* under the clip */
    } cases[] = {
        /* Extended: the whole plane, cut to the clip. */
        {"extended axial", {.type = 2, .key = "Coords", .values = {10, 10, 50, 50}, .count = 4, .extend = 1}, 10, 50,
         50, 10, 0, 100, 100, 0},
        {"extended radial", {.type = 3, .key = "Coords", .values = {50, 50, 0, 50, 50, 10}, .count = 6, .extend = 1},
         40, 60, 60, 40, 0, 100, 100, 0},
        /* Not extended: its own box, cut to the clip. */
        {"plain axial", {.type = 2, .key = "Coords", .values = {10, 10, 150, 50}, .count = 4}, 10, 50, 150, 10, 10,
         50, 100, 10},
        /* "BBox" wins over "Extend". */
        {"extended with BBox", {.type = 2, .key = "BBox", .values = {20, 20, 30, 30}, .count = 4, .extend = 1}, 20,
         30, 30, 20, 20, 30, 30, 20},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CosObj dict = shading_dict(doc, &cases[i].spec);
        PDEShading shading = WR(PDEShadingCreateFromCosObj)(&dict, NULL);
        KEDoubleRect box = box_of((PDEElement)shading);
        EXPECT_BOX(box, cases[i].l, cases[i].t, cases[i].r, cases[i].b, cases[i].name);
        WR(PDEElementSetClip)((PDEElement)shading, clip);
        box = box_of((PDEElement)shading);
        EXPECT_BOX(box, cases[i].cl, cases[i].ct, cases[i].cr, cases[i].cb, cases[i].name);
        /* The clip narrows what is reported, not what is kept: without it
           the shading's own box comes back. */
        WR(PDEElementSetClip)((PDEElement)shading, NULL);
        box = box_of((PDEElement)shading);
        EXPECT_BOX(box, cases[i].l, cases[i].t, cases[i].r, cases[i].b, cases[i].name);
        RD(PDEObjectRelease)((PDEObject)shading);
    }
    RD(PDEObjectRelease)((PDEObject)clip);

    /* A copy has the same object, matrix and box; a new matrix moves it. */
    const ShadingSpec radial = {.type = 3, .key = "Coords", .values = {50, 50, 10, 50, 50, 40}, .count = 6};
    CosObj dict = shading_dict(doc, &radial);
    static const KEDoubleMatrix shift = {1, 0, 0, 1, 100, 0};
    PDEShading shading = WR(PDEShadingCreateFromCosObj)(&dict, &shift);
    PDEElement copy = WR(PDEElementCopy)((PDEElement)shading, 0);
    CHECK(RD(PDEObjectGetType)((PDEObject)copy) == kPDEShading, "copy type");
    CosObj got = COS(CosNewNull)();
    RD(PDEShadingGetCosObj)((PDEShading)copy, &got);
    CHECK(COS(CosObjEqual)(got, dict), "copy has another object");
    KEDoubleRect box = box_of(copy);
    EXPECT_BOX(box, 110, 90, 190, 10, "copy");
    static const KEDoubleMatrix identity = {1, 0, 0, 1, 0, 0};
    /* The matrix is replaced, not multiplied: identity brings the copy back to 10..90, where a
       product would have left it at 110..190. */
    WR(PDEElementSetMatrix)(copy, &identity);
    box = box_of(copy);
    EXPECT_BOX(box, 10, 90, 90, 10, "copy without the shift");
    box = box_of((PDEElement)shading);
    EXPECT_BOX(box, 110, 90, 190, 10, "source after the copy moved");
    RD(PDEObjectRelease)((PDEObject)copy);
    RD(PDEObjectRelease)((PDEObject)shading);
    return 0;
}

/* Two codes are told apart here: 0x40000003 for a bad argument, and 0x40100002 for an object that
   is null or of the wrong type where a wrapper or clip member is expected. */
SHADING_CHECK(pde_shading_refusals) {
    CosDoc doc = PD(PDDocGetCosDoc)(g_doc);
    int32_t code = -1;
    PDEShading volatile made = NULL;
    CLIENT_TRY(CORE, code, made = WR(PDEShadingCreateFromCosObj)(NULL, NULL));
    CHECK(code == 0x40000003 && made == NULL, "null object raised 0x%x", (unsigned)code);
    /* "ColorSpace" missing or neither a name nor an array. */
    CosObj dict = COS(CosNewDict)(doc, 1, 2);
    /* The same dictionary is used in all three steps and ShadingType stays 2, so the colour space
       alone decides between refusal and success. */
    COS(CosDictPut)(dict, atom("ShadingType"), COS(CosNewInteger)(doc, 0, 2));
    CLIENT_TRY(CORE, code, made = WR(PDEShadingCreateFromCosObj)(&dict, NULL));
    CHECK(code == 0x40000003, "missing colour space raised 0x%x", (unsigned)code);
    COS(CosDictPut)(dict, atom("ColorSpace"), COS(CosNewInteger)(doc, 0, 4));
    CLIENT_TRY(CORE, code, made = WR(PDEShadingCreateFromCosObj)(&dict, NULL));
    CHECK(code == 0x40000003, "integer colour space raised 0x%x", (unsigned)code);
    /* The entry answers the shading's object; other objects are refused. */
    COS(CosDictPut)(dict, atom("ColorSpace"), name(doc, "DeviceGray"));
    PDEShading shading = WR(PDEShadingCreateFromCosObj)(&dict, NULL);
    CosObj got = COS(CosNewNull)();
    RD(PDEShadingGetCosObj)(shading, &got);
    CHECK(COS(CosObjEqual)(got, dict), "shading object");
    PDEPath path = WR(PDEPathCreate)();
    CLIENT_TRY(CORE, code, RD(PDEShadingGetCosObj)((PDEShading)path, &got));
    CHECK(code == 0x40100002, "a path as shading raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, RD(PDEShadingGetCosObj)(NULL, &got));
    CHECK(code == 0x40100002, "null shading raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, RD(PDEShadingGetCosObj)(shading, NULL));
    CHECK(code == 0x40000003, "null out raised 0x%x", (unsigned)code);
    /* Shadings do not stand in clips. */
    PDEClip clip = WR(PDEClipCreate)();
    CLIENT_TRY(CORE, code, WR(PDEClipAddElem)(clip, -1, (PDEElement)shading));
    CHECK(code == 0x40100002, "shading in a clip raised 0x%x", (unsigned)code);
    RD(PDEObjectRelease)((PDEObject)clip);
    RD(PDEObjectRelease)((PDEObject)path);
    RD(PDEObjectRelease)((PDEObject)shading);
    return 0;
}

/* Identity rests on the indirect dictionary: wrapping it twice yields the same pointer and adds a
   reference, so two creations need two releases. */
SHADING_CHECK(pde_shading_patterns) {
    CosDoc doc = PD(PDDocGetCosDoc)(g_doc);
    CosObj dict = COS(CosNewDict)(doc, 1, 2);
    COS(CosDictPut)(dict, atom("PatternType"), COS(CosNewInteger)(doc, 0, 2));
    PDEPattern first = WR(PDEPatternCreateFromCosObj)(&dict);
    PDEPattern second = WR(PDEPatternCreateFromCosObj)(&dict);
    CHECK(first == second, "two wrappers for one indirect pattern");
    CHECK(RD(PDEObjectGetType)((PDEObject)first) == kPDEPattern, "pattern type");
    CosObj got = COS(CosNewNull)();
    RD(PDEPatternGetCosObj)(first, &got);
    CHECK(COS(CosObjEqual)(got, dict), "pattern object");
    RD(PDEObjectRelease)((PDEObject)second);
    /* Still alive on the first reference. */
    RD(PDEPatternGetCosObj)(first, &got);
    RD(PDEObjectRelease)((PDEObject)first);
    int32_t code = -1;
    PDEPattern volatile none = NULL;
    CLIENT_TRY(CORE, code, none = WR(PDEPatternCreateFromCosObj)(NULL));
    CHECK(code == 0x40000003 && none == NULL, "null object raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, RD(PDEPatternGetCosObj)(NULL, &got));
    CHECK(code == 0x40100002, "null pattern raised 0x%x", (unsigned)code);
    return 0;
}

/* The type is tested before the value is read, because CosNameValue needs a name. An absent key or
   another type answers 0. */
static int atom_is(CosObj dict, const char* key, const char* value) {
    CosObj v = COS(CosDictGet)(dict, atom(key));
    return COS(CosObjGetType)(v) == kCosName && COS(CosNameValue)(v) == atom(value);
}

/* Works on one alpha mask from creation to release, so the steps build on one another: the
   backdrop of three values set early is what later steps expect to find. dict is the mask's own
   dictionary, used to see what the setters wrote and to put in entries by hand. */
SHADING_CHECK(pde_shading_soft_masks) {
    CosDoc doc = PD(PDDocGetCosDoc)(g_doc);
    int32_t code = -1;
    PDESoftMask volatile refused = NULL;
    /* Kinds: 1 luminosity, 2 alpha; others refused. */
    const int32_t badKinds[] = {0, 3, -1};
    for (int i = 0; i < 3; ++i) {
        CLIENT_TRY(CORE, code, refused = WR(PDESoftMaskCreate)(doc, badKinds[i], NULL));
        CHECK(code == 0x40000003 && refused == NULL, "kind %d raised 0x%x", (int)badKinds[i], (unsigned)code);
    }
    PDESoftMask alpha = WR(PDESoftMaskCreate)(doc, PDE_SOFT_MASK_ALPHA, NULL);
    PDESoftMask lum = WR(PDESoftMaskCreate)(doc, PDE_SOFT_MASK_LUMINOSITY, NULL);
    CHECK(RD(PDEObjectGetType)((PDEObject)alpha) == kPDESoftMask, "mask type");
    CosObj dict = COS(CosNewNull)();
    RD(PDESoftMaskGetCosObj)(alpha, &dict);
    CHECK(COS(CosObjIsIndirect)(dict), "mask dictionary not indirect");
    CHECK(atom_is(dict, "Type", "Mask") && atom_is(dict, "S", "Alpha"), "alpha mask dictionary");
    CosObj lumDict = COS(CosNewNull)();
    RD(PDESoftMaskGetCosObj)(lum, &lumDict);
    CHECK(atom_is(lumDict, "S", "Luminosity"), "luminosity mask dictionary");
    /* (KEAtom)-1 says that the mask has no name; the mask built by PDESoftMaskCreateNone answers
       the atom None instead. */
    CHECK(RD(PDESoftMaskGetName)(alpha) == (KEAtom)-1, "a dictionary mask has a name");
    /* The wrapper of the made dictionary is the one registered. */
    PDESoftMask again = WR(PDESoftMaskCreateFromCosObj)(&dict);
    CHECK(again == alpha, "a second wrapper for the made mask");
    RD(PDEObjectRelease)((PDEObject)again);

    /* Backdrop colour. */
    CHECK(RD(PDESoftMaskGetBackdropColor)(alpha, NULL, 0) == 0, "backdrop before one was set");
    const float black[] = {0, 0, 0};
    WR(PDESoftMaskSetBackdropColor)(alpha, black, 3);
    CHECK(RD(PDESoftMaskGetBackdropColor)(alpha, NULL, 0) == 3, "backdrop count");
    /* The nines mark untouched slots. Room for 2 of the 3 stored values means 2 are copied and
       answered, and values[2] remains 9. */
    float values[3] = {9, 9, 9};
    CHECK(RD(PDESoftMaskGetBackdropColor)(alpha, values, 2) == 2, "two backdrop values");
    CHECK(values[0] == 0 && values[1] == 0 && values[2] == 9, "backdrop values copied past the count");
    const float grey[] = {0.5f};
    /* Neither call is wrapped in CLIENT_TRY: a zero count and a null array are passed over without
       an error, and the three old values stay. */
    WR(PDESoftMaskSetBackdropColor)(alpha, grey, 0);
    WR(PDESoftMaskSetBackdropColor)(alpha, NULL, 1);
    CHECK(RD(PDESoftMaskGetBackdropColor)(alpha, NULL, 0) == 3, "count 0 or null values changed the backdrop");
    CLIENT_TRY(CORE, code, RD(PDESoftMaskGetBackdropColor)(alpha, values, -1));
    CHECK(code == 0x40000003, "negative count raised 0x%x", (unsigned)code);
    CosObj bc = COS(CosDictGet)(dict, atom("BC"));
    CHECK(COS(CosObjIsIndirect)(bc) && COS(CosArrayLength)(bc) == 3, "backdrop array");

    /* Transfer function: set, read, removed by the null object. */
    CosObj identity = name(doc, "Identity");
    WR(PDESoftMaskSetTransferFn)(alpha, identity);
    CHECK(COS(CosObjEqual)(RD(PDESoftMaskGetTransferFn)(alpha), identity), "transfer function");
    /* The null object deletes the key TR; it is not stored as a value. */
    WR(PDESoftMaskSetTransferFn)(alpha, COS(CosNewNull)());
    CHECK(COS(CosObjGetType)(RD(PDESoftMaskGetTransferFn)(alpha)) == kCosNull, "transfer function kept");
    CHECK(!COS(CosDictKnown)(dict, atom("TR")), "TR left in the dictionary");

    /* Group forms are not supported yet: without "G" the mask has none;
       with "G", or given a form, the entries say so. */
    PDEForm volatile form = NULL;
    CLIENT_TRY(CORE, code, form = RD(PDESoftMaskAcquireXGroup)(alpha, NULL));
    CHECK(code == 0x40000003 && form == NULL, "group of a mask without G raised 0x%x", (unsigned)code);
    /* G goes straight into the dictionary, not through the mask. The changed code, 0x40000003
       before and 0x400B0007 after, shows that the mask reads the dictionary at the time of the
       call. */
    COS(CosDictPut)(dict, atom("G"), COS(CosNewDict)(doc, 1, 1));
    CLIENT_TRY(CORE, code, form = RD(PDESoftMaskAcquireXGroup)(alpha, NULL));
    CHECK(code == 0x400B0007 && form == NULL, "group of a mask with G raised 0x%x", (unsigned)code);
    /* A null form is refused before the answer that forms are unsupported, hence the different
       code. The path used next gets 0x400B0007 though it is no form, so that answer comes before a
       type check. */
    CLIENT_TRY(CORE, code, WR(PDESoftMaskSetXGroup)(alpha, NULL));
    CHECK(code == 0x40100002, "null form raised 0x%x", (unsigned)code);
    PDEPath path = WR(PDEPathCreate)();
    CLIENT_TRY(CORE, code, WR(PDESoftMaskSetXGroup)(alpha, (PDEForm)path));
    CHECK(code == 0x400B0007, "setting a form raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, refused = WR(PDESoftMaskCreate)(doc, PDE_SOFT_MASK_ALPHA, (PDEForm)path));
    CHECK(code == 0x400B0007 && refused == NULL, "creating with a form raised 0x%x", (unsigned)code);

    /* The /None mask: a name, and every change passes it by. */
    PDESoftMask none = WR(PDESoftMaskCreateNone)();
    CHECK(RD(PDESoftMaskGetName)(none) == atom("None"), "name of the none mask");
    WR(PDESoftMaskSetBackdropColor)(none, black, 3);
    CHECK(RD(PDESoftMaskGetBackdropColor)(none, NULL, 0) == 0, "backdrop of the none mask");
    WR(PDESoftMaskSetTransferFn)(none, identity);
    CHECK(COS(CosObjGetType)(RD(PDESoftMaskGetTransferFn)(none)) == kCosNull, "transfer of the none mask");
    /* The same null form was refused for alpha; the none mask returns before it looks at the form. */
    WR(PDESoftMaskSetXGroup)(none, NULL);
    CHECK(RD(PDESoftMaskAcquireXGroup)(none, NULL) == NULL, "group of the none mask");
    CosObj noneObj = COS(CosNewNull)();
    RD(PDESoftMaskGetCosObj)(none, &noneObj);
    CHECK(COS(CosObjGetType)(noneObj) == kCosName && !COS(CosObjIsIndirect)(noneObj), "none mask object");

    /* Other objects are refused. */
    CLIENT_TRY(CORE, code, RD(PDESoftMaskGetName)((PDESoftMask)path));
    CHECK(code == 0x40100002, "a path as mask raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, RD(PDESoftMaskGetBackdropColor)(NULL, NULL, 0));
    CHECK(code == 0x40100002, "null mask raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, refused = WR(PDESoftMaskCreateFromCosObj)(NULL));
    CHECK(code == 0x40000003, "null object raised 0x%x", (unsigned)code);
    RD(PDEObjectRelease)((PDEObject)path);
    RD(PDEObjectRelease)((PDEObject)none);
    RD(PDEObjectRelease)((PDEObject)lum);
    RD(PDEObjectRelease)((PDEObject)alpha);
    return 0;
}

/* The flags and the colour space live in the group's dictionary, and the getters read them from
   there, which is why the check can alternate between the table's setters and direct changes
   through dict. */
SHADING_CHECK(pde_shading_groups) {
    CosDoc doc = PD(PDDocGetCosDoc)(g_doc);
    int32_t code = -1;
    PDEXGroup volatile refused = NULL;
    CLIENT_TRY(CORE, code, refused = WR(PDEXGroupCreate)(doc, 2));
    CHECK(code == 0x40000003 && refused == NULL, "kind 2 raised 0x%x", (unsigned)code);
    PDEXGroup group = WR(PDEXGroupCreate)(doc, PDE_XGROUP_TRANSPARENCY);
    CHECK(RD(PDEObjectGetType)((PDEObject)group) == kPDEXGroup, "group type");
    CosObj dict = COS(CosNewNull)();
    RD(PDEXGroupGetCosObj)(group, &dict);
    CHECK(COS(CosObjIsIndirect)(dict), "group dictionary not indirect");
    CHECK(atom_is(dict, "Type", "Group") && atom_is(dict, "S", "Transparency"), "group dictionary");
    CHECK(!RD(PDEXGroupGetKnockout)(group) && !RD(PDEXGroupGetIsolated)(group), "new group flags");
    WR(PDEXGroupSetKnockout)(group, 1);
    CHECK(RD(PDEXGroupGetKnockout)(group) && !RD(PDEXGroupGetIsolated)(group), "knockout set");
    /* Sets one flag and clears the other, so a setter that touched both would be caught. */
    WR(PDEXGroupSetIsolated)(group, 1);
    WR(PDEXGroupSetKnockout)(group, 0);
    CHECK(!RD(PDEXGroupGetKnockout)(group) && RD(PDEXGroupGetIsolated)(group), "isolated set");
    /* K was last set to 0 and is still present as a boolean: clearing a flag writes false and does
       not remove the key. */
    CosObj k = COS(CosDictGet)(dict, atom("K"));
    CHECK(COS(CosObjGetType)(k) == kCosBoolean && !COS(CosObjIsIndirect)(k), "K not a direct boolean");
    /* Flags that are not booleans read as false. */
    COS(CosDictPut)(dict, atom("K"), COS(CosNewInteger)(doc, 0, 1));
    /* A name spelled true is still a name, so Isolated falls from true to false here. */
    COS(CosDictPut)(dict, atom("I"), name(doc, "true"));
    CHECK(!RD(PDEXGroupGetKnockout)(group) && !RD(PDEXGroupGetIsolated)(group), "non-boolean flags");
    /* The group's colour space. */
    CHECK(RD(PDEXGroupGetColorSpace)(group) == NULL, "space before one was set");
    PDEColorSpace rgb = WR(PDEColorSpaceCreateFromName)(atom("DeviceRGB"));
    WR(PDEXGroupSetColorSpace)(group, rgb);
    RD(PDEObjectRelease)((PDEObject)rgb);
    CHECK(atom_is(dict, "CS", "DeviceRGB"), "CS not set");
    /* This getter hands out a reference that the caller must release; null means no colour space
       and nothing to release. */
    PDEColorSpace space = RD(PDEXGroupGetColorSpace)(group);
    CHECK(space != NULL && RD(PDEObjectGetType)((PDEObject)space) == kPDEColorSpace, "space of the group");
    RD(PDEObjectRelease)((PDEObject)space);
    PDEPath path = WR(PDEPathCreate)();
    CLIENT_TRY(CORE, code, WR(PDEXGroupSetColorSpace)(group, (PDEColorSpace)path));
    CHECK(code == 0x40100002, "a path as space raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, WR(PDEXGroupSetColorSpace)(group, NULL));
    CHECK(code == 0x40100002, "null space raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, RD(PDEXGroupGetKnockout)((PDEXGroup)path));
    CHECK(code == 0x40100002, "a path as group raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, WR(PDEXGroupSetIsolated)(NULL, 1));
    CHECK(code == 0x40100002, "null group raised 0x%x", (unsigned)code);
    /* One wrapper per indirect group dictionary. */
    PDEXGroup again = WR(PDEXGroupCreateFromCosObj)(&dict);
    CHECK(again == group, "a second wrapper for the group");
    RD(PDEObjectRelease)((PDEObject)again);
    CLIENT_TRY(CORE, code, refused = WR(PDEXGroupCreateFromCosObj)(NULL));
    CHECK(code == 0x40000003, "null object raised 0x%x", (unsigned)code);
    RD(PDEObjectRelease)((PDEObject)path);
    RD(PDEObjectRelease)((PDEObject)group);
    return 0;
}
