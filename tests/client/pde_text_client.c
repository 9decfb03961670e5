#define _POSIX_C_SOURCE 200809L
/* Text elements, text runs and fonts through the "PDFEditRead" and
   "PDFEditWrite" tables: addressing by run and by character, removal,
   splitting and insertion, boxes and advances from the text state alone,
   folding a text state into the run's matrix, the stored form of text
   states, the bytes of a run, fonts as the wrappers of their dictionaries,
   and refused arguments. */
#include <math.h>
#include <string.h>

#include "pde_client_util.h"
#include "pde_text_checks.h"

static const KEDoubleMatrix kIdentity = {1, 0, 0, 1, 0, 0};

#define EXPECT_RAISE(want, call)                                                                     \
    do {                                                                                             \
        int32_t code_ = 0;                                                                           \
        CLIENT_TRY(CORE, code_, call);                                                               \
        CHECK(code_ == (int32_t)(want), "line %d: %s raised 0x%x, expected 0x%x", __LINE__, #call,   \
              (unsigned)code_, (unsigned)(want));                                                    \
    } while (0)

static int near(double a, double b) { return fabs(a - b) < 1e-6; }

#define EXPECT_BOX(got, l, t, r, b, what)                                                           \
    CHECK(near((got).left, l) && near((got).top, t) && near((got).right, r) && near((got).bottom, b), \
          "%s: box (%.10g, %.10g, %.10g, %.10g), expected (%.10g, %.10g, %.10g, %.10g)", what,       \
          (got).left, (got).top, (got).right, (got).bottom, (double)(l), (double)(t), (double)(r),   \
          (double)(b))

/* A text state of the given size, scaling and render mode, the rest 0. */
static PDETextStateRec state_of(float fontSize, float hScale, int32_t mode) {
    PDETextStateRec s;
    memset(&s, 0, sizeof s);
    s.fontSize = fontSize;
    s.hScale = hScale;
    s.renderMode = mode;
    return s;
}

/* A text whose runs hold the given strings, each with tstate (may be null). */
static PDEText make_text(const char* const* strings, int count, const PDETextStateRec* tstate) {
    PDEText text = WR(PDETextCreate)();
    for (int i = 0; i < count; ++i)
        WR(PDETextAdd)(text, PDE_TEXT_RUN, 1000, (const uint8_t*)strings[i], (int32_t)strlen(strings[i]), NULL,
                       NULL, 0, tstate, tstate ? sizeof *tstate : 0, &kIdentity);
    return text;
}

/* The runs' bytes joined by '|'. */
static void runs_of(PDEText text, char* out, size_t cap) {
    out[0] = 0;
    const int32_t n = RD(PDETextGetNumRuns)(text);
    for (int32_t i = 0; i < n; ++i) {
        char bytes[64];
        const int32_t len = RD(PDETextGetText)(text, PDE_TEXT_RUN, i, (uint8_t*)bytes);
        bytes[len < 63 ? len : 63] = 0;
        if (i) strncat(out, "|", cap - strlen(out) - 1);
        strncat(out, bytes, cap - strlen(out) - 1);
    }
}

#define EXPECT_RUNS(text, want, what)                                                              \
    do {                                                                                           \
        char got_[128];                                                                            \
        runs_of(text, got_, sizeof got_);                                                          \
        CHECK(strcmp(got_, want) == 0, "%s: runs \"%s\", expected \"%s\"", what, got_, want);      \
    } while (0)

LISTS_CHECK(pde_text_addressing) {
    const char* const strings[] = {"abcd", "efghij", "k"};
    PDEText text = make_text(strings, 3, NULL);
    CHECK(RD(PDEObjectGetType)((PDEObject)text) == kPDEText, "text type");
    CHECK(RD(PDETextGetNumChars)(text) == 11, "chars %d", RD(PDETextGetNumChars)(text));
    CHECK(RD(PDETextGetNumRuns)(text) == 3, "runs");
    static const struct {
        int32_t charIndex, run, firstOfRun, runChars;
    } where[] = {{0, 0, 0, 4}, {3, 0, 0, 4}, {4, 1, 4, 6}, {9, 1, 4, 6}, {10, 2, 10, 1}};
    for (size_t i = 0; i < sizeof where / sizeof where[0]; ++i) {
        const int32_t run = RD(PDETextGetRunForChar)(text, where[i].charIndex);
        CHECK(run == where[i].run, "char %d in run %d", where[i].charIndex, run);
        CHECK(RD(PDETextRunGetFirstChar)(text, run) == where[i].firstOfRun, "first char of run %d", run);
        CHECK(RD(PDETextRunGetNumChars)(text, run) == where[i].runChars, "chars of run %d", run);
        uint8_t byte = 0;
        CHECK(RD(PDETextGetText)(text, PDE_TEXT_CHAR, where[i].charIndex, &byte) == 1 &&
                  byte == (uint8_t)('a' + where[i].charIndex),
              "char %d is '%c'", where[i].charIndex, byte);
    }
    /* Flag 1 wins over flag 2; null buffers only count. */
    CHECK(RD(PDETextGetText)(text, PDE_TEXT_RUN | PDE_TEXT_CHAR, 1, NULL) == 6, "run 1 by both flags");
    CHECK(RD(PDETextGetText)(text, PDE_TEXT_CHAR, 7, NULL) == 1, "char count");
    PDETextItem run = RD(PDETextGetRun)(text, 1);
    CHECK(RD(PDEObjectGetType)((PDEObject)run) == kPDETextItem, "run type");
    CHECK(RD(PDETextItemGetTextLen)(run) == 6, "run length");
    CHECK(RD(PDETextGetFont)(text, PDE_TEXT_CHAR, 5) == NULL, "no font");
    RD(PDEObjectRelease)((PDEObject)text);
    return 0;
}

