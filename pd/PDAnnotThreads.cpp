// Page, thread and group operations over the page reply indexes.
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "pd/PDAnnot.h"
#include "pd/PDAnnotInfoCache.h"
#include "pd/PDNames.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Runs body on the page's index and releases it, also when body raises;
// *destroyed tells whether that release destroyed the index.
template <class Body>
auto OnIndex(PDPage page, Body&& body, bool* destroyed = nullptr) {
    using Result = decltype(body(std::declval<CPDPageAnnotInfo&>()));
    // Outside the catch on purpose: if the build raises, there is no reference yet to give back.
    CPDPageAnnotInfo* info = CPDPageAnnotInfoCache::GetPageInfo(page);
    Result result{};
    // A raise becomes a code here, so the release below runs on both paths before the error goes
    // on. On an error *destroyed is left as the caller set it.
    const KEErrorCode code = KECatchRaise([&] { result = body(*info); });
    const bool gone = info->Release();
    if (code != 0) KERaise(code, nullptr);
    if (destroyed) *destroyed = gone;
    return result;
}

// Runs an edit on the index; the answer is whether the release destroyed it.
template <class Body>
bool EditIndex(PDPage page, Body&& body) {
    bool destroyed = false;
    // OnIndex stores what its body returns, so an edit without a result returns a dummy true,
    // which is dropped here.
    OnIndex(
        page,
        [&](CPDPageAnnotInfo& info) {
            body(info);
            return true;
        },
        &destroyed);
    return destroyed;
}

// Bounds a walk by the number of annotations the page's index holds: an
// acyclic reply structure never needs more steps.
class WalkBound {
public:
    // The limit is read once, and the index is released again before the walk starts. A page with
    // 3 annotations gives a limit of 4, so the fifth step raises.
    explicit WalkBound(PDPage page)
        : limit_(OnIndex(page, [](CPDPageAnnotInfo& info) { return info.GetNumMembers(); }) + 1) {}
    void Step() {
        if (++steps_ > limit_) KERaise(kPDErrBadAnnot, nullptr);
    }

private:
    int32_t limit_;
    int32_t steps_ = 0;
};

// Depth of nested group edits on this thread; a hostile structure that
// would make them recurse without end raises instead. The count is kept
// by frames of this file only, whatever frame the caller has.
thread_local int32_t t_groupDepth = 0;
// The 65th nested edit on a thread raises. Regrouping, adding and removing call each other, and
// each call takes one level.
constexpr int32_t kMaxGroupDepth = 64;

// Catches the body's error so that the depth is lowered again before the error is raised on;
// otherwise each failed edit would use up one level of the thread for good.
template <class Body>
void GroupEdit(Body&& body) {
    if (t_groupDepth >= kMaxGroupDepth) KERaise(kPDErrBadAnnot, nullptr);
    ++t_groupDepth;
    const KEErrorCode code = KECatchRaise(body);
    --t_groupDepth;
    if (code != 0) KERaise(code, nullptr);
}

bool IsValid(CosObj obj) { return PDAnnotIsValid(obj) != 0; }

}  // namespace

// --- page operations ----------------------------------------------------------

int32_t PDAnnotGetNumReplies(PDPage page, PDAnnot annot) {
    return OnIndex(page, [&](CPDPageAnnotInfo& info) { return info.GetNumReplies(annot); });
}

PDAnnot PDAnnotGetReply(PDPage page, PDAnnot annot, int32_t index) {
    return OnIndex(page, [&](CPDPageAnnotInfo& info) { return info.GetReply(annot, index); });
}

int32_t PDAnnotGetReplyIndex(PDPage page, PDAnnot annot) {
    return OnIndex(page, [&](CPDPageAnnotInfo& info) { return info.GetReplyIndex(annot); });
}

PDAnnot PDAnnotGetInReplyTo(PDPage page, PDAnnot annot) {
    return OnIndex(page, [&](CPDPageAnnotInfo& info) {
        // Membership is tested first, so the parent of an annotation that this page's index does
        // not hold is never reported.
        return info.Contains(annot) ? CPDPageAnnotInfo::GetParent(annot) : CosNullObj();
    });
}

