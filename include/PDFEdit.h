/* Page content as a client edits it: the content objects (element lists,
   structural elements, clips, Cos wrappers), the "PDFEditRead" and
   "PDFEditWrite" tables that read and change them, and the "PagePDEContent"
   table that hands out a page's parsed content and writes it back.

   Objects are reference counted. Creators return an object holding one
   reference owned by the caller (release it with PDEObjectRelease); getters
   return objects without a reference, valid while their owner holds them.
   Objects belong to the thread that made them. */
#ifndef SORVIK_PDFEDIT_H
#define SORVIK_PDFEDIT_H

#include "CosObj.h"
#include "KEGeometry.h"
#include "KEHFT.h"
#include "KETypes.h"
#include "PDModel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handles. Every handle is a content object; pass any of them where a
   PDEObject is asked for (a cast in C). */
typedef struct _t_PDEObject* PDEObject;
/* The structs are named here but not defined, so a client can hold and pass handles but can't look
   inside them or take their size. Each handle is its own pointer type, so the compiler rejects a
   PDEPath passed as a PDEText. A cast to PDEObject gives up that check, so look at
   PDEObjectGetType before casting a PDEObject back to a specific handle. */
typedef struct _t_PDEElement* PDEElement;
typedef struct _t_PDEContent* PDEContent;
typedef struct _t_PDEClip* PDEClip;
typedef struct _t_PDEGroup* PDEGroup;
typedef struct _t_PDEContainer* PDEContainer;
typedef struct _t_PDEPlace* PDEPlace;
/* These four handles mark where a stretch starts and ends, as separate elements of the surrounding
   list. PDEContainer and PDEGroup hold their stretch as a nested PDEContent instead, so code that
   walks a page has to cope with both shapes. */
typedef struct _t_PDEBeginContainer* PDEBeginContainer;
typedef struct _t_PDEEndContainer* PDEEndContainer;
typedef struct _t_PDEBeginGroup* PDEBeginGroup;
typedef struct _t_PDEEndGroup* PDEEndGroup;
typedef struct _t_PDEColorSpace* PDEColorSpace;
typedef struct _t_PDEPath* PDEPath;
typedef struct _t_PDEShading* PDEShading;
typedef struct _t_PDEPattern* PDEPattern;
typedef struct _t_PDESoftMask* PDESoftMask;
typedef struct _t_PDEXGroup* PDEXGroup;
typedef struct _t_PDEExtGState* PDEExtGState;
typedef struct _t_PDEDeviceNColors* PDEDeviceNColors;
typedef struct _t_PDEUnknown* PDEUnknown;
typedef struct _t_PDEForm* PDEForm;
typedef struct _t_PDEImage* PDEImage;
typedef struct _t_PDEText* PDEText;
typedef struct _t_PDETextItem* PDETextItem;
typedef struct _t_PDEFont* PDEFont;
typedef struct _t_PDEPS* PDEPS;
typedef struct _t_PDEXObject* PDEXObject;

/* Type codes (PDEObjectGetType). */
typedef int32_t PDEType;
/* The values have gaps: 13, 25 to 29 and 31 to 35 have no name here. Code that switches on a type
   or indexes a table by it needs a default case. A content has type 0, so a zero type is a real
   answer and can't serve as a "no type" marker. */
enum {
    kPDEContent = 0,
    kPDEText = 1,
    kPDEPath = 2,
    kPDEImage = 3,
    kPDEForm = 4,
    kPDEPS = 5,
    kPDEXObject = 6,
    kPDEClip = 7,
    kPDEFont = 8,
    kPDEColorSpace = 9,
    kPDEExtGState = 10,
    kPDEPlace = 11,
    kPDEContainer = 12,
    kPDEPattern = 14,
    kPDEDeviceNColors = 15,
    kPDEShading = 16,
    kPDEGroup = 17,
    kPDEUnknown = 18,
    kPDEBeginContainer = 19,
    kPDEEndContainer = 20,
    kPDEBeginGroup = 21,
    kPDEEndGroup = 22,
    kPDEXGroup = 23,
    kPDESoftMask = 24,
    kPDETextItem = 30,
    /* The codes above each have a handle type of their own. This one has none, so such an object
       is passed around as a plain PDEObject. */
    kPDECosObj = 36
};

/* Receives one line of a dump (no line end); the result is ignored. */
typedef int32_t (*PDEDumpProc)(PDEObject obj, const char* line, void* clientData);
/* Called for each element of a walk; answering 0 stops the walk. */
typedef KEBool16 (*PDEElementEnumProc)(PDEElement elem, void* clientData);

/* Attributes of a content (PDEContentGetAttrs), 128 bytes. */
typedef uint32_t PDEContentAttrFlags;
/* In PDF a glyph procedure starts with either "d0" or "d1", so at most one of the first two bits
   should describe a given procedure. Test bits with a mask rather than comparing the whole word,
   because the word can carry more than one fact. */
#define PDE_CONTENT_CACHE_DEVICE 0x1u /* glyph procedure with "d1" */
#define PDE_CONTENT_CHAR_WIDTH 0x2u   /* glyph procedure with "d0" */
#define PDE_CONTENT_FORM 0x4u         /* formBBox and formMatrix are valid */
/* The size is part of the interface, because callers pass it beside the pointer. With 8-byte
   doubles the fields start at 0, 4, 28, 40, 72 and 120, and the last 8 bytes bring the total to
   128. Moving or resizing a field shifts the ones after it for clients that are already built. */
typedef struct PDEContentAttrs {
    PDEContentAttrFlags flags;
    /* In PDF "d1" takes six numbers (the advance in x and y, then the corners of the box) and "d0"
       takes only the two advances, so six floats have room for either. Read them only when one of
       the two glyph procedure flags is set. */
    float cacheDevice[6];
    /* These 12 bytes put formBBox at offset 40, a multiple of 8, so the doubles are aligned
       without hidden padding. Keep them even though they carry no data. */
    uint8_t unused1[12];
    KEDoubleRect formBBox;
    KEDoubleMatrix formMatrix;
    uint8_t unused2[8];
} PDEContentAttrs;

/* Flags of content emission. */
typedef uint32_t PDEEmitFlags;

/* A colour value: components (as many as the space has), DeviceN values
   (DeviceN spaces) and the pattern (Pattern spaces). */
typedef struct PDEColorValue {
    /* There is room for seven plain components, and no count is stored here. The number in use
       comes from the colour space, through PDEColorSpaceGetNumComps: 1 for DeviceGray, 3 for
       DeviceRGB, 4 for DeviceCMYK. */
    float color[7];
    /* DeviceN values live in an object of their own, made by PDEDeviceNColorsCreate from an array
       and a count, so they aren't tied to the seven floats above. */
    PDEDeviceNColors colorObj2;
    PDEPattern colorObj;
} PDEColorValue;

/* A colour: its space and its value. */
typedef struct PDEColorSpec {
    /* The space decides how the value is read: plain components, a DeviceN object or a pattern.
       Change both together, since a value left over from another space can have the wrong number
       of components or sit in the wrong field. */
    PDEColorSpace space;
    PDEColorValue value;
} PDEColorSpec;

/* Which attributes of a graphics state were set explicitly. */
typedef uint32_t PDEGStateFlags;
/* Space and value have separate bits, for fill and for stroke alike. A state whose fill space and
   fill colour were both set explicitly carries 0x1 | 0x2 = 0x3. One whose dash and line width were
   set carries 0x10 | 0x20 = 0x30. */
#define PDE_GSTATE_FILL_SPACE 0x1u
#define PDE_GSTATE_FILL_COLOR 0x2u
#define PDE_GSTATE_STROKE_SPACE 0x4u
#define PDE_GSTATE_STROKE_COLOR 0x8u
/* One bit stands for the whole dash pattern: dashPhase, dashLen and the dash array go together. */
#define PDE_GSTATE_DASH 0x10u
#define PDE_GSTATE_LINE_WIDTH 0x20u
#define PDE_GSTATE_MITER_LIMIT 0x40u
#define PDE_GSTATE_FLATNESS 0x80u
#define PDE_GSTATE_LINE_CAP 0x100u
#define PDE_GSTATE_LINE_JOIN 0x200u
#define PDE_GSTATE_RENDER_INTENT 0x400u
#define PDE_GSTATE_EXTGSTATE 0x800u
/* The matrix has a bit apart from the extended graphics state, because it is a field of
   PDEGraphicState and not an entry in the extended state's dictionary. */
#define PDE_GSTATE_SOFT_MASK_MATRIX 0x1000u

/* A graphics state as clients read and write it (256 bytes). Pointers in
   it are borrowed: reading adds no references, writing takes its own. */