typedef enum { kRemove, kRemoveRuns, kSplit, kAdd, kAddItem } EditOp;

typedef struct EditCase {
    const char* name;
    EditOp op;
    uint32_t flags;
    int32_t index, count;
    const char* want;
} EditCase;

LISTS_CHECK(pde_text_edits) {
    static const EditCase cases[] = {
        {"chars 2..5 of 4 + 6", kRemove, PDE_TEXT_CHAR, 2, 4, "ab|ghij"},
        {"a whole run by range", kRemove, PDE_TEXT_CHAR, 0, 4, "efghij"},
        {"the last run by range", kRemove, PDE_TEXT_CHAR, 4, 6, "abcd"},
        {"a range over two runs empties the first", kRemove, PDE_TEXT_CHAR, 0, 5, "|fghij"},
        {"a range inside a run", kRemove, PDE_TEXT_CHAR, 5, 2, "abcd|ehij"},
        {"the start of a run", kRemove, PDE_TEXT_CHAR, 4, 2, "abcd|ghij"},
        {"no characters", kRemove, PDE_TEXT_CHAR, 3, 0, "abcd|efghij"},
        {"runs by flag 1", kRemove, PDE_TEXT_RUN, 0, 1, "efghij"},
        {"runs clipped at the end", kRemoveRuns, 0, 1, 1000, "abcd"},
        {"no runs past the last", kRemoveRuns, 0, 2, 1, "abcd|efghij"},
        {"split at a run's first char", kSplit, 0, 4, 0, "abcd|efghij"},
        {"split at char 0", kSplit, 0, 0, 0, "abcd|efghij"},
        {"split inside", kSplit, 0, 2, 0, "ab|cd|efghij"},
        {"split at the last char", kSplit, 0, 9, 0, "abcd|efghi|j"},
        {"add in the middle of a run", kAdd, PDE_TEXT_CHAR, 6, 0, "abcd|ef|XYZ|ghij"},
        {"add at a run's first char", kAdd, PDE_TEXT_CHAR, 4, 0, "abcd|XYZ|efghij"},
        {"add at char -3", kAdd, PDE_TEXT_CHAR, -3, 0, "XYZ|abcd|efghij"},
        {"add past the chars", kAdd, PDE_TEXT_CHAR, 10, 0, "abcd|efghij|XYZ"},
        {"add before run 1", kAdd, PDE_TEXT_RUN, 1, 0, "abcd|XYZ|efghij"},
        {"add before run -5", kAdd, PDE_TEXT_RUN, -5, 0, "XYZ|abcd|efghij"},
        {"item before run -5", kAddItem, 0, -5, 0, "XYZ|abcd|efghij"},
        {"item before run 1000", kAddItem, 0, 1000, 0, "abcd|efghij|XYZ"},
        {"item before run 1", kAddItem, 0, 1, 0, "abcd|XYZ|efghij"},
    };
    const char* const strings[] = {"abcd", "efghij"};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const EditCase* c = &cases[i];
        PDEText text = make_text(strings, 2, NULL);
        switch (c->op) {
            case kRemove: WR(PDETextRemove)(text, c->flags, c->index, c->count); break;
            case kRemoveRuns: WR(PDETextRemoveRuns)(text, c->index, c->count); break;
            case kSplit: WR(PDETextSplitRunAt)(text, c->index); break;
            case kAdd:
                WR(PDETextAdd)(text, c->flags, c->index, (const uint8_t*)"XYZ", 3, NULL, NULL, 0, NULL, 0,
                               &kIdentity);
                break;
            case kAddItem: {
                PDETextItem run = WR(PDETextItemCreate)((const uint8_t*)"XYZ", 3, NULL, NULL, 0, NULL, 0, &kIdentity);
                WR(PDETextAddItem)(text, c->index, run);
                RD(PDEObjectRelease)((PDEObject)run);
                break;
            }
        }
        EXPECT_RUNS(text, c->want, c->name);
        RD(PDEObjectRelease)((PDEObject)text);
    }
    /* A run added to two elements is shared: an edit shows in both. */
    PDEText a = make_text(strings, 1, NULL);
    PDEText b = WR(PDETextCreate)();
    WR(PDETextAddItem)(b, 0, RD(PDETextGetRun)(a, 0));
    WR(PDETextItemSetText)(RD(PDETextGetRun)(b, 0), (const uint8_t*)"zz", 2);
    EXPECT_RUNS(a, "zz", "shared run");
    RD(PDEObjectRelease)((PDEObject)a);
    EXPECT_RUNS(b, "zz", "shared run after the first element went");
    RD(PDEObjectRelease)((PDEObject)b);
    return 0;
}

