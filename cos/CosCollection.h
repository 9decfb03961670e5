// Object collections: sets of indirect objects of one document that belong
// in the same object stream when the document is saved. The object-stream
// loader gathers the members it reads from one stream into a new
// collection; clients, the save preparation and the linearization planner
// make their own. A collection is named by a collection handle, a CosObj
// that is not an object: low word 0xC0110000 | the document's index, high
// word the collection's position in its document's list. Collections stay in
// that list until the document goes, so handles stay valid while it is open.
//
// An indirect object's master holds the handle of its collection in its
// owner word (null for none); the member set and the owner words are kept in
// step by the operations here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cos/CosCollectionRef.h"
#include "cos/CosHandle.h"
#include "cos/CosObjSortedSet.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

struct _t_CosDoc;
class CosFileContext;

constexpr uint32_t kCosCollectionTag = 0xC0110000u;

// Every bit of the tag is set in the low word. The handle of an indirect
// object of a document whose index has bits 0 and 4 set passes as well:
// the two layouts overlap, so callers that may be given either kind must
// know which one they hold.
inline constexpr bool CosCollectionHandleTest(CosObj handle) {
    return (handle.tag & kCosCollectionTag) == kCosCollectionTag;
}
inline constexpr uint32_t CosCollectionDocIndex(CosObj handle) { return handle.tag & 0xFFFFu; }
inline constexpr CosObj CosMakeCollectionHandle(uint32_t docIndex, uint32_t index) {
    return CosObj{kCosCollectionTag | (docIndex & 0xFFFFu), index};
}

class CollectionRec : public KEAlloc {
public:
    CollectionRec(_t_CosDoc* owner, uint32_t position, CosObj collectionHandle) noexcept
        : document(owner), index(position), handle(collectionHandle) {}
    // Frees the member set only; the members' masters are not touched.
    ~CollectionRec() override = default;
    CollectionRec(const CollectionRec&) = delete;
    CollectionRec& operator=(const CollectionRec&) = delete;

    size_t GetSize() const noexcept { return members.size(); }
    // Erases a handle from the member set; true when it was there.
    bool RemoveObj(CosObj obj) noexcept { return members.erase(obj) != 0; }
    // Takes every member out before a save: each one's owner word is
    // cleared and the object read in when it is not loaded yet. Raises
    // 0x40010017 while the collection is walked or dissolved, 0x4001002C
    // for a member whose master is not indirect. A failure leaves the
    // members not reached yet in place.
    void Dissolve();
    // Called by the savers for each object stream written for this
    // collection into target. A file context keeps the streams of a
    // collection only in a record that collects them, and no context
    // makes one: nothing is kept, and no stream refers to an earlier one.
    void RegisterObjStm(CosFileContext* target, CosObj stream) noexcept;

    CosObjSortedSet members;
    // Null once the document has gone.
    _t_CosDoc* document;
    // Set while the collection is walked or dissolved.
    uint8_t busy = 0;
    uint32_t index;
    CosObj handle;
};

// A new reference to the collection a handle names. A handle that fails the
// collection-handle test, whose document is not open, or whose position
// lies outside its document's list raises 0x2001002F.
CollectionRef CollectionRefFromHandle(CosObj handle);

// Appends a new, empty collection to the document's list and returns its
// handle.
CosObj CosDocAppendCollection(_t_CosDoc* doc);
// Lets go of the document's collections while it is destroyed (before its
// storage): collections still referenced elsewhere forget the document.
void CosDocDropCollections(_t_CosDoc* doc) noexcept;

// Walks a document's collections from first to last. Collections appended
// during the walk are reached too.
class CollectionInDocEImpl : public KEAlloc {
public:
    explicit CollectionInDocEImpl(_t_CosDoc* doc) noexcept : doc_(doc) {}
    // The next collection into *out (replacing the reference it held);
    // false at the end of the list.
    bool Next(CollectionRef* out);

private:
    _t_CosDoc* doc_;
    size_t next_ = 0;
};
using CollectionInDocE = CollectionInDocEImpl;

// Whether the object in a 1-based indirect storage slot of the document is
// a live indirect object that may go into an object stream.
bool CosDocObjAtIndexIsCompressible(_t_CosDoc* doc, uint32_t index);
