/* The document model as a client sees it: document and page handles, the
   document flag word, page modes, the authorisation procedures of an open,
   and the selectors and entry prototypes of the "PDModel" table. */
#ifndef SORVIK_PDMODEL_H
#define SORVIK_PDMODEL_H

#include "CosObj.h"
#include "KEFileSys.h"
#include "KEGeometry.h"
#include "KEHFT.h"
#include "KEProgress.h"
#include "KETime.h"
#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A document of the calling thread. It is valid while it is open on the
   thread that opened it; every entry refuses it on another thread. */
typedef struct _t_PDDoc* PDDoc;
/* A page acquired from a document; valid until the release that brings its
   lock count to 0 (the record may then serve another page). */
typedef struct _t_PDPage* PDPage;
/* A view destination: the destination array [page fit-type arguments...],
   a direct array of the document's Cos document. */
typedef CosObj PDViewDest;
/* The value of a destination coordinate or zoom left unspecified. */
#define PD_VIEW_DEST_UNSPECIFIED (-2147483648.0)
/* An action: a dictionary with "S" naming its type, or a bare destination
   (name, string or array) that reads as a go-to action. */
typedef CosObj PDAction;
/* An annotation: a dictionary of a page's "Annots" array; valid when it has
   a "Rect" entry. */
typedef CosObj PDAnnot;

/* A colour: space 0 gray, 1 RGB, 2 CMYK; components in 0..1 (gray uses the
   first, RGB the first three). Annotation colours are RGB. */
typedef struct PDColorValueRec {
    uint8_t space;
    double value[4];
} PDColorValueRec;

/* An annotation's border. The corner radii are not used (written and read
   as 0); a dash count of 0 is a solid border, any other a dashed one whose
   first min(count, 10) values are in use. */
typedef struct PDAnnotBorderRec {
    int32_t hCornerRadius;
    int32_t vCornerRadius;
    int32_t width;
    int32_t dashArrayCount;
    double dashArray[10];
} PDAnnotBorderRec;

/* Annotation flags ("F"). */
#define PD_ANNOT_INVISIBLE 0x1
#define PD_ANNOT_HIDDEN 0x2
#define PD_ANNOT_PRINT 0x4
#define PD_ANNOT_NO_ZOOM 0x8
#define PD_ANNOT_NO_ROTATE 0x10
#define PD_ANNOT_NO_VIEW 0x20
#define PD_ANNOT_READ_ONLY 0x40
#define PD_ANNOT_LOCKED 0x80

/* Where PDPageAddAnnot and PDPageCreateAnnot put a new annotation. */
#define PD_ANNOT_FIRST (-1)
#define PD_ANNOT_LAST (-2)

/* Document flag word (PDDocGetFlags, PDDocSetFlags). */
typedef uint32_t PDDocFlags;
#define PD_DOC_NEEDS_SAVE 0x1u
#define PD_DOC_CLIENT_BIT 0x2u
#define PD_DOC_MODIFIED 0x4u
#define PD_DOC_DELETE_ON_CLOSE 0x8u
#define PD_DOC_WAS_REPAIRED 0x10u
#define PD_DOC_NEWER_MAJOR_VERSION 0x20u
#define PD_DOC_NEWER_MINOR_VERSION 0x40u
#define PD_DOC_OLD_VERSION 0x80u
#define PD_DOC_LINEARIZED 0x400u
#define PD_DOC_FROM_OPEN_HOOK 0x1000u
#define PD_DOC_OPENED 0x2000u
#define PD_DOC_PAGES_CHANGED 0x400000u
#define PD_DOC_UPDATE_MERGED 0x1000000u

/* Page modes: what a viewer shows beside the pages when it opens the
   document. Full screen is a separate switch (mode 4 sets it). */
typedef int32_t PDPageMode;
enum {
    PDDontCare = 0,
    PDUseNone = 1,
    PDUseThumbs = 2,
    PDUseBookmarks = 3,
    PDFullScreen = 4,
    PDUseOC = 6,
    PDUseAttachments = 7
};