void PDAnnotSetInReplyTo(PDPage page, PDAnnot annot, PDAnnot parent) {
    EditIndex(page, [&](CPDPageAnnotInfo& info) { info.SetParent(annot, parent); });
}

bool PDAnnotAddReply(PDPage page, PDAnnot parent, PDAnnot reply) {
    return EditIndex(page, [&](CPDPageAnnotInfo& info) { info.SetParent(reply, parent); });
}

bool PDAnnotDetachReply(PDPage page, PDAnnot annot, int32_t index) {
    return EditIndex(page, [&](CPDPageAnnotInfo& info) { info.SetParent(info.GetReply(annot, index), CosNullObj()); });
}

bool PDAnnotSetInReplyToName(PDPage page, PDAnnot annot, const char* bytes, int32_t length) {
    return EditIndex(page, [&](CPDPageAnnotInfo& info) { info.SetParentByName(annot, bytes, length); });
}

char* PDAnnotGetNameCopy(PDPage page, PDAnnot annot, int32_t* outLength) {
    return OnIndex(page, [&](CPDPageAnnotInfo&) -> char* {
        // Set to 0 first, so both null answers below and an allocation that raises leave a length
        // of 0.
        if (outLength) *outLength = 0;
        const CosObj nm = CosDictGet(annot, kPDAtomNM);
        if (CosObjIsNull(nm)) return nullptr;
        int32_t length = 0;
        const char* bytes = CosStringValue(nm, &length);
        if (length <= 0) return nullptr;
        // The zeroed allocation supplies the terminator: a 2-byte name gets 4 bytes, the last two
        // zero, and the reported length stays 2.
        auto* copy = static_cast<char*>(KEMemCallocOrRaise(uint32_t(length) + 2, 1));
        std::memcpy(copy, bytes, size_t(length));
        if (outLength) *outLength = length;
        return copy;
    });
}

bool PDAnnotSetName(PDPage page, PDAnnot annot, const char* bytes, int32_t length) {
    return EditIndex(page, [&](CPDPageAnnotInfo& info) {
        // The index must be told before the entry changes, while the old name can still be read,
        // and again afterwards to take up the new one.
        info.WillChange(annot);
        if (bytes && length > 0)
            CosDictPut(annot, kPDAtomNM, CosNewString(CosObjGetDocRecord(annot), 0, bytes, length));
        else if (CosDictKnown(annot, kPDAtomNM))
            CosDictRemove(annot, kPDAtomNM);
        info.DidChange(annot);
    });
}

bool PDAnnotNameIsUsed(PDPage page, const char* bytes, int32_t length) {
    return OnIndex(page, [&](CPDPageAnnotInfo& info) { return info.NameCount(bytes, length) > 0; });
}

PDAnnot PDAnnotFindByName(PDPage page, const char* bytes, int32_t length) {
    return OnIndex(page, [&](CPDPageAnnotInfo& info) { return info.FindByName(bytes, length); });
}

bool PDAnnotInfoContains(PDPage page, PDAnnot annot) {
    return OnIndex(page, [&](CPDPageAnnotInfo& info) { return info.Contains(annot); });
}

bool PDAnnotInfoPreparePage(void*, PDPage page) {
    // The body has nothing to do, since fetching the index already builds it when needed. The
    // answer is true or an error, never false.
    return OnIndex(page, [](CPDPageAnnotInfo&) { return true; });
}

// --- threads --------------------------------------------------------------------

PDAnnot PDAnnotGetThreadRoot(PDPage page, PDAnnot annot) {
    // Climbs parent by parent. If C replies to B and B to A, the root of C is A after two steps;
    // an annotation without a parent is its own root.
    WalkBound bound(page);
    CosObj root = annot;
    for (CosObj up = PDAnnotGetInReplyTo(page, root); IsValid(up); up = PDAnnotGetInReplyTo(page, root)) {
        bound.Step();
        root = up;
    }
    return root;
}

