/* Builds small paths through the write table, reads their boxes back through the read table and
   compares them with numbers worked out by hand. make_path and set_line prepare a path, box_of
   fetches its box, and box_code and set_data_code turn a raise into a code that can be compared.
   Two tests walk tables of cases, while the change test carries one path through a chain of edits,
   so its expected boxes depend on the steps before. In a box top is the larger y, and a left edge
   of 1e30 marks a box that was not computed. */
#define _POSIX_C_SOURCE 200809L
/* Paths through the "PDFEditRead" and "PDFEditWrite" tables: bounding
   boxes (padding by line width and miter limit, rectangles, curve control
   points, matrices, close-only paths), when a cached box is recomputed,
   segment data set whole (truncated data refused when read, never read
   past), and refused arguments. */
#include <math.h>
#include <string.h>

#include "pde_client_util.h"
#include "pde_paths_checks.h"

/* The values stand in the order the add call takes them; an op with fewer than six leaves the rest
   zero through the initialiser. A rectangle is x, y, width, height. */
typedef struct Seg {
    PDEPathOp op;
    float v[6];
} Seg;

/* Returns a new path that the caller must release. No box is asked for here, so a test's first box
   is computed from the finished path. */
static PDEPath make_path(const Seg* segs, int count, PDEPathPaintOp op) {
    PDEPath path = WR(PDEPathCreate)();
    for (int i = 0; i < count; ++i)
        WR(PDEPathAddSegment)(path, segs[i].op, segs[i].v[0], segs[i].v[1], segs[i].v[2], segs[i].v[3],
                              segs[i].v[4], segs[i].v[5]);
    WR(PDEPathSetPaintOp)(path, op);
    return path;
}

/* Line width and miter limit of the element's state; 0 keeps the default. */
static void set_line(PDEPath path, float width, float miter) {
    PDEGraphicState state;
    /* The set call below takes a whole record, so the fields this helper does not care about must
       hold the defaults rather than stack garbage. */
    RD(PDEGraphicStateInitDefault)(&state, sizeof state);
    /* Both values are stored as given, 0 included; a caller that wants the default state must skip
       this helper. */
    state.lineWidth = width;
    state.miterLimit = miter;
    WR(PDEElementSetGState)((PDEElement)path, &state, sizeof state);
    /* The default record hands out one reference of each space. */
    RD(PDEObjectRelease)((PDEObject)state.fillColorSpec.space);
    RD(PDEObjectRelease)((PDEObject)state.strokeColorSpec.space);
}

/* The box starts as zeros, so a left edge of 1e30 seen by a test was written by the call. Where a
   raise is expected, use box_code instead. */
static KEDoubleRect box_of(PDEPath path) {
    KEDoubleRect box = {0, 0, 0, 0};
    RD(PDEElementGetBBox)((PDEElement)path, &box);
    return box;
}

/* The tolerance is far below the smallest padding tested, 0.00025. A NaN edge compares false and
   so fails the check. */
static int near(double a, double b) { return fabs(a - b) < 1e-9; }

/* The macro evaluates got many times, so pass a variable and not a call to box_of. */
#define EXPECT_BOX(got, l, t, r, b, what)                                                           \
    CHECK(near((got).left, l) && near((got).top, t) && near((got).right, r) && near((got).bottom, b), \
          "%s: box (%.10g, %.10g, %.10g, %.10g), expected (%.10g, %.10g, %.10g, %.10g)", what,       \
          (got).left, (got).top, (got).right, (got).bottom, (double)(l), (double)(t), (double)(r),   \
          (double)(b))

typedef struct BoxCase {
    const char* name;
    Seg segs[3];
    int count;
    PDEPathPaintOp op;
    float width, miter; /* 0: default state */
    const KEDoubleMatrix* matrix; /* null: identity */
    /* When set, l, t, r and b are ignored and just the left edge is compared. */
    int unset; /* the not-computed box */
    double l, t, r, b;
} BoxCase;