typedef struct PDEGraphicState {
    /* The 256 bytes hold for 8-byte pointers: each colour spec takes 56 bytes, dashPhase starts at
       120, extGState at 200 and the matrix at 208, and 208 + 48 = 256. With 4-byte pointers the
       record is smaller, so pass sizeof(PDEGraphicState) as the size and don't write the number
       out. */
    PDEGStateFlags flags;
    PDEColorSpec fillColorSpec;
    PDEColorSpec strokeColorSpec;
    float dashPhase;
    /* Tells how many entries of dash are in use. The array has 11 places, so the usable range is 0
       to 11. In PDF an empty dash array means a solid line. */
    int32_t dashLen;
    float dash[11];
    float lineWidth;
    float miterLimit;
    float flatness;
    int32_t lineCap;
    int32_t lineJoin;
    KEAtom renderIntent;
    /* This pointer is borrowed like those in the colour specs. A client that keeps the record
       after the element may have gone needs its own reference, taken with PDEObjectAcquire and
       given back with PDEObjectRelease. */
    PDEExtGState extGState;
    /* In PDF a soft mask is placed by the transformation matrix in force when the extended
       graphics state is applied, not by anything in the mask's dictionary. The matrix therefore
       belongs to the state, and the same mask can sit in different places under two states. */
    KEDoubleMatrix softMaskMatrix;
} PDEGraphicState;

/* Path segments (PDEPathAddSegment) and paint operations (bits: 1 stroke,
   2 fill non-zero, 4 fill even-odd). */
typedef uint32_t PDEPathOp;
/* A PDF cubic curve has three forms. The full one gives both control points and the end point. The
   "v" form uses the current point as the first control point, and the "y" form uses the end point
   as the second. Both short forms therefore need two points where the full one needs three. */
enum { kPDEMoveTo = 0, kPDELineTo = 1, kPDECurveTo = 2, kPDECurveToV = 3, kPDECurveToY = 4, kPDERect = 5, kPDEClosePath = 6 };
typedef uint32_t PDEPathPaintOp;
#define PDE_PATH_INVISIBLE 0u
/* The values are bits so that stroke can be joined with a fill: 1 | 2 = 3 fills by the non-zero
   rule and strokes, 1 | 4 = 5 does the same by the even-odd rule. Bits 2 and 4 name two rules for
   the same fill, so a path should carry one of them at most. */
#define PDE_PATH_STROKE 1u
#define PDE_PATH_FILL 2u
#define PDE_PATH_EOFILL 4u

/* Kinds of new soft masks and transparency groups. */
#define PDE_SOFT_MASK_LUMINOSITY 1
/* The mask kinds and the group kind are separate lists, although luminosity and transparency share
   the value 1. The first list goes to PDESoftMaskCreate and the second to PDEXGroupCreate, and
   both take a plain int32_t, so the compiler won't notice a mix-up. */
#define PDE_SOFT_MASK_ALPHA 2
#define PDE_XGROUP_TRANSPARENCY 1

/* A list of stream filters: count, then per filter its decode and encode
   parameters and its name, packed on 4-byte boundaries (count * 24 + 4
   bytes). */
#pragma pack(push, 4)
typedef struct PDEFilterSpec {
    /* A PDF filter such as FlateDecode can take parameters, and a filter without any still fills a
       whole 24-byte entry. Order matters when several filters are listed: PDF decodes in the order
       in which the filters are named. */
    CosObj decodeParms;
    CosObj encodeParms;
    KEAtom name;
    uint32_t reserved;
} PDEFilterSpec;
/* The packing keeps spec at offset 4, right behind the count. Without it, a compiler that aligns
   CosObj to 8 bytes would put spec at offset 8, and the size formula above would no longer hold. */
typedef struct PDEFilterArray {
    uint32_t count;
    /* One entry is declared, but count entries follow in memory, so sizeof(PDEFilterArray) covers
       a single filter: 28 bytes. A list of three needs 3 * 24 + 4 = 76. A list of two needs 52,
       the same as a PDEImageAttrs record, so size alone doesn't tell those two apart. */
    PDEFilterSpec spec[1];
} PDEFilterArray;
#pragma pack(pop)

/* Attributes of an image, 52 bytes. */
typedef uint32_t PDEImageAttrFlags;
/* These bits describe an image and belong only in PDEImageAttrs.flags. The creation flags and the
   data access flags further down share the PDE_IMAGE_ prefix and reuse the same low values, so 0x1
   has a different meaning in each of the three words. */
#define PDE_IMAGE_EXTERNAL 0x1u       /* an image XObject */
#define PDE_IMAGE_IS_MASK 0x2u        /* "ImageMask" true */
#define PDE_IMAGE_INTERPOLATE 0x4u    /* "Interpolate" true */
#define PDE_IMAGE_HAVE_DECODE 0x8u    /* decode values present */
#define PDE_IMAGE_IS_INDEXED 0x10u    /* the colour space is Indexed */
/* In PDF an image dictionary has a single "Mask" entry. It is either a stream (a stencil mask) or
   an array (ranges of colour values to leave out), so this bit and the next exclude each other for
   an image read from a file. */
#define PDE_IMAGE_MASKED_BY_STREAM 0x20u /* "Mask" is a stream */
#define PDE_IMAGE_MASKED_BY_ARRAY 0x40u  /* "Mask" is an array */
typedef struct PDEImageAttrs {
    PDEImageAttrFlags flags;
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerComponent;
    /* PDF decode values come in pairs, a minimum and a maximum for each component, so eight floats
       reach as far as four components (CMYK). An RGB image uses six of them, such as 0 1 0 1 0 1.
       PDEImageGetDecode takes a buffer and count from the caller and isn't bound to this length. */
    float decode[8];
    /* Compare with (KEAtom)-1 and not with 0 to find out whether an intent is present. A record
       cleared with memset therefore doesn't say "absent" here; the field has to be set to -1
       separately. */
    KEAtom intent; /* the rendering intent, (KEAtom)-1 when absent */
} PDEImageAttrs;

/* Creation flags of an image made from attributes. */
#define PDE_IMAGE_DATA_ENCODED 0x1u   /* the data is given encoded */
/* Creation flags go to PDEImageCreate, PDEImageCreateInDoc and the like. Don't mix them with the
   access flags below, where 0x2 is PDE_IMAGE_DATA_SOURCE_DIRECT. */
#define PDE_IMAGE_READ_SOURCE 0x2u    /* a seekable source is read into memory */
/* Flags of image data access. */
#define PDE_IMAGE_DATA_WANT_ENCODED 0x1u
#define PDE_IMAGE_DATA_SOURCE_DIRECT 0x2u
#define PDE_IMAGE_DATA_ALLOW_DEEP 0x4u

/* Text state of a run, 28 bytes. */
typedef struct PDETextStateRec {
    /* Seven 4-byte fields in a row give the 28 bytes, with no padding. Callers pass the size
       together with the pointer, just as they do for graphics states. */
    uint32_t flags;
    float charSpacing;
    float wordSpacing;
    int32_t renderMode;
    float fontSize;
    /* As a percentage, 100 is the normal width and 50 is half of it. Divide by 100 before using it
       as a scale factor: an advance of 12 units at 50 percent becomes 12 * 0.5 = 6. */
    float hScale; /* percent */
    float textRise;
} PDETextStateRec;

/* Addressing of text: by run index or by character index. */
#define PDE_TEXT_RUN 0x1u
/* The run and character bits say what the index next to the flags counts, so a call uses one of
   the two. The other two bits only adjust the answer and are added to it. Tight boxes for a run
   are 0x1 | 0x8 = 0x9, and a character's advance in the content's space is 0x2 | 0x4 = 0x6. */
#define PDE_TEXT_CHAR 0x2u
#define PDE_TEXT_PAGE_SPACE 0x4u /* advances in the content's space */
#define PDE_TEXT_TIGHT 0x8u      /* tight boxes */

/* Told for every interned image attribute record or filter list. */
typedef void (*PDEAttrsEnumProc)(const void* data, uint32_t useCount, uint32_t length, void* clientData);

/* Told with (page, content): a change made by another client, or an entry
   about to leave the page content cache. */
typedef void (*PagePDEContentProc)(PDPage page, PDEContent content);

/* Each table carries its own version. The read and write tables have the same value today, but
   they are separate constants, so use the one that belongs to the table in hand. */
#define PDFEDITREAD_HFT_VERSION 0xA0000u
#define PDFEDITWRITE_HFT_VERSION 0xA0000u
#define PAGEPDECONTENT_HFT_VERSION 0x60000u