PDAnnot PDAnnotGetSibling(PDPage page, PDAnnot annot, int32_t offset) {
    const CosObj parent = PDAnnotGetInReplyTo(page, annot);
    const int32_t index = PDAnnotGetReplyIndex(page, annot);
    if (index < 0) return CosNullObj();
    // Added in 64 bits, so a large offset cannot wrap around into the valid range. Index 2 with
    // offset -3 gives -1 and thus the null object.
    const int64_t at = int64_t(index) + offset;
    if (at < 0 || at >= PDAnnotGetNumReplies(page, parent)) return CosNullObj();
    return PDAnnotGetReply(page, parent, int32_t(at));
}

PDAnnot PDAnnotGetNextInThread(PDPage page, PDAnnot annot) {
    // Goes down to the first reply if there is one. Otherwise it climbs until some level has a
    // later sibling. If A has replies B and C, and B has reply D, the order is A, B, D, C: from D
    // the walk climbs to B and finds C.
    if (PDAnnotGetNumReplies(page, annot) > 0) return PDAnnotGetReply(page, annot, 0);
    WalkBound bound(page);
    for (CosObj at = annot; IsValid(at); at = PDAnnotGetInReplyTo(page, at)) {
        bound.Step();
        const CosObj next = PDAnnotGetSibling(page, at, 1);
        if (IsValid(next)) return next;
    }
    return CosNullObj();
}

PDAnnot PDAnnotGetPrevInThread(PDPage page, PDAnnot annot) {
    CosObj prev = PDAnnotGetSibling(page, annot, -1);
    // A first reply is preceded by its parent. Otherwise the predecessor is the deepest last reply
    // below the previous sibling: with A's replies B and C, and D under B, going back from C
    // visits B and ends at D.
    if (!IsValid(prev)) return PDAnnotGetInReplyTo(page, annot);
    WalkBound bound(page);
    for (int32_t n = PDAnnotGetNumReplies(page, prev); n > 0; n = PDAnnotGetNumReplies(page, prev)) {
        bound.Step();
        prev = PDAnnotGetReply(page, prev, n - 1);
    }
    return prev;
}

PDAnnot PDAnnotGetNextReply(PDPage page, PDAnnot annot) {
    WalkBound bound(page);
    CosObj next = PDAnnotGetNextInThread(page, annot);
    // Apart from the bound, the loop ends only at a value that PDAnnotIsPlainReply accepts, and
    // the end of a thread has to pass that test too. Skipping drops one annotation, not its
    // subtree, so plain replies below a skipped one are still visited.
    while (!PDAnnotIsPlainReply(next)) {
        bound.Step();
        next = PDAnnotGetNextInThread(page, next);
    }
    return next;
}

PDAnnot PDAnnotGetPrevReply(PDPage page, PDAnnot annot) {
    WalkBound bound(page);
    CosObj prev = PDAnnotGetPrevInThread(page, annot);
    while (!PDAnnotIsPlainReply(prev)) {
        bound.Step();
        prev = PDAnnotGetPrevInThread(page, prev);
    }
    return prev;
}

namespace {

// The first plain reply of annot's thread, and the steps back to it.
CosObj ThreadStart(PDPage page, CosObj annot, int32_t* steps) {
    // The number of steps back is the position of annot: with two plain replies ahead of it, 2.
    // annot itself is not tested for being a plain reply.
    WalkBound bound(page);
    *steps = 0;
    CosObj first = annot;
    for (CosObj prev = PDAnnotGetPrevReply(page, first); IsValid(prev); prev = PDAnnotGetPrevReply(page, first)) {
        bound.Step();
        first = prev;
        ++*steps;
    }
    return first;
}

}  // namespace

void PDAnnotGetThreadPosition(PDPage page, PDAnnot annot, int32_t* outIndex, int32_t* outCount) {
    int32_t index = 0;
    const CosObj first = ThreadStart(page, annot, &index);
    // Written before the count, which walks the thread a second time from its start and is skipped
    // when not asked for.
    if (outIndex) *outIndex = index;
    if (!outCount) return;
    WalkBound bound(page);
    int32_t count = 1;
    for (CosObj next = PDAnnotGetNextReply(page, first); IsValid(next); next = PDAnnotGetNextReply(page, next)) {
        bound.Step();
        ++count;
    }
    *outCount = count;
}

