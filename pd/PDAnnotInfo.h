// The reply index of one page: which annotation answers which ("IRT"),
// whether it is a reply or a group member ("RT"), the unique names ("NM")
// and the replies still waiting for a parent of a given name. An index is
// built from the page's "Annots" when first asked for and then kept in
// step with edits by the change notifications; it belongs to the thread of
// its document.
#pragma once

#include <atomic>
#include <cstdint>

#include "cos/CosHandle.h"
#include "include/PDModel.h"
#include "support/KEContainers.h"
#include "support/KERefCounted.h"

struct _t_PDDoc;

// Order of annotation handles: first handle word, then second, unsigned.
using PDAnnotLess = CosObjLess;

// A reply unless it records a review state ("State") or joins a group
// ("RT" other than "R"); anything that is not a valid annotation counts as
// one, so that walks end at the null object.
bool PDAnnotIsPlainReply(CosObj annot);
bool PDAnnotHasState(CosObj annot);
// "RT" is the name "Group".
bool PDAnnotIsGroupMember(CosObj annot);
// Reply order: replies without a creation date first, then by date, then
// by "NM" (byte-wise), then by handle. Unreadable dates count as none.
bool PDAnnotReplyLess(CosObj a, CosObj b);
// PDAnnotEqual when both belong to the same Cos document, else false.
bool PDAnnotEqualInDocument(CosObj a, CosObj b);

// Names to annotations and back. A unique index keeps one annotation per
// name (the last one added); the other kind keeps every annotation added
// under a name.
class PDAnnotNameIndex {
public:
    using Name = KE_basic_string<char>;

    explicit PDAnnotNameIndex(bool unique) noexcept : unique_(unique ? 1 : 0) {}

    void Add(CosObj annot, const Name& name);
    void Remove(CosObj annot);
    // Whether name lists an annotation; *count (when given) how many.
    bool Lookup(const Name& name, int32_t* count = nullptr) const;
    // The first annotation listed under name, or the null object.
    CosObj Find(const Name& name) const;
    // The name of annot; an annotation without one is entered with the
    // empty name.
    const Name& GetName(CosObj annot);
    // The annotations listed under name, leaving them unlisted.
    KE_vector<CosObj> Take(const Name& name);

private:
    KE_map<Name, KE_vector<CosObj>> byName_;
    KE_map<CosObj, Name, PDAnnotLess> nameOf_;
    uint16_t unique_;
};

class CPDPageAnnotInfo : public TamsStdBase {
public:
    // Count 1, for the creator.
    CPDPageAnnotInfo(_t_PDDoc* doc, int32_t pageNumber) noexcept;
    ~CPDPageAnnotInfo() override = default;
    CPDPageAnnotInfo(const CPDPageAnnotInfo&) = delete;
    CPDPageAnnotInfo& operator=(const CPDPageAnnotInfo&) = delete;

    // A Popup whose "Parent" is a dictionary: it stands for its parent and
    // is never indexed itself.
    static bool IsPopupWithParent(CosObj annot);
    // "IRT" when it is a valid annotation, else the null object.
    static CosObj GetParent(CosObj annot);

    // Reads the page's annotations, renaming duplicate names without
    // marking the document changed and dropping parents that are not on
    // the page or that lead round a loop.
    void Build();
    // Enters annot: its name (an older annotation of the same name leaves
    // the page), the replies waiting for that name, its place among its
    // parent's replies.
    void Add(CosObj annot);
    // Takes annot out of the names and out of its parent's replies; with
    // detachReplies its replies lose their parent and wait for its name.
    void Remove(CosObj annot, bool detachReplies);
    // Drops a parent that is not on the page or leads round a loop.
    void FixParent(CosObj annot);
    // Writes "IRT" of a member (removes it for no parent) and brings the
    // index up to date; a parent that is not on the page is refused.
    void SetParent(CosObj annot, CosObj parent);
    // The parent named by "NM"; an unknown name waits in the pending names.
    void SetParentByName(CosObj annot, const char* bytes, int32_t length);
    // Before and after a change of "CreationDate", "NM" or "IRT": out of
    // the index, then back in at its new place.
    void WillChange(CosObj annot);
    void DidChange(CosObj annot);

    bool Contains(CosObj annot) const;
    int32_t GetNumReplies(CosObj annot) const;
    CosObj GetReply(CosObj annot, int32_t index) const;
    // Position among the parent's replies; -1 when not found.
    int32_t GetReplyIndex(CosObj annot) const;
    CosObj FindByName(const char* bytes, int32_t length) const;
    int32_t NameCount(const char* bytes, int32_t length) const;
    // Number of annotations indexed: the bound of every walk over them.
    int32_t GetNumMembers() const { return int32_t(replies_.size()); }

    void Retain() noexcept { ++refCount_; }
    // One reference less; at none the cache forgets the index and it is
    // destroyed. True when destroyed.
    bool Release() noexcept;
    int32_t GetPageNumber() const noexcept { return pageNumber_; }
    _t_PDDoc* GetDocument() const noexcept { return doc_; }

private:
    // Replies entry of a member, null for others.
    KE_vector<CosObj>* RepliesOf(CosObj annot);
    const KE_vector<CosObj>* RepliesOf(CosObj annot) const;
    // Takes older, which has annot's name, and its Popup off the page;
    // never annot itself.
    void RemoveOlderNamed(CosObj annot, CosObj older);
    // The replies lose their parent and wait for annot's name.
    void DetachReplies(CosObj annot);
    // Out of, or into, its parent's replies in reply order.
    void TakeFromParent(CosObj annot);
    void InsertIntoParent(CosObj annot);
    void WriteParent(CosObj annot, CosObj parent);

    _t_PDDoc* doc_;
    int32_t pageNumber_;
    std::atomic<int32_t> refCount_{1};
    KE_map<CosObj, KE_vector<CosObj>, PDAnnotLess> replies_;
    PDAnnotNameIndex pending_{false};
    PDAnnotNameIndex names_{true};
};