LISTS_CHECK(pde_text_geometry) {
    PDEText empty = WR(PDETextCreate)();
    KEDoubleRect box;
    RD(PDEElementGetBBox)((PDEElement)empty, &box);
    EXPECT_BOX(box, -1e30, 1e30, 1e30, -1e30, "empty text");
    RD(PDEObjectRelease)((PDEObject)empty);

    /* No text state: one unit per character. */
    const char* const strings[] = {"abcd", "efghij"};
    PDEText text = make_text(strings, 2, NULL);
    RD(PDETextGetItemBBox)(text, PDE_TEXT_RUN, 0, &box);
    EXPECT_BOX(box, 0, 1, 5, 0, "run of 4: n + 1 em");
    RD(PDETextGetItemBBox)(text, PDE_TEXT_RUN | PDE_TEXT_TIGHT, 0, &box);
    EXPECT_BOX(box, 0, 1, 4, 0, "tight run of 4: n em");
    RD(PDETextGetItemBBox)(text, PDE_TEXT_CHAR, 2, &box);
    EXPECT_BOX(box, 2, 1, 4, 0, "char 2");
    RD(PDETextGetItemBBox)(text, PDE_TEXT_CHAR | PDE_TEXT_TIGHT, 2, &box);
    EXPECT_BOX(box, 2, 1, 3, 0, "tight char 2");
    /* Both runs start at the origin of the same matrix. */
    RD(PDEElementGetBBox)((PDEElement)text, &box);
    EXPECT_BOX(box, 0, 1, 6, 0, "element: union of tight runs");
    /* The runs' cached boxes follow their bytes, text states and matrices. */
    static const struct {
        int op; /* 0: bytes of run 1, 1: size 2 for run 0, 2: run 1 moved by 10 */
        double right, top;
    } changes[] = {{0, 4, 1}, {1, 8, 2}, {2, 12, 2}};
    for (size_t i = 0; i < sizeof changes / sizeof changes[0]; ++i) {
        if (changes[i].op == 0) WR(PDETextItemSetText)(RD(PDETextGetRun)(text, 1), (const uint8_t*)"ef", 2);
        if (changes[i].op == 1) {
            const PDETextStateRec two = state_of(2, 100, 0);
            WR(PDETextItemSetTextState)(RD(PDETextGetRun)(text, 0), &two, sizeof two);
        }
        if (changes[i].op == 2) {
            const KEDoubleMatrix moved = {1, 0, 0, 1, 10, 0};
            WR(PDETextItemSetMatrix)(RD(PDETextGetRun)(text, 1), &moved);
        }
        RD(PDEElementGetBBox)((PDEElement)text, &box);
        EXPECT_BOX(box, 0, changes[i].top, changes[i].right, 0, "element box after a change");
    }
    RD(PDEObjectRelease)((PDEObject)text);
    text = make_text(strings, 2, NULL);
    /* Splitting moves the second half by the advance: boxes stay. */
    KEDoubleRect before, after;
    RD(PDETextGetItemBBox)(text, PDE_TEXT_CHAR, 7, &before);
    WR(PDETextSplitRunAt)(text, 7);
    RD(PDETextGetItemBBox)(text, PDE_TEXT_CHAR, 7, &after);
    EXPECT_BOX(after, before.left, before.top, before.right, before.bottom, "char 7 after the split");
    RD(PDEObjectRelease)((PDEObject)text);

    /* Size 10, scaling 50, rise 2; matrix scaled by 2. */
    PDETextStateRec s = state_of(10, 50, 0);
    s.textRise = 2;
    text = WR(PDETextCreate)();
    const KEDoubleMatrix twice = {2, 0, 0, 2, 100, 0};
    WR(PDETextAdd)(text, PDE_TEXT_RUN, 0, (const uint8_t*)"abc", 3, NULL, NULL, 0, &s, sizeof s, &twice);
    RD(PDETextGetItemBBox)(text, PDE_TEXT_CHAR | PDE_TEXT_TIGHT, 1, &box);
    EXPECT_BOX(box, 110, 24, 120, 4, "char 1 scaled, risen, placed");
    KEDoublePoint adv;
    static const struct {
        uint32_t flags;
        int32_t index;
        double h;
    } advances[] = {{PDE_TEXT_CHAR, 1, 1},
                    {PDE_TEXT_RUN, 0, 3},
                    {PDE_TEXT_CHAR | PDE_TEXT_PAGE_SPACE, 0, 10},
                    {PDE_TEXT_RUN | PDE_TEXT_PAGE_SPACE, 0, 30}};
    for (size_t i = 0; i < sizeof advances / sizeof advances[0]; ++i) {
        RD(PDETextGetAdvance)(text, advances[i].flags, advances[i].index, &adv);
        CHECK(near(adv.h, advances[i].h) && adv.v == 0, "advance %zu: (%g, %g)", i, adv.h, adv.v);
    }
    RD(PDEObjectRelease)((PDEObject)text);

    /* Render modes 1 and 2 grow the box by half the line width. */
    PDEGraphicState gs;
    RD(PDEGraphicStateInitDefault)(&gs, sizeof gs);
    gs.lineWidth = 3;
    static const struct {
        int32_t mode;
        double grow;
    } modes[] = {{0, 0}, {1, 1.5}, {2, 1.5}, {3, 0}, {5, 1.5}};
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
        PDETextStateRec m = state_of(1, 100, modes[i].mode);
        text = WR(PDETextCreate)();
        WR(PDETextAdd)(text, PDE_TEXT_RUN, 0, (const uint8_t*)"ab", 2, NULL, &gs, sizeof gs, &m, sizeof m, &kIdentity);
        RD(PDEElementGetBBox)((PDEElement)text, &box);
        const double g = modes[i].grow;
        EXPECT_BOX(box, -g, 1 + g, 2 + g, -g, "render mode");
        RD(PDEObjectRelease)((PDEObject)text);
    }
    RD(PDEObjectRelease)((PDEObject)gs.fillColorSpec.space);
    RD(PDEObjectRelease)((PDEObject)gs.strokeColorSpec.space);
    return 0;
}

