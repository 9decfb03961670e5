/* Document security as a client sees it: the procedure record of a
   security handler and of its crypt filters, the stream record a handler's
   crypt streams fill, the Standard handler's security data block, the
   permission request codes, and the prototypes of the security rows of the
   "PDModel" table. */
#ifndef SORVIK_PDSECURITY_H
#define SORVIK_PDSECURITY_H

#include "CosObj.h"
#include "KEStm.h"
#include "KETypes.h"
#include "PDModel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Permission requests: an object type (1 the document, 2 a page, 3 to 10
   further kinds), an operation (1 to 31) and the answer. */
typedef uint32_t PDPermReqObj;
typedef uint32_t PDPermReqOpr;
typedef int16_t PDPermAnswer;
#define PD_PERM_GRANTED ((PDPermAnswer)0)
#define PD_PERM_REFUSED ((PDPermAnswer)-1)
#define PD_PERM_BAD_OBJECT ((PDPermAnswer)1)
#define PD_PERM_BAD_OPERATION ((PDPermAnswer)2)
#define PD_PERM_NOT_DEFINED ((PDPermAnswer)3)
#define PD_PERM_REFUSED_UNCACHED ((PDPermAnswer)4)

/* Bits of the permission word. */
#define PD_PERM_OPEN 0x1u
#define PD_PERM_SECURE 0x2u
#define PD_PERM_PRINT 0x4u
#define PD_PERM_EDIT 0x8u
#define PD_PERM_COPY 0x10u
#define PD_PERM_EDIT_NOTES 0x20u
#define PD_PERM_FILL_FORMS 0x100u
#define PD_PERM_ACCESSIBLE 0x200u
#define PD_PERM_ASSEMBLE 0x400u
#define PD_PERM_HIGH_PRINT 0x800u
#define PD_PERM_OWNER 0x8000u

/* A registered security handler. */
typedef struct _t_PDCryptHandlerEntry* PDCryptHandler;

/* The stream record a handler's OpenDecryptStream or OpenEncryptStream
   fills. Flags: 1 readable, 2 writable, 4 end of data, 8 error. */
typedef struct PDCryptStreamRec PDCryptStreamRec;
typedef struct PDCryptStreamProcs {
    int32_t (*fill)(PDCryptStreamRec* stm);
    int32_t (*flushByte)(int32_t byte, PDCryptStreamRec* stm);
    int32_t (*unget)(int32_t byte, PDCryptStreamRec* stm);
    int32_t (*flush)(PDCryptStreamRec* stm);
    int32_t (*close)(PDCryptStreamRec* stm);
    int32_t (*reset)(PDCryptStreamRec* stm);
    int32_t (*finish)(PDCryptStreamRec* stm);
} PDCryptStreamProcs;
#define PD_CRYPT_STM_READ 0x1
#define PD_CRYPT_STM_WRITE 0x2
#define PD_CRYPT_STM_EOF 0x4
#define PD_CRYPT_STM_ERROR 0x8
struct PDCryptStreamRec {
    int32_t count;
    uint8_t* cursor;
    uint8_t* base;
    int32_t flags;
    PDCryptStreamProcs* procs;
    KEStm source;
    int32_t lengthHint;
};

/* A handler's crypt-filter procedures. A procedure is used only when size
   is greater than its offset and it is not null; a record that is set must
   be at least 56 bytes. */
