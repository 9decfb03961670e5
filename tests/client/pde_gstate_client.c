/* Calls the element and ExtGState entries with full, short, oversized and unsuitable arguments and
   compares every answer with a fixed expectation. Each check builds its own objects, and a
   document where dictionaries are needed, so the checks share no variable of this file. Inside a
   check the order of steps matters, because later steps work on the state, clip or dictionary that
   earlier ones left. Expected failures go through EXPECT_RAISES, often followed by a read showing
   that the old value stayed. Objects that wrap a document's dictionaries are released before that
   document is closed. */
#define _POSIX_C_SOURCE 200809L
/* Graphics states and extended graphics states through the "PDFEditRead"
   and "PDFEditWrite" tables: the default record written within a short
   size, records read and written at sizes other than the record's, equal
   states sharing what they refer to, line keys of an ExtGState folded into
   the state, copies and clips of elements, and the parameters of ExtGState
   dictionaries. */
#include <stdlib.h>
#include <string.h>

#include "pde_client_util.h"
#include "pde_gstate_checks.h"

/* Runs stmt inside CLIENT_TRY, so a raise ends up in code_ and does not leave the check. As code_
   starts at 0, a want of 0 asserts that nothing was raised. __LINE__ expands where the macro is
   used, so the message names the failing step. */
#define EXPECT_RAISES(want, stmt)                                                              \
    do {                                                                                       \
        KEErrorCode code_ = 0;                                                                 \
        CLIENT_TRY(CORE, code_, stmt);                                                         \
        CHECK(code_ == (KEErrorCode)(want), "line %d: raised 0x%08X, expected 0x%08X", __LINE__, \
              (unsigned)code_, (unsigned)(want));                                              \
    } while (0)

/* Returns a default record that callers may change and pass on without releasing anything.
   PDEGraphicStateInitDefault hands out one reference per colour space and both are dropped here,
   so the two pointers rely on the device space living on beyond these releases. */
static PDEGraphicState default_record(void) {
    PDEGraphicState record;
    RD(PDEGraphicStateInitDefault)(&record, sizeof record);
    /* The record borrows: the references handed out are dropped. */
    RD(PDEObjectRelease)((PDEObject)record.fillColorSpec.space);
    RD(PDEObjectRelease)((PDEObject)record.strokeColorSpec.space);
    return record;
}

/* One path carries its state through the steps: the default, then a record cut at 120 bytes, then
   a full one with width 3 that the last, refused record must leave alone. Here 0x40000003 is
   expected for a null record and 0x40100002 for an object of the wrong kind. */