LISTS_CHECK(pde_text_run_states) {
    /* The stored form of a text state. */
    static const struct {
        float size, scale;
        int32_t mode;
        float wantSize, wantScale;
        int32_t wantMode;
    } fixes[] = {{0, 0, 6, 1, 100, 2}, {12, 50, -1, 12, 50, -1}, {3, 0, 5, 3, 100, 1}, {-2, 200, -6, -2, 200, -2}};
    PDETextItem run = WR(PDETextItemCreate)((const uint8_t*)"ab", 2, NULL, NULL, 0, NULL, 0, &kIdentity);
    PDETextStateRec got;
    RD(PDETextItemGetTextState)(run, &got, sizeof got);
    CHECK(got.fontSize == 1 && got.hScale == 100 && got.renderMode == 0 && got.charSpacing == 0,
          "a run without a state reads the default");
    for (size_t i = 0; i < sizeof fixes / sizeof fixes[0]; ++i) {
        PDETextStateRec s = state_of(fixes[i].size, fixes[i].scale, fixes[i].mode);
        s.flags = 0xFF;
        WR(PDETextItemSetTextState)(run, &s, sizeof s);
        RD(PDETextItemGetTextState)(run, &got, sizeof got);
        CHECK(got.fontSize == fixes[i].wantSize && got.hScale == fixes[i].wantScale &&
                  got.renderMode == fixes[i].wantMode && got.flags == 0xFF,
              "fix-up %zu: size %g scale %g mode %d flags 0x%x", i, got.fontSize, got.hScale, got.renderMode,
              (unsigned)got.flags);
    }
    /* A short record: what lies past its size counts as zero. */
    PDETextStateRec s = state_of(12, 50, 1);
    s.charSpacing = 4;
    WR(PDETextItemSetTextState)(run, &s, 8);
    RD(PDETextItemGetTextState)(run, &got, sizeof got);
    CHECK(got.charSpacing == 4 && got.fontSize == 1 && got.hScale == 100 && got.renderMode == 0,
          "short record: spacing %g size %g", got.charSpacing, got.fontSize);
    /* Reading into a short or a long record. */
    unsigned char buffer[40];
    memset(buffer, 0xAA, sizeof buffer);
    RD(PDETextItemGetTextState)(run, (PDETextStateRec*)buffer, 8);
    CHECK(buffer[8] == 0xAA, "a short read wrote past its size");
    RD(PDETextItemGetTextState)(run, (PDETextStateRec*)buffer, sizeof buffer);
    CHECK(buffer[28] == 0 && buffer[39] == 0, "a long read left the tail unset");
    WR(PDETextItemSetTextState)(run, NULL, 0);
    RD(PDETextItemGetTextState)(run, &got, sizeof got);
    CHECK(got.fontSize == 1 && got.charSpacing == 0, "null removes the state");

    /* Graphics state of a run, through the run and through the element. */
    EXPECT_RAISE(0x40000003, RD(PDETextItemGetGState)(run, (PDEGraphicState*)buffer, sizeof buffer));
    PDEGraphicState gs;
    RD(PDEGraphicStateInitDefault)(&gs, sizeof gs);
    gs.lineWidth = 7;
    WR(PDETextItemSetGState)(run, &gs, sizeof gs);
    PDEGraphicState back;
    RD(PDETextItemGetGState)(run, &back, sizeof back);
    CHECK(back.lineWidth == 7, "run line width %g", back.lineWidth);

    /* Folding: size 12 and spacing 6 become the matrix scaled by 12 and
       spacing 0.5; the state given then replaces it. */
    PDEText text = WR(PDETextCreate)();
    WR(PDETextAddItem)(text, 0, run);
    RD(PDEObjectRelease)((PDEObject)run);
    s = state_of(12, 100, 0);
    s.charSpacing = 6;
    s.wordSpacing = 3;
    s.flags = 0xFF;
    WR(PDETextItemSetTextState)(run, &s, sizeof s);
    RD(PDETextGetTextState)(text, PDE_TEXT_RUN, 0, &got, sizeof got);
    CHECK(got.charSpacing == 0.5f && got.wordSpacing == 0.25f && got.fontSize == 1 && got.hScale == 100 &&
              got.flags == 7,
          "normalised state: %g %g %g %g 0x%x", got.charSpacing, got.wordSpacing, got.fontSize, got.hScale,
          (unsigned)got.flags);
    WR(PDETextRunSetScaledMatrix)(text, 0, &kIdentity);
    RD(PDETextItemGetTextState)(run, &got, sizeof got);
    CHECK(got.charSpacing == 0.5f && got.fontSize == 1 && got.flags == 0xF, "scaled matrix: %g %g 0x%x",
          got.charSpacing, got.fontSize, (unsigned)got.flags);
    WR(PDETextItemSetTextState)(run, &s, sizeof s);
    PDETextStateRec unit = state_of(1, 100, 0);
    unit.charSpacing = 0.25f;
    unit.flags = 0xFF;
    WR(PDETextRunSetTextState)(text, 0, &unit, sizeof unit);
    RD(PDETextItemGetTextState)(run, &got, sizeof got);
    CHECK(got.charSpacing == 0.25f && got.fontSize == 1 && got.flags == 7, "installed: %g %g 0x%x",
          got.charSpacing, got.fontSize, (unsigned)got.flags);
    KEDoubleRect box;
    RD(PDEElementGetBBox)((PDEElement)text, &box);
    EXPECT_BOX(box, 0, 12, 24, 0, "folded run: matrix scaled by 12");
    RD(PDETextGetGState)(text, PDE_TEXT_CHAR, 1, &back, sizeof back);
    CHECK(back.lineWidth == 7, "element's run line width %g", back.lineWidth);
    /* A copy without states, then a copy sharing them. */
    PDEText bare = (PDEText)WR(PDEElementCopy)((PDEElement)text, 1);
    EXPECT_RAISE(0x40000003, RD(PDETextGetGState)(bare, PDE_TEXT_RUN, 0, &back, sizeof back));
    CHECK(RD(PDETextGetRun)(bare, 0) != run, "a copy shares its run");
    RD(PDEObjectRelease)((PDEObject)bare);
    RD(PDEObjectRelease)((PDEObject)text);
    RD(PDEObjectRelease)((PDEObject)gs.fillColorSpec.space);
    RD(PDEObjectRelease)((PDEObject)gs.strokeColorSpec.space);
    return 0;
}