typedef struct PDCryptFilterProcsRec {
    uint64_t size;
    KEBool16 (*AuthorizeFilter)(CosDoc doc, KEAtom filter, CosObj encryptDict, uint16_t forEncrypt, uint16_t value);
    int32_t (*GetFilterKey)(CosDoc doc, KEAtom filter, uint8_t** key, uint16_t forEncrypt, uint16_t value);
    void (*OpenDecryptStream)(CosDoc doc, KEAtom filter, PDCryptStreamRec* stm, uint16_t options, CosObj parms,
                              int32_t value);
    void (*OpenEncryptStream)(CosDoc doc, KEAtom filter, PDCryptStreamRec* stm, uint16_t options, CosObj parms,
                              int32_t value);
    int32_t (*DecryptData)(CosDoc doc, KEAtom filter, uint8_t* destination, const uint8_t* source,
                           int32_t destinationSize, int32_t sourceLength, int32_t generation, int32_t objNum);
    int32_t (*EncryptData)(CosDoc doc, KEAtom filter, uint8_t* destination, const uint8_t* source,
                           int32_t destinationSize, int32_t sourceLength, int32_t generation, int32_t objNum);
} PDCryptFilterProcsRec;

/* A security handler's procedures, kept by pointer while the handler is
   registered. size is 80 to 65535; a procedure is used only when size is
   greater than its offset and it is not null. */
typedef struct PDCryptHandlerRec {
    uint64_t size;
    uint32_t (*Authorize)(PDDoc doc, void* authData, uint32_t wanted);
    void* spare;
    KEBool16 (*AuthorizeList)(PDDoc doc, uint32_t wanted, void* authList);
    void* (*NewSecurityData)(PDDoc doc, CosObj encryptDict);
    void (*ValidateSecurityData)(PDDoc doc, void* securityData);
    KEBool16 (*ObtainNewSecurityData)(PDDoc doc, KEAtom* handlerName, void** newData, void* value1, void* value2,
                                      void* value3);
    void (*GetCryptKey)(PDDoc doc, uint8_t** key, int32_t* keyLength);
    void (*FillEncryptDict)(PDDoc doc, CosObj encryptDict);
    void (*GetSecurityInfo)(PDDoc doc, uint32_t* permissions);
    void (*FreeSecurityData)(PDDoc doc, void* securityData);
    void (*FreeAuthData)(PDDoc doc, void* authData);
    void (*FreeCryptKey)(PDDoc doc, uint8_t* key);
    void (*GetCryptKeyEx)(PDDoc doc, uint8_t** key, int32_t* keyLength, int32_t* cryptVersion);
    PDPermAnswer (*PermRequest)(PDDoc doc, PDPermReqObj objType, PDPermReqOpr operation, void* authData);
    PDPermAnswer (*PermRequestList)(PDDoc doc, PDPermReqObj objType, PDPermReqOpr operation, void* authList,
                                    void* authList2);
    void (*SecurityChangeNotify)(PDDoc doc, KEAtom newHandler);
    void* reserved;
    void* ExtensionProcs;
    KEBool16 (*CanOpen)(PDDoc doc, CosObj encryptDict);
    PDCryptFilterProcsRec* CryptFilterProcs;
    int16_t (*GetPermissionTable)(PDDoc doc, int16_t* table, int16_t* out);
    KEBool16 (*MetadataEncrypted)(PDDoc doc);
    KEBool16 (*CopySecurityData)(PDDoc target, CosObj targetDict, PDDoc source, CosObj sourceDict, void** data);
    int32_t (*DocEventNotify)(PDDoc doc, uint32_t event);
    void* (*NewSecurityDataEx)(PDDoc doc, void* value);
} PDCryptHandlerRec;

/* The Standard password handler's security data block (1064 bytes). A
   client block shorter than that holds exactly the fields below its size.
   Password fields handed out by the library are always blank. */
typedef struct StdSecurityData {
    uint64_t size;
    int16_t newUserPassword;
    int16_t hasUserPassword;
    char userPassword[256];
    int16_t newOwnerPassword;
    int16_t hasOwnerPassword;
    char ownerPassword[256];
    uint32_t perms;
    int32_t keyLength;
    int32_t revision;
    int16_t encryptMetadata;
    int16_t pad1;
    uint32_t cryptMethod;
    int16_t attachmentsOnly;
    int16_t pad2;
    int32_t version;
    uint8_t reserved1[4];
    uint8_t userKey[32];
    uint8_t ownerKey[32];
    uint8_t fileKey[32];
    uint8_t valueU[143];
    uint8_t valueO[143];
    uint8_t reserved2[2];
    uint64_t maskKey;
    uint32_t legacyPerms;
    uint8_t permsValue[16];
    uint32_t rawPerms;
    uint64_t permCache[10];
    int16_t permCacheValid;
    int16_t useStoredPerms;
    uint8_t reserved3[4];
} StdSecurityData;