LISTS_CHECK(pde_gstate_records) {
    EXPECT_RAISES(0x40000003, RD(PDEGraphicStateInitDefault)(NULL, 256));
    /* Short sizes: nothing is written past the size, the spaces only when
       they fit. */
    static const uint32_t sizes[] = {4, 16, 100, 180, 196, 256};
    /* The sizes step past successive fields: 4 holds no whole space, 16 holds the fill space, 100
       and 180 hold both spaces, 196 reaches the render intent and 256 is the full record. */
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        unsigned char buffer[300];
        /* The filler makes an untouched byte recognisable, so stray writes show up below. */
        memset(buffer, 0xAB, sizeof buffer);
        PDEGraphicState* record = (PDEGraphicState*)buffer;
        RD(PDEGraphicStateInitDefault)(record, sizes[i]);
        /* At size 16, for instance, bytes 16 to 299 must all still hold the filler. */
        for (size_t b = sizes[i]; b < sizeof buffer; ++b)
            CHECK(buffer[b] == 0xAB, "size %u: byte %u written", (unsigned)sizes[i], (unsigned)b);
        /* The pointer is a real reference only when it was written. At size 4 it would still be
           partly filler, so reading or releasing it must stay behind this test. */
        if (sizes[i] >= 16) {
            CHECK(RD(PDEColorSpaceGetFamily)(record->fillColorSpec.space) == atom("DeviceGray"), "fill space");
            RD(PDEObjectRelease)((PDEObject)record->fillColorSpec.space);
        }
        /* The stroke space lies within the first 72 bytes, so sizes from 100 up hand out a second
           reference that has to be given back. */
        if (sizes[i] >= 72) RD(PDEObjectRelease)((PDEObject)record->strokeColorSpec.space);
        /* Only 196 and 256 get this far; at 180 the fields tested here are not all within the
           size. */
        if (sizes[i] >= 196) {
            CHECK(record->lineWidth == 1.0f && record->miterLimit == 10.0f && record->flatness == 1.0f,
                  "line defaults");
            CHECK(record->renderIntent == atom("RelativeColorimetric"), "intent");
        }
    }
    /* A colour space has no state: false, nothing raised. */
    PDEColorSpace gray = WR(PDEColorSpaceCreateFromName)(atom("DeviceGray"));
    /* Starts at 1 so that a call which never stores an answer cannot pass for the expected 0. */
    KEBool16 has = 1;
    KEErrorCode code = 0;
    CLIENT_TRY(CORE, code, has = RD(PDEElementHasGState)((PDEElement)gray, NULL, 0));
    CHECK(code == 0 && has == 0, "a colour space has a state (raised 0x%08X)", (unsigned)code);
    /* A path has one; a group does not. */
    PDEPath path = WR(PDEPathCreate)();
    PDEGroup group = WR(PDEGroupCreate)();
    PDEGraphicState state;
    /* The spaces in a state read from an element are treated as borrowed: they are compared but,
       unlike those of PDEGraphicStateInitDefault, never released. */
    CHECK(RD(PDEElementHasGState)((PDEElement)path, &state, sizeof state) == 1, "a path has no state");
    CHECK(state.fillColorSpec.space == gray && state.lineWidth == 1.0f, "a new path's state is not the default");
    CHECK(RD(PDEElementHasGState)((PDEElement)group, &state, sizeof state) == 0, "a group has a state");
    EXPECT_RAISES(0x40100002, RD(PDEElementGetGState)((PDEElement)group, &state, sizeof state));
    EXPECT_RAISES(0x40100002, WR(PDEElementSetGState)((PDEElement)group, &state, sizeof state));
    EXPECT_RAISES(0x40100002, RD(PDEElementGetGState)((PDEElement)gray, &state, sizeof state));
    EXPECT_RAISES(0x40000003, RD(PDEElementGetGState)((PDEElement)path, NULL, sizeof state));
    /* Written at 120 bytes: the rest reads as zero. */
    PDEGraphicState record = default_record();
    /* These fields lie beyond byte 120, so they act as witnesses: if the setter read past the size
       it was given, 2 and 7 would come back instead of zeros. */
    record.dashLen = 2;
    record.dash[0] = 4;
    record.lineWidth = 7;
    WR(PDEElementSetGState)((PDEElement)path, &record, 120);
    RD(PDEElementGetGState)((PDEElement)path, &state, sizeof state);
    CHECK(state.dashLen == 0 && state.lineWidth == 0.0f && state.extGState == NULL, "short record not zero-extended");
    CHECK(state.fillColorSpec.space == gray, "colours of a short record lost");
    /* Read at 100 and at 300 bytes. */
    record.lineWidth = 3;
    /* Now the whole record is stored. Width 3 differs from the 7 used before, and dashLen is still
       the 2 assigned above. */
    WR(PDEElementSetGState)((PDEElement)path, &record, sizeof record);
    unsigned char out[300];
    memset(out, 0xCD, sizeof out);
    RD(PDEElementGetGState)((PDEElement)path, (PDEGraphicState*)out, 100);
    for (size_t b = 100; b < sizeof out; ++b) CHECK(out[b] == 0xCD, "byte %u written at size 100", (unsigned)b);
    RD(PDEElementGetGState)((PDEElement)path, (PDEGraphicState*)out, 300);
    /* The earlier read at 100 bytes left the 0xCD filler here, so zeros prove that the tail after
       the 256-byte record was written and not merely skipped. */
    for (size_t b = 256; b < sizeof out; ++b) CHECK(out[b] == 0, "byte %u not zeroed at size 300", (unsigned)b);
    CHECK(((PDEGraphicState*)out)->lineWidth == 3.0f && ((PDEGraphicState*)out)->dashLen == 2, "record read back");
    /* A space that is not a colour space is refused, the state kept. */
    record.strokeColorSpec.space = (PDEColorSpace)group;
    /* The cast only satisfies the compiler; the kind of the handle has to be found out at run
       time. The width is 3 in both records, so it is the stroke space that shows whether the old
       state stayed. */
    EXPECT_RAISES(0x40100002, WR(PDEElementSetGState)((PDEElement)path, &record, sizeof record));
    RD(PDEElementGetGState)((PDEElement)path, &state, sizeof state);
    CHECK(state.lineWidth == 3.0f && state.strokeColorSpec.space == gray, "state changed by a refused record");
    RD(PDEObjectRelease)((PDEObject)group);
    RD(PDEObjectRelease)((PDEObject)path);
    RD(PDEObjectRelease)((PDEObject)gray);
    return 0;
}