LISTS_CHECK(pde_text_run_bytes) {
    PDETextItem run = WR(PDETextItemCreate)((const uint8_t*)"abcd", 4, NULL, NULL, 0, NULL, 0, &kIdentity);
    uint8_t got[16];
    static const struct {
        int32_t index;
        const char* bytes; /* null: zeros */
        int32_t length;
        const char* want;
        int32_t wantLength;
    } writes[] = {
        {2, "XYZ", 3, "abXYZ", 5},
        {1, "Q", 1, "aQXYZ", 5},
        {5, NULL, 2, "aQXYZ\0\0", 7},
        {0, "", 0, "aQXYZ\0\0", 7},
    };
    for (size_t i = 0; i < sizeof writes / sizeof writes[0]; ++i) {
        WR(PDETextItemWriteText)(run, writes[i].index, (const uint8_t*)writes[i].bytes, writes[i].length);
        const int32_t len = RD(PDETextItemGetText)(run, got, sizeof got);
        CHECK(len == writes[i].wantLength && memcmp(got, writes[i].want, (size_t)len) == 0, "write %zu: length %d",
              i, len);
    }
    WR(PDETextItemRemoveText)(run, 1, 2);
    CHECK(RD(PDETextItemGetText)(run, got, sizeof got) == 5 && memcmp(got, "aYZ\0\0", 5) == 0, "remove 1..2");
    WR(PDETextItemRemoveText)(run, 0, 5);
    CHECK(RD(PDETextItemGetTextLen)(run) == 0, "remove all");
    WR(PDETextItemSetText)(run, (const uint8_t*)"hello", 5);
    memset(got, 0xAA, sizeof got);
    CHECK(RD(PDETextItemGetText)(run, got, 8) == 5 && memcmp(got, "hello\0\0\0", 8) == 0 && got[8] == 0xAA,
          "a long buffer is zero-filled to its size");
    memset(got, 0xAA, sizeof got);
    CHECK(RD(PDETextItemGetText)(run, got, 3) == 5 && memcmp(got, "hel", 3) == 0 && got[3] == 0xAA,
          "a short buffer gets its size");
    CHECK(RD(PDETextItemGetText)(run, NULL, 99) == 5, "null buffer");
    WR(PDETextItemSetText)(run, NULL, 3);
    CHECK(RD(PDETextItemGetTextLen)(run) == 0, "null bytes empty the run");
    RD(PDEObjectRelease)((PDEObject)run);
    return 0;
}

