/*
 * Keeps, for one page, the list of replies under each annotation and two name tables: names_ for
 * members listed by "NM", and pending_ for replies whose wanted parent has not appeared yet. Build
 * gives the page's annotations empty reply lists first and links them afterwards; a later edit
 * runs WillChange, the dictionary write and DidChange, in that order. The parent is recorded only
 * as "IRT" in the annotation's dictionary, so an annotation has to leave its sibling list before
 * that key changes. Add is where the tables meet: it settles the name, hands waiting replies their
 * parent and sorts the annotation in among its siblings.
 */
#include "pd/PDAnnotInfo.h"

#include <algorithm>
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEUUID.h"
#include "pd/PDAnnot.h"
#include "pd/PDAnnotInfoCache.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "support/KEDate.h"
#include "support/KEExceptions.h"
#include "support/KEUUID.h"

// The time-based identifier of the host layer.
int32_t KEUUIDGenFromTime(void* uuid);

// --- predicates and order ---------------------------------------------------

bool PDAnnotHasState(CosObj annot) { return CosObjGetType(annot) == kCosDict && CosDictKnown(annot, kPDAtomState); }

bool PDAnnotIsPlainReply(CosObj annot) {
    if (!PDAnnotIsValid(annot)) return true;
    // A review state outranks "RT": an annotation with "State" is no plain reply even when its
    // "RT" is "R".
    if (PDAnnotHasState(annot)) return false;
    const CosObj rt = CosDictGet(annot, kPDAtomRT);
    return CosObjGetType(rt) != kCosName || CosNameValue(rt) == kPDAtomR;
}

bool PDAnnotIsGroupMember(CosObj annot) {
    const CosObj checked = PDAnnotCheckCosObj(annot);
    if (CosObjIsNull(checked)) return false;
    const CosObj rt = CosDictGet(checked, kPDAtomRT);
    return CosObjGetType(rt) == kCosName && CosNameValue(rt) == kPDAtomGroup;
}

bool PDAnnotEqualInDocument(CosObj a, CosObj b) {
    if (CosObjGetDocRecord(a) != CosObjGetDocRecord(b)) return false;
    return PDAnnotEqual(a, b) != 0;
}

namespace {

// The creation time in seconds since 1970; false without a readable date.
bool CreationTime(CosObj annot, uint32_t* seconds) {
    bool has = false;
    const KEErrorCode code = KECatchRaise([&] {
        KETimeRec rec{};
        if (!PDAnnotReadDate(annot, &rec, kPDAtomCreationDate)) return;
        KEDate date;
        date.SetFromTimeRec(rec);
        *seconds = date.GetTime();
        has = true;
    });
    // A raise inside the lambda ends up in code and goes no further, so a broken date sorts like a
    // missing one instead of aborting the search or insertion that asked.
    return code == 0 && has;
}

// "NM" as bytes; false when it is not a string.
bool NameBytes(CosObj annot, const char** bytes, int32_t* length) {
    if (CosObjGetType(annot) != kCosDict) return false;
    const CosObj nm = CosDictGet(annot, kPDAtomNM);
    if (CosObjGetType(nm) != kCosString) return false;
    *bytes = CosStringValue(nm, length);
    return true;
}

// "NM" of an annotation that has one; absent gives false, any other kind
// raises the Cos type error.
bool ReadName(CosObj annot, PDAnnotNameIndex::Name* name) {
    const CosObj nm = CosDictGet(annot, kPDAtomNM);
    if (CosObjIsNull(nm)) return false;
    int32_t length = 0;
    const char* bytes = CosStringValue(nm, &length);
    name->assign(bytes, size_t(std::max(length, 0)));
    return true;
}

// Null bytes or a length of zero or less give the empty name, which SetParentByName takes as a
// request for no parent.
PDAnnotNameIndex::Name MakeName(const char* bytes, int32_t length) {
    return bytes && length > 0 ? PDAnnotNameIndex::Name(bytes, size_t(length)) : PDAnnotNameIndex::Name();
}

}  // namespace