enum {
    /* Selectors start at 1 and run without a gap, so 0 names no entry. The number is what
       PDFEDITREAD_CALL hands over for an entry, and clients have it built in. Add new entries at
       the end, since renumbering would send existing clients to the wrong entry. */
    PDFEditReadSel_PDEContentCreateFromCosObjChecked = 1,
    PDFEditReadSel_PDEContentGetAttrs = 2,
    PDFEditReadSel_PDEContentGetBBox = 3,
    PDFEditReadSel_PDEContentGetResources = 4,
    PDFEditReadSel_PDEContentGetNumElems = 5,
    PDFEditReadSel_PDEContentGetElem = 6,
    PDFEditReadSel_PDEElementGetBBox = 7,
    PDFEditReadSel_PDEElementGetGState = 8,
    PDFEditReadSel_PDEElementGetClip = 9,
    PDFEditReadSel_PDETextGetNumChars = 10,
    PDFEditReadSel_PDETextGetNumRuns = 11,
    PDFEditReadSel_PDETextRunGetFirstChar = 12,
    PDFEditReadSel_PDETextGetRunForChar = 13,
    PDFEditReadSel_PDETextRunGetNumChars = 14,
    PDFEditReadSel_PDETextGetItemBBox = 15,
    PDFEditReadSel_PDETextGetGState = 16,
    PDFEditReadSel_PDETextGetTextState = 17,
    PDFEditReadSel_PDETextGetFont = 18,
    PDFEditReadSel_PDETextGetAdvance = 19,
    PDFEditReadSel_PDETextGetText = 20,
    PDFEditReadSel_PDEPathGetPaintOp = 21,
    PDFEditReadSel_PDEImageGetAttrs = 22,
    PDFEditReadSel_PDEImageGetColorSpace = 23,
    PDFEditReadSel_PDEImageIsXObject = 24,
    PDFEditReadSel_PDEImageGetEncodedDataLen = 25,
    PDFEditReadSel_PDEImageGetData = 26,
    PDFEditReadSel_PDEImageOpenDataStream = 27,
    PDFEditReadSel_PDEImageGetDataLen = 28,
    PDFEditReadSel_PDEImageGetFilterArray = 29,
    PDFEditReadSel_PDEImageGetCosObj = 30,
    PDFEditReadSel_PDEClipGetNumElems = 31,
    PDFEditReadSel_PDEClipGetElem = 32,
    PDFEditReadSel_PDEPSGetCosObj = 33,
    PDFEditReadSel_PDEFormGetCosObj = 34,
    /* The entries named as stubs hold their places in the numbering. Removing one would shift the
       selectors behind it unless those were given explicit new values. */
    PDFEditReadSel_PDEStubRead35 = 35,
    PDFEditReadSel_PDEStubRead36 = 36,
    PDFEditReadSel_PDEStubRead37 = 37,
    PDFEditReadSel_PDEFontGetCosObj = 38,
    PDFEditReadSel_PDEColorSpaceGetFamily = 39,
    PDFEditReadSel_PDEColorSpaceGetCosObj = 40,
    PDFEditReadSel_PDEColorSpaceGetNumComps = 41,
    PDFEditReadSel_PDEColorSpaceGetBaseFamily = 42,
    PDFEditReadSel_PDEColorSpaceGetHiVal = 43,
    PDFEditReadSel_PDEColorSpaceGetLookupTable = 44,
    PDFEditReadSel_PDEObjectGetType = 45,
    PDFEditReadSel_PDEObjectAcquire = 46,
    PDFEditReadSel_PDEObjectRelease = 47,
    PDFEditReadSel_PDEObjectDump = 48,
    PDFEditReadSel_PDEObjectDumpAll = 49,
    PDFEditReadSel_PDEAttrsEnum = 50,
    PDFEditReadSel_PDEExtGStateGetCosObj = 51,
    PDFEditReadSel_PDEPlaceGetMCTag = 52,
    PDFEditReadSel_PDEPlaceGetDict = 53,
    PDFEditReadSel_PDEContainerGetMCTag = 54,
    PDFEditReadSel_PDEContainerGetDict = 55,
    PDFEditReadSel_PDEContainerGetContentChecked = 56,
    PDFEditReadSel_PDEColorSpaceGetBaseNumComps = 57,
    PDFEditReadSel_PDEGraphicStateInitDefault = 58,
    PDFEditReadSel_PDEPatternGetCosObj = 59,
    PDFEditReadSel_PDEContentEnumFromCosObj = 60,
    PDFEditReadSel_PDEGroupGetContent = 61,
    PDFEditReadSel_PDEClipFlattenedEnumElems = 62,
    PDFEditReadSel_PDEShadingGetCosObj = 63,
    PDFEditReadSel_PDEUnknownGetOpName = 64,
    PDFEditReadSel_PDEContentGetDefaultColorSpace = 65,
    PDFEditReadSel_PDEImageGetDecode = 66,
    PDFEditReadSel_PDEBeginContainerGetMCTag = 67,
    PDFEditReadSel_PDEBeginContainerGetDict = 68,
    PDFEditReadSel_PDESoftMaskGetCosObj = 69,
    PDFEditReadSel_PDESoftMaskGetBackdropColor = 70,
    PDFEditReadSel_PDESoftMaskGetTransferFn = 71,
    PDFEditReadSel_PDEXGroupGetCosObj = 72,
    PDFEditReadSel_PDEXGroupGetKnockout = 73,
    PDFEditReadSel_PDEXGroupGetIsolated = 74,
    PDFEditReadSel_PDEXGroupGetColorSpace = 75,
    PDFEditReadSel_PDEFormGetXGroup = 76,
    PDFEditReadSel_PDEFormHasXGroup = 77,
    PDFEditReadSel_PDEElementHasGState = 78,
    PDFEditReadSel_PDEExtGStateGetOverprintMode = 79,
    PDFEditReadSel_PDEExtGStateGetFillOverprint = 80,
    PDFEditReadSel_PDEExtGStateGetStrokeOverprint = 81,
    PDFEditReadSel_PDEExtGStateGetFillAlpha = 82,
    PDFEditReadSel_PDEExtGStateGetStrokeAlpha = 83,
    PDFEditReadSel_PDEExtGStateGetBlendMode = 84,
    PDFEditReadSel_PDEExtGStateGetAlphaIsShape = 85,
    PDFEditReadSel_PDEExtGStateHasSoftMask = 86,
    PDFEditReadSel_PDEExtGStateAcquireSoftMask = 87,
    PDFEditReadSel_PDEImageHasSMask = 88,
    PDFEditReadSel_PDEImageGetSMask = 89,
    PDFEditReadSel_PDEImageGetMatte = 90,
    PDFEditReadSel_PDEExtGStateGetTextKnockout = 91,
    PDFEditReadSel_PDEExtGStateGetStrokeAdjust = 92,
    PDFEditReadSel_PDESoftMaskGetName = 93,
    PDFEditReadSel_PDETextItemGetFont = 94,
    PDFEditReadSel_PDETextItemGetTextState = 95,
    PDFEditReadSel_PDETextItemGetTextLen = 96,
    PDFEditReadSel_PDETextItemGetText = 97,
    PDFEditReadSel_PDETextItemGetGState = 98,
    PDFEditReadSel_PDETextGetRun = 99,
    PDFEditReadSel_PDEStubRead100 = 100,
    PDFEditReadSel_PDEStubRead101 = 101,
    PDFEditReadSel_PDEImageGetColorSpaceEx = 102,
    PDFEditReadSel_PDEFormGetEmitFlags = 103,
    PDFEditReadSel_PDEElementGetMatrix = 104,
    PDFEditReadSel_PDESoftMaskAcquireXGroup = 105,
    /* The count equals the last selector, because numbering starts at 1. A loop over the entries
       runs from 1 up to and including this value, and an array indexed directly by selector needs
       106 places. Update it whenever an entry is added. */
    PDFEditReadSel_Count = 105
};
enum {
    /* The write table numbers its entries on its own, again from 1. The same number means
       different entries in the two tables: 5 is PDEContentGetNumElems in the read table and
       PDEElementSetGState here. A selector therefore makes sense only together with its table. */
    PDFEditWriteSel_PDEContentCreate = 1,
    PDFEditWriteSel_PDEContentEmitStream = 2,
    PDFEditWriteSel_PDEContentRemoveElem = 3,
    PDFEditWriteSel_PDEContentAddElem = 4,
    PDFEditWriteSel_PDEElementSetGState = 5,
    PDFEditWriteSel_PDEElementSetClip = 6,
    PDFEditWriteSel_PDEElementCopy = 7,
    PDFEditWriteSel_PDETextRunSetGState = 8,
    PDFEditWriteSel_PDETextRunSetTextState = 9,
    PDFEditWriteSel_PDETextRunSetFont = 10,
    PDFEditWriteSel_PDETextRemove = 11,
    PDFEditWriteSel_PDETextCreate = 12,
    PDFEditWriteSel_PDEPathSetPaintOp = 13,
    PDFEditWriteSel_PDEPathCreate = 14,
    PDFEditWriteSel_PDEImageSetData = 15,
    PDFEditWriteSel_PDEImageSetDataStream = 16,
    PDFEditWriteSel_PDEClipAddElem = 17,
    PDFEditWriteSel_PDEClipRemoveElems = 18,
    PDFEditWriteSel_PDEClipCreate = 19,
    PDFEditWriteSel_PDEXObjectCreate = 20,
    PDFEditWriteSel_PDEFormAcquireContent = 21,
    PDFEditWriteSel_PDEStubWrite22 = 22,
    PDFEditWriteSel_PDEStubWrite23 = 23,
    PDFEditWriteSel_PDEStubWrite24 = 24,
    PDFEditWriteSel_PDEPSCreate = 25,
    PDFEditWriteSel_PDEFontCreateFromCosObj = 26,
    PDFEditWriteSel_PDEColorSpaceCreateFromName = 27,
    PDFEditWriteSel_PDEColorSpaceCreateFromCosObj = 28,
    PDFEditWriteSel_PDEObjectSetTag = 29,
    PDFEditWriteSel_PDEObjectGetTag = 30,
    PDFEditWriteSel_PDEObjectRemoveTag = 31,
    PDFEditWriteSel_PDEExtGStateCreateFromCosObj = 32,
    PDFEditWriteSel_PDEPlaceCreate = 33,
    PDFEditWriteSel_PDEPlaceSetMCTag = 34,
    PDFEditWriteSel_PDEPlaceSetDict = 35,
    PDFEditWriteSel_PDEContainerCreateChecked = 36,
    PDFEditWriteSel_PDEContainerSetMCTag = 37,
    PDFEditWriteSel_PDEContainerSetDict = 38,
    PDFEditWriteSel_PDEContainerSetContent = 39,
    PDFEditWriteSel_PDETextSplitRunAt = 40,
    PDFEditWriteSel_PDEPatternCreateFromCosObj = 41,
    PDFEditWriteSel_PDEPathAddSegment = 42,
    PDFEditWriteSel_PDEPathAddSegmentAlt = 43,
    PDFEditWriteSel_PDEDeviceNColorsCreate = 44,
    PDFEditWriteSel_PDEGroupCreate = 45,
    PDFEditWriteSel_PDEGroupSetContent = 46,
    PDFEditWriteSel_PDEClipCopy = 47,
    PDFEditWriteSel_PDEImageSetDecode = 48,
    PDFEditWriteSel_PDEBeginContainerCreate = 49,
    PDFEditWriteSel_PDEBeginContainerSetMCTag = 50,
    PDFEditWriteSel_PDEBeginContainerSetDict = 51,
    PDFEditWriteSel_PDESoftMaskCreateFromCosObj = 52,
    PDFEditWriteSel_PDESoftMaskCreate = 53,
    PDFEditWriteSel_PDESoftMaskSetXGroup = 54,
    PDFEditWriteSel_PDESoftMaskSetBackdropColor = 55,
    PDFEditWriteSel_PDESoftMaskSetTransferFn = 56,
    PDFEditWriteSel_PDEXGroupCreateFromCosObj = 57,
    PDFEditWriteSel_PDEXGroupCreate = 58,
    PDFEditWriteSel_PDEXGroupSetKnockout = 59,
    PDFEditWriteSel_PDEXGroupSetIsolated = 60,
    PDFEditWriteSel_PDEXGroupSetColorSpace = 61,
    PDFEditWriteSel_PDEFormSetXGroup = 62,
    PDFEditWriteSel_PDEExtGStateCreateNew = 63,
    PDFEditWriteSel_PDEExtGStateSetOverprintMode = 64,
    PDFEditWriteSel_PDEExtGStateSetFillOverprint = 65,
    PDFEditWriteSel_PDEExtGStateSetStrokeOverprint = 66,
    PDFEditWriteSel_PDEExtGStateSetFillAlpha = 67,
    PDFEditWriteSel_PDEExtGStateSetStrokeAlpha = 68,
    PDFEditWriteSel_PDEExtGStateSetBlendMode = 69,
    PDFEditWriteSel_PDEExtGStateSetAlphaIsShape = 70,
    PDFEditWriteSel_PDEExtGStateSetSoftMask = 71,
    PDFEditWriteSel_PDEImageSetSMask = 72,
    PDFEditWriteSel_PDEImageSetMatte = 73,
    PDFEditWriteSel_PDEEndContainerCreate = 74,
    PDFEditWriteSel_PDEBeginGroupCreate = 75,
    PDFEditWriteSel_PDEEndGroupCreate = 76,
    PDFEditWriteSel_PDEImageSetColorSpace = 77,
    PDFEditWriteSel_PDEExtGStateSetStrokeAdjust = 78,
    PDFEditWriteSel_PDESoftMaskCreateNone = 79,
    PDFEditWriteSel_PDOCElementSetOCMD = 80,
    PDFEditWriteSel_PDOCElementRemoveOCMD = 81,
    PDFEditWriteSel_PDOCContentMakeVisible = 82,
    PDFEditWriteSel_PDETextItemSetFont = 83,
    PDFEditWriteSel_PDETextItemSetTextState = 84,
    PDFEditWriteSel_PDETextItemSetGState = 85,
    PDFEditWriteSel_PDETextItemSetText = 86,
    PDFEditWriteSel_PDETextItemWriteText = 87,
    PDFEditWriteSel_PDETextItemRemoveText = 88,
    PDFEditWriteSel_PDETextAddItem = 89,
    PDFEditWriteSel_PDETextRemoveRuns = 90,
    PDFEditWriteSel_PDEFormSetContent = 91,
    PDFEditWriteSel_PDEFormDuplicate = 92,
    PDFEditWriteSel_PDEContentMCInfoPageWritten = 93,
    PDFEditWriteSel_PDEContentMCInfoStreamWritten = 94,
    PDFEditWriteSel_PDEContentMCInfoCall = 95,
    /* A few entries that only report something have their places in this table and not in the read
       table, such as this one, PDEImageGetDataLen64 and PDEFormGetEffectiveMatrix. Call them
       through PDFEDITWRITE_CALL. */
    PDFEditWriteSel_PDEObjectGetBBoxUnchecked = 96,
    PDFEditWriteSel_PDEScratchDocSave = 97,
    PDFEditWriteSel_PDEImageGetDataLen64 = 98,
    PDFEditWriteSel_PDEFormSetEmitFlags = 99,
    PDFEditWriteSel_PDEFormGetEffectiveMatrix = 100,
    PDFEditWriteSel_PDEUnsupportedEntry = 101,
    PDFEditWriteSel_PDEShadingCreateFromCosObj = 102,
    PDFEditWriteSel_PDEImageCreateInDoc = 103,
    PDFEditWriteSel_PDEImageCreate = 104,
    PDFEditWriteSel_PDETextRunSetScaledMatrix = 105,
    PDFEditWriteSel_PDEStubWrite106 = 106,
    PDFEditWriteSel_PDEImageCreateFromCosObj = 107,
    PDFEditWriteSel_PDETextItemCreate = 108,
    PDFEditWriteSel_PDETextItemSetMatrix = 109,
    PDFEditWriteSel_PDETextAdd = 110,
    PDFEditWriteSel_PDEElementSetMatrix = 111,
    PDFEditWriteSel_PDEFormCreateFromCosObj = 112,
    PDFEditWriteSel_PDETextRunSetMatrix = 113,
    PDFEditWriteSel_PDEPathSetData = 114,
    PDFEditWriteSel_Count = 114
};