/* Puts one record on two paths and compares what each reads back. The record has the default width
   1 while its ExtGState says 3, so a width of 3 in the answers can only come from the dictionary. */
LISTS_CHECK(pde_gstate_sharing) {
    PDDoc doc = PD(PDDocCreate)();
    CosDoc cosDoc = PD(PDDocGetCosDoc)(doc);
    CosObj dict = COS(CosNewDict)(cosDoc, 1, 2);
    /* The two keys are to meet different fates: LW moves into the line width, while CA with 0.5
       has to stay behind in the reduced dictionary. */
    COS(CosDictPut)(dict, atom("LW"), COS(CosNewInteger)(cosDoc, 0, 3));
    COS(CosDictPut)(dict, atom("CA"), COS(CosNewFloat)(cosDoc, 0, 0.5f));
    PDEExtGState ext = WR(PDEExtGStateCreateFromCosObj)(&dict);
    PDEGraphicState record = default_record();
    record.extGState = ext;
    /* Only the ExtGState flag is set here. The line width flag seen in the answer below must
       therefore have been added when LW was folded in. */
    record.flags = PDE_GSTATE_EXTGSTATE;
    PDEPath a = WR(PDEPathCreate)();
    PDEPath b = WR(PDEPathCreate)();
    WR(PDEElementSetGState)((PDEElement)a, &record, sizeof record);
    WR(PDEElementSetGState)((PDEElement)b, &record, sizeof record);
    PDEGraphicState sa, sb;
    RD(PDEElementGetGState)((PDEElement)a, &sa, sizeof sa);
    RD(PDEElementGetGState)((PDEElement)b, &sb, sizeof sb);
    /* "LW" became the line width; the state names an ExtGState without it,
       one for both elements; the dictionary that was set is unchanged. */
    CHECK(sa.lineWidth == 3.0f && (sa.flags & PDE_GSTATE_LINE_WIDTH), "line width not folded (%g)",
          (double)sa.lineWidth);
    CHECK(sa.extGState != NULL && sa.extGState != ext, "ExtGState not reduced");
    CHECK(sa.extGState == sb.extGState, "equal states refer to different ExtGStates");
    /* A byte comparison also covers padding and fields no other line looks at, so the reader must
       fill the whole record the same way for equal states. */
    CHECK(memcmp(&sa, &sb, sizeof sa) == 0, "equal states read back differently");
    CosObj reduced;
    /* The ExtGState in sa is borrowed from path a, so it is examined before a is given another
       state further down. */
    RD(PDEExtGStateGetCosObj)(sa.extGState, &reduced);
    /* Looking up a missing key gives the null object, so this type means that LW is gone. */
    CHECK(COS(CosObjGetType)(COS(CosDictGet)(reduced, atom("LW"))) == kCosNull, "reduced copy keeps LW");
    CHECK(RD(PDEExtGStateGetStrokeAlpha)(sa.extGState) == 0.5f, "reduced copy lost CA");
    CHECK(COS(CosIntegerValue)(COS(CosDictGet)(dict, atom("LW"))) == 3, "the dictionary set was changed");
    /* Device spaces come from one cache: the same object everywhere. */
    PDEColorSpace gray = WR(PDEColorSpaceCreateFromName)(atom("DeviceGray"));
    CHECK(sa.fillColorSpec.space == gray && sb.strokeColorSpec.space == gray, "device space not shared");
    RD(PDEObjectRelease)((PDEObject)gray);
    /* Back to the default record: the default state again. */
    record = default_record();
    /* The new record names no ExtGState, so neither the reduced dictionary nor the folded width 3
       may linger on path a. Path b keeps its state. */
    WR(PDEElementSetGState)((PDEElement)a, &record, sizeof record);
    RD(PDEElementGetGState)((PDEElement)a, &sa, sizeof sa);
    CHECK(sa.extGState == NULL && sa.lineWidth == 1.0f && sa.softMaskMatrix.a == 1.0, "default state not restored");
    RD(PDEObjectRelease)((PDEObject)a);
    RD(PDEObjectRelease)((PDEObject)b);
    /* ext wraps a dictionary of this document, so it goes before the document is closed. */
    RD(PDEObjectRelease)((PDEObject)ext);
    PD(PDDocClose)(doc);
    return 0;
}