// The binary searches in FindReply and InsertIntoParent need a strict order. Each stage therefore
// decides only when the two sides differ and otherwise falls through to the next, and the final
// handle comparison keeps two different handles from tying.
bool PDAnnotReplyLess(CosObj a, CosObj b) {
    uint32_t timeA = 0, timeB = 0;
    const bool hasA = CreationTime(a, &timeA);
    const bool hasB = CreationTime(b, &timeB);
    // With no date on a and one on b, hasB is true and a sorts first; the "NM" test below works
    // the same way.
    if (hasA != hasB) return hasB;
    if (hasA && timeA != timeB) return timeA < timeB;
    const char* nameA = nullptr;
    const char* nameB = nullptr;
    int32_t lengthA = 0, lengthB = 0;
    const bool stringA = NameBytes(a, &nameA, &lengthA);
    const bool stringB = NameBytes(b, &nameB, &lengthB);
    if (stringA != stringB) return stringB;
    if (stringA) {
        const int32_t common = std::min(lengthA, lengthB);
        const int order = common > 0 ? std::memcmp(nameA, nameB, size_t(common)) : 0;
        if (order != 0) return order < 0;
        // One name is the beginning of the other, so the shorter goes first: "ab" and "abc" agree
        // over 2 bytes, then 2 < 3 decides.
        if (lengthA != lengthB) return lengthA < lengthB;
    }
    return PDAnnotLess()(a, b);
}

// --- name index ---------------------------------------------------------------

void PDAnnotNameIndex::Add(CosObj annot, const Name& name) {
    // The annotation leaves the list of its former name in both kinds.
    Remove(annot);
    // A unique index strips the former holders of the name in both maps before annot is listed, so
    // a list there never grows beyond one entry. The other kind skips this and appends, keeping
    // the order of arrival.
    if (unique_) {
        auto listed = byName_.find(name);
        if (listed != byName_.end()) {
            for (const CosObj& other : listed->second) nameOf_.erase(other);
            listed->second.clear();
        }
    }
    nameOf_[annot] = name;
    byName_[name].push_back(annot);
}

// Goes by the name recorded in nameOf_, not by the dictionary's "NM", so it still finds the right
// list after "NM" has been rewritten.
void PDAnnotNameIndex::Remove(CosObj annot) {
    const auto named = nameOf_.find(annot);
    if (named == nameOf_.end()) return;
    const auto listed = byName_.find(named->second);
    // The list can be missing: GetName enters an annotation in nameOf_ without listing it in
    // byName_.
    if (listed != byName_.end()) {
        KE_vector<CosObj>& list = listed->second;
        const auto found =
            std::find_if(list.begin(), list.end(), [&](CosObj other) { return CosObjEqual(other, annot); });
        if (found != list.end()) list.erase(found);
        if (list.empty()) byName_.erase(listed);
    }
    // Erased last, because named->second is the key used to find the list above.
    nameOf_.erase(named);
}

bool PDAnnotNameIndex::Lookup(const Name& name, int32_t* count) const {
    const auto listed = byName_.find(name);
    const int32_t n = listed == byName_.end() ? 0 : int32_t(listed->second.size());
    if (count) *count = n;
    return n > 0;
}

CosObj PDAnnotNameIndex::Find(const Name& name) const {
    const auto listed = byName_.find(name);
    return listed == byName_.end() || listed->second.empty() ? CosNullObj() : listed->second.front();
}

const PDAnnotNameIndex::Name& PDAnnotNameIndex::GetName(CosObj annot) { return nameOf_[annot]; }

// Both maps are cleared before the caller sees the result, so the caller may add the same
// annotations again while walking the returned list.
KE_vector<CosObj> PDAnnotNameIndex::Take(const Name& name) {
    KE_vector<CosObj> taken;
    const auto listed = byName_.find(name);
    if (listed == byName_.end()) return taken;
    taken.swap(listed->second);
    byName_.erase(listed);
    for (const CosObj& annot : taken) nameOf_.erase(annot);
    return taken;
}

// --- page index -----------------------------------------------------------------

CPDPageAnnotInfo::CPDPageAnnotInfo(_t_PDDoc* doc, int32_t pageNumber) noexcept : doc_(doc), pageNumber_(pageNumber) {}

bool CPDPageAnnotInfo::IsPopupWithParent(CosObj annot) {
    return CosObjGetType(annot) == kCosDict && PDAnnotReadSubtype(annot) == kPDAtomPopup &&
           CosObjGetType(CosDictGet(annot, kPDAtomParent)) == kCosDict;
}

CosObj CPDPageAnnotInfo::GetParent(CosObj annot) {
    if (CosObjGetType(annot) != kCosDict) return CosNullObj();
    const CosObj parent = CosDictGet(annot, kPDAtomIRT);
    return PDAnnotIsValid(parent) ? parent : CosNullObj();
}