LISTS_CHECK(pde_paths_boxes) {
    /* Half the line width times the square root of 2, about 1.414 for width 2. It is the expected
       padding at miter limit 1, where width times miter over 4 gives the smaller 0.5. */
    const double w2 = 2 * 1.4142135623730951 * 0.5;
    static const KEDoubleMatrix scale = {2, 0, 0, 2, 10, 10};
    /* Width times miter limit over 4, here 0.00025: a thin stroke must not be widened to the
       quarter unit that a fill gets. */
    const float tiny = (float)(0.0001f * 10 * 0.25f);
#define LINE {{.op = kPDEMoveTo, .v = {0, 0}}, {.op = kPDELineTo, .v = {100, 50}}}
    /* The expected edges are the extremes of the points, padded and then put through the matrix.
       Stroking with width 2 and miter 10 pads by 2 * 10 / 4 = 5, so 0..100 becomes -5..105. In the
       scaled case 0..100 is padded to -0.25..100.25, then doubled and moved by 10 to 9.5..210.5;
       padding after the matrix would give 9.75. The table cannot be static, since w2 and tiny are
       not constant expressions in C. */
    const BoxCase cases[] = {
        {.name = "new path", .op = 2, .unset = 1},
        {.name = "fill pads a quarter", .segs = LINE, .count = 2, .op = 2, .l = -0.25, .t = 50.25, .r = 100.25,
         .b = -0.25},
        {.name = "stroke with miter 10", .segs = LINE, .count = 2, .op = 1, .width = 2, .miter = 10, .l = -5,
         .t = 55, .r = 105, .b = -5},
        {.name = "stroke with miter 1", .segs = LINE, .count = 2, .op = 1, .width = 2, .miter = 1, .l = -w2,
         .t = 50 + w2, .r = 100 + w2, .b = -w2},
        {.name = "fill and stroke pads as stroke", .segs = LINE, .count = 2, .op = 3, .width = 2, .miter = 10,
         .l = -5, .t = 55, .r = 105, .b = -5},
        {.name = "even-odd fill ignores the line", .segs = LINE, .count = 2, .op = 4, .width = 2, .miter = 10,
         .l = -0.25, .t = 50.25, .r = 100.25, .b = -0.25},
        {.name = "thin stroke", .segs = LINE, .count = 2, .op = 1, .width = 0.0001f, .miter = 10, .l = -tiny,
         .t = 50 + (double)tiny, .r = 100 + (double)tiny, .b = -tiny},
        {.name = "negative-width rect", .segs = {{.op = kPDERect, .v = {10, 10, -20, 5}}}, .count = 1, .op = 2,
         .l = -10.25, .t = 15.25, .r = 10.25, .b = 9.75},
        {.name = "curve control points",
         .segs = {{.op = kPDEMoveTo, .v = {0, 0}}, {.op = kPDECurveTo, .v = {-50, 80, 150, -30, 100, 0}}},
         .count = 2, .op = 2, .l = -50.25, .t = 80.25, .r = 150.25, .b = -30.25},
        {.name = "v and y curves",
         .segs = {{.op = kPDEMoveTo, .v = {0, 0}}, {.op = kPDECurveToV, .v = {-10, 5, 20, 30}},
                  {.op = kPDECurveToY, .v = {40, -7, 1, 1}}},
         .count = 3, .op = 2, .l = -10.25, .t = 30.25, .r = 40.25, .b = -7.25},
        {.name = "close only", .segs = {{.op = kPDEClosePath}}, .count = 1, .op = 2, .unset = 1},
        {.name = "close after a move", .segs = {{.op = kPDEMoveTo, .v = {3, 4}}, {.op = kPDEClosePath}}, .count = 2,
         .op = 0, .l = 2.75, .t = 4.25, .r = 3.25, .b = 3.75},
        {.name = "scaled and moved", .segs = LINE, .count = 2, .op = 2, .matrix = &scale, .l = 9.5, .t = 110.5,
         .r = 210.5, .b = 9.5},
    };
#undef LINE
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const BoxCase* c = &cases[i];
        PDEPath path = make_path(c->segs, c->count, c->op);
        /* Cases without a width keep the state the path was created with, which the fill cases
           rely on to show that their padding needs no line settings. */
        if (c->width > 0) set_line(path, c->width, c->miter);
        if (c->matrix) WR(PDEElementSetMatrix)((PDEElement)path, c->matrix);
        const KEDoubleRect got = box_of(path);
        /* The box is a copy, so the path can go before the checks look at it. */
        RD(PDEObjectRelease)((PDEObject)path);
        if (c->unset)
            CHECK(got.left == 1e30, "%s: box left %g, expected the not-computed box", c->name, got.left);
        else
            EXPECT_BOX(got, c->l, c->t, c->r, c->b, c->name);
    }
    return 0;
}