PDAnnot PDAnnotGetThreadMember(PDPage page, PDAnnot annot, int32_t n) {
    int32_t unused = 0;
    CosObj member = ThreadStart(page, annot, &unused);
    // n counts from 0, like the index of PDAnnotGetThreadPosition; 0 or less gives the thread's
    // first member. The walk stops early at the end of the thread, so a larger n does not run on.
    for (int32_t i = 0; i < n && IsValid(member); ++i) member = PDAnnotGetNextReply(page, member);
    return member;
}

int32_t PDAnnotCountReplyTree(PDPage page, PDAnnot annot) {
    if (!PDAnnotIsPlainReply(annot)) return 0;
    WalkBound bound(page);
    int32_t count = 1;
    // A list of open annotations replaces recursion, so a deep thread does not use up the call
    // stack. The order of visits does not affect the count.
    KE_vector<CosObj> open{annot};
    while (!open.empty()) {
        const CosObj at = open.back();
        open.pop_back();
        const int32_t n = PDAnnotGetNumReplies(page, at);
        for (int32_t i = 0; i < n; ++i) {
            const CosObj reply = PDAnnotGetReply(page, at, i);
            // A reply skipped here is not opened either, so plain replies below it are not
            // counted. PDAnnotGetNextReply does reach them, so this count can be lower than the
            // thread's length.
            if (!IsValid(reply) || !PDAnnotIsPlainReply(reply)) continue;
            bound.Step();
            ++count;
            open.push_back(reply);
        }
    }
    return count;
}

// --- groups ---------------------------------------------------------------------

bool PDAnnotHasGroupMembers(PDPage page, PDAnnot annot) {
    const int32_t n = PDAnnotGetNumReplies(page, annot);
    // Looks at direct replies only. The count is -1 for an annotation outside the index, so the
    // loop does not run and the answer is false.
    for (int32_t i = 0; i < n; ++i)
        if (PDAnnotIsGroupMember(PDAnnotGetReply(page, annot, i))) return true;
    return false;
}

bool PDAnnotIsInGroup(PDPage page, PDAnnot annot) {
    return PDAnnotIsGroupMember(annot) || PDAnnotHasGroupMembers(page, annot);
}

PDAnnot PDAnnotGetGroupLeader(PDPage page, PDAnnot annot) {
    // Membership is tested first: a member that has group replies of its own still answers its
    // parent, not itself.
    if (PDAnnotIsGroupMember(annot)) return PDAnnotGetInReplyTo(page, annot);
    return PDAnnotHasGroupMembers(page, annot) ? annot : CosNullObj();
}

PDAnnot PDAnnotGetNextGroupMember(PDPage page, PDAnnot annot) {
    CosObj leader = annot;
    int32_t from = 0;
    if (PDAnnotIsGroupMember(annot)) {
        leader = PDAnnotGetInReplyTo(page, annot);
        const int32_t own = PDAnnotGetReplyIndex(page, annot);
        // Without this test, -1 + 1 would restart the search at reply 0, and a caller's walk could
        // return to members it has already seen.
        if (own < 0) return CosNullObj();
        from = own + 1;
    }
    const int32_t n = PDAnnotGetNumReplies(page, leader);
    // From a leader the search starts at reply 0, from a member just after its own place. With
    // replies M1, R, M2, where R is no group member, M1 is followed by M2, and M2 by the null
    // object.
    for (int32_t i = from; i < n; ++i) {
        const CosObj reply = PDAnnotGetReply(page, leader, i);
        if (PDAnnotIsGroupMember(reply)) return reply;
    }
    return CosNullObj();
}

int32_t PDAnnotCountGroup(PDPage page, PDAnnot annot) {
    const CosObj leader = PDAnnotGetGroupLeader(page, annot);
    if (!IsValid(leader)) return 0;
    WalkBound bound(page);
    // Starts at 1 for the leader, so a leader with two members gives 3.
    int32_t count = 1;
    for (CosObj m = PDAnnotGetNextGroupMember(page, leader); IsValid(m); m = PDAnnotGetNextGroupMember(page, m)) {
        bound.Step();
        ++count;
    }
    return count;
}