/* Error codes of document security. */
#define PD_ERR_CRYPT_VERSION ((KEErrorCode)0x4003004D)
#define PD_ERR_CRYPT_KEY_LENGTH ((KEErrorCode)0x40030030)
#define PD_ERR_NO_CRYPT_HANDLER ((KEErrorCode)0x40030029)
#define PD_ERR_CRYPT_FILTERS ((KEErrorCode)0x4003006A)
#define PD_ERR_CRYPT_METHOD ((KEErrorCode)0x40030079)
#define PD_ERR_STD_BAD_DICT ((KEErrorCode)0x20030030)
#define PD_ERR_HANDLER_REGISTERED ((KEErrorCode)0x40050002)

/* Changing security: a request that needs a new security handler when the
   document has none, and a save that restricted-encryption mode refuses.
   New security that needs a password the library does not know (passwords
   are never kept once keys are derived: give them again, with
   newUserPassword or newOwnerPassword set) raises PD_ERR_AUTH_REFUSED. */
#define PD_ERR_NO_NEW_HANDLER ((KEErrorCode)0x40030034)
#define PD_ERR_RESTRICTED_ENCRYPTION ((KEErrorCode)0x2003007C)

/* Selectors of the security rows of the "PDModel" table. */
enum {
    PDModelSel_PDDocGetSecurityData = 57,
    PDModelSel_PDDocGetNewSecurityData = 58,
    PDModelSel_PDDocGetPermissionsForAuth = 59,
    PDModelSel_PDDocNewSecurityData = 60,
    PDModelSel_PDDocSetNewSecurityData = 61,
    PDModelSel_PDDocSetNewCryptHandler = 62,
    PDModelSel_PDDocGetNewCryptHandler = 63,
    PDModelSel_PDDocGetNewCryptInfo = 64,
    PDModelSel_PDDocGetPermissionWord = 65,
    PDModelSel_PDRegisterCryptHandler = 66,
    PDModelSel_PDRegisterCryptHandlerWithData = 85,
    PDModelSel_PDDocGetNewCryptHandlerData = 86
};

typedef void* (*PDModelPDDocGetSecurityDataProc)(PDDoc doc);
typedef void* (*PDModelPDDocGetNewSecurityDataProc)(PDDoc doc);
typedef void* (*PDModelPDDocNewSecurityDataProc)(PDDoc doc);
typedef void (*PDModelPDDocSetNewSecurityDataProc)(PDDoc doc, void* securityData);
typedef void (*PDModelPDDocSetNewCryptHandlerProc)(PDDoc doc, KEAtom handlerName);
typedef KEAtom (*PDModelPDDocGetNewCryptHandlerProc)(PDDoc doc);
typedef void (*PDModelPDDocGetNewCryptInfoProc)(PDDoc doc, uint32_t* permissions);
typedef void* (*PDModelPDDocGetNewCryptHandlerDataProc)(PDDoc doc);

typedef uint32_t (*PDModelPDDocGetPermissionsForAuthProc)(PDDoc doc, uint32_t mask, void* authData);
typedef uint32_t (*PDModelPDDocGetPermissionWordProc)(PDDoc doc);
typedef PDCryptHandler (*PDModelPDRegisterCryptHandlerProc)(PDCryptHandlerRec* handler, const char* name,
                                                             const char* displayName);
typedef PDCryptHandler (*PDModelPDRegisterCryptHandlerWithDataProc)(PDCryptHandlerRec* handler, const char* name,
                                                                     const char* displayName, void* clientData);

#ifdef __cplusplus
}
#endif

#endif