/* One path with width 6 and a clip is first the source of copies and then the target of clips that
   would form a ring. The first clip must still be in place after the refusals. */
LISTS_CHECK(pde_gstate_copies_and_clips) {
    PDEPath path = WR(PDEPathCreate)();
    PDEGraphicState record = default_record();
    record.lineWidth = 6;
    WR(PDEElementSetGState)((PDEElement)path, &record, sizeof record);
    PDEClip clip = WR(PDEClipCreate)();
    WR(PDEElementSetClip)((PDEElement)path, clip);
    CHECK(RD(PDEElementGetClip)((PDEElement)path) == clip, "clip not set");
    /* Flags 0 keep the width and drop the clip, 1 falls back to the default width 1 without the
       clip, and 2 keep the width and share the very same clip object. */
    static const struct {
        uint32_t flags;
        float width;
        int sharesClip;
    } cases[] = {{0, 6.0f, 0}, {1, 1.0f, 0}, {2, 6.0f, 1}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        PDEElement copy = WR(PDEElementCopy)((PDEElement)path, cases[i].flags);
        PDEGraphicState state;
        RD(PDEElementGetGState)(copy, &state, sizeof state);
        CHECK(state.lineWidth == cases[i].width, "flags %u: width %g", (unsigned)cases[i].flags,
              (double)state.lineWidth);
        /* The inner comparison gives 0 or 1, so it can be matched against sharesClip. For flags 0
           and 1 anything but the original clip passes. */
        CHECK((RD(PDEElementGetClip)(copy) == clip) == cases[i].sharesClip, "flags %u: clip",
              (unsigned)cases[i].flags);
        RD(PDEObjectRelease)((PDEObject)copy);
    }
    /* A clip that holds the element, directly, inside a group, or through
       the clip of another element it holds, is refused: the element would
       hold itself. */
    PDEClip holding = WR(PDEClipCreate)();
    WR(PDEClipAddElem)(holding, -1, (PDEElement)path);
    /* The shortest ring: path would refer to holding, which already has path in its list. */
    EXPECT_RAISES(0x40000003, WR(PDEElementSetClip)((PDEElement)path, holding));
    PDEPath other = WR(PDEPathCreate)();
    WR(PDEElementSetClip)((PDEElement)other, holding);
    /* Builds the long ring step by step: outer holds group, the group's content holds other, other
       is clipped by holding, and holding contains path. Setting outer on path would close it, so
       the search has to follow both contents and clips. */
    PDEClip outer = WR(PDEClipCreate)();
    PDEGroup group = WR(PDEGroupCreate)();
    PDEContent content = WR(PDEContentCreate)();
    WR(PDEContentAddElem)(content, -1, (PDEElement)other);
    WR(PDEGroupSetContent)(group, content);
    WR(PDEClipAddElem)(outer, -1, (PDEElement)group);
    EXPECT_RAISES(0x40000003, WR(PDEElementSetClip)((PDEElement)path, outer));
    CHECK(RD(PDEElementGetClip)((PDEElement)path) == clip, "a refused clip replaced the clip");
    /* A clip that does not hold it is fine; null removes it. */
    PDEPath free_path = WR(PDEPathCreate)();
    /* This is the same clip that path was just refused. free_path occurs nowhere in the chain, so
       the refusal depends on the element and not on the clip. */
    EXPECT_RAISES(0, WR(PDEElementSetClip)((PDEElement)free_path, outer));
    RD(PDEObjectRelease)((PDEObject)free_path);
    WR(PDEElementSetClip)((PDEElement)path, NULL);
    CHECK(RD(PDEElementGetClip)((PDEElement)path) == NULL, "clip not removed");
    EXPECT_RAISES(0x40100002, WR(PDEElementSetClip)((PDEElement)path, (PDEClip)group));
    /* Matrices: a path's is the identity, a group has none (zeros), and
       neither can be set. */
    KEDoubleMatrix m;
    RD(PDEElementGetMatrix)((PDEElement)path, &m);
    CHECK(m.a == 1 && m.d == 1 && m.h == 0, "path matrix");
    RD(PDEElementGetMatrix)((PDEElement)group, &m);
    CHECK(m.a == 0 && m.d == 0, "group matrix");
    /* The matrix passed is the one just read from the group, so even writing back an unchanged
       value is refused. */
    EXPECT_RAISES(0x40100002, WR(PDEElementSetMatrix)((PDEElement)group, &m));
    /* A clip does not count as an element here, whereas a group does and answers with zeros. */
    EXPECT_RAISES(0x40100002, RD(PDEElementGetMatrix)((PDEElement)clip, &m));
    KEDoubleRect box;
    EXPECT_RAISES(0x40000003, RD(PDEElementGetBBox)((PDEElement)path, NULL));
    EXPECT_RAISES(0x40100002, RD(PDEElementGetBBox)((PDEElement)clip, &box));
    EXPECT_RAISES(0x40100002, RD(PDEUnknownGetOpName)((PDEUnknown)path));
    /* Each object is released once, for the one reference its create call gave; the links between
       them are not undone first. */
    RD(PDEObjectRelease)((PDEObject)content);
    RD(PDEObjectRelease)((PDEObject)group);
    RD(PDEObjectRelease)((PDEObject)outer);
    RD(PDEObjectRelease)((PDEObject)other);
    RD(PDEObjectRelease)((PDEObject)holding);
    RD(PDEObjectRelease)((PDEObject)clip);
    RD(PDEObjectRelease)((PDEObject)path);
    return 0;
}