// Gives a pointer into the map, so callers can edit the list in place. The lookup uses find rather
// than a subscript, since a subscript would turn a stranger into a member.
KE_vector<CosObj>* CPDPageAnnotInfo::RepliesOf(CosObj annot) {
    const auto entry = replies_.find(annot);
    return entry == replies_.end() ? nullptr : &entry->second;
}

const KE_vector<CosObj>* CPDPageAnnotInfo::RepliesOf(CosObj annot) const {
    const auto entry = replies_.find(annot);
    return entry == replies_.end() ? nullptr : &entry->second;
}

bool CPDPageAnnotInfo::Contains(CosObj annot) const { return replies_.count(annot) != 0; }

// Tells a member without replies (0) from an annotation that is not indexed (-1).
int32_t CPDPageAnnotInfo::GetNumReplies(CosObj annot) const {
    const KE_vector<CosObj>* replies = RepliesOf(annot);
    return replies ? int32_t(replies->size()) : -1;
}

CosObj CPDPageAnnotInfo::GetReply(CosObj annot, int32_t index) const {
    const KE_vector<CosObj>* replies = RepliesOf(annot);
    if (!replies || index < 0 || size_t(index) >= replies->size()) return CosNullObj();
    return (*replies)[size_t(index)];
}

namespace {

// Position of annot in a list kept in reply order: the binary search's
// answer when it holds annot, else a scan (an order changed behind the
// index's back); -1 when absent.
int32_t FindReply(const KE_vector<CosObj>& replies, CosObj annot) {
    const auto at = std::lower_bound(replies.begin(), replies.end(), annot, PDAnnotReplyLess);
    if (at != replies.end() && CosObjEqual(*at, annot)) return int32_t(at - replies.begin());
    for (size_t i = 0; i < replies.size(); ++i)
        if (CosObjEqual(replies[i], annot)) return int32_t(i);
    return -1;
}

}  // namespace

// An annotation that answers nothing has the null object as its parent, no list is found for that,
// and the result is -1 just as for a non-member.
int32_t CPDPageAnnotInfo::GetReplyIndex(CosObj annot) const {
    if (!Contains(annot)) return -1;
    const KE_vector<CosObj>* replies = RepliesOf(GetParent(annot));
    return replies ? FindReply(*replies, annot) : -1;
}

CosObj CPDPageAnnotInfo::FindByName(const char* bytes, int32_t length) const {
    return names_.Find(MakeName(bytes, length));
}

// names_ is a unique index, so the count is 0 or 1.
int32_t CPDPageAnnotInfo::NameCount(const char* bytes, int32_t length) const {
    int32_t count = 0;
    names_.Lookup(MakeName(bytes, length), &count);
    return count;
}

// The last release calls Forget, which takes the cache's lock, so Release must not be called while
// that lock is held. Nothing may touch the object after a true answer.
bool CPDPageAnnotInfo::Release() noexcept {
    if (--refCount_ > 0) return false;
    CPDPageAnnotInfoCache::Forget(this);
    delete this;
    return true;
}

// Changes the dictionary only. Callers take annot out of its old sibling list beforehand and
// insert it again afterwards.
void CPDPageAnnotInfo::WriteParent(CosObj annot, CosObj parent) {
    if (PDAnnotIsValid(parent))
        CosDictPut(annot, kPDAtomIRT, parent);
    else if (CosDictKnown(annot, kPDAtomIRT))
        CosDictRemove(annot, kPDAtomIRT);
}

void CPDPageAnnotInfo::FixParent(CosObj annot) {
    const CosObj parent = GetParent(annot);
    if (CosObjIsNull(parent)) return;
    // A parent that is not a member has no replies list to hold annot, so the link is dropped
    // without walking the chain.
    bool drop = !Contains(parent);
    if (!drop) {
        // Two walkers up the "IRT" chain; they meet only on a loop.
        CosObj slow = parent, fast = parent;
        // The slow walker climbs one parent per round and the fast one two; a chain that ends
        // makes one of them null. If A answers B and B is now given A as parent, both start at A:
        // round one leaves slow at B and fast at A, round two puts both at A, and B loses its
        // parent.
        while (true) {
            slow = GetParent(slow);
            fast = GetParent(GetParent(fast));
            if (CosObjIsNull(slow) || CosObjIsNull(fast)) break;
            if (CosObjEqual(slow, fast)) {
                drop = true;
                break;
            }
        }
    }
    if (!drop) return;
    // Must come before the write: the sibling list is found through the "IRT" that WriteParent
    // removes.
    TakeFromParent(annot);
    WriteParent(annot, CosNullObj());
}