/* Authorisation procedures of an open: true (nonzero) lets the document
   open. The extended form receives the client data given to the open. */
typedef KEBool16 (*PDAuthProc)(PDDoc doc);
typedef int32_t (*PDAuthProcEx)(PDDoc doc, void* clientData);

/* Error codes the document model raises. */
#define PD_ERR_BAD_CATALOG ((KEErrorCode)0x20030003)
#define PD_ERR_NO_PAGE ((KEErrorCode)0x20030007)
#define PD_ERR_PAGE_TREE ((KEErrorCode)0x2003000A)
#define PD_ERR_UPDATE_MERGE ((KEErrorCode)0x20030010)
#define PD_ERR_BAD_PAGE ((KEErrorCode)0x4001000E)
#define PD_ERR_PAGE_SIZE ((KEErrorCode)0x20040001)
#define PD_ERR_OPEN_FAILED ((KEErrorCode)0x4003001D)
#define PD_ERR_LOW_MEMORY ((KEErrorCode)0x40030025)
#define PD_ERR_AUTH_REFUSED ((KEErrorCode)0x40030027)
#define PD_ERR_PERMISSION ((KEErrorCode)0x40030028)
#define PD_ERR_NO_PAGES ((KEErrorCode)0x4003003E)
#define PD_ERR_NO_DOCUMENT ((KEErrorCode)0x40030044)
#define PD_ERR_PAGE_UNLOCKED ((KEErrorCode)0x40000005)
#define PD_ERR_MUST_SAVE_INCREMENTALLY ((KEErrorCode)0x4001001A)
#define PD_ERR_NO_FILE ((KEErrorCode)0x40030022)
#define PD_ERR_PAGES_LOCKED ((KEErrorCode)0x40030024)
#define PD_ERR_SOURCE_TOO_NEW ((KEErrorCode)0x4003002F)
#define PD_ERR_INSERT_CLEANUP ((KEErrorCode)0x40030036)
#define PD_ERR_SAVE_CANCELLED ((KEErrorCode)0x40030041)

/* Page numbers with a meaning of their own in range arguments. */
#define PD_BEFORE_FIRST_PAGE (-1)
#define PD_LAST_PAGE (-2)
#define PD_ALL_PAGES (-3)

/* Insertion flags (PDDocInsertPages): all pages of the source, whatever
   range is given. */
#define PD_INSERT_ALL 0x1000u

/* Save flags (PDSaveParams.flags; only the low 8 bits are read). */
typedef uint32_t PDSaveFlags;
#define PD_SAVE_FULL 0x01u           /* write every object into a new file */
#define PD_SAVE_COPY 0x02u           /* the document stays on its file */
#define PD_SAVE_LINEARIZED 0x04u     /* full saves only */
#define PD_SAVE_COLLECT_GARBAGE 0x20u
#define PD_SAVE_INCREMENTAL 0x40u    /* append an update */
#define PD_SAVE_KEEP_MODDATE 0x80u

/* Second flag word (PDSaveParams.flags2). */
typedef uint32_t PDSaveFlags2;
#define PD_SAVE2_NO_OBJSTM 0x01u          /* write compressed objects as plain ones */
#define PD_SAVE2_COMPRESS_FULL 0x02u      /* object streams for all catalog trees */
#define PD_SAVE2_COMPRESS_PARTIAL 0x04u   /* structure tree and outlines; hybrid file */
#define PD_SAVE2_STRIP_ASCII85 0x08u
#define PD_SAVE2_COMPRESS_PLAIN 0x10u
#define PD_SAVE2_LZW_TO_FLATE 0x20u
#define PD_SAVE2_LINEARIZE_OPTIONS 0x3C0u
#define PD_SAVE2_UPDATE_FILE 0x800u       /* write an update file instead */
#define PD_SAVE2_LOAD_COMPRESSED 0x1000u  /* with COMPRESS_FULL */

/* Handed to a save's pre-save procedure: mark the objects whose offsets
   the offset procedure is to report. */