/* One path is edited and measured in turn. A box is read before most edits so that a stale cached
   box would show up as the previous step's numbers; keep those reads when changing the order. */
LISTS_CHECK(pde_paths_box_changes) {
    const Seg line[] = {{kPDEMoveTo, {0, 0}}, {kPDELineTo, {100, 50}}};
    PDEPath path = make_path(line, 2, 2);
    set_line(path, 2, 10);
    KEDoubleRect box = box_of(path);
    EXPECT_BOX(box, -0.25, 50.25, 100.25, -0.25, "filled");
    /* A new segment after a box was computed widens the next box. */
    WR(PDEPathAddSegment)(path, kPDELineTo, 200, -10, 0, 0, 0, 0);
    box = box_of(path);
    /* The point (200, -10) moves the right edge from 100.25 to 200.25 and the bottom from -0.25 to
       -10.25. */
    EXPECT_BOX(box, -0.25, 50.25, 200.25, -10.25, "after a new segment");
    /* The stroke bit changes the padding; a change of fill rule does not. */
    WR(PDEPathSetPaintOp)(path, 3);
    box = box_of(path);
    EXPECT_BOX(box, -5, 55, 205, -15, "stroked");
    WR(PDEPathSetPaintOp)(path, 1);
    box = box_of(path);
    EXPECT_BOX(box, -5, 55, 205, -15, "stroke only");
    CHECK(RD(PDEPathGetPaintOp)(path) == 1, "paint op %u", (unsigned)RD(PDEPathGetPaintOp)(path));
    /* Any value is stored. */
    WR(PDEPathSetPaintOp)(path, 77);
    /* The odd value is replaced by 1 straight afterwards, before another box is asked for. */
    CHECK(RD(PDEPathGetPaintOp)(path) == 77, "paint op 77 not stored");
    WR(PDEPathSetPaintOp)(path, 1);
    /* A wider line after a box was computed is seen by the next box. */
    set_line(path, 4, 10);
    box = box_of(path);
    /* Padding is now 4 * 10 / 4 = 10, so the points 0..200 and -10..50 give -10..210 and -20..60. */
    EXPECT_BOX(box, -10, 60, 210, -20, "wider line");
    /* The matrix: a change empties the box, an equal matrix keeps it. */
    const KEDoubleMatrix shift = {1, 0, 0, 1, 5, 0};
    WR(PDEElementSetMatrix)((PDEElement)path, &shift);
    box = box_of(path);
    EXPECT_BOX(box, -5, 60, 215, -20, "shifted");
    WR(PDEElementSetMatrix)((PDEElement)path, &shift);
    box = box_of(path);
    EXPECT_BOX(box, -5, 60, 215, -20, "shifted again");
    /* The data replaced as a whole. */
    const float rect[] = {kPDERect, 0, 0, 10, 10};
    WR(PDEPathSetData)(path, rect, sizeof rect);
    WR(PDEPathSetPaintOp)(path, 2);
    box = box_of(path);
    /* The matrix survives the new data: the rectangle's x range -0.25..10.25 is still moved by 5. */
    EXPECT_BOX(box, 4.75, 10.25, 15.25, -0.25, "new data");
    /* A copy has the same segments, paint and box. */
    PDEElement copy = WR(PDEElementCopy)((PDEElement)path, 0);
    CHECK(RD(PDEObjectGetType)((PDEObject)copy) == kPDEPath, "copy type");
    CHECK(RD(PDEPathGetPaintOp)((PDEPath)copy) == 2, "copy paint op");
    box = box_of((PDEPath)copy);
    EXPECT_BOX(box, 4.75, 10.25, 15.25, -0.25, "copy");
    /* The copy is an object of its own and is released apart from the path it came from. */
    RD(PDEObjectRelease)((PDEObject)copy);
    RD(PDEObjectRelease)((PDEObject)path);
    return 0;
}