LISTS_CHECK(pde_text_fonts) {
    PDDoc doc = PD(PDDocCreate)();
    CosDoc cosDoc = PD(PDDocGetCosDoc)(doc);
    CosObj dict = COS(CosNewDict)(cosDoc, 1, 2);
    COS(CosDictPut)(dict, atom("Type"), COS(CosNewName)(cosDoc, 0, atom("Font")));
    PDEFont font = WR(PDEFontCreateFromCosObj)(&dict);
    CHECK(RD(PDEObjectGetType)((PDEObject)font) == kPDEFont, "font type");
    PDEFont again = WR(PDEFontCreateFromCosObj)(&dict);
    CHECK(again == font, "a wrapped dictionary gives its wrapper");
    RD(PDEObjectRelease)((PDEObject)again);
    CosObj back = COS(CosNewNull)();
    RD(PDEFontGetCosObj)(font, &back);
    CHECK(COS(CosObjEqual)(back, dict), "font dictionary");
    /* A dictionary wrapped by another class gives that object. */
    CosObj shading = COS(CosNewDict)(cosDoc, 1, 2);
    COS(CosDictPut)(shading, atom("ShadingType"), COS(CosNewInteger)(cosDoc, 0, 2));
    PDEPattern pattern = WR(PDEPatternCreateFromCosObj)(&shading);
    PDEFont other = WR(PDEFontCreateFromCosObj)(&shading);
    CHECK((void*)other == (void*)pattern, "the pattern's dictionary gives the pattern");
    /* Runs hold their font; the element answers it without a reference. */
    PDEText text = WR(PDETextCreate)();
    WR(PDETextAdd)(text, PDE_TEXT_RUN, 0, (const uint8_t*)"ab", 2, font, NULL, 0, NULL, 0, &kIdentity);
    CHECK(RD(PDETextGetFont)(text, PDE_TEXT_CHAR, 1) == font, "run font");
    EXPECT_RAISE(0x40100002, WR(PDETextRunSetFont)(text, 0, other));
    EXPECT_RAISE(0x40100002, WR(PDETextItemSetFont)(RD(PDETextGetRun)(text, 0), NULL));
    PDEText copy = (PDEText)WR(PDEElementCopy)((PDEElement)text, 0);
    CHECK(RD(PDETextItemGetFont)(RD(PDETextGetRun)(copy, 0)) == font, "a copy shares the font");
    RD(PDEObjectRelease)((PDEObject)font);
    RD(PDEObjectRelease)((PDEObject)other);
    RD(PDEObjectRelease)((PDEObject)pattern);
    RD(PDEObjectRelease)((PDEObject)text);
    RD(PDEFontGetCosObj)(RD(PDETextGetFont)(copy, PDE_TEXT_RUN, 0), &back);
    CHECK(COS(CosObjEqual)(back, dict), "the copy keeps the font alive");
    RD(PDEObjectRelease)((PDEObject)copy);
    PD(PDDocClose)(doc);
    return 0;
}

