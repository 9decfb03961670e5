/* The Cos object layer as a client sees it: the object handle, the type
   codes, the document handle, the error codes the layer raises, and the
   selectors and entry prototypes of the "Cos" table. */
#ifndef SORVIK_COSOBJ_H
#define SORVIK_COSOBJ_H

#include "KEHFT.h"
#include "KETypes.h"
#include "KEFileSys.h"
#include "KEStm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A Cos object handle: 64 bits passed by value, the tag word first in
   memory (the low-order word) and the payload word second.
   - Tag bit 31 clear: a direct scalar whose type is tag >> 27.
       null     tag 0x00000000, payload 0
       integer  tag 0x08000000 | value bits 32..57, payload value bits 0..31
                (58-bit two's complement); tag 0x0C000000 with a per-thread
                store index as payload for values outside that range
       real     tag 0x10000000 | (digits - 6) << 24 | double bits 40..63,
                payload double bits 8..39
       boolean  tag 0x18000000, payload 0 or 1
       name     tag 0x20000000, payload the atom, or 0x40000000 | the index
                of a name that has no atom
   - Tag bit 31 set: an object of a document: bit 30 set for an indirect
     object, bits 16..29 the document's index, bits 0..15 the reuse stamp
     of its storage slot; the payload is the slot number. */
typedef struct CosObj {
    uint32_t tag;
    uint32_t payload;
} CosObj;

/* Type codes. */
typedef int32_t CosType;
enum {
    kCosNull = 0,
    kCosInteger = 1,
    kCosReal = 2,
    kCosBoolean = 3,
    kCosName = 4,
    kCosString = 5,
    kCosDict = 6,
    kCosArray = 7,
    kCosStream = 8
};

/* Handle of a Cos document of the calling thread. A handle is a value, not
   an address: once its document is closed it names no document, also when
   another document takes the closed one's place, and every entry refuses
   it. */
typedef struct _t_CosDocHandle* CosDoc;

/* Called for each entry of an enumeration; returning 0 stops it. */
typedef KEBool16 (*CosObjEnumProc)(CosObj first, CosObj second, void* clientData);

/* Called once per revision of a document's file by CosDocEnumXrefEntries
   and CosDocEnumXrefEntriesEx, from the newest: the position just past the
   revision's "%%EOF" (and its line end), counted from the header; the
   first form also gets the offset of the revision's cross-reference
   section. Returning 0 stops the walk. */
typedef KEBool16 (*CosDocXrefEnumProc)(CosDoc doc, uint64_t endPosition, void* clientData, uint64_t sectionOffset);
typedef KEBool16 (*CosDocXrefEnumExProc)(CosDoc doc, uint64_t endPosition, void* clientData);

/* What CosStreamOpen returns: raw (encoded) or decoded data; the "own"
   modes never follow an external file named by "F". */
typedef uint8_t CosStreamOpenMode;
#define COS_STREAM_RAW ((CosStreamOpenMode)0)
#define COS_STREAM_RAW_DECRYPTED ((CosStreamOpenMode)1)
#define COS_STREAM_DECODED ((CosStreamOpenMode)2)
#define COS_STREAM_OWN_RAW ((CosStreamOpenMode)3)
#define COS_STREAM_OWN_RAW_DECRYPTED ((CosStreamOpenMode)4)
#define COS_STREAM_OWN_DECODED ((CosStreamOpenMode)5)

/* Flags of CosDocCreate. */
#define COS_DOC_CREATE_INFO_DICT 0x1u

/* What CosDocOpen reads: size is the record's size in bytes (40 to 65536;
   file is read only when the size covers it). fileSys null is the default
   file system; headerPrefix null is "%PDF-". With an open file the path is
   not used and the file stays open after the document closes. */
typedef struct CosDocOpenParams {
    uint64_t size;
    uint32_t flags; /* COS_DOC_OPEN_REPAIR */
    KEFileSys fileSys;
    KEPathName path;
    const char* headerPrefix;
    KEFile file;
} CosDocOpenParams;
#define COS_DOC_OPEN_REPAIR 0x1u

/* The Cos-level save (Cos#40, Cos#45). */
typedef uint32_t CosSaveFlags;
#define COS_SAVE_COLLECT_GARBAGE 0x01u /* free what the save does not reach */
#define COS_SAVE_FULL 0x02u            /* rewrite the whole file */
#define COS_SAVE_COPY 0x04u            /* the document stays on its old file */
#define COS_SAVE_HYBRID_XREF 0x10u     /* with collections: classic table and cross-reference stream */
#define COS_SAVE_KEEP_XREF 0x20u       /* Cos#40: write the cross-reference part */
#define COS_SAVE_NO_XREF 0x40u         /* full save: the trailer is followed by "%%EOF" alone */
#define COS_SAVE_VERSION_CHANGE 0x80u
#define COS_SAVE_STRIP_ASCII85 0x200u
#define COS_SAVE_COMPRESS_PLAIN 0x400u
#define COS_SAVE_LZW_TO_FLATE 0x800u
#define COS_SAVE_AUTOSAVE 0x1000u

/* What the save reads; every field takes 8 bytes (32-bit values in the
   low half), and at most the first 56 bytes are read: size (1 to 65536),
   the header line to write instead of the generated one (null or empty:
   generated), the key of the saved file and its length, the client's
   progress procedures and their data, and the key's crypt version (0 is
   1). Fields beyond size read as zero. */
typedef struct CosSaveParams {
    uint64_t size;
    const char* header;
    const uint8_t* key;
    int32_t keyLength;
    const struct KEProgressMonitorProcs* monitorProcs;
    void* monitorData;
    int32_t cryptVersion;
} CosSaveParams;

/* Errors of the Cos layer. A handle whose object is gone (freed, or its
   document closed) raises COS_ERR_OBJECT_GONE in every entry that refuses
   it; a negative index or size raises COS_ERR_BAD_INDEX. A document handle
   that names no open document raises KE_ERR_BAD_PARAMETER. */
#define COS_ERR_DOC_TABLE_FULL ((KEErrorCode)0x4001000B)
#define COS_ERR_ATTACH_REFUSED ((KEErrorCode)0x40010015)
#define COS_ERR_OBJECT_GONE ((KEErrorCode)0x40010017)
#define COS_ERR_BAD_INDEX ((KEErrorCode)0x40010018)
#define COS_ERR_DIRECT_IS_INDIRECT ((KEErrorCode)0x40010020)
#define COS_ERR_NOT_INDIRECT ((KEErrorCode)0x4001002C)
#define COS_ERR_ARRAY_CANNOT_GROW ((KEErrorCode)0x40010037)
#define COS_ERR_NEGATIVE_VALUE ((KEErrorCode)0x2001000C)
#define COS_ERR_EXPECTED_NULL ((KEErrorCode)0x2001000D)
#define COS_ERR_EXPECTED_DICT ((KEErrorCode)0x2001000E)
#define COS_ERR_EXPECTED_ARRAY ((KEErrorCode)0x2001000F)
#define COS_ERR_EXPECTED_NUMBER ((KEErrorCode)0x20010010)
#define COS_ERR_EXPECTED_BOOLEAN ((KEErrorCode)0x20010011)
#define COS_ERR_EXPECTED_NAME ((KEErrorCode)0x20010012)
#define COS_ERR_EXPECTED_STRING ((KEErrorCode)0x20010013)
#define COS_ERR_EXPECTED_STREAM ((KEErrorCode)0x20010014)
/* Raised when an object is added to another document's collection. */
#define COS_ERR_STALE_OBJECT ((KEErrorCode)0x20010017)
#define COS_ERR_NO_PROC ((KEErrorCode)0x2001002D)
#define COS_ERR_NOT_COLLECTION ((KEErrorCode)0x2001002F)

/* Version of the "Cos" table. */
#define COS_HFT_VERSION 0x90000u

/* Selectors of the "Cos" table. */
enum {
    CosSel_CosObjEqual = 1,
    CosSel_CosObjGetType = 2,
    CosSel_CosObjIsIndirect = 3,
    CosSel_CosObjEnum = 4,
    CosSel_CosObjGetDoc = 5,
    CosSel_CosNewNull = 6,
    CosSel_CosNewInteger = 7,
    CosSel_CosNewBoolean = 8,
    CosSel_CosNewName = 9,
    CosSel_CosNewString = 10,
    CosSel_CosNewArray = 11,
    CosSel_CosNewDict = 12,
    CosSel_CosNewStream = 13,
    CosSel_CosObjDestroy = 14,
    CosSel_CosIntegerValue = 15,
    CosSel_CosFloatValue = 16,
    CosSel_CosBooleanValue = 17,
    CosSel_CosNameValue = 18,
    CosSel_CosStringValue = 19,
    CosSel_CosDictGet = 20,
    CosSel_CosDictPut = 21,
    CosSel_CosDictRemove = 22,
    CosSel_CosDictKnown = 23,
    CosSel_CosArrayGet = 24,
    CosSel_CosArrayPut = 25,
    CosSel_CosArrayInsert = 26,
    CosSel_CosArrayRemoveObj = 27,
    CosSel_CosArrayLength = 28,
    CosSel_CosStreamLength = 29,
    CosSel_CosStreamDict = 30,
    CosSel_CosStreamOpen = 31,
    CosSel_CosStreamDataPos = 32,
    CosSel_CosDocGetRoot = 33,
    CosSel_CosDocGetInfoDict = 34,
    CosSel_CosEncryptData = 35,
    CosSel_CosDecryptData = 36,
    CosSel_CosDocOpen = 37,
    CosSel_CosDocClose = 38,
    CosSel_CosDocCreate = 39,
    CosSel_CosDocSaveToFile = 40,
    CosSel_CosDocSetDirty = 41,
    CosSel_CosObjGetObjNum = 42,
    CosSel_CosObjGetGeneration = 43,
    CosSel_CosDocGetObjByNum = 44,
    CosSel_CosDocSaveWithParams = 45,
    CosSel_CosDocEnumXrefEntries = 46,
    CosSel_CosStringSetHex = 47,
    CosSel_CosStringIsHex = 48,
    CosSel_CosObjGetID = 49,
    CosSel_CosObjCopy = 50,
    CosSel_CosArrayRemoveAt = 51,
    CosSel_CosDocEnumIndirectObjs = 52,
    CosSel_CosCryptGetMaxVersion = 53,
    CosSel_CosCryptGetKeyLengthForVersion = 54,
    CosSel_CosCryptGetKeyLength = 55,
    CosSel_CosStringCopy = 56,
    CosSel_CosStringCopyTo = 57,
    CosSel_CosDocGetID = 58,
    CosSel_CosObjCompare = 59,
    CosSel_CosSetObjCacheBudget = 60,
    CosSel_CosObjIsInByteRanges = 61,
    CosSel_CosObjIsInCollection = 62,
    CosSel_CosDocNewObjCollection = 63,
    CosSel_CosObjCollectionIsNull = 64,
    CosSel_CosObjGetCollection = 65,
    CosSel_CosObjCollectionAddObj = 66,
    CosSel_CosObjCollectionRemoveObj = 67,
    CosSel_CosObjSetCompressible = 68,
    CosSel_CosObjIsCompressible = 69,
    CosSel_CosObjCollectionSize = 70,
    CosSel_CosObjCollectionEqual = 71,
    CosSel_CosObjCollectionEnum = 72,
    CosSel_CosLinNoOp = 73,
    CosSel_CosDocHasXrefStream = 74,
    CosSel_CosDocHasHybridXref = 75,
    CosSel_CosNewInteger64 = 76,
    CosSel_CosInteger64Value = 77,
    CosSel_CosNewFloat = 78,
    CosSel_CosFloatValue32 = 79,
    CosSel_CosDictGetByName = 80,
    CosSel_CosDictKnownByName = 81,
    CosSel_CosDictPutByName = 82,
    CosSel_CosDictRemoveByName = 83,
    CosSel_CosDictGetByString = 84,
    CosSel_CosDictKnownByString = 85,
    CosSel_CosDictPutByString = 86,
    CosSel_CosDictRemoveByString = 87,
    CosSel_CosDictSetWeakByString = 88,
    CosSel_CosDictIsWeakByString = 89,
    CosSel_CosArraySetWeak = 90,
    CosSel_CosArrayIsWeak = 91,
    CosSel_CosObjAcquire = 92,
    CosSel_CosObjRelease = 93,
    CosSel_CosNewNameFromString = 94,
    CosSel_CosNameCopyText = 95,
    CosSel_CosDocEnumXrefEntriesEx = 96,
    CosSel_CosNumberFitsInt32 = 97,
    CosSel_CosNumberFitsFixed = 98,
    CosSel_CosObjIsInByteRanges64 = 99,
    CosSel_CosNewStream64 = 100,
    CosSel_CosStreamLength64 = 101,
    CosSel_CosStreamDataPos64 = 102,
    CosSel_CosNewReal = 103,
    CosSel_CosNewRealDigits = 104,
    CosSel_CosRealValue = 105,
    CosSel_CosDocHasExtensions = 106,
    CosSel_CosDocGetExtensionLevel = 107,
    CosSel_CosDocSetExtensionLevel = 108,
    CosSel_Count = 108
};

/* Prototypes of the entries served so far. Booleans are 16-bit. */
typedef KEBool16 (*CosCosObjEqualProc)(CosObj a, CosObj b);
typedef CosType (*CosCosObjGetTypeProc)(CosObj obj);
typedef KEBool16 (*CosCosObjIsIndirectProc)(CosObj obj);
typedef KEBool16 (*CosCosObjEnumProc)(CosObj obj, CosObjEnumProc proc, void* clientData);
typedef CosDoc (*CosCosObjGetDocProc)(CosObj obj);
typedef CosObj (*CosCosNewNullProc)(void);
typedef CosObj (*CosCosNewIntegerProc)(CosDoc doc, KEBool16 indirect, int32_t value);
typedef CosObj (*CosCosNewBooleanProc)(CosDoc doc, KEBool16 indirect, KEBool16 value);
typedef CosObj (*CosCosNewNameProc)(CosDoc doc, KEBool16 indirect, KEAtom name);
typedef CosObj (*CosCosNewStringProc)(CosDoc doc, KEBool16 indirect, const char* bytes, int32_t length);
typedef CosObj (*CosCosNewArrayProc)(CosDoc doc, KEBool16 indirect, int32_t room);
typedef CosObj (*CosCosNewDictProc)(CosDoc doc, KEBool16 indirect, int32_t sizeHint);
typedef void (*CosCosObjDestroyProc)(CosObj obj);
typedef int32_t (*CosCosIntegerValueProc)(CosObj obj);
typedef double (*CosCosFloatValueProc)(CosObj obj);
typedef KEBool16 (*CosCosBooleanValueProc)(CosObj obj);
typedef KEAtom (*CosCosNameValueProc)(CosObj obj);
typedef const char* (*CosCosStringValueProc)(CosObj obj, int32_t* length);
typedef CosObj (*CosCosDictGetProc)(CosObj dict, KEAtom key);
typedef void (*CosCosDictPutProc)(CosObj dict, KEAtom key, CosObj value);
typedef void (*CosCosDictRemoveProc)(CosObj dict, KEAtom key);
typedef KEBool16 (*CosCosDictKnownProc)(CosObj dict, KEAtom key);
typedef CosObj (*CosCosArrayGetProc)(CosObj array, int32_t index);
typedef void (*CosCosArrayPutProc)(CosObj array, int32_t index, CosObj value);
typedef void (*CosCosArrayInsertProc)(CosObj array, int32_t index, CosObj value);
typedef void (*CosCosArrayRemoveObjProc)(CosObj array, CosObj value);
typedef int32_t (*CosCosArrayLengthProc)(CosObj array);
typedef CosObj (*CosCosDocGetRootProc)(CosDoc doc);
typedef CosObj (*CosCosDocGetInfoDictProc)(CosDoc doc);
/* Cos#35 and Cos#36, one and the same transformation: RC4 over length
   bytes into destination (which may be source) under a key of 1 to 5
   bytes, that is 40-bit encryption only. A longer key is refused with
   0x40000003 rather than cut to its first 5 bytes; a key length of 0
   raises 0x40000002. */
typedef void (*CosCosEncryptDataProc)(const void* source, int32_t length, void* destination, const char* key,
                                      int32_t keyLength);
typedef void (*CosCosDecryptDataProc)(const void* source, int32_t length, void* destination, const char* key,
                                      int32_t keyLength);
/* Cos#53: the highest crypt version accepted (5). Cos#54 and Cos#55: the
   longest key in bytes for a crypt version: 5, 16, 16, 16, 32 for versions
   1 to 5, -1 for any other. */
typedef int32_t (*CosCosCryptGetMaxVersionProc)(void);
typedef int32_t (*CosCosCryptGetKeyLengthForVersionProc)(int32_t version);
typedef int32_t (*CosCosCryptGetKeyLengthProc)(int32_t version);
typedef void (*CosCosDocCloseProc)(CosDoc doc);
typedef CosDoc (*CosCosDocCreateProc)(uint32_t flags);
typedef CosDoc (*CosCosDocOpenProc)(const CosDocOpenParams* params);
typedef void (*CosCosDocSetDirtyProc)(CosDoc doc, KEBool16 dirty);
typedef void (*CosCosDocSaveToFileProc)(CosDoc doc, KEFile file, CosSaveFlags flags, CosSaveParams* params);
typedef void (*CosCosDocSaveWithParamsProc)(CosDoc doc, KEFile file, CosSaveFlags flags, CosSaveParams* params);
typedef KEBool16 (*CosCosStringSetHexProc)(CosObj string, KEBool16 hex);
typedef KEBool16 (*CosCosStringIsHexProc)(CosObj string);
typedef uint32_t (*CosCosObjGetIDProc)(CosObj obj);
/* A copy of obj, with what it contains, in doc (which may be obj's own).
   A direct scalar is returned as it is. With copyIndirect the indirect
   objects obj reaches are copied too, each once, so shared objects stay
   shared and references to obj itself point to its copy; without it they
   are not copied: references to them stay when doc is obj's document and
   become null otherwise. A copy that fails leaves doc as it was. */
typedef CosObj (*CosCosObjCopyProc)(CosObj obj, CosDoc doc, KEBool16 copyIndirect);
typedef void (*CosCosArrayRemoveAtProc)(CosObj array, int32_t index);
typedef KEBool16 (*CosCosDocEnumIndirectObjsProc)(CosDoc doc, CosObjEnumProc proc, void* clientData);
typedef KEBool16 (*CosCosDocEnumXrefEntriesProc)(CosDoc doc, CosDocXrefEnumProc proc, void* clientData);
typedef KEBool16 (*CosCosDocEnumXrefEntriesExProc)(CosDoc doc, CosDocXrefEnumExProc proc, void* clientData);
typedef char* (*CosCosStringCopyProc)(CosObj string, int32_t* length);
typedef char* (*CosCosStringCopyToProc)(CosObj string, char* buffer, int32_t size, int32_t* length);
typedef KEBool16 (*CosCosDocGetIDProc)(CosDoc doc, const uint8_t** instance, const uint8_t** permanent,
                                       int32_t* instanceLength, int32_t* permanentLength);
typedef int32_t (*CosCosObjCompareProc)(CosObj a, CosObj b);
/* The memory budget of object values, for the calling thread. bytes is in
   bytes: the budget of each open document. A negative value is ignored;
   any other is clamped to at least 1 MiB (1048576) and at most 512 MiB
   (536870912); the default is 30 MiB. The thread's budget is the
   per-document budget times the number of open documents, never more than
   512 MiB. What counts against it is the bytes the library holds for
   loaded objects (their records, the values of strings, arrays and
   dictionaries, and the records of streams, not their data); past it,
   the least recently used unlocked objects of each document move into a
   cache file of the RAM file system (which keeps its blocks within its own
   limit, KERamFileSysSetMemoryLimit) until a third of the document's bytes
   are gone, and are read back on next use. */
typedef void (*CosCosSetObjCacheBudgetProc)(int32_t bytes);
typedef KEBool16 (*CosCosObjIsInByteRangesProc)(CosObj obj, const int32_t* ranges, int32_t count);
typedef KEBool16 (*CosCosObjIsInCollectionProc)(CosObj obj);
typedef void (*CosCosObjSetCompressibleProc)(CosObj obj, KEBool16 compressible);
typedef KEBool16 (*CosCosObjIsCompressibleProc)(CosObj obj);
/* Object collections: a collection handle is a CosObj whose low word is
   0xC0110000 | the document's index and whose high word is the
   collection's number in its document. */
typedef CosObj (*CosCosDocNewObjCollectionProc)(CosDoc doc);
typedef KEBool16 (*CosCosObjCollectionIsNullProc)(CosObj collection);
typedef CosObj (*CosCosObjGetCollectionProc)(CosObj obj);
typedef KEBool16 (*CosCosObjCollectionAddObjProc)(CosObj collection, CosObj obj);
typedef void (*CosCosObjCollectionRemoveObjProc)(CosObj obj);
typedef uint32_t (*CosCosObjCollectionSizeProc)(CosObj collection);
typedef KEBool16 (*CosCosObjCollectionEqualProc)(CosObj a, CosObj b);
typedef KEBool16 (*CosCosObjCollectionEnumProc)(CosObj collection, CosObjEnumProc proc, void* clientData);
typedef CosObj (*CosCosNewInteger64Proc)(CosDoc doc, KEBool16 indirect, int64_t value);
typedef int64_t (*CosCosInteger64ValueProc)(CosObj obj);
typedef CosObj (*CosCosNewFloatProc)(CosDoc doc, KEBool16 indirect, float value);
typedef float (*CosCosFloatValue32Proc)(CosObj obj);
typedef CosObj (*CosCosDictGetByNameProc)(CosObj dict, CosObj key);
typedef KEBool16 (*CosCosDictKnownByNameProc)(CosObj dict, CosObj key);
typedef void (*CosCosDictPutByNameProc)(CosObj dict, CosObj key, CosObj value);
typedef void (*CosCosDictRemoveByNameProc)(CosObj dict, CosObj key);
typedef CosObj (*CosCosDictGetByStringProc)(CosObj dict, const char* key);
typedef KEBool16 (*CosCosDictKnownByStringProc)(CosObj dict, const char* key);
typedef void (*CosCosDictPutByStringProc)(CosObj dict, const char* key, CosObj value);
typedef void (*CosCosDictRemoveByStringProc)(CosObj dict, const char* key);
typedef void (*CosCosDictSetWeakByStringProc)(CosObj dict, const char* key, KEBool16 weak);
typedef KEBool16 (*CosCosDictIsWeakByStringProc)(CosObj dict, const char* key);
typedef void (*CosCosArraySetWeakProc)(CosObj array, int32_t index, KEBool16 weak);
typedef KEBool16 (*CosCosArrayIsWeakProc)(CosObj array, int32_t index);
typedef void (*CosCosObjAcquireProc)(CosObj obj);
typedef void (*CosCosObjReleaseProc)(CosObj obj);
typedef CosObj (*CosCosNewNameFromStringProc)(CosDoc doc, KEBool16 indirect, const char* text);
typedef char* (*CosCosNameCopyTextProc)(CosObj name, int32_t* length);
typedef KEBool16 (*CosCosNumberFitsInt32Proc)(CosObj number);
typedef KEBool16 (*CosCosNumberFitsFixedProc)(CosObj number);
typedef KEBool16 (*CosCosObjIsInByteRanges64Proc)(CosObj obj, const int64_t* ranges, int32_t count);
typedef CosObj (*CosCosNewRealProc)(CosDoc doc, KEBool16 indirect, double value);
typedef CosObj (*CosCosNewRealDigitsProc)(CosDoc doc, KEBool16 indirect, uint8_t digits, double value);
typedef double (*CosCosRealValueProc)(CosObj obj);
typedef KEBool16 (*CosCosDocHasExtensionsProc)(CosDoc doc);
typedef KEBool16 (*CosCosDocGetExtensionLevelProc)(CosDoc doc, CosObj* baseVersion, uint32_t* level);
typedef void (*CosCosDocSetExtensionLevelProc)(CosDoc doc, CosObj baseVersion, uint32_t level);
typedef int32_t (*CosCosObjGetObjNumProc)(CosObj obj);
typedef int32_t (*CosCosObjGetGenerationProc)(CosObj obj);
typedef CosObj (*CosCosDocGetObjByNumProc)(CosDoc doc, int32_t number);
typedef KEBool16 (*CosCosDocHasXrefStreamProc)(CosDoc doc);
typedef KEBool16 (*CosCosDocHasHybridXrefProc)(CosDoc doc);
typedef CosObj (*CosCosNewStreamProc)(CosDoc doc, KEBool16 indirect, KEStm source, int32_t start, KEBool16 encode,
                                      CosObj dict, CosObj params, int32_t length);
typedef CosObj (*CosCosNewStream64Proc)(CosDoc doc, KEBool16 indirect, KEStm source, int64_t start, KEBool16 encode,
                                        CosObj dict, CosObj params, int64_t length, KEBool16 reference);
typedef CosObj (*CosCosStreamDictProc)(CosObj stream);
typedef int32_t (*CosCosStreamLengthProc)(CosObj stream);
typedef int64_t (*CosCosStreamLength64Proc)(CosObj stream);
typedef KEStm (*CosCosStreamOpenProc)(CosObj stream, CosStreamOpenMode mode);
typedef int32_t (*CosCosStreamDataPosProc)(CosObj stream);
typedef int64_t (*CosCosStreamDataPos64Proc)(CosObj stream);

#ifdef __cplusplus
}
#endif

#endif