/* The code raised by the path's box (0 when it was computed). */
static int32_t box_code(PDEPath path) {
    /* Left unset because just the code is returned; callers that want the edges ask again through
       box_of. */
    KEDoubleRect box;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, RD(PDEElementGetBBox)((PDEElement)path, &box));
    return code;
}

/* Catches the raise so that both accepted and refused data can be checked by code. */
static int32_t set_data_code(PDEPath path, const float* data, uint32_t length) {
    int32_t code = -1;
    CLIENT_TRY(CORE, code, WR(PDEPathSetData)(path, data, length));
    return code;
}

/* The unused tail of data is zero or a marker beyond length, so a reader that ran past the length
   would find numbers there and give a different result. */
typedef struct DataCase {
    const char* name;
    float data[8];
    uint32_t length; /* bytes */
    int32_t code;    /* raised by the box */
    double l, t, r, b;
} DataCase;

LISTS_CHECK(pde_paths_data) {
    /* Length 10 is two whole floats, a move with x but no y; length 14 is three, and the 99 after
       them would be taken as an op code if read. The curve case holds four of a curve's six
       numbers. The code 3e9 does not fit a 32-bit integer and NaN has no integer value, while 1.75
       counts as 1. */
    const DataCase cases[] = {
        /* Whole floats only: a trailing partial value is dropped. */
        {"length 10 keeps 8 bytes", {kPDEMoveTo, 1, 2, 99}, 10, 0x40000003, 0, 0, 0, 0},
        {"length 14 keeps a whole move", {kPDEMoveTo, 1, 2, 99}, 14, 0, 0.75, 2.25, 1.25, 1.75},
        {"move without its y", {kPDEMoveTo, 1}, 8, 0x40000003, 0, 0, 0, 0},
        {"curve short by one", {kPDEMoveTo, 0, 0, kPDECurveTo, 1, 2, 3, 4}, 32, 0x40000003, 0, 0, 0, 0},
        {"a lone code", {kPDEMoveTo, 0, 0, kPDELineTo}, 16, 0x40000003, 0, 0, 0, 0},
        {"code 7", {7, 0, 0}, 12, 0x40000003, 0, 0, 0, 0},
        {"code -1", {-1, 0, 0}, 12, 0x40000003, 0, 0, 0, 0},
        {"huge code", {3e9f, 0, 0}, 12, 0x40000003, 0, 0, 0, 0},
        {"NaN code", {NAN, 0, 0}, 12, 0x40000003, 0, 0, 0, 0},
        {"fraction truncated", {1.75f, 4, 6}, 12, 0, 3.75, 6.25, 4.25, 5.75},
        {"close then rect", {kPDEClosePath, kPDERect, 0, 0, 2, 2}, 24, 0, -0.25, 2.25, 2.25, -0.25},
    };
    /* The same path serves all cases, so good data must also clear the failure left by the bad
       data before it. */
    PDEPath path = WR(PDEPathCreate)();
    WR(PDEPathSetPaintOp)(path, 2);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const DataCase* c = &cases[i];
        /* Malformed content is accepted when set; the error comes out when the box is computed. */
        CHECK(set_data_code(path, c->data, c->length) == 0, "%s: data refused", c->name);
        const int32_t code = box_code(path);
        CHECK(code == c->code, "%s: box raised 0x%x, expected 0x%x", c->name, (unsigned)code, (unsigned)c->code);
        if (!code) {
            const KEDoubleRect box = box_of(path);
            EXPECT_BOX(box, c->l, c->t, c->r, c->b, c->name);
        }
    }
    /* Null data and length 0 are refused; the path keeps its data. */
    const float move[] = {kPDEMoveTo, 8, 8};
    CHECK(set_data_code(path, move, sizeof move) == 0, "move refused");
    CHECK(set_data_code(path, NULL, 12) == 0x40000003, "null data accepted");
    CHECK(set_data_code(path, move, 0) == 0x40000003, "length 0 accepted");
    /* Unlike length 0, a length of 1 to 3 bytes passes the length test even though 3 / 4 leaves no
       whole float. */
    CHECK(set_data_code(path, move, 3) == 0, "length 3 refused");
    /* Three bytes keep no float: an empty path, the not-computed box. */
    KEDoubleRect box = box_of(path);
    CHECK(box.left == 1e30, "three bytes gave a box");
    RD(PDEObjectRelease)((PDEObject)path);
    return 0;
}