// Has to run while the old "IRT" is still in place, because that key leads to the list annot must
// leave. Taking it out before a date or name changes also keeps the list sorted for later binary
// searches.
void CPDPageAnnotInfo::WillChange(CosObj annot) {
    if (Contains(annot) && !IsPopupWithParent(annot)) Remove(annot, false);
}

void CPDPageAnnotInfo::DidChange(CosObj annot) {
    // Still true after WillChange, since Remove leaves the entry in replies_ alone; annot's own
    // replies stay attached through the change for the same reason.
    if (!Contains(annot) || IsPopupWithParent(annot)) return;
    FixParent(annot);
    Add(annot);
}

void CPDPageAnnotInfo::SetParent(CosObj annot, CosObj parent) {
    if (!Contains(annot)) return;
    // An invalid parent passes this test and means no parent. A valid one that is not a member is
    // refused, with annot left as it was.
    if (PDAnnotIsValid(parent) && !Contains(parent)) return;
    WillChange(annot);
    WriteParent(annot, parent);
    DidChange(annot);
}

void CPDPageAnnotInfo::SetParentByName(CosObj annot, const char* bytes, int32_t length) {
    const PDAnnotNameIndex::Name name = MakeName(bytes, length);
    if (name.empty()) {
        SetParent(annot, CosNullObj());
        return;
    }
    const CosObj parent = names_.Find(name);
    if (!CosObjIsNull(parent))
        SetParent(annot, parent);
    else
        pending_.Add(annot, name);
}

// Clears the way for annot to take over a name. The Popup is read first, while older is still
// untouched on the page, and failures are caught so that Add can go on and enter annot in either
// case.
void CPDPageAnnotInfo::RemoveOlderNamed(CosObj annot, CosObj older) {
    const CosObj popup = CosDictGet(older, kPDAtomPopup);
    // The index lets go of it first: leaving the page drops its "IRT".
    names_.Remove(older);
    pending_.Remove(older);
    TakeFromParent(older);
    bool gone = false;
    PDPage page = nullptr;
    KECatchRaise([&] {
        page = PDDocAcquirePage(doc_, pageNumber_);
        for (const CosObj removed : {older, popup}) {
            if (CosObjGetType(removed) != kCosDict || CosObjEqual(removed, annot)) continue;
            // Each removal has its own catch, so a refusal for older does not keep its Popup from
            // being tried.
            const KEErrorCode code = KECatchRaise([&] {
                const int32_t index = PDPageGetAnnotIndex(page, removed);
                if (index >= 0) PDPageRemoveAnnot(page, index);
            });
            // Only the outcome for older counts. If it was not found on the page, nothing raised
            // and it counts as gone; if acquiring the page failed, gone stays false.
            if (CosObjEqual(removed, older)) gone = code == 0;
        }
    });
    if (page) PDPageRelease(page);
    if (gone)
        // Its replies wait for the name, which annot takes over.
        DetachReplies(older);
    else
        // Still on the page (the removal was refused): it keeps its place.
        InsertIntoParent(older);
}

void CPDPageAnnotInfo::DetachReplies(CosObj annot) {
    PDAnnotNameIndex::Name name;
    const bool named = ReadName(annot, &name);
    const KE_vector<CosObj>* own = RepliesOf(annot);
    // A copy, because each SetParent below erases the reply from the list being walked.
    const KE_vector<CosObj> replies = own ? *own : KE_vector<CosObj>();
    for (const CosObj& reply : replies) {
        SetParent(reply, CosNullObj());
        // Entered after SetParent, which passes through Remove and would wipe the pending entry
        // again.
        if (named && Contains(reply)) pending_.Add(reply, name);
    }
}

void CPDPageAnnotInfo::TakeFromParent(CosObj annot) {
    if (KE_vector<CosObj>* siblings = RepliesOf(GetParent(annot))) {
        const int32_t at = FindReply(*siblings, annot);
        if (at >= 0) siblings->erase(siblings->begin() + at);
    }
}