typedef struct PDDocPreSaveInfo {
    uint64_t size; /* 16 */
    KEBool16 (*objSetOffsetReport)(CosObj obj, KEBool16 mark);
} PDDocPreSaveInfo;
typedef void (*PDDocPreSaveProc)(PDDoc doc, PDDocPreSaveInfo* info, void* clientData);
typedef void (*PDDocPreWriteProc)(PDDoc doc, void* clientData);
typedef void (*PDDocOffsetProc)(CosObj obj, uint32_t offset, uint32_t length, void* clientData);
typedef void (*PDDocOffsetProc64)(CosObj obj, uint64_t offset, uint64_t length, void* clientData);

/* A save request (144 bytes). Set size to the size of the record as built
   (88 to 262144); fields beyond it read as zero. */
typedef struct PDSaveParams {
    uint64_t size;
    PDSaveFlags flags;
    KEPathName path;     /* null: the document's own file */
    KEFileSys fileSys;
    const KEProgressMonitorProcs* monitor;
    void* monitorData;
    KECancelProc cancelProc;
    void* cancelData;
    PDDocPreSaveProc preSaveProc;
    void* preSaveData;
    PDDocOffsetProc offsetProc;
    void* offsetData;
    int16_t major;       /* 0 and 0: the document's version */
    int16_t minor;
    uint8_t reserved[12];
    PDDocPreWriteProc preWriteProc;
    void* preWriteData;
    PDSaveFlags2 flags2;
    int32_t option;
    PDDocOffsetProc64 offsetProc64; /* read when size is at least 137 */
} PDSaveParams;

/* A copy of a document to another file (64 bytes; size 56 to 262144). */
typedef struct PDDocCopyParams {
    uint64_t size;
    KEPathName path;
    KEFileSys fileSys;
    const KEProgressMonitorProcs* monitor;
    void* monitorData;
    KECancelProc cancelProc;
    void* cancelData;
    int16_t saveChanges; /* a changed document is saved in full, not byte-copied */
} PDDocCopyParams;

/* Page-record flag: the page's geometry was out of range or unreadable, and
   the record holds defaults or clamped values. */
#define PD_PAGE_GEOMETRY_FAULT 0x1u

#define PDMODEL_HFT_VERSION 0xA0000u

/* Selectors of the "PDModel" table. Rows of layers not served yet raise
   0x400B0007 when called. */
