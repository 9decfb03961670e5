// The process-wide cache of page reply indexes, and the operations on
// reply threads, groups and names that go through it.
//
// The cache holds one index per (document, page number) and one reference
// on each. Several threads use it at once: a lock guards its map, and is
// held only for lookups, insertions and erasures. Building and using an
// index happens outside the lock, on the thread of the index's document.
// A document's indexes are dropped when the document is destroyed, so a
// new document at the same address never meets them.
#pragma once

#include <cstdint>

#include "include/PDModel.h"
#include "pd/PDAnnotInfo.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"

class CPDPageAnnotInfoCache : public TamsStdBase {
public:
    CPDPageAnnotInfoCache() noexcept = default;
    // Drops every index still cached.
    ~CPDPageAnnotInfoCache() override;
    CPDPageAnnotInfoCache(const CPDPageAnnotInfoCache&) = delete;
    CPDPageAnnotInfoCache& operator=(const CPDPageAnnotInfoCache&) = delete;

    // Makes the cache unless it exists; destroys it (with the references it
    // holds). PDAnnotInfoCacheInit and Term call them at the process's first
    // start and last end.
    static void Start();
    static void Stop() noexcept;
    // Whether the cache exists.
    static bool Exists() noexcept;
    // The index of the page's document and number, with one reference for
    // the caller: the cached one, or one built now (and cached when the
    // cache exists). A failing build raises its code and caches nothing.
    static CPDPageAnnotInfo* GetPageInfo(PDPage page);
    // The cached index, with one reference for the caller; null when the
    // page has none cached.
    static CPDPageAnnotInfo* FindPageInfo(_t_PDDoc* doc, int32_t pageNumber) noexcept;
    // Forgets a destroyed index (its last release).
    static void Forget(const CPDPageAnnotInfo* info) noexcept;
    // Releases the cache's reference on each index of doc whose page
    // number lies within first..last, and forgets them.
    static void DropPages(_t_PDDoc* doc, int32_t first, int32_t last) noexcept;
    // Every index of the document; called when a document is destroyed.
    static void DropDocument(_t_PDDoc* doc) noexcept;
    // Document changes: bit 0x4 of the flags drops the document's indexes.
    static void OnDocumentChanged(_t_PDDoc* doc, uint32_t changeFlags) noexcept;
    // Pages inserted or deleted from min(a, b) on: every index from there.
    static void OnPagesChanged(_t_PDDoc* doc, int32_t a, int32_t b) noexcept;
    // Drops every document's indexes; true when there was one.
    static bool DropAll() noexcept;

private:
    using PageMap = KE_map<int32_t, CPDPageAnnotInfo*>;
    // Releases indexes taken out of the map.
    static void ReleaseDetached(PageMap& pages) noexcept;

    KE_map<_t_PDDoc*, PageMap> docs_;
};

// Made with the annotation handler registry at the process's first start,
// destroyed at its last end; nothing happens at any other time.
void PDAnnotInfoCacheInit();
void PDAnnotInfoCacheTerm();

// --- page operations ----------------------------------------------------------
// Each gets the page's index, works on it and releases it (also when an
// error passes, which is then raised again). "Member" is an annotation the
// index holds. Operations that return the release's answer return true
// when that release destroyed the index.