LISTS_CHECK(pde_text_refusals) {
    const char* const strings[] = {"abcd", "efghij"};
    PDEText text = make_text(strings, 2, NULL);
    PDETextItem run = RD(PDETextGetRun)(text, 0);
    KEDoubleRect box;
    KEDoublePoint adv;
    PDETextStateRec ts;
    PDEGraphicState gs;
    uint8_t buffer[16];
    const uint8_t* abc = (const uint8_t*)"abc";
    /* Indexes, counts, lengths, flags and null records. */
    EXPECT_RAISE(0x40000003, RD(PDETextGetRunForChar)(text, 10));
    EXPECT_RAISE(0x40000003, RD(PDETextGetRunForChar)(text, -1));
    EXPECT_RAISE(0x40000003, RD(PDETextRunGetFirstChar)(text, 2));
    EXPECT_RAISE(0x40000003, RD(PDETextRunGetNumChars)(text, -1));
    EXPECT_RAISE(0x40000003, RD(PDETextGetRun)(text, 2));
    EXPECT_RAISE(0x40000003, RD(PDETextGetItemBBox)(text, PDE_TEXT_TIGHT, 0, &box));
    EXPECT_RAISE(0x40000003, RD(PDETextGetItemBBox)(text, PDE_TEXT_RUN, 0, NULL));
    EXPECT_RAISE(0x40000003, RD(PDETextGetText)(text, PDE_TEXT_PAGE_SPACE, 0, buffer));
    EXPECT_RAISE(0x40000003, RD(PDETextGetAdvance)(text, PDE_TEXT_CHAR, 0, NULL));
    EXPECT_RAISE(0x40000003, RD(PDETextGetAdvance)(text, PDE_TEXT_RUN, 5, &adv));
    EXPECT_RAISE(0x40000003, RD(PDETextGetTextState)(text, PDE_TEXT_RUN, 0, NULL, sizeof ts));
    EXPECT_RAISE(0x40000003, RD(PDETextGetGState)(text, PDE_TEXT_RUN, 0, &gs, sizeof gs));
    EXPECT_RAISE(0x40000003, WR(PDETextRemove)(text, 0, 0, 1));
    EXPECT_RAISE(0x40000003, WR(PDETextRemove)(text, PDE_TEXT_RUN, 0, -1));
    EXPECT_RAISE(0x40000003, WR(PDETextRemove)(text, PDE_TEXT_CHAR, 8, 3));
    EXPECT_RAISE(0x40000003, WR(PDETextRemove)(text, PDE_TEXT_CHAR, 2, -2));
    EXPECT_RAISE(0x40000003, WR(PDETextRemove)(text, PDE_TEXT_CHAR, 0x7FFFFFFF, 2));
    EXPECT_RAISE(0x40000003, WR(PDETextRemoveRuns)(text, 3, 1));
    EXPECT_RAISE(0x40000003, WR(PDETextRemoveRuns)(text, -1, 1));
    EXPECT_RAISE(0x40000003, WR(PDETextRemoveRuns)(text, 0, -1));
    EXPECT_RAISE(0x40000003, WR(PDETextSplitRunAt)(text, 10));
    EXPECT_RAISE(0x40000003, WR(PDETextAdd)(text, 0, 0, abc, 3, NULL, NULL, 0, NULL, 0, &kIdentity));
    EXPECT_RAISE(0x40000003, WR(PDETextAdd)(text, PDE_TEXT_RUN, 0, abc, 3, NULL, NULL, 0, NULL, 0, NULL));
    EXPECT_RAISE(0x40000003, WR(PDETextAdd)(text, PDE_TEXT_RUN, 0, abc, -1, NULL, NULL, 0, NULL, 0, &kIdentity));
    EXPECT_RAISE(0x40000003, WR(PDETextAdd)(text, PDE_TEXT_RUN, 0, NULL, 3, NULL, NULL, 0, NULL, 0, &kIdentity));
    EXPECT_RAISE(0x40000003, WR(PDETextRunSetScaledMatrix)(text, 0, NULL));
    EXPECT_RAISE(0x40000003, WR(PDETextRunSetMatrix)(text, 0, NULL));
    EXPECT_RAISE(0x40000003, WR(PDETextRunSetMatrix)(text, 2, &kIdentity));
    EXPECT_RAISE(0x40000003, WR(PDETextRunSetGState)(text, 0, NULL, sizeof gs));
    EXPECT_RAISE(0x40000003, WR(PDETextRunSetTextState)(text, 5, &ts, sizeof ts));
    EXPECT_RAISE(0x40000003, WR(PDETextItemCreate)(NULL, 3, NULL, NULL, 0, NULL, 0, &kIdentity));
    EXPECT_RAISE(0x40000003, WR(PDETextItemCreate)(abc, 0, NULL, NULL, 0, NULL, 0, &kIdentity));
    EXPECT_RAISE(0x40000003, WR(PDETextItemCreate)(abc, -3, NULL, NULL, 0, NULL, 0, &kIdentity));
    EXPECT_RAISE(0x40000003, WR(PDETextItemCreate)(abc, 3, NULL, NULL, 0, NULL, 0, NULL));
    EXPECT_RAISE(0x40000003, WR(PDETextItemWriteText)(run, 5, abc, 1));
    EXPECT_RAISE(0x40000003, WR(PDETextItemWriteText)(run, -1, abc, 1));
    EXPECT_RAISE(0x40000003, WR(PDETextItemWriteText)(run, 0, abc, -1));
    EXPECT_RAISE(0x40000003, WR(PDETextItemWriteText)(run, 4, abc, 0x7FFFFFFF));
    EXPECT_RAISE(0x40000003, WR(PDETextItemRemoveText)(run, 3, 2));
    EXPECT_RAISE(0x40000003, WR(PDETextItemRemoveText)(run, -1, 1));
    EXPECT_RAISE(0x40000003, WR(PDETextItemRemoveText)(run, 0, -1));
    EXPECT_RAISE(0x40000003, WR(PDETextItemSetText)(run, abc, -1));
    EXPECT_RAISE(0x40000003, WR(PDETextItemSetMatrix)(run, NULL));
    EXPECT_RAISE(0x40000003, WR(PDETextItemSetGState)(run, NULL, sizeof gs));
    EXPECT_RAISE(0x40000003, RD(PDETextItemGetTextState)(run, NULL, sizeof ts));
    EXPECT_RAISE(0x40000003, WR(PDEFontCreateFromCosObj)(NULL));
    /* Null and wrong objects. */
    PDEGroup group = WR(PDEGroupCreate)();
    const void* wrong[2] = {NULL, group};
    for (int i = 0; i < 2; ++i) {
        EXPECT_RAISE(0x40100002, RD(PDETextGetNumChars)((PDEText)wrong[i]));
        EXPECT_RAISE(0x40100002, RD(PDETextGetNumRuns)((PDEText)wrong[i]));
        EXPECT_RAISE(0x40100002, RD(PDETextGetItemBBox)((PDEText)wrong[i], PDE_TEXT_RUN, 0, &box));
        EXPECT_RAISE(0x40100002, WR(PDETextRemove)((PDEText)wrong[i], PDE_TEXT_RUN, 0, 1));
        EXPECT_RAISE(0x40100002, WR(PDETextAddItem)(text, 0, (PDETextItem)wrong[i]));
        EXPECT_RAISE(0x40100002, WR(PDETextAdd)((PDEText)wrong[i], PDE_TEXT_RUN, 0, abc, 3, NULL, NULL, 0, NULL, 0,
                                                &kIdentity));
        EXPECT_RAISE(0x40100002, WR(PDETextAdd)(text, PDE_TEXT_RUN, 0, abc, 3, (PDEFont)group, NULL, 0, NULL, 0,
                                                &kIdentity));
        EXPECT_RAISE(0x40100002, RD(PDETextItemGetTextLen)((PDETextItem)wrong[i]));
        EXPECT_RAISE(0x40100002, WR(PDETextItemSetText)((PDETextItem)wrong[i], abc, 3));
        EXPECT_RAISE(0x40100002, RD(PDETextItemGetFont)((PDETextItem)text));
        EXPECT_RAISE(0x40100002, WR(PDETextItemSetFont)(run, (PDEFont)wrong[i]));
        EXPECT_RAISE(0x40100002, WR(PDETextRunSetFont)(text, 0, (PDEFont)wrong[i]));
        EXPECT_RAISE(0x40100002, RD(PDEFontGetCosObj)((PDEFont)wrong[i], NULL));
    }
    RD(PDEObjectRelease)((PDEObject)group);
    /* Nothing changed. */
    EXPECT_RUNS(text, "abcd|efghij", "after refusals");
    /* The unchecked row does nothing. */
    WR(PDEStubWrite106)((PDEObject)text);
    RD(PDEObjectRelease)((PDEObject)text);
    return 0;
}