enum {
    PDModelSel_PDActionNew = 1,
    PDModelSel_PDActionNewGoTo = 2,
    PDModelSel_PDActionNewURI = 3,
    PDModelSel_PDActionDestroy = 4,
    PDModelSel_PDActionIsValid = 5,
    PDModelSel_PDActionGetSubtype = 6,
    PDModelSel_PDActionEqual = 7,
    PDModelSel_PDActionGetDest = 8,
    PDModelSel_PDActionCheckCosObj = 9,
    PDModelSel_PDActionFromCosObj = 10,
    PDModelSel_PDActionGetFileSpec = 11,
    PDModelSel_PDModelEmptyEntry = 12,
    PDModelSel_PDAnnotEmptyEntry = 13,
    PDModelSel_PDAnnotCreate = 14,
    PDModelSel_PDAnnotIsValid = 15,
    PDModelSel_PDAnnotGetSubtype = 16,
    PDModelSel_PDAnnotUnsupportedEntry = 17,
    PDModelSel_PDAnnotSetRect = 18,
    PDModelSel_PDAnnotEqual = 19,
    PDModelSel_PDAnnotGetColor = 20,
    PDModelSel_PDAnnotSetColor = 21,
    PDModelSel_PDAnnotGetTitle = 22,
    PDModelSel_PDAnnotSetTitle = 23,
    PDModelSel_PDAnnotGetDate = 24,
    PDModelSel_PDAnnotSetDate = 25,
    PDModelSel_PDAnnotCheckCosObj = 26,
    PDModelSel_PDAnnotFromCosObj = 27,
    PDModelSel_PDAnnotGetBorder = 28,
    PDModelSel_PDAnnotSetBorder = 29,
    PDModelSel_PDAnnotSetActionOrDest = 30,
    PDModelSel_PDAnnotGetActionOrDest = 31,
    PDModelSel_PDAnnotGetFlags = 32,
    PDModelSel_PDAnnotSetFlags = 33,
    PDModelSel_PDViewDestCreate = 34,
    PDModelSel_PDViewDestDestroy = 35,
    PDModelSel_PDDocOpen = 36,
    PDModelSel_PDDocCreate = 37,
    PDModelSel_PDDocSave = 38,
    PDModelSel_PDDocClose = 39,
    PDModelSel_PDDocAcquire = 40,
    PDModelSel_PDDocRelease = 41,
    PDModelSel_PDDocGetFlags = 42,
    PDModelSel_PDDocSetFlags = 43,
    PDModelSel_PDDocGetPageMode = 44,
    PDModelSel_PDDocSetPageMode = 45,
    PDModelSel_PDDocGetCosDoc = 46,
    PDModelSel_PDDocGetFile = 47,
    PDModelSel_PDDocGetID = 48,
    PDModelSel_PDDocGetVersion = 49,
    PDModelSel_PDDocGetNumPages = 50,
    PDModelSel_PDDocAcquirePage = 51,
    PDModelSel_PDDocCreatePage = 52,
    PDModelSel_PDDocDeletePages = 53,
    PDModelSel_PDDocInsertPages = 54,
    PDModelSel_PDDocGetInfo = 55,
    PDModelSel_PDDocSetInfoString = 56,
    PDModelSel_PDPageGetNumber = 67,
    PDModelSel_PDPageRelease = 68,
    PDModelSel_PDPageGetDoc = 69,
    PDModelSel_PDPageGetCosObj = 70,
    PDModelSel_PDPageObjGetPageNum = 71,
    PDModelSel_PDPageGetRotate = 72,
    PDModelSel_PDPageSetRotate = 73,
    PDModelSel_PDPageGetMediaBox = 74,
    PDModelSel_PDPageSetMediaBox = 75,
    PDModelSel_PDPageGetAnnot = 76,
    PDModelSel_PDPageCreateAnnot = 77,
    PDModelSel_PDPageAddAnnot = 78,
    PDModelSel_PDPageRemoveAnnot = 79,
    PDModelSel_PDPageGetAnnotIndex = 80,
    PDModelSel_PDPageGetNumAnnots = 81,
    PDModelSel_PDPageGetResources = 82,
    PDModelSel_PDDocOpenEx = 83,
    PDModelSel_PDDocOpenFromFile = 84,
    PDModelSel_PDDocSaveWithParams = 87,
    PDModelSel_PDDocFromCosDoc = 88,
    PDModelSel_PDDocPermRequest = 89,
    PDModelSel_PDDocClearErrorLog = 177,
    PDModelSel_KEGetHostEncoding = 178,
    PDModelSel_Count = 178
};