void CPDPageAnnotInfo::InsertIntoParent(CosObj annot) {
    KE_vector<CosObj>* siblings = Contains(annot) ? RepliesOf(GetParent(annot)) : nullptr;
    // The search keeps annot from being listed twice, since Add may be called for one that is
    // already in place. A non-member or an annotation without an indexed parent is left out of the
    // lists.
    if (siblings && FindReply(*siblings, annot) < 0) {
        const auto at = std::lower_bound(siblings->begin(), siblings->end(), annot, PDAnnotReplyLess);
        siblings->insert(at, annot);
    }
}

void CPDPageAnnotInfo::Add(CosObj first) {
    // Replies waiting for a name are entered in turn, not by recursion, so
    // a long chain of them cannot exhaust the stack.
    KE_vector<CosObj> work{first};
    while (!work.empty()) {
        const CosObj annot = work.back();
        work.pop_back();
        // Makes annot a member, keeping any replies it already has. This comes before the waiting
        // replies are handled, because FixParent drops a parent that is not a member.
        replies_[annot];
        PDAnnotNameIndex::Name name;
        if (ReadName(annot, &name)) {
            const CosObj older = names_.Find(name);
            if (!CosObjIsNull(older) && !CosObjEqual(older, annot)) RemoveOlderNamed(annot, older);
            // Follows RemoveOlderNamed, whose DetachReplies parks the older annotation's replies
            // under this same name; the Take below then gives them to annot.
            names_.Add(annot, name);
            for (const CosObj& reply : pending_.Take(name)) {
                // A waiting annotation that is no member is dropped from the wait, and annot
                // cannot become its own parent.
                if (!Contains(reply) || CosObjEqual(reply, annot)) continue;
                // Leaves the old sibling list while the old "IRT" still leads there. This also
                // takes the reply's name out of names_; its own turn in the work list puts the
                // name back.
                Remove(reply, false);
                WriteParent(reply, annot);
                // Needed when annot already answers this reply, directly or further up: the new
                // link would close a loop and is removed again.
                FixParent(reply);
                work.push_back(reply);
            }
        }
        InsertIntoParent(annot);
    }
}

// The entry in replies_ stays, so annot still counts as a member and DidChange can enter it again.
// DetachReplies reads "NM" from the dictionary, so that must still hold the name the replies are
// to wait for.
void CPDPageAnnotInfo::Remove(CosObj annot, bool detachReplies) {
    names_.Remove(annot);
    pending_.Remove(annot);
    if (detachReplies) DetachReplies(annot);
    TakeFromParent(annot);
}

void CPDPageAnnotInfo::Build() {
    replies_.clear();
    PDPage page = PDDocAcquirePage(doc_, pageNumber_);
    const KEErrorCode code = KECatchRaise([&] {
        // Renaming and dropped parents are the index's own repairs: they
        // stay in the document without making it need saving.
        PDKeepDirtyState keep(doc_->cosDoc);
        const int32_t count = PDPageGetNumAnnots(page);
        // Membership is completed before any linking. Otherwise FixParent would drop a parent
        // merely because it comes later on the page.
        for (int32_t i = 0; i < count; ++i) {
            const CosObj annot = PDPageGetAnnot(page, i);
            if (PDAnnotIsValid(annot) && !IsPopupWithParent(annot)) replies_[annot];
        }
        KE_vector<CosObj> members;
        members.reserve(replies_.size());
        for (const auto& entry : replies_) members.push_back(entry.first);
        for (const CosObj& annot : members) {
            PDAnnotNameIndex::Name name;
            // Members come in handle order, so the first holder of a name keeps it and later ones
            // are renamed. Doing this before Add keeps Add from treating the first as an older
            // namesake and taking it off the page.
            if (ReadName(annot, &name) && names_.Lookup(name)) {
                KEUUID uuid{};
                KEUUIDGenFromTime(&uuid);
                char text[40] = {};
                // Identifiers made while the identifier switch is set are all
                // alike: make each one distinct on the page.
                for (uint32_t bump = 0;; ++uuid.clock_seq_low, ++bump) {
                    KEUUIDToCString(text, &uuid);
                    if (!names_.Lookup(PDAnnotNameIndex::Name(text)) || bump > members.size()) break;
                }
                CosDictPut(annot, kPDAtomNM, CosNewString(doc_->cosDoc, 0, text, int32_t(std::strlen(text))));
            }
            FixParent(annot);
            Add(annot);
        }
    });
    // Released on both paths before the error is raised again, so a failed build does not keep the
    // page acquired.
    PDPageRelease(page);
    if (code != 0) KERaise(code, nullptr);
}
