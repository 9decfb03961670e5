// The calling thread's Cos state: its table of open documents, the memory
// budget of object bodies, the two value stores shared by its documents,
// and procedures installed by other layers.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cos/CosIndexedStore.h"
#include "include/CosObj.h"
#include "include/KEFileSys.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

struct _t_CosDoc;
class CosStorageManager;

// Procedures other layers install.
// Resolves the "F" value of a stream dictionary to a file system and a
// path; no path means the file cannot be found.
using CosExternalFileResolver = void (*)(CosObj fileSpec, KEFileSys* fileSys, KEPathName* path);
// Whether the document may read the external file; 0 refuses.
using CosExternalFileCheck = KEBool16 (*)(CosDoc doc, KEFileSys fileSys, KEPathName path);
// A save observer: told of every save of the thread's documents, phase 0
// before and 1 after, with the save's flags.
using CosSaveHookProc = void (*)(CosDoc doc, uint16_t phase, void* clientData, uint32_t flags);
// The security handler's data procedures for crypt filters of method
// "None": (document, filter, destination or null, source, destination
// size, source length, generation, object number) -> the output length
// (with a null destination: the room the output needs).
using CosCryptProc = int32_t (*)(CosDoc doc, KEAtom filter, uint8_t* destination, const uint8_t* source,
                                 int32_t destinationSize, int32_t sourceLength, int32_t generation, int32_t objNum);
// One document's pass that moves least recently used bodies out of memory.
// The storage runs it when the thread's usage passes its budget.
using CosSpillPassProc = void (*)(CosStorageManager* storage);

constexpr uint32_t kCosDefaultDocBudget = 31457280;  // 30 MiB
constexpr uint32_t kCosDefaultBudgetCap = 536870912;  // 512 MiB
constexpr uint32_t kCosMinDocBudget = 1048576;        // 1 MiB

class CosGlobals : public KEAlloc {
public:
    // Takes the next table id of the process.
    CosGlobals() noexcept;
    // Frees every document still open, in slot order, then the stores.
    ~CosGlobals() override;
    CosGlobals(const CosGlobals&) = delete;
    CosGlobals& operator=(const CosGlobals&) = delete;

    // The document at a table index (taken as unsigned 16-bit); null above
    // the table or for a free slot.
    _t_CosDoc* GetDoc(uint32_t index) const noexcept {
        index &= 0xFFFFu;
        return index < kCosDocTableSize ? docs[index] : nullptr;
    }
    // Takes a free slot, round robin, and makes a document there; raises
    // 0x4001000B when all slots are taken.
    _t_CosDoc* AllocDoc(bool readOnly);
    // Deletes the document and frees its slot.
    void FreeDoc(_t_CosDoc* doc) noexcept;

    // Budget arithmetic (unsigned 32-bit).
    void AdjustUsage(uint32_t oldSize, uint32_t newSize) noexcept;
    void SetDocBudget(uint32_t bytes) noexcept;
    void RecomputeBudget() noexcept;
    // Asks every open document, in slot order, to run its spill pass; never
    // while a pass or a document deletion runs. A pass that fails leaves
    // bodies in memory, which is always safe, so failures end here.
    void SpillAll() noexcept;

    // Tells the tables of the process apart in document handles.
    const uint32_t tableId;
    uint16_t nextSlot = 0;
    uint16_t openDocs = 0;
    // Serials start at 1 and skip 0 when they wrap: a handle is never null.
    uint32_t docSerial = 1;
    _t_CosDoc* docs[kCosDocTableSize] = {};
    CosExternalFileResolver externalResolver = nullptr;
    CosExternalFileCheck externalCheck = nullptr;
    uint32_t docBudget = kCosDefaultDocBudget;
    uint32_t totalBudget = 0;
    uint32_t budgetCap = kCosDefaultBudgetCap;
    uint32_t usage = 0;
    uint8_t spillInProgress = 0;
    // Destroyed after every document (members go in reverse order: the
    // integer store first, then the names).
    CosGlobalExtendedNameStore nameStore;
    CosGlobalInt64Store intStore;
    struct SaveHook {
        CosSaveHookProc proc;
        void* clientData;
    } saveHooks[3] = {};
    CosCryptProc decryptProc = nullptr;
    CosCryptProc encryptProc = nullptr;
    uint8_t leadingBytesAllowed = 1;
    CosSpillPassProc spillPass = nullptr;
};

// The calling thread's Cos state; raises 0x40000001 when there is none.
CosGlobals* CosGlobalsGet();
// The same, or null.
CosGlobals* CosGlobalsFind() noexcept;

// The Cos layer's part of the document layer's start-up and tear-down.
// Init raises 0x40000001 when a check procedure comes without a resolver.
void CosGlobalsInit(CosExternalFileResolver resolver, CosExternalFileCheck check);
void CosGlobalsTerm();

// Cos#60: a negative value is ignored; otherwise the per-document budget
// becomes the value, at least 1 MiB and at most the cap.
void CosSetObjCacheBudget(int32_t bytes);

bool CosGlobalsGetHeaderFlag();
void CosGlobalsSetCryptProcs(CosCryptProc decrypt, CosCryptProc encrypt);
// Installs the spill layer's pass (null: bodies always stay in memory).
void CosGlobalsSetSpillPass(CosSpillPassProc proc);