/* A single state goes through all steps, each starting from what the last one stored. The entry of
   the wrong type comes last because overprint mode cannot be read after it. */
LISTS_CHECK(pde_extgstate_parameters) {
    PDDoc doc = PD(PDDocCreate)();
    CosDoc cosDoc = PD(PDDocGetCosDoc)(doc);
    PDEExtGState state = WR(PDEExtGStateCreateNew)(cosDoc);
    CHECK(RD(PDEObjectGetType)((PDEObject)state) == kPDEExtGState, "type");
    /* An empty dictionary reads as the defaults. */
    CHECK(RD(PDEExtGStateGetOverprintMode)(state) == 0, "OPM");
    CHECK(RD(PDEExtGStateGetFillAlpha)(state) == 1.0f && RD(PDEExtGStateGetStrokeAlpha)(state) == 1.0f, "alphas");
    CHECK(RD(PDEExtGStateGetBlendMode)(state) == atom("Normal"), "blend mode");
    CHECK(RD(PDEExtGStateGetTextKnockout)(state) == 1, "text knockout");
    CHECK(RD(PDEExtGStateHasSoftMask)(state) == 0 && RD(PDEExtGStateAcquireSoftMask)(state) == NULL, "soft mask");
    CHECK(!RD(PDEExtGStateGetFillOverprint)(state) && !RD(PDEExtGStateGetStrokeOverprint)(state) &&
              !RD(PDEExtGStateGetAlphaIsShape)(state) && !RD(PDEExtGStateGetStrokeAdjust)(state),
          "booleans");
    /* Each setter reads back. */
    WR(PDEExtGStateSetOverprintMode)(state, 1);
    WR(PDEExtGStateSetFillOverprint)(state, 1);
    WR(PDEExtGStateSetStrokeOverprint)(state, 1);
    /* The two alphas differ, so swapped getters or setters would show. Both 0.25 and 0.75 are
       exact in binary, which makes the plain equality tests below valid. */
    WR(PDEExtGStateSetFillAlpha)(state, 0.25f);
    WR(PDEExtGStateSetStrokeAlpha)(state, 0.75f);
    WR(PDEExtGStateSetAlphaIsShape)(state, 1);
    WR(PDEExtGStateSetStrokeAdjust)(state, 1);
    CHECK(RD(PDEExtGStateGetOverprintMode)(state) == 1 && RD(PDEExtGStateGetFillOverprint)(state) &&
              RD(PDEExtGStateGetStrokeOverprint)(state) && RD(PDEExtGStateGetAlphaIsShape)(state) &&
              RD(PDEExtGStateGetStrokeAdjust)(state),
          "setters");
    CHECK(RD(PDEExtGStateGetFillAlpha)(state) == 0.25f && RD(PDEExtGStateGetStrokeAlpha)(state) == 0.75f, "alphas");
    /* Alphas outside 0..1 are refused and leave the value. */
    static const float bad[] = {1.5f, -0.1f};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_RAISES(0x40000003, WR(PDEExtGStateSetFillAlpha)(state, bad[i]));
        EXPECT_RAISES(0x40000003, WR(PDEExtGStateSetStrokeAlpha)(state, bad[i]));
    }
    /* The last accepted value was 0.25; neither 1.5 nor -0.1 may have replaced it or been clamped
       into range. */
    CHECK(RD(PDEExtGStateGetFillAlpha)(state) == 0.25f, "refused alpha stored");
    /* Blend modes: the listed ones only. */
    static const char* modes[] = {"Compatible", "Multiply", "Luminosity", "Saturation", "Color", "Normal"};
    /* Normal stands last on purpose for the next step: it is the value that the refused mode has
       to leave behind. */
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
        EXPECT_RAISES(0, WR(PDEExtGStateSetBlendMode)(state, atom(modes[i])));
        CHECK(RD(PDEExtGStateGetBlendMode)(state) == atom(modes[i]), "blend mode %s", modes[i]);
    }
    EXPECT_RAISES(0x40000003, WR(PDEExtGStateSetBlendMode)(state, atom("Sideways")));
    CHECK(RD(PDEExtGStateGetBlendMode)(state) == atom("Normal"), "refused blend mode stored");
    /* An array names its first mode; a null first element reads -1. */
    CosObj dict;
    /* This is the state's own dictionary and not a copy, so entries put into it directly are seen
       by the getters. */
    RD(PDEExtGStateGetCosObj)(state, &dict);
    CosObj modesArray = COS(CosNewArray)(cosDoc, 0, 2);
    COS(CosArrayPut)(modesArray, 0, COS(CosNewName)(cosDoc, 0, atom("Multiply")));
    COS(CosArrayPut)(modesArray, 1, COS(CosNewName)(cosDoc, 0, atom("Screen")));
    COS(CosDictPut)(dict, atom("BM"), modesArray);
    CHECK(RD(PDEExtGStateGetBlendMode)(state) == atom("Multiply"), "blend mode array");
    /* One state per dictionary while it lives. */
    PDEExtGState again = WR(PDEExtGStateCreateFromCosObj)(&dict);
    /* Each create call hands out a reference, so the one object behind again and third is released
       twice at the end. */
    PDEExtGState third = WR(PDEExtGStateCreateFromCosObj)(&dict);
    CHECK(again == third, "two states for one dictionary");
    EXPECT_RAISES(0x40000003, WR(PDEExtGStateCreateFromCosObj)(NULL));
    EXPECT_RAISES(0x40000003, RD(PDEExtGStateGetCosObj)(state, NULL));
    /* Other objects are refused. */
    PDEPath path = WR(PDEPathCreate)();
    EXPECT_RAISES(0x40100002, RD(PDEExtGStateGetFillAlpha)((PDEExtGState)path));
    EXPECT_RAISES(0x40100002, WR(PDEExtGStateSetStrokeAdjust)((PDEExtGState)path, 1));
    /* A null handle raises the same code as an object of the wrong kind, while a null CosObj
       pointer above raises 0x40000003. */
    EXPECT_RAISES(0x40100002, RD(PDEExtGStateGetOverprintMode)(NULL));
    /* A dictionary of the wrong value type raises the Cos layer's error. */
    COS(CosDictPut)(dict, atom("OPM"), COS(CosNewName)(cosDoc, 0, atom("One")));
    /* Only the fact of a raise is tested here, not which code it carries. */
    KEErrorCode code = 0;
    CLIENT_TRY(CORE, code, RD(PDEExtGStateGetOverprintMode)(state));
    CHECK(code != 0, "a name read as overprint mode");
    RD(PDEObjectRelease)((PDEObject)path);
    RD(PDEObjectRelease)((PDEObject)third);
    RD(PDEObjectRelease)((PDEObject)again);
    RD(PDEObjectRelease)((PDEObject)state);
    PD(PDDocClose)(doc);
    return 0;
}