/* Entry prototypes of the served rows. */
typedef PDDoc (*PDModelPDDocOpenProc)(KEPathName path, KEFileSys fileSys, PDAuthProc authProc, KEBool16 repair);
typedef void (*PDModelPDDocCloseProc)(PDDoc doc);
typedef void (*PDModelPDDocAcquireProc)(PDDoc doc);
typedef void (*PDModelPDDocReleaseProc)(PDDoc doc);
typedef PDDocFlags (*PDModelPDDocGetFlagsProc)(PDDoc doc);
typedef void (*PDModelPDDocSetFlagsProc)(PDDoc doc, PDDocFlags flags);
typedef PDPageMode (*PDModelPDDocGetPageModeProc)(PDDoc doc);
typedef void (*PDModelPDDocSetPageModeProc)(PDDoc doc, PDPageMode mode);
typedef CosDoc (*PDModelPDDocGetCosDocProc)(PDDoc doc);
typedef KEFile (*PDModelPDDocGetFileProc)(PDDoc doc);
typedef int32_t (*PDModelPDDocGetIDProc)(PDDoc doc, int32_t index, uint8_t* buffer, int32_t size);
typedef void (*PDModelPDDocGetVersionProc)(PDDoc doc, int16_t* major, int16_t* minor);
typedef int32_t (*PDModelPDDocGetNumPagesProc)(PDDoc doc);
typedef PDPage (*PDModelPDDocAcquirePageProc)(PDDoc doc, int32_t pageNumber);
typedef int32_t (*PDModelPDDocGetInfoProc)(PDDoc doc, const char* key, char* buffer, int32_t size);
typedef int32_t (*PDModelPDPageGetNumberProc)(PDPage page);
typedef void (*PDModelPDPageReleaseProc)(PDPage page);
typedef PDDoc (*PDModelPDPageGetDocProc)(PDPage page);
typedef CosObj (*PDModelPDPageGetCosObjProc)(PDPage page);
typedef int32_t (*PDModelPDPageObjGetPageNumProc)(CosObj page);
typedef int16_t (*PDModelPDPageGetRotateProc)(PDPage page);
typedef PDViewDest (*PDModelPDViewDestCreateProc)(PDDoc doc, PDPage page, KEAtom fitType, KEDoubleRect rect,
                                                  double zoom);
typedef void (*PDModelPDViewDestDestroyProc)(PDViewDest dest);
typedef void (*PDModelPDPageSetRotateProc)(PDPage page, int16_t angle);
typedef void (*PDModelPDPageGetMediaBoxProc)(PDPage page, KEDoubleRect* box);
typedef void (*PDModelPDPageSetMediaBoxProc)(PDPage page, KEDoubleRect box);
typedef CosObj (*PDModelPDPageGetResourcesProc)(PDPage page);
typedef PDDoc (*PDModelPDDocOpenExProc)(KEPathName path, KEFileSys fileSys, PDAuthProcEx authProcEx,
                                        void* clientData, KEBool16 repair);
typedef PDDoc (*PDModelPDDocOpenFromFileProc)(KEFile file, PDAuthProcEx authProcEx, void* clientData,
                                              KEBool16 repair);
typedef PDDoc (*PDModelPDDocFromCosDocProc)(CosDoc cosDoc);
typedef int32_t (*PDModelPDDocPermRequestProc)(PDDoc doc, int32_t objectType, int32_t operation, void* authData);
typedef void (*PDModelPDDocClearErrorLogProc)(PDDoc doc);
typedef PDDoc (*PDModelPDDocCreateProc)(void);
typedef void (*PDModelPDDocSaveProc)(PDDoc doc, PDSaveFlags flags, KEPathName path, KEFileSys fileSys,
                                     const KEProgressMonitorProcs* monitor, void* monitorData);
typedef void (*PDModelPDDocSaveWithParamsProc)(PDDoc doc, PDSaveParams* params);
typedef PDPage (*PDModelPDDocCreatePageProc)(PDDoc doc, int32_t after, KEDoubleRect mediaBox);
typedef void (*PDModelPDDocDeletePagesProc)(PDDoc doc, int32_t first, int32_t last,
                                            const KEProgressMonitorProcs* monitor, void* monitorData);
typedef void (*PDModelPDDocInsertPagesProc)(PDDoc target, int32_t after, PDDoc source, int32_t first, int32_t count,
                                            uint32_t flags, const KEProgressMonitorProcs* monitor, void* monitorData,
                                            KECancelProc cancelProc, void* cancelData);
typedef void (*PDModelPDDocSetInfoStringProc)(PDDoc doc, const char* key, const char* bytes, int32_t length);