/* The second variants' names of the selectors where the variants differ
   (the first variant makes a permission request first). */
#define PDFEditReadSel_PDEContentCreateFromCosObj PDFEditReadSel_PDEContentCreateFromCosObjChecked
/* Both names give the same number, so the table that is called decides which behaviour runs, not
   the spelling. The call macros paste the name before it is expanded, so PDFEDITREAD_CALL(table,
   PDEContainerGetContent) first becomes PDFEditReadSel_PDEContainerGetContent and then, through
   this line, selector 56. */
#define PDFEditReadSel_PDEContainerGetContent PDFEditReadSel_PDEContainerGetContentChecked
#define PDFEditWriteSel_PDEContainerCreate PDFEditWriteSel_PDEContainerCreateChecked

enum {
    /* The usual path is to acquire the page's content, change it through the PDFEditWrite table,
       hand it back with PagePDEContentSetContent and then release it. Changes to the objects are
       one step and writing them to the page is another, so an edit needs the set call as well. */
    PagePDEContentSel_PagePDEContentAcquire = 1,
    PagePDEContentSel_PagePDEContentRelease = 2,
    PagePDEContentSel_PagePDEContentSetContentNoRaise = 3,
    PagePDEContentSel_PagePDEContentNotifyChanged = 4,
    PagePDEContentSel_PagePDEContentAddChangeProc = 5,
    PagePDEContentSel_PagePDEContentRemoveChangeProc = 6,
    PagePDEContentSel_PagePDEContentAddRemovalProc = 7,
    PagePDEContentSel_PagePDEContentRemoveRemovalProc = 8,
    PagePDEContentSel_PagePDEContentGetEmitFlags = 9,
    PagePDEContentSel_PagePDEContentSetEmitFlags = 10,
    PagePDEContentSel_PagePDEContentGetFilters = 11,
    PagePDEContentSel_PagePDEContentSetFilters = 12,
    PagePDEContentSel_PagePDEContentSuspendUpdates = 13,
    PagePDEContentSel_PagePDEContentResumeUpdates = 14,
    PagePDEContentSel_PagePDEContentSetContent = 15,
    PagePDEContentSel_Count = 15
};

/* Entry prototypes. "PDFEditRead". */
typedef PDEContent (*PDFEditReadPDEContentCreateFromCosObjProc)(const CosObj* contents, const CosObj* resources);
/* The size says how large the caller's record is; pass sizeof(PDEContentAttrs). Check the flags
   afterwards: formBBox and formMatrix mean something only with PDE_CONTENT_FORM, and cacheDevice
   only with one of the glyph procedure bits. */
typedef void (*PDFEditReadPDEContentGetAttrsProc)(PDEContent content, PDEContentAttrs* attrs, uint32_t size);
typedef void (*PDFEditReadPDEContentGetBBoxProc)(PDEContent content, KEDoubleRect* bbox);
/* The distinct fonts (kind 0), XObjects (1) or colour spaces (2) the
   content uses; fills resources (no references added) when not null, which
   must have room for the count. Ask with null first. */
typedef int32_t (*PDFEditReadPDEContentGetResourcesProc)(PDEContent content, int32_t kind, PDEObject* resources);
typedef int32_t (*PDFEditReadPDEContentGetNumElemsProc)(PDEContent content);
/* The element comes without a reference. Acquire it before removing it from its content if it is
   to be used afterwards, because the content may hold the last reference. */
