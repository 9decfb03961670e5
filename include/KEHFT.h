/* Host function tables: the records a client sees, and the Core table. */
#ifndef SORVIK_KEHFT_H
#define SORVIK_KEHFT_H

#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KEHFTServer KEHFTServer;

/* Returns the table of the requested version, or null. */
typedef KEHFT (*KEHFTGetterProc)(KEHFTServer* server, uint32_t version, void* clientData);
typedef void (*KEHFTDestroyerProc)(KEHFTServer* server, void* clientData);

/* A named server that makes tables on request. */
struct KEHFTServer {
    int32_t name; /* name atom */
    KEHFTGetterProc getter;
    KEHFTDestroyerProc destroyer;
    void* tables; /* the tables this server has made */
    void* clientData;
    KEHFTGetterProc getter2;
    KEHFTDestroyerProc destroyer2;
    void* reserved;
};

/* Passed to KEHFTNew. A size of 11 or less is refused; the initial table of
   count procedures is read only when size is above 16. */
typedef struct KEHFTDescriptor {
    uint32_t size;
    int32_t count;
    uint32_t version;
    uint32_t pad;
    const KEHFTProc* initialTable;
} KEHFTDescriptor;

/* Entry flag: the entry may be replaced. */
#define KE_HFT_ENTRY_REPLACEABLE 0x1

/* Versions of the library's tables. */
#define CORE_HFT_VERSION 0x50000u
#define TAMSSUPPORT_HFT_VERSION 0xA0000u
#define KEEXTERNALWARNINGHANDLER_HFT_VERSION 0x70000u

/* Selectors of the "Core" table. */
enum {
    CoreSel_KEExceptionRaise = 1,
    CoreSel_KEExceptionPushHandler = 2,
    CoreSel_KEExceptionPopHandler = 3,
    CoreSel_KEExceptionGetErrorCode = 4,
    CoreSel_KEAtomFromString = 5,
    CoreSel_KEAtomExistsForString = 6,
    CoreSel_KEAtomGetString = 7,
    CoreSel_KEExtensionWrapProc = 8,
    CoreSel_KEExtensionReleaseProc = 9,
    CoreSel_KEHFTFindByName = 10,
    CoreSel_KEHostConfigGet = 11,
    CoreSel_KEExtensionEnum = 12,
    CoreSel_KEExtensionGetName = 13,
    CoreSel_KEExtensionGetId = 14,
    CoreSel_Count = 14
};

typedef struct KEExtension KEExtension;

/* Called with restoreData when a raise reaches the client's frame; it is
   expected to transfer control back into the client (for example with
   longjmp) and not to return. */
typedef int64_t (*KERestoreProc)(void* restoreData);
typedef uint16_t (*KEExtensionEnumProc)(KEExtension* extension, void* clientData);

/* Prototypes of the Core entries. */
typedef void (*CoreKEExceptionRaiseProc)(int32_t code);
typedef void (*CoreKEExceptionPushHandlerProc)(void* restoreData, KERestoreProc restoreProc);
typedef void (*CoreKEExceptionPopHandlerProc)(void);
typedef int32_t (*CoreKEExceptionGetErrorCodeProc)(void);
typedef KEAtom (*CoreKEAtomFromStringProc)(const char* name);
typedef KEBool16 (*CoreKEAtomExistsForStringProc)(const char* name, KEAtom* atom);
typedef const char* (*CoreKEAtomGetStringProc)(KEAtom atom);
typedef KEHFTProc (*CoreKEExtensionWrapProcProc)(KEExtension* extension, KEHFTProc proc);
typedef void (*CoreKEExtensionReleaseProcProc)(KEHFTProc proc);
typedef KEHFT (*CoreKEHFTFindByNameProc)(KEAtom name, uint32_t version);
typedef intptr_t (*CoreKEHostConfigGetProc)(KEAtom key);
typedef KEExtension* (*CoreKEExtensionEnumProc)(KEExtensionEnumProc proc, void* clientData, KEBool16 skipUnloaded);
typedef int32_t (*CoreKEExtensionGetNameProc)(KEExtension* extension, char* buffer, int32_t size);
typedef int32_t (*CoreKEExtensionGetIdProc)(KEExtension* extension);

/* Calls selector `sel` of table `hft` through prototype `type`. */
#define KE_HFT_CALL(hft, type, sel) ((type)((hft)[(sel)]))

#ifdef __cplusplus
}
#endif

#endif