/* Uses two documents, because a mask may be built from a dictionary that belongs to a different
   document than the state. */
LISTS_CHECK(pde_extgstate_soft_masks) {
    PDDoc doc = PD(PDDocCreate)();
    PDDoc other = PD(PDDocCreate)();
    CosDoc cosDoc = PD(PDDocGetCosDoc)(doc);
    CosDoc otherCos = PD(PDDocGetCosDoc)(other);
    PDEExtGState state = WR(PDEExtGStateCreateNew)(cosDoc);
    /* Null is no way to remove a mask: it is refused just like the wrong object on the next line. */
    EXPECT_RAISES(0x40100002, WR(PDEExtGStateSetSoftMask)(state, NULL));
    EXPECT_RAISES(0x40100002, WR(PDEExtGStateSetSoftMask)(state, (PDESoftMask)state));
    /* A name mask is stored as the name. */
    PDESoftMask none = WR(PDESoftMaskCreateNone)();
    WR(PDEExtGStateSetSoftMask)(state, none);
    /* Storing the name None is not the same as having no mask: a new state answers 0, this one
       answers 1. */
    CHECK(RD(PDEExtGStateHasSoftMask)(state) == 1, "no soft mask after setting /None");
    CosObj dict;
    RD(PDEExtGStateGetCosObj)(state, &dict);
    CosObj value = COS(CosDictGet)(dict, atom("SMask"));
    CHECK(COS(CosObjGetType)(value) == kCosName && COS(CosNameValue)(value) == atom("None"), "SMask not /None");
    /* Acquire hands out a reference of its own, so the mask read back is released separately from
       none. */
    PDESoftMask read = RD(PDEExtGStateAcquireSoftMask)(state);
    CHECK(read != NULL && RD(PDEObjectGetType)((PDEObject)read) == kPDESoftMask, "mask read back");
    RD(PDEObjectRelease)((PDEObject)read);
    /* A mask dictionary of another document is copied into this one. */
    CosObj maskDict = COS(CosNewDict)(otherCos, 1, 2);
    COS(CosDictPut)(maskDict, atom("S"), COS(CosNewName)(otherCos, 0, atom("Luminosity")));
    PDESoftMask foreign = WR(PDESoftMaskCreateFromCosObj)(&maskDict);
    WR(PDEExtGStateSetSoftMask)(state, foreign);
    /* The entry has been replaced, so it must be fetched again; the old value still stands for the
       name. dict itself stays the same dictionary. */
    value = COS(CosDictGet)(dict, atom("SMask"));
    CHECK(COS(CosObjGetType)(value) == kCosDict, "SMask not a dictionary");
    CHECK(COS(CosObjGetDoc)(value) == cosDoc, "SMask left in the other document");
    CHECK(COS(CosNameValue)(COS(CosDictGet)(value, atom("S"))) == atom("Luminosity"), "SMask copy");
    /* foreign wraps a dictionary of the other document, so it is released before that document
       closes. */
    RD(PDEObjectRelease)((PDEObject)foreign);
    RD(PDEObjectRelease)((PDEObject)none);
    RD(PDEObjectRelease)((PDEObject)state);
    PD(PDDocClose)(other);
    PD(PDDocClose)(doc);
    return 0;
}