typedef PDEElement (*PDFEditReadPDEContentGetElemProc)(PDEContent content, int32_t index);
typedef int32_t (*PDFEditReadPDEClipGetNumElemsProc)(PDEClip clip);
typedef PDEElement (*PDFEditReadPDEClipGetElemProc)(PDEClip clip, int32_t index);
typedef PDEType (*PDFEditReadPDEObjectGetTypeProc)(PDEObject obj);
typedef void (*PDFEditReadPDEObjectAcquireProc)(PDEObject obj);
/* Balance each creator call and each PDEObjectAcquire with one release. Don't release what a
   getter returned: that reference belongs to the owner, and giving it up would leave the owner
   with an object that may be gone. */
typedef void (*PDFEditReadPDEObjectReleaseProc)(PDEObject obj);
typedef void (*PDFEditReadPDEObjectDumpProc)(PDEObject obj, uint32_t level, PDEDumpProc proc, void* clientData);
typedef void (*PDFEditReadPDEObjectDumpAllProc)(PDEDumpProc proc, void* clientData);
typedef KEAtom (*PDFEditReadPDEPlaceGetMCTagProc)(PDEPlace place);
/* The result and the two outputs belong together. PDF allows marked content with a tag and no
   property list, so test the result before reading dict or isInline. */
typedef KEBool16 (*PDFEditReadPDEPlaceGetDictProc)(PDEPlace place, CosObj* dict, KEBool16* isInline);
typedef KEAtom (*PDFEditReadPDEContainerGetMCTagProc)(PDEContainer container);
typedef KEBool16 (*PDFEditReadPDEContainerGetDictProc)(PDEContainer container, CosObj* dict, KEBool16* isInline);
typedef PDEContent (*PDFEditReadPDEContainerGetContentProc)(PDEContainer container);
/* Walks the elements without handing a content back, so the caller has nothing to release when it
   is done. An element that should outlive the callback needs a reference of its own, taken inside
   the callback. */
typedef KEBool16 (*PDFEditReadPDEContentEnumFromCosObjProc)(const CosObj* contents, const CosObj* resources,
                                                            void* unused, PDEElementEnumProc proc, void* clientData);
typedef PDEContent (*PDFEditReadPDEGroupGetContentProc)(PDEGroup group);
typedef KEBool16 (*PDFEditReadPDEClipFlattenedEnumElemsProc)(PDEClip clip, PDEElementEnumProc proc,
                                                             void* clientData);
typedef PDEColorSpace (*PDFEditReadPDEContentGetDefaultColorSpaceProc)(PDEContent content, KEAtom family);
typedef KEAtom (*PDFEditReadPDEBeginContainerGetMCTagProc)(PDEBeginContainer begin);
typedef KEBool16 (*PDFEditReadPDEBeginContainerGetDictProc)(PDEBeginContainer begin, CosObj* dict,
                                                            KEBool16* isInline);

typedef PDFEditReadPDEContentCreateFromCosObjProc PDFEditReadPDEContentCreateFromCosObjCheckedProc;
typedef PDFEditReadPDEContainerGetContentProc PDFEditReadPDEContainerGetContentCheckedProc;

/* "PDFEditWrite". */
typedef PDEContent (*PDFEditWritePDEContentCreateProc)(void);
/* Turns a content into a new stream and the resources that go with it, both delivered through the
   last two pointers. Keep the pair together: PDF operators refer to fonts, images and colour
   spaces by names that are looked up in the resources, so the stream means nothing beside another
   dictionary. */
typedef void (*PDFEditWritePDEContentEmitStreamProc)(PDEContent content, PDEEmitFlags flags,
                                                     const PDEContentAttrs* attrs, uint32_t attrsSize, CosDoc target,
                                                     const PDEFilterArray* filters, CosObj* stream,
                                                     CosObj* resources);
/* Later elements move down when one is taken out. A loop that removes several should go from the
   end towards the start: after removing index 3, the former index 4 is at 3, and a loop counting
   upwards would skip it. */
typedef void (*PDFEditWritePDEContentRemoveElemProc)(PDEContent content, int32_t index);
typedef void (*PDFEditWritePDEContentAddElemProc)(PDEContent content, int32_t index, PDEElement elem);
/* Elements refer to a clip by its handle, so several may share one. Adding to a shared clip
   changes how all of its users are clipped. To change it for one element only, make a copy with
   PDEClipCopy, edit that, attach it with PDEElementSetClip and release the caller's reference. */
typedef void (*PDFEditWritePDEClipAddElemProc)(PDEClip clip, int32_t index, PDEElement elem);
typedef void (*PDFEditWritePDEClipRemoveElemsProc)(PDEClip clip, int32_t index, int32_t count);
typedef PDEClip (*PDFEditWritePDEClipCreateProc)(void);
/* A tag is found by the client and the key together, so two clients can use the same key on one
   object without disturbing each other. Pass the same pair to read or remove it. */
typedef void (*PDFEditWritePDEObjectSetTagProc)(PDEObject obj, void* clientID, uint32_t key, void* value);
typedef void* (*PDFEditWritePDEObjectGetTagProc)(PDEObject obj, void* clientID, uint32_t key);
typedef void (*PDFEditWritePDEObjectRemoveTagProc)(PDEObject obj, void* clientID, uint32_t key);
/* An inline property list is written in the content stream itself, where PDF allows only direct
   objects. A dictionary with indirect references has to go through the "Properties" resources, so
   pass isInline as 0 for it. */
typedef PDEPlace (*PDFEditWritePDEPlaceCreateProc)(KEAtom tag, const CosObj* dict, KEBool16 isInline);
typedef void (*PDFEditWritePDEPlaceSetMCTagProc)(PDEPlace place, KEAtom tag);
typedef void (*PDFEditWritePDEPlaceSetDictProc)(PDEPlace place, const CosObj* dict, KEBool16 isInline);
typedef PDEContainer (*PDFEditWritePDEContainerCreateProc)(KEAtom tag, const CosObj* dict, KEBool16 isInline);
typedef PDFEditWritePDEContainerCreateProc PDFEditWritePDEContainerCreateCheckedProc;
typedef void (*PDFEditWritePDEContainerSetMCTagProc)(PDEContainer container, KEAtom tag);
typedef void (*PDFEditWritePDEContainerSetDictProc)(PDEContainer container, const CosObj* dict, KEBool16 isInline);
typedef void (*PDFEditWritePDEContainerSetContentProc)(PDEContainer container, PDEContent content);
typedef PDEGroup (*PDFEditWritePDEGroupCreateProc)(void);
typedef void (*PDFEditWritePDEGroupSetContentProc)(PDEGroup group, PDEContent content);
typedef PDEClip (*PDFEditWritePDEClipCopyProc)(PDEClip clip);
typedef PDEBeginContainer (*PDFEditWritePDEBeginContainerCreateProc)(KEAtom tag, const CosObj* dict,
                                                                     KEBool16 isInline);
typedef void (*PDFEditWritePDEBeginContainerSetMCTagProc)(PDEBeginContainer begin, KEAtom tag);
typedef void (*PDFEditWritePDEBeginContainerSetDictProc)(PDEBeginContainer begin, const CosObj* dict,
                                                         KEBool16 isInline);
/* An end marker takes no tag or dictionary, because those stand on the matching begin marker. PDF
   requires the two to be balanced and properly nested, so add, move and remove them in pairs. */
typedef PDEEndContainer (*PDFEditWritePDEEndContainerCreateProc)(void);
typedef PDEBeginGroup (*PDFEditWritePDEBeginGroupCreateProc)(void);
typedef PDEEndGroup (*PDFEditWritePDEEndGroupCreateProc)(void);
typedef void (*PDFEditWritePDEContentMCInfoPageWrittenProc)(PDEContent content, CosObj page, uint32_t number);
typedef void (*PDFEditWritePDEContentMCInfoStreamWrittenProc)(PDEContent content, CosObj stream);
typedef void (*PDFEditWritePDEContentMCInfoCallProc)(PDEContent content, void* a, void* b, void* c, void* d,
                                                     void* e);
typedef void (*PDFEditWritePDEScratchDocSaveProc)(void);
typedef void (*PDFEditWritePDEUnsupportedEntryProc)(void);

/* Graphic elements and graphics states. */
typedef void (*PDFEditReadPDEElementGetBBoxProc)(PDEElement elem, KEDoubleRect* bbox);
/* Fills a record that belongs to the caller, so changing that record leaves the element as it was
   until it goes back through PDEElementSetGState. To change one attribute, read the state, alter
   the field and its flag, and write the whole record back. That keeps the other attributes. */
typedef void (*PDFEditReadPDEElementGetGStateProc)(PDEElement elem, PDEGraphicState* state, uint32_t size);
typedef PDEClip (*PDFEditReadPDEElementGetClipProc)(PDEElement elem);
typedef KEBool16 (*PDFEditReadPDEElementHasGStateProc)(PDEElement elem, PDEGraphicState* state, uint32_t size);
/* Needs no element. Starting a new state from here gives each field a defined value, which matters
   for fields where zero means something else than "not set". */