// Direct replies of a member; -1 for others.
int32_t PDAnnotGetNumReplies(PDPage page, PDAnnot annot);
// The reply at index; the null object when out of range or not a member.
PDAnnot PDAnnotGetReply(PDPage page, PDAnnot annot, int32_t index);
// Position among its parent's replies; -1 when not found.
int32_t PDAnnotGetReplyIndex(PDPage page, PDAnnot annot);
// The parent of a member; the null object otherwise.
PDAnnot PDAnnotGetInReplyTo(PDPage page, PDAnnot annot);
void PDAnnotSetInReplyTo(PDPage page, PDAnnot annot, PDAnnot parent);
bool PDAnnotAddReply(PDPage page, PDAnnot parent, PDAnnot reply);
// The reply at index loses its parent.
bool PDAnnotDetachReply(PDPage page, PDAnnot annot, int32_t index);
// The annotation named bytes becomes the parent; an unknown name waits
// for an annotation of that name; an empty one removes the parent.
bool PDAnnotSetInReplyToName(PDPage page, PDAnnot annot, const char* bytes, int32_t length);
// A copy of "NM" (KEMemFree it) with two terminating zero bytes; null and
// length 0 for none or an empty name. A name that is not a string raises
// the Cos type error.
char* PDAnnotGetNameCopy(PDPage page, PDAnnot annot, int32_t* outLength);
// Sets "NM" (removes it for length 0).
bool PDAnnotSetName(PDPage page, PDAnnot annot, const char* bytes, int32_t length);
bool PDAnnotNameIsUsed(PDPage page, const char* bytes, int32_t length);
PDAnnot PDAnnotFindByName(PDPage page, const char* bytes, int32_t length);
bool PDAnnotInfoContains(PDPage page, PDAnnot annot);
// Makes sure the page's index exists (builds it when not cached).
bool PDAnnotInfoPreparePage(void* unused, PDPage page);

// --- threads and groups ------------------------------------------------------
// Every walk is bounded by the number of annotations on the page: an
// "IRT" loop made behind the index's back raises 0x20030009 instead of
// running forever.

PDAnnot PDAnnotGetThreadRoot(PDPage page, PDAnnot annot);
PDAnnot PDAnnotGetSibling(PDPage page, PDAnnot annot, int32_t offset);
// Pre-order successor and predecessor in the reply tree.
PDAnnot PDAnnotGetNextInThread(PDPage page, PDAnnot annot);
PDAnnot PDAnnotGetPrevInThread(PDPage page, PDAnnot annot);
// The same, skipping what is not a plain reply (states, group members).
PDAnnot PDAnnotGetNextReply(PDPage page, PDAnnot annot);
PDAnnot PDAnnotGetPrevReply(PDPage page, PDAnnot annot);
// Position of annot in its thread of plain replies and (when outCount is
// given) the thread's length.
void PDAnnotGetThreadPosition(PDPage page, PDAnnot annot, int32_t* outIndex, int32_t* outCount);
PDAnnot PDAnnotGetThreadMember(PDPage page, PDAnnot annot, int32_t n);
// 0 for what is not a plain reply; else 1 and every plain reply below.
int32_t PDAnnotCountReplyTree(PDPage page, PDAnnot annot);
bool PDAnnotHasGroupMembers(PDPage page, PDAnnot annot);
bool PDAnnotIsInGroup(PDPage page, PDAnnot annot);
PDAnnot PDAnnotGetGroupLeader(PDPage page, PDAnnot annot);
PDAnnot PDAnnotGetNextGroupMember(PDPage page, PDAnnot annot);
int32_t PDAnnotCountGroup(PDPage page, PDAnnot annot);
bool PDAnnotsShareGroup(PDPage page, PDAnnot* outLeader, const PDAnnot* annots, int32_t count);
void PDAnnotAddToGroup(PDPage page, PDAnnot annot, PDAnnot member);
void PDAnnotRegroup(PDPage page, PDAnnot annot, PDAnnot newLeader);
void PDAnnotRemoveFromGroup(PDPage page, PDAnnot annot);

// --- notifications -------------------------------------------------------------
// The first argument is the notifier's own data and is not used. The
// annotation-based ones find the page through the annotation's "P"; an
// annotation without it, or on no page, is left alone.

void PDAnnotInfoNotifyAdded(void* unused, PDPage page, PDAnnot annot, bool skip);
void PDAnnotInfoNotifyWillRemove(void* unused, PDPage page, int32_t index);
void PDAnnotInfoNotifyWillChange(void* unused, PDAnnot annot, KEAtom key);
void PDAnnotInfoNotifyDidChange(void* unused, PDAnnot annot, KEAtom key);
// Whether the annotation is indexed on its page; false on any error.
bool PDAnnotIsIndexed(PDAnnot annot) noexcept;