LISTS_CHECK(pde_paths_refusals) {
    PDEPath path = WR(PDEPathCreate)();
    CHECK(RD(PDEObjectGetType)((PDEObject)path) == kPDEPath, "path type");
    CHECK(RD(PDEPathGetPaintOp)(path) == 0, "new path paint op");
    WR(PDEPathAddSegment)(path, kPDEMoveTo, 1, 1, 0, 0, 0, 0);
    WR(PDEPathSetPaintOp)(path, 2);
    /* Op 7 and above are refused and change nothing; the second entry
       behaves the same. */
    int32_t code = -1;
    CLIENT_TRY(CORE, code, WR(PDEPathAddSegment)(path, 7, 50, 50, 0, 0, 0, 0));
    CHECK(code == 0x40000003, "op 7 raised 0x%x", (unsigned)code);
    /* As a signed number this op would be -1, so a signed test against the upper limit alone would
       let it through. */
    CLIENT_TRY(CORE, code, WR(PDEPathAddSegmentAlt)(path, 0xFFFFFFFFu, 50, 50, 0, 0, 0, 0));
    CHECK(code == 0x40000003, "op 0xFFFFFFFF raised 0x%x", (unsigned)code);
    WR(PDEPathAddSegmentAlt)(path, kPDELineTo, 2, 3, 0, 0, 0, 0);
    KEDoubleRect box = box_of(path);
    /* Just (1, 1) and (2, 3) count; a stored (50, 50) would push the right edge to 50.25. */
    EXPECT_BOX(box, 0.75, 3.25, 2.25, 0.75, "after refused segments");
    /* Every path entry refuses null and other objects. */
    PDEGroup group = WR(PDEGroupCreate)();
    /* The index shown in the messages tells the cases apart: 0 is null, 1 is a live object of
       another type. */
    const void* wrong[2] = {NULL, group};
    /* Valid data, so the code raised can be blamed on the object and not on the arguments. */
    const float data[] = {kPDEMoveTo, 0, 0};
    for (int i = 0; i < 2; ++i) {
        PDEPath p = (PDEPath)wrong[i];
        CLIENT_TRY(CORE, code, RD(PDEPathGetPaintOp)(p));
        CHECK(code == 0x40100002, "get paint op %d raised 0x%x", i, (unsigned)code);
        CLIENT_TRY(CORE, code, WR(PDEPathSetPaintOp)(p, 1));
        CHECK(code == 0x40100002, "set paint op %d raised 0x%x", i, (unsigned)code);
        CLIENT_TRY(CORE, code, WR(PDEPathAddSegment)(p, 0, 0, 0, 0, 0, 0, 0));
        CHECK(code == 0x40100002, "add segment %d raised 0x%x", i, (unsigned)code);
        CLIENT_TRY(CORE, code, WR(PDEPathAddSegmentAlt)(p, 0, 0, 0, 0, 0, 0, 0));
        CHECK(code == 0x40100002, "add segment alt %d raised 0x%x", i, (unsigned)code);
        CLIENT_TRY(CORE, code, WR(PDEPathSetData)(p, data, sizeof data));
        CHECK(code == 0x40100002, "set data %d raised 0x%x", i, (unsigned)code);
    }
    RD(PDEObjectRelease)((PDEObject)group);
    /* Paths may stand in clips. */
    PDEClip clip = WR(PDEClipCreate)();
    WR(PDEClipAddElem)(clip, -1, (PDEElement)path);
    CHECK(RD(PDEClipGetNumElems)(clip) == 1, "path not in clip");
    RD(PDEObjectRelease)((PDEObject)clip);
    /* Adding the path to the clip did not use up the test's own reference, which is released here. */
    RD(PDEObjectRelease)((PDEObject)path);
    return 0;
}