typedef void (*PDFEditReadPDEGraphicStateInitDefaultProc)(PDEGraphicState* state, uint32_t size);
typedef KEAtom (*PDFEditReadPDEUnknownGetOpNameProc)(PDEUnknown elem);
typedef void (*PDFEditReadPDEElementGetMatrixProc)(PDEElement elem, KEDoubleMatrix* matrix);
typedef void (*PDFEditWritePDEElementSetGStateProc)(PDEElement elem, const PDEGraphicState* state, uint32_t size);
typedef void (*PDFEditWritePDEElementSetClipProc)(PDEElement elem, PDEClip clip);
typedef PDEElement (*PDFEditWritePDEElementCopyProc)(PDEElement elem, uint32_t flags);
typedef void (*PDFEditWritePDEElementSetMatrixProc)(PDEElement elem, const KEDoubleMatrix* matrix);
/* Colour spaces and DeviceN values. */
typedef KEAtom (*PDFEditReadPDEColorSpaceGetFamilyProc)(PDEColorSpace space);
typedef void (*PDFEditReadPDEColorSpaceGetCosObjProc)(PDEColorSpace space, CosObj* obj);
typedef int32_t (*PDFEditReadPDEColorSpaceGetNumCompsProc)(PDEColorSpace space);
typedef KEAtom (*PDFEditReadPDEColorSpaceGetBaseFamilyProc)(PDEColorSpace space);
typedef int32_t (*PDFEditReadPDEColorSpaceGetHiValProc)(PDEColorSpace space);
/* The buffer comes without a size, so work it out first. A PDF Indexed space has entries 0 to the
   high value, each with one byte per base component: (PDEColorSpaceGetHiVal + 1) *
   PDEColorSpaceGetBaseNumComps. A high value of 255 over RGB needs 256 * 3 = 768 bytes; forgetting
   the + 1 makes the buffer 3 bytes too short. */
typedef int32_t (*PDFEditReadPDEColorSpaceGetLookupTableProc)(PDEColorSpace space, uint8_t* buffer);
typedef int32_t (*PDFEditReadPDEColorSpaceGetBaseNumCompsProc)(PDEColorSpace space);
typedef PDEColorSpace (*PDFEditWritePDEColorSpaceCreateFromNameProc)(KEAtom family);
typedef PDEColorSpace (*PDFEditWritePDEColorSpaceCreateFromCosObjProc)(const CosObj* obj);
typedef PDEDeviceNColors (*PDFEditWritePDEDeviceNColorsCreateProc)(const float* values, int32_t count);
/* Extended graphics states. */
typedef void (*PDFEditReadPDEExtGStateGetCosObjProc)(PDEExtGState state, CosObj* obj);
typedef int32_t (*PDFEditReadPDEExtGStateGetOverprintModeProc)(PDEExtGState state);
typedef KEBool16 (*PDFEditReadPDEExtGStateGetFillOverprintProc)(PDEExtGState state);
typedef KEBool16 (*PDFEditReadPDEExtGStateGetStrokeOverprintProc)(PDEExtGState state);
typedef float (*PDFEditReadPDEExtGStateGetFillAlphaProc)(PDEExtGState state);
typedef float (*PDFEditReadPDEExtGStateGetStrokeAlphaProc)(PDEExtGState state);
typedef KEAtom (*PDFEditReadPDEExtGStateGetBlendModeProc)(PDEExtGState state);
typedef KEBool16 (*PDFEditReadPDEExtGStateGetAlphaIsShapeProc)(PDEExtGState state);
typedef KEBool16 (*PDFEditReadPDEExtGStateHasSoftMaskProc)(PDEExtGState state);
typedef PDESoftMask (*PDFEditReadPDEExtGStateAcquireSoftMaskProc)(PDEExtGState state);
typedef KEBool16 (*PDFEditReadPDEExtGStateGetTextKnockoutProc)(PDEExtGState state);
typedef KEBool16 (*PDFEditReadPDEExtGStateGetStrokeAdjustProc)(PDEExtGState state);
typedef PDEExtGState (*PDFEditWritePDEExtGStateCreateFromCosObjProc)(const CosObj* dict);
typedef PDEExtGState (*PDFEditWritePDEExtGStateCreateNewProc)(CosDoc doc);
typedef void (*PDFEditWritePDEExtGStateSetOverprintModeProc)(PDEExtGState state, int32_t mode);
typedef void (*PDFEditWritePDEExtGStateSetFillOverprintProc)(PDEExtGState state, KEBool16 value);
typedef void (*PDFEditWritePDEExtGStateSetStrokeOverprintProc)(PDEExtGState state, KEBool16 value);
/* In PDF alpha runs from 0 (fully transparent) to 1 (opaque), with separate values for fill and
   stroke. Setting one leaves the other alone, so an element that is both filled and stroked
   usually needs both calls. */
typedef void (*PDFEditWritePDEExtGStateSetFillAlphaProc)(PDEExtGState state, float alpha);
typedef void (*PDFEditWritePDEExtGStateSetStrokeAlphaProc)(PDEExtGState state, float alpha);
typedef void (*PDFEditWritePDEExtGStateSetBlendModeProc)(PDEExtGState state, KEAtom mode);
typedef void (*PDFEditWritePDEExtGStateSetAlphaIsShapeProc)(PDEExtGState state, KEBool16 value);
typedef void (*PDFEditWritePDEExtGStateSetSoftMaskProc)(PDEExtGState state, PDESoftMask mask);
typedef void (*PDFEditWritePDEExtGStateSetStrokeAdjustProc)(PDEExtGState state, KEBool16 value);
/* Paths. */
typedef PDEPathPaintOp (*PDFEditReadPDEPathGetPaintOpProc)(PDEPath path);
typedef void (*PDFEditWritePDEPathSetPaintOpProc)(PDEPath path, PDEPathPaintOp op);
typedef PDEPath (*PDFEditWritePDEPathCreateProc)(void);
/* The six coordinates are part of the call for each kind of segment, even where the segment needs
   fewer. A close needs none in PDF and a move needs a single point, while a full curve needs all
   three. */
typedef void (*PDFEditWritePDEPathAddSegmentProc)(PDEPath path, PDEPathOp op, float x1, float y1, float x2, float y2,
                                                  float x3, float y3);
typedef PDFEditWritePDEPathAddSegmentProc PDFEditWritePDEPathAddSegmentAltProc;
typedef void (*PDFEditWritePDEPathSetDataProc)(PDEPath path, const float* data, uint32_t length);
/* Shadings, patterns, soft masks and transparency groups. */
typedef void (*PDFEditReadPDEShadingGetCosObjProc)(PDEShading shading, CosObj* obj);
/* The matrix is given on its own because a PDF shading dictionary has none. A pattern dictionary
   can carry its own matrix, so PDEPatternCreateFromCosObj takes only the object. */
typedef PDEShading (*PDFEditWritePDEShadingCreateFromCosObjProc)(const CosObj* obj, const KEDoubleMatrix* matrix);
typedef void (*PDFEditReadPDEPatternGetCosObjProc)(PDEPattern pattern, CosObj* obj);
typedef PDEPattern (*PDFEditWritePDEPatternCreateFromCosObjProc)(const CosObj* obj);
typedef PDESoftMask (*PDFEditWritePDESoftMaskCreateFromCosObjProc)(const CosObj* obj);
/* The mask is built around a form because in PDF a soft mask takes its values from a transparency
   group, which is a form XObject. The backdrop colour and the transfer function are optional there
   and have setters of their own. */
typedef PDESoftMask (*PDFEditWritePDESoftMaskCreateProc)(CosDoc doc, int32_t kind, PDEForm form);
typedef PDESoftMask (*PDFEditWritePDESoftMaskCreateNoneProc)(void);
typedef void (*PDFEditReadPDESoftMaskGetCosObjProc)(PDESoftMask mask, CosObj* obj);
typedef KEAtom (*PDFEditReadPDESoftMaskGetNameProc)(PDESoftMask mask);
typedef PDEForm (*PDFEditReadPDESoftMaskAcquireXGroupProc)(PDESoftMask mask, const KEDoubleMatrix* matrix);
typedef void (*PDFEditWritePDESoftMaskSetXGroupProc)(PDESoftMask mask, PDEForm form);
/* The count is the room in values, measured in floats and not in bytes. Ask for as many as the
   group's colour space has components, such as 3 for RGB. */
typedef int32_t (*PDFEditReadPDESoftMaskGetBackdropColorProc)(PDESoftMask mask, float* values, int32_t count);
typedef void (*PDFEditWritePDESoftMaskSetBackdropColorProc)(PDESoftMask mask, const float* values, int32_t count);
/* This pair passes the function as a CosObj by value, unlike the getters that fill one through a
   pointer. The prototype has to match the entry exactly, because it decides how the argument is
   passed. */
