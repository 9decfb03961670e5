// Cos documents: the owner of one object graph. A document holds the
// storage of its objects, the catalog and Info dictionary, the two file
// identifiers, the PDF version, the modification state, the references it
// takes on the thread's value stores, the external references and weak
// marks of its objects, and its object collections. Documents live in the
// calling thread's document table; their index there is part of every
// handle of their objects.
#pragma once

#include <cstdint>

#include "cos/CosCollectionRef.h"
#include "cos/CosCryptParams.h"
#include "cos/CosDocHandle.h"
#include "cos/CosHandle.h"
#include "cos/CosIndexedStore.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

class CosStorageManager;
class CosFileContext;
class IndObjFreeNotifClient;

struct _t_CosDoc : public KEAlloc {
    // Made by CosGlobals::AllocDoc in its table slot.
    _t_CosDoc(bool readOnly, uint16_t slot, uint32_t serial);
    ~_t_CosDoc() override;
    _t_CosDoc(const _t_CosDoc&) = delete;
    _t_CosDoc& operator=(const _t_CosDoc&) = delete;

    // The next modification serial: the counter + 1, stored back; while a
    // save runs, the counter as it is.
    uint64_t NextModSerial() noexcept;
    void SetDirty(bool dirty) noexcept;
    bool IsDirty() const noexcept;
    // Before a full save: reads every object still stored in an object
    // stream of the document's file, then dissolves every collection.
    void LoadCompressedObjects();

    // External references taken by clients on document objects.
    void AcquireObjRef(CosObj obj);
    void ReleaseObjRef(CosObj obj, bool destroy);
    bool IsObjAcquired(CosObj obj) const noexcept;
    bool HasObjRefs() const noexcept { return !acquireCounts.empty(); }

    // Registers a scalar put into one of the document's containers: an
    // extended name or a stored 64-bit integer takes the document's
    // reference on its entry in the thread's store. A name or integer
    // whose entry no longer exists raises 0x40010017.
    void RegisterScalar(CosObj obj);

    int32_t openError = 0;
    uint16_t index;
    uint32_t docSerial;
    void* pdDoc = nullptr;
    CosObj root = CosNullObj();
    CosObj info = CosNullObj();
    KE_basic_string<char> instanceID;
    KE_basic_string<char> permanentID;
    KE_basic_string<char> permanentIDAsRead;
    int16_t majorVersion = 1;
    int16_t minorVersion = 6;
    int16_t fileMajorVersion = 0;
    int16_t fileMinorVersion = 0;
    bool readOnly;
    // References into the thread's stores; dropped after everything else.
    CosDocExtendedNameStore nameStore;
    CosDocInt64Store intStore;
    CosStorageManager* storage = nullptr;
    // The structure context of the file the document was read from, and
    // the target context while a save runs; none for documents made in
    // memory.
    CosFileContext* fileContext = nullptr;
    CosFileContext* saveInProgress = nullptr;
    // The context of the document's auto-save file, kept from one
    // auto-save to the next.
    CosFileContext* autoSaveContext = nullptr;
    // The document's own crypt parameters: what a save with new security
    // encrypts with (the file's are in its file context).
    CosCryptParams crypt;
    KE_map<CosObj, uint32_t, CosObjLess> acquireCounts;
    KE_map<CosObj, KE_set<NOV_NT_MT::CNOVStringAtom, CNSALess>, CosObjLess> weakKeys;
    KE_map<CosObj, KE_vector<uint32_t>, CosObjLess> weakIndexes;
    // Object collections in creation order; a collection's position here
    // is part of its handle. The watch, made with the first collection,
    // takes freed objects out of their collections.
    KE_vector<CollectionRef> collections;
    IndObjFreeNotifClient* collectionWatch = nullptr;
    uint64_t serialCounter = 1;
    uint64_t dirtySerial = 0;
    uint32_t dirtyTime = 0;
    // The counter as of the last save that wrote the document's file.
    uint64_t savedSerial = 0;
};

// Takes a slot of the thread's table and makes an empty document there.
_t_CosDoc* CosDocAlloc(bool readOnly);
// Deletes the document and frees its slot.
void CosDocFree(_t_CosDoc* doc) noexcept;

// Table entries.
CosDoc CosDocCreate(uint32_t flags);
// Refuses (0x40010017) while an object of the document is in use by a
// running enumeration.
void CosDocClose(CosDoc doc);
CosObj CosDocGetRoot(CosDoc doc);
CosObj CosDocGetInfoDict(CosDoc doc);
void CosDocSetDirty(CosDoc doc, KEBool16 dirty);
KEBool16 CosDocGetID(CosDoc doc, const uint8_t** instance, const uint8_t** permanent, int32_t* instanceLength,
                     int32_t* permanentLength);

// The library's own operations on a document; no document raises
// 0x40000003.
void CosDocSetInfoDict(_t_CosDoc* doc, CosObj info);
bool CosDocIsDirty(_t_CosDoc* doc);
void CosDocSetID(_t_CosDoc* doc, const uint8_t* instance, const uint8_t* permanent, int32_t instanceLength,
                 int32_t permanentLength);
// From an "ID" array of two strings: the permanent identifier is element
// 0, the instance identifier element 1. Not an array: nothing; an element
// that is no string raises 0x20010013.
void CosDocSetIDFromArray(_t_CosDoc* doc, CosObj idArray);
bool CosDocGetIDStrings(_t_CosDoc* doc, KE_basic_string<char>* instance, KE_basic_string<char>* permanent);
bool CosDocIDsDiffer(_t_CosDoc* doc);
void CosDocSetPDDoc(_t_CosDoc* doc, void* pdDoc);
void* CosDocGetPDDoc(_t_CosDoc* doc);
// The indirect object in a 1-based slot; null for a free slot or one out
// of range.
CosObj CosDocGetObjByIndex(_t_CosDoc* doc, int32_t slot);
int32_t CosDocGetIndirectCount(_t_CosDoc* doc);