bool PDAnnotsShareGroup(PDPage page, PDAnnot* outLeader, const PDAnnot* annots, int32_t count) {
    if (!annots || count <= 0) return false;
    const CosObj leader = PDAnnotGetGroupLeader(page, annots[0]);
    if (!IsValid(leader)) return false;
    for (int32_t i = 1; i < count; ++i)
        if (!PDAnnotEqual(leader, PDAnnotGetGroupLeader(page, annots[i]))) return false;
    // Written only once every annotation has matched; a false answer leaves *outLeader untouched.
    // A single grouped annotation counts as sharing.
    if (outLeader) *outLeader = leader;
    return true;
}

void PDAnnotAddToGroup(PDPage page, PDAnnot annot, PDAnnot member) {
    GroupEdit([&] {
        CosObj leader = annot;
        // Adding to a member attaches to that member's leader, so groups stay one level deep.
        if (PDAnnotIsInGroup(page, leader)) leader = PDAnnotGetGroupLeader(page, leader);
        // Leaves before any change, since a leader added to its own group would become its own
        // parent.
        if (CosObjEqual(leader, member)) return;
        // Has to come before "RT" is written, because leaving a group removes that entry. If
        // member leads a group of its own, that group first passes to its next member.
        if (PDAnnotIsInGroup(page, member)) PDAnnotRemoveFromGroup(page, member);
        CosDictPut(member, kPDAtomRT, CosNewName(CosObjGetDocRecord(member), 0, kPDAtomGroup));
        PDAnnotAddReply(page, leader, member);
    });
}

void PDAnnotRegroup(PDPage page, PDAnnot annot, PDAnnot newLeader) {
    GroupEdit([&] {
        const CosObj leader = PDAnnotGetGroupLeader(page, annot);
        if (!IsValid(leader) || CosObjEqual(leader, newLeader)) return;
        // Collected before anything is removed: the walk finds its way by reply positions, which
        // each removal changes.
        KE_vector<CosObj> members;
        {
            WalkBound bound(page);
            for (CosObj m = PDAnnotGetNextGroupMember(page, leader); IsValid(m);
                 m = PDAnnotGetNextGroupMember(page, m)) {
                bound.Step();
                if (!CosObjEqual(m, newLeader)) members.push_back(m);
            }
        }
        for (const CosObj& m : members) PDAnnotRemoveFromGroup(page, m);
        // Added only after the removals. Passing the old leader to PDAnnotRemoveFromGroup while it
        // still had members would start another regrouping.
        members.push_back(leader);
        // The new leader must be free before others join it, or PDAnnotAddToGroup would redirect
        // them to its present leader. For leader L with members A, B and C and new leader A, B and
        // C leave first, then A, and then B, C and L join A.
        if (PDAnnotIsGroupMember(newLeader)) PDAnnotRemoveFromGroup(page, newLeader);
        for (const CosObj& m : members) PDAnnotAddToGroup(page, newLeader, m);
    });
}

void PDAnnotRemoveFromGroup(PDPage page, PDAnnot annot) {
    GroupEdit([&] {
        // Only the leader of a group (not a member that has group replies of
        // its own) passes the lead on.
        if (!PDAnnotIsGroupMember(annot) && PDAnnotHasGroupMembers(page, annot))
            PDAnnotRegroup(page, annot, PDAnnotGetNextGroupMember(page, annot));
        // After a regrouping the old leader is a member of the new group, so these last two steps
        // take it out as they would any member.
        if (CosDictKnown(annot, kPDAtomRT)) CosDictRemove(annot, kPDAtomRT);
        // Clears the parent whatever kind of reply it was, so an ungrouped plain reply would be
        // detached too. PDAnnotAddToGroup therefore checks for a group before it calls this.
        PDAnnotSetInReplyTo(page, annot, CosNullObj());
    });
}