typedef CosObj (*PDFEditReadPDESoftMaskGetTransferFnProc)(PDESoftMask mask);
typedef void (*PDFEditWritePDESoftMaskSetTransferFnProc)(PDESoftMask mask, CosObj function);
typedef PDEXGroup (*PDFEditWritePDEXGroupCreateFromCosObjProc)(const CosObj* obj);
typedef PDEXGroup (*PDFEditWritePDEXGroupCreateProc)(CosDoc doc, int32_t kind);
typedef void (*PDFEditReadPDEXGroupGetCosObjProc)(PDEXGroup group, CosObj* obj);
typedef KEBool16 (*PDFEditReadPDEXGroupGetKnockoutProc)(PDEXGroup group);
typedef KEBool16 (*PDFEditReadPDEXGroupGetIsolatedProc)(PDEXGroup group);
typedef void (*PDFEditWritePDEXGroupSetKnockoutProc)(PDEXGroup group, KEBool16 value);
typedef void (*PDFEditWritePDEXGroupSetIsolatedProc)(PDEXGroup group, KEBool16 value);
typedef PDEColorSpace (*PDFEditReadPDEXGroupGetColorSpaceProc)(PDEXGroup group);
typedef void (*PDFEditWritePDEXGroupSetColorSpaceProc)(PDEXGroup group, PDEColorSpace space);

/* Form XObjects. */
typedef void (*PDFEditReadPDEFormGetCosObjProc)(PDEForm form, CosObj* obj);
typedef PDEXGroup (*PDFEditReadPDEFormGetXGroupProc)(PDEForm form);
typedef KEBool16 (*PDFEditReadPDEFormHasXGroupProc)(PDEForm form);
typedef PDEEmitFlags (*PDFEditReadPDEFormGetEmitFlagsProc)(PDEForm form);
typedef PDEContent (*PDFEditWritePDEFormAcquireContentProc)(PDEForm form);
typedef void (*PDFEditWritePDEFormSetXGroupProc)(PDEForm form, PDEXGroup group);
typedef void (*PDFEditWritePDEFormSetContentProc)(PDEForm form, PDEContent content);
typedef PDEForm (*PDFEditWritePDEFormDuplicateProc)(PDEForm form);
typedef void (*PDFEditWritePDEObjectGetBBoxUncheckedProc)(PDEObject obj, KEDoubleRect* bbox);
typedef void (*PDFEditWritePDEFormSetEmitFlagsProc)(PDEForm form, PDEEmitFlags flags);
typedef void (*PDFEditWritePDEFormGetEffectiveMatrixProc)(PDEForm form, KEDoubleMatrix* matrix);
typedef PDEForm (*PDFEditWritePDEFormCreateFromCosObjProc)(const CosObj* xobject, const CosObj* resources,
                                                           const KEDoubleMatrix* matrix);
/* PostScript and generic XObjects. */
typedef PDEPS (*PDFEditWritePDEPSCreateProc)(const CosObj* xobject);
/* Takes a PDEObject and not a PDEPS, so a generic XObject can be handed over without pretending to
   be PostScript. PDEXObjectCreate likewise returns a plain PDEObject, so check its type before
   casting it. */
typedef void (*PDFEditReadPDEPSGetCosObjProc)(PDEObject obj, CosObj* cosObj);
typedef PDEObject (*PDFEditWritePDEXObjectCreateProc)(const CosObj* xobject);
/* Images. */
typedef void (*PDFEditReadPDEImageGetAttrsProc)(PDEImage image, PDEImageAttrs* attrs, uint32_t size);
typedef PDEColorSpace (*PDFEditReadPDEImageGetColorSpaceProc)(PDEImage image);
typedef KEBool16 (*PDFEditReadPDEImageIsXObjectProc)(PDEImage image);
typedef KEBool16 (*PDFEditReadPDEImageGetEncodedDataLenProc)(PDEImage image, uint32_t* length);
/* The buffer comes without a size, so ask for the length first, with PDEImageGetEncodedDataLen
   when encoded data is wanted and with PDEImageGetDataLen otherwise. The two can differ widely: an
   RGB image of 100 by 50 pixels at 8 bits has 15000 bytes decoded, whatever its compressed size. */
typedef void (*PDFEditReadPDEImageGetDataProc)(PDEImage image, uint32_t flags, uint8_t* buffer);
typedef KEStm (*PDFEditReadPDEImageOpenDataStreamProc)(PDEImage image, uint32_t flags);
/* 32 bits end at 4294967295. An RGB image of 40000 by 40000 pixels at 8 bits needs 4800000000
   bytes, which doesn't fit. PDEImageGetDataLen64 in the write table returns the length in 64 bits. */
typedef uint32_t (*PDFEditReadPDEImageGetDataLenProc)(PDEImage image);
/* A PDEFilterArray variable has room for one filter only. An image with more needs a buffer of
   count * 24 + 4 bytes, so don't pass a plain local variable unless the count is known to be at
   most one. */
typedef int32_t (*PDFEditReadPDEImageGetFilterArrayProc)(PDEImage image, PDEFilterArray* filters);
typedef CosObj (*PDFEditReadPDEImageGetCosObjProc)(PDEImage image, CosObj* obj);
typedef void (*PDFEditReadPDEStubRead35Proc)(PDEObject obj);
typedef int32_t (*PDFEditReadPDEStubRead36Proc)(PDEObject obj);
typedef int32_t (*PDFEditReadPDEStubRead37Proc)(PDEObject obj);
typedef void (*PDFEditReadPDEAttrsEnumProc)(PDEAttrsEnumProc proc, void* clientData);
typedef int32_t (*PDFEditReadPDEImageGetDecodeProc)(PDEImage image, float* values, int32_t count);
typedef KEBool16 (*PDFEditReadPDEImageHasSMaskProc)(PDEImage image);
typedef PDEImage (*PDFEditReadPDEImageGetSMaskProc)(PDEImage image);
typedef int32_t (*PDFEditReadPDEImageGetMatteProc)(PDEImage image, float* values, int32_t count);
typedef int32_t (*PDFEditReadPDEStubRead100Proc)(PDEObject obj);
typedef int32_t (*PDFEditReadPDEStubRead101Proc)(PDEObject obj);
typedef PDEColorSpace (*PDFEditReadPDEImageGetColorSpaceExProc)(PDEImage image, uint32_t flags);
/* The length has 32 bits here, while the creation entries below take 64. PDEImageSetDataStream has
   no length argument and also accepts a filter list, which this entry can't express. */
typedef void (*PDFEditWritePDEImageSetDataProc)(PDEImage image, uint32_t flags, const uint8_t* bytes, uint32_t length);
typedef void (*PDFEditWritePDEImageSetDataStreamProc)(PDEImage image, uint32_t flags, const PDEFilterArray* filters,
                                                      KEStm source);
typedef void (*PDFEditWritePDEStubWrite22Proc)(PDEObject obj);
typedef void (*PDFEditWritePDEStubWrite23Proc)(PDEObject obj);
typedef int32_t (*PDFEditWritePDEStubWrite24Proc)(PDEObject obj);
typedef void (*PDFEditWritePDEImageSetDecodeProc)(PDEImage image, const float* values, int32_t count);
typedef void (*PDFEditWritePDEImageSetSMaskProc)(PDEImage image, PDEImage mask);
typedef void (*PDFEditWritePDEImageSetMatteProc)(PDEImage image, const float* values, int32_t count);
typedef void (*PDFEditWritePDEImageSetColorSpaceProc)(PDEImage image, PDEColorSpace space);
typedef uint64_t (*PDFEditWritePDEImageGetDataLen64Proc)(PDEImage image);
/* The pixels can come from a stream or from memory, and the flags say how they are given. The
   colour matters for a stencil mask: in PDF such an image has no colour space of its own and
   paints its marked pixels in the current fill colour. */
typedef PDEImage (*PDFEditWritePDEImageCreateInDocProc)(const PDEImageAttrs* attrs, uint32_t attrsSize,
                                                        const KEDoubleMatrix* matrix, uint32_t flags,
                                                        PDEColorSpace space, const PDEColorValue* color,
                                                        const PDEFilterArray* filters, KEStm source,
                                                        const uint8_t* bytes, uint64_t length, CosDoc doc);
/* Has the same arguments in the same order as PDEImageCreateInDoc, except for the document at the
   end. Keep the two lists in step when one changes. */
typedef PDEImage (*PDFEditWritePDEImageCreateProc)(const PDEImageAttrs* attrs, uint32_t attrsSize,
                                                   const KEDoubleMatrix* matrix, uint32_t flags, PDEColorSpace space,
                                                   const PDEColorValue* color, const PDEFilterArray* filters,
                                                   KEStm source, const uint8_t* bytes, uint64_t length);
typedef PDEImage (*PDFEditWritePDEImageCreateFromCosObjProc)(const CosObj* xobject, const KEDoubleMatrix* matrix,
                                                             PDEColorSpace space, const PDEColorValue* color);
/* Text elements. */
typedef int32_t (*PDFEditReadPDETextGetNumCharsProc)(PDEText text);
typedef int32_t (*PDFEditReadPDETextGetNumRunsProc)(PDEText text);
/* Together with PDETextRunGetNumChars this gives the span of a run: it covers the characters from
   first to first + count - 1. PDETextGetRunForChar goes the other way, from a character to the run
   that holds it. */