/* Actions. */
typedef PDAction (*PDModelPDActionNewProc)(PDDoc doc, KEAtom type);
typedef PDAction (*PDModelPDActionNewGoToProc)(PDDoc doc, CosObj dest, PDDoc destDoc);
typedef PDAction (*PDModelPDActionNewURIProc)(PDDoc doc, const char* uri, KEBool16 isMap);
typedef void (*PDModelPDActionDestroyProc)(PDAction action);
typedef KEBool16 (*PDModelPDActionIsValidProc)(PDAction action);
typedef KEAtom (*PDModelPDActionGetSubtypeProc)(PDAction action);
typedef KEBool16 (*PDModelPDActionEqualProc)(PDAction a, PDAction b);
typedef CosObj (*PDModelPDActionGetDestProc)(PDAction action);
typedef PDAction (*PDModelPDActionCheckCosObjProc)(CosObj obj);
typedef PDAction (*PDModelPDActionFromCosObjProc)(CosObj obj);
typedef CosObj (*PDModelPDActionGetFileSpecProc)(PDAction action);
/* Annotations. */
typedef void (*PDModelPDModelEmptyEntryProc)(PDAnnot annot, KEAtom key);
typedef void (*PDModelPDAnnotEmptyEntryProc)(PDAnnot annot, KEAtom key, void* data);
typedef PDAnnot (*PDModelPDAnnotCreateProc)(PDPage page, KEAtom subtype, const KEDoubleRect* rect);
typedef KEBool16 (*PDModelPDAnnotIsValidProc)(PDAnnot annot);
typedef KEAtom (*PDModelPDAnnotGetSubtypeProc)(PDAnnot annot);
typedef void (*PDModelPDAnnotUnsupportedEntryProc)(PDAnnot annot, void* data);
typedef void (*PDModelPDAnnotSetRectProc)(PDAnnot annot, const KEDoubleRect* rect);
typedef KEBool16 (*PDModelPDAnnotEqualProc)(PDAnnot a, PDAnnot b);
typedef KEBool16 (*PDModelPDAnnotGetColorProc)(PDAnnot annot, PDColorValueRec* color);
typedef void (*PDModelPDAnnotSetColorProc)(PDAnnot annot, const PDColorValueRec* color);
typedef int32_t (*PDModelPDAnnotGetTitleProc)(PDAnnot annot, char* buffer, int32_t size);
typedef void (*PDModelPDAnnotSetTitleProc)(PDAnnot annot, const char* bytes, int32_t length);
typedef KEBool16 (*PDModelPDAnnotGetDateProc)(PDAnnot annot, KETimeRec* date);
typedef void (*PDModelPDAnnotSetDateProc)(PDAnnot annot, const KETimeRec* date);
typedef PDAnnot (*PDModelPDAnnotCheckCosObjProc)(CosObj obj);
typedef PDAnnot (*PDModelPDAnnotFromCosObjProc)(CosObj obj);
typedef void (*PDModelPDAnnotGetBorderProc)(PDAnnot annot, PDAnnotBorderRec* border);
typedef void (*PDModelPDAnnotSetBorderProc)(PDAnnot annot, const PDAnnotBorderRec* border);
typedef void (*PDModelPDAnnotSetActionOrDestProc)(PDAnnot annot, CosObj value);
typedef CosObj (*PDModelPDAnnotGetActionOrDestProc)(PDAnnot annot);
typedef int32_t (*PDModelPDAnnotGetFlagsProc)(PDAnnot annot);
typedef void (*PDModelPDAnnotSetFlagsProc)(PDAnnot annot, int32_t flags);
typedef PDAnnot (*PDModelPDPageGetAnnotProc)(PDPage page, int32_t index);
typedef PDAnnot (*PDModelPDPageCreateAnnotProc)(PDPage page, int32_t addAfter, KEAtom subtype,
                                                const KEDoubleRect* rect);
typedef void (*PDModelPDPageAddAnnotProc)(PDPage page, int32_t addAfter, PDAnnot annot);
typedef void (*PDModelPDPageRemoveAnnotProc)(PDPage page, int32_t index);
typedef int32_t (*PDModelPDPageGetAnnotIndexProc)(PDPage page, PDAnnot annot);
typedef int32_t (*PDModelPDPageGetNumAnnotsProc)(PDPage page);

#define PDMODEL_CALL(pdModel, name) KE_HFT_CALL(pdModel, PDModel##name##Proc, PDModelSel_##name)

#ifdef __cplusplus
}
#endif

#endif