typedef int32_t (*PDFEditReadPDETextRunGetFirstCharProc)(PDEText text, int32_t runIndex);
typedef int32_t (*PDFEditReadPDETextGetRunForCharProc)(PDEText text, int32_t charIndex);
typedef int32_t (*PDFEditReadPDETextRunGetNumCharsProc)(PDEText text, int32_t runIndex);
typedef void (*PDFEditReadPDETextGetItemBBoxProc)(PDEText text, uint32_t flags, int32_t index, KEDoubleRect* bbox);
typedef void (*PDFEditReadPDETextGetGStateProc)(PDEText text, uint32_t flags, int32_t index, PDEGraphicState* state,
                                                uint32_t size);
typedef void (*PDFEditReadPDETextGetTextStateProc)(PDEText text, uint32_t flags, int32_t index,
                                                   PDETextStateRec* state, uint32_t size);
typedef PDEFont (*PDFEditReadPDETextGetFontProc)(PDEText text, uint32_t flags, int32_t index);
typedef void (*PDFEditReadPDETextGetAdvanceProc)(PDEText text, uint32_t flags, int32_t index, KEDoublePoint* advance);
/* Writes bytes, and characters aren't bytes: PDF composite fonts can use two or more bytes for one
   character code. Don't size the buffer by the character count. PDETextItemGetText does the same
   job for a single run and takes the buffer size as well. */
typedef int32_t (*PDFEditReadPDETextGetTextProc)(PDEText text, uint32_t flags, int32_t index, uint8_t* buffer);
typedef PDETextItem (*PDFEditReadPDETextGetRunProc)(PDEText text, int32_t runIndex);
typedef void (*PDFEditWritePDETextRunSetGStateProc)(PDEText text, int32_t runIndex, const PDEGraphicState* state,
                                                    uint32_t size);
typedef void (*PDFEditWritePDETextRunSetTextStateProc)(PDEText text, int32_t runIndex, const PDETextStateRec* state,
                                                       uint32_t size);
typedef void (*PDFEditWritePDETextRunSetFontProc)(PDEText text, int32_t runIndex, PDEFont font);
/* The flags decide whether index and count mean runs or characters, so the same two numbers remove
   very different amounts of text. PDETextRemoveRuns has no flags and counts runs. */
typedef void (*PDFEditWritePDETextRemoveProc)(PDEText text, uint32_t flags, int32_t index, int32_t count);
typedef PDEText (*PDFEditWritePDETextCreateProc)(void);
/* Splitting a run adds one, so the indexes of the runs behind it go up by one and any saved
   earlier are out of date. Split first when only part of a run should change its font or state,
   then change the new run. */
typedef void (*PDFEditWritePDETextSplitRunAtProc)(PDEText text, int32_t charIndex);
typedef void (*PDFEditWritePDETextAddItemProc)(PDEText text, int32_t runIndex, PDETextItem run);
typedef void (*PDFEditWritePDETextRemoveRunsProc)(PDEText text, int32_t runIndex, int32_t count);
/* This and PDETextRunSetMatrix share one prototype but have different selectors, 105 and 113.
   Using the wrong one still compiles. */
typedef void (*PDFEditWritePDETextRunSetScaledMatrixProc)(PDEText text, int32_t runIndex,
                                                          const KEDoubleMatrix* matrix);
typedef void (*PDFEditWritePDEStubWrite106Proc)(PDEObject obj);
/* Takes the arguments of PDETextItemCreate, in the same order, behind the text, the flags and the
   index. It adds text in one call, where the longer way makes a run, inserts it with
   PDETextAddItem and releases the caller's reference. */
typedef void (*PDFEditWritePDETextAddProc)(PDEText text, uint32_t flags, int32_t index, const uint8_t* bytes,
                                           int32_t length, PDEFont font, const PDEGraphicState* gstate,
                                           uint32_t gstateSize, const PDETextStateRec* tstate, uint32_t tstateSize,
                                           const KEDoubleMatrix* matrix);
typedef void (*PDFEditWritePDETextRunSetMatrixProc)(PDEText text, int32_t runIndex, const KEDoubleMatrix* matrix);
/* Text runs and fonts. */
typedef void (*PDFEditReadPDEFontGetCosObjProc)(PDEFont font, CosObj* obj);
typedef PDEFont (*PDFEditReadPDETextItemGetFontProc)(PDETextItem run);
typedef void (*PDFEditReadPDETextItemGetTextStateProc)(PDETextItem run, PDETextStateRec* state, uint32_t size);
typedef int32_t (*PDFEditReadPDETextItemGetTextLenProc)(PDETextItem run);
typedef int32_t (*PDFEditReadPDETextItemGetTextProc)(PDETextItem run, uint8_t* buffer, uint32_t size);
typedef void (*PDFEditReadPDETextItemGetGStateProc)(PDETextItem run, PDEGraphicState* state, uint32_t size);
typedef PDEFont (*PDFEditWritePDEFontCreateFromCosObjProc)(const CosObj* fontDict);
typedef void (*PDFEditWritePDETextItemSetFontProc)(PDETextItem run, PDEFont font);
typedef void (*PDFEditWritePDETextItemSetTextStateProc)(PDETextItem run, const PDETextStateRec* state, uint32_t size);
typedef void (*PDFEditWritePDETextItemSetGStateProc)(PDETextItem run, const PDEGraphicState* state, uint32_t size);
typedef void (*PDFEditWritePDETextItemSetTextProc)(PDETextItem run, const uint8_t* bytes, int32_t length);
/* The position counts characters, while the length belongs to the byte pointer. With a font that
   uses two bytes for each code, writing three characters means a length of 6. */
typedef void (*PDFEditWritePDETextItemWriteTextProc)(PDETextItem run, int32_t charIndex, const uint8_t* bytes,
                                                     int32_t length);
typedef void (*PDFEditWritePDETextItemRemoveTextProc)(PDETextItem run, int32_t charIndex, int32_t count);
typedef PDETextItem (*PDFEditWritePDETextItemCreateProc)(const uint8_t* bytes, int32_t length, PDEFont font,
                                                         const PDEGraphicState* gstate, uint32_t gstateSize,
                                                         const PDETextStateRec* tstate, uint32_t tstateSize,
                                                         const KEDoubleMatrix* matrix);
typedef void (*PDFEditWritePDETextItemSetMatrixProc)(PDETextItem run, const KEDoubleMatrix* matrix);

/* "PagePDEContent". */
typedef PDEContent (*PagePDEContentPagePDEContentAcquireProc)(PDPage page, void* clientID);
typedef int32_t (*PagePDEContentPagePDEContentReleaseProc)(PDPage page, void* clientID);
/* Answers with a result, which PagePDEContentSetContent doesn't have. Test it: going on as if the
   page had been written could lose the edit. */
typedef KEBool16 (*PagePDEContentPagePDEContentSetContentNoRaiseProc)(PDPage page, void* clientID);
typedef void (*PagePDEContentPagePDEContentNotifyChangedProc)(PDPage page, void* clientID);
typedef void (*PagePDEContentPagePDEContentAddChangeProcProc)(PagePDEContentProc proc, void* clientID);
/* Takes the procedure and the client ID, as adding does. Pass the same pair to both calls, and
   remove the procedure before its code or its data goes away. */
typedef void (*PagePDEContentPagePDEContentRemoveChangeProcProc)(PagePDEContentProc proc, void* clientID);
typedef void (*PagePDEContentPagePDEContentAddRemovalProcProc)(PagePDEContentProc proc, void* clientID);
typedef void (*PagePDEContentPagePDEContentRemoveRemovalProcProc)(PagePDEContentProc proc, void* clientID);
typedef KEBool16 (*PagePDEContentPagePDEContentGetEmitFlagsProc)(PDPage page, PDEEmitFlags* flags);
typedef KEBool16 (*PagePDEContentPagePDEContentSetEmitFlagsProc)(PDPage page, PDEEmitFlags flags);
typedef KEBool16 (*PagePDEContentPagePDEContentGetFiltersProc)(PDPage page, int32_t* count, KEAtom** filters);
typedef KEBool16 (*PagePDEContentPagePDEContentSetFiltersProc)(PDPage page, int32_t count, const KEAtom* filters);
/* Pair this with PagePDEContentResumeUpdates on each way out, error paths included. Otherwise the
   page stays suspended after the caller has finished with it. */
typedef void (*PagePDEContentPagePDEContentSuspendUpdatesProc)(PDPage page);
typedef void (*PagePDEContentPagePDEContentResumeUpdatesProc)(PDPage page);
typedef void (*PagePDEContentPagePDEContentSetContentProc)(PDPage page, void* clientID);

/* Call an entry of a table found by name: PDFEDITREAD_CALL(table,
   PDEContentGetNumElems)(content). */
#define PDFEDITREAD_CALL(table, name) KE_HFT_CALL(table, PDFEditRead##name##Proc, PDFEditReadSel_##name)
/* One name produces both the prototype and the selector, so the two can't drift apart at the call.
   An entry needs both spelled alike: PDEClipCreate becomes PDFEditWritePDEClipCreateProc and
   PDFEditWriteSel_PDEClipCreate. The macro yields the function, and the arguments follow in their
   own parentheses. */
#define PDFEDITWRITE_CALL(table, name) KE_HFT_CALL(table, PDFEditWrite##name##Proc, PDFEditWriteSel_##name)
#define PAGEPDECONTENT_CALL(table, name) KE_HFT_CALL(table, PagePDEContent##name##Proc, PagePDEContentSel_##name)

#ifdef __cplusplus
}
#endif

#endif
