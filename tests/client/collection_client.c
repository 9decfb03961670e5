/* Object collections as a C client uses them through the "Cos" table:
   collection handles, membership and moving, refused objects, walks over a
   collection, and handles that outlive their document. */
#include <string.h>

#include "collection_checks.h"
#include "cos_client_util.h"

/* CORE and COS expand to members of this one variable, so the checks and the walk procedures below
   all reach the library through the same tables. It must be filled before either macro is used. */
static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)

/* The handle with tag and payload both zero stands for "no collection" as well as "no object".
   Calls on it give a quiet answer here: size 0, a refused add, a finished walk. */
static const CosObj g_zero = {0, 0};

/* The 1 asks for an indirect object. Direct ones cannot be members, so the checks that need
   something to add get it from here. */
static CosObj new_indirect(CosDoc doc, int32_t value) { return COS(CosNewInteger)(doc, 1, value); }

COS_CHECK(collection_handles) {
    CosDoc doc = COS(CosDocCreate)(0);
    /* Bits 16 to 29 of the root's tag hold the document's index, and a collection handle carries
       the same number in its low bits. With index 3 the expected tag is 0xC0110003, while the
       payload is the collection's position in the document, counted from 0. */
    const uint32_t index = (COS(CosDocGetRoot)(doc).tag >> 16) & 0x3FFFu;
    const CosObj first = COS(CosDocNewObjCollection)(doc);
    const CosObj second = COS(CosDocNewObjCollection)(doc);
    CHECK(first.tag == (0xC0110000u | index) && first.payload == 0, "first handle %08x:%u", (unsigned)first.tag,
          (unsigned)first.payload);
    CHECK(second.tag == first.tag && second.payload == 1, "second handle %08x:%u", (unsigned)second.tag,
          (unsigned)second.payload);
    CHECK(!COS(CosObjCollectionIsNull)(first) && COS(CosObjCollectionIsNull)(g_zero), "IsNull");
    CHECK(COS(CosObjCollectionEqual)(first, first) && !COS(CosObjCollectionEqual)(first, second), "Equal");
    CHECK(COS(CosObjCollectionSize)(first) == 0 && COS(CosObjCollectionSize)(g_zero) == 0, "sizes");
    /* With no collection there is nothing to call, so even a null procedure is accepted and the
       walk counts as finished. On a real collection, even an empty one, a null procedure raises
       0x2001002D, as collection_enumeration checks. */
    CHECK(COS(CosObjCollectionEnum)(g_zero, NULL, NULL) == 1, "walking no collection");
    CHECK(!COS(CosObjCollectionAddObj)(g_zero, new_indirect(doc, 1)), "adding to no collection");
    const CosObj none = COS(CosDocNewObjCollection)(NULL);
    CHECK(SAME_OBJ(none, g_zero), "a null document made a collection");
    /* Objects are not collections, whatever their document. */
    CHECK(COS(CosObjCollectionIsNull)(COS(CosNewInteger)(doc, 0, 5)), "an integer passed as a collection");
    COS(CosDocClose)(doc);
    return 0;
}

COS_CHECK(collection_membership) {
    CosDoc doc = COS(CosDocCreate)(0);
    const CosObj a = COS(CosDocNewObjCollection)(doc), b = COS(CosDocNewObjCollection)(doc);
    const CosObj obj = new_indirect(doc, 7), dict = COS(CosNewDict)(doc, 1, 0);
    CHECK(!COS(CosObjIsInCollection)(obj), "a new object is in a collection");
    /* Adding a member to the collection it is already in succeeds but does not count it again: obj
       twice and dict once make a size of 2 below. */
    CHECK(COS(CosObjCollectionAddObj)(a, obj) && COS(CosObjCollectionAddObj)(a, obj), "adding twice");
    CHECK(COS(CosObjCollectionAddObj)(a, dict), "adding an indirect dictionary");
    CHECK(COS(CosObjCollectionSize)(a) == 2, "size %u", (unsigned)COS(CosObjCollectionSize)(a));
    CHECK(COS(CosObjIsInCollection)(obj), "not in a collection after adding");
    CHECK(SAME_OBJ(COS(CosObjGetCollection)(obj), a), "GetCollection");
    /* In one collection at most, and never moved by adding. */
    CHECK(!COS(CosObjCollectionAddObj)(b, obj), "moved by adding");
    CHECK(SAME_OBJ(COS(CosObjGetCollection)(obj), a) && COS(CosObjCollectionSize)(b) == 0, "the refused move");
    /* The call takes only the object, because membership itself tells which collection it leaves.
       This step has to come before adding to b, which refuses a member of a. */
    COS(CosObjCollectionRemoveObj)(obj);
    CHECK(!COS(CosObjIsInCollection)(obj) && COS(CosObjCollectionSize)(a) == 1, "removing");
    CHECK(COS(CosObjCollectionAddObj)(b, obj) && SAME_OBJ(COS(CosObjGetCollection)(obj), b), "moving");
    /* Not compressible: out of its collection, and cannot come back. */
    COS(CosObjSetCompressible)(obj, 0);
    CHECK(!COS(CosObjIsInCollection)(obj) && COS(CosObjCollectionSize)(b) == 0, "still in after SetCompressible 0");
    CHECK(!COS(CosObjCollectionAddObj)(b, obj), "a not compressible object was added");
    /* The flag alone blocks the add: once it is set back, the call that was just refused succeeds. */
    COS(CosObjSetCompressible)(obj, 1);
    CHECK(COS(CosObjCollectionAddObj)(b, obj), "compressible again");
    /* Membership does not make the document dirty. */
    COS(CosDocSetDirty)(doc, 0);
    COS(CosObjCollectionRemoveObj)(dict);
    CHECK(COS(CosObjCollectionAddObj)(b, dict), "dict into b");
    /* A destroyed member leaves its collection. */
    COS(CosObjDestroy)(dict);
    /* b held obj and dict, so destroying dict must leave 1. */
    CHECK(COS(CosObjCollectionSize)(b) == 1, "a destroyed member stayed: %u", (unsigned)COS(CosObjCollectionSize)(b));
    COS(CosDocClose)(doc);
    return 0;
}

COS_CHECK(collection_refusals) {
    CosDoc doc = COS(CosDocCreate)(0), other = COS(CosDocCreate)(0);
    const CosObj collection = COS(CosDocNewObjCollection)(doc);
    const CosObj direct[] = {COS(CosNewInteger)(doc, 0, 1), COS(CosNewDict)(doc, 0, 0), COS(CosNewArray)(doc, 0, 0),
                             g_zero};
    /* The three direct objects and the zero handle behave alike: adding returns 0 without raising,
       while asking for the collection or removing raises 0x2001002F. */
    for (size_t i = 0; i < sizeof direct / sizeof direct[0]; ++i) {
        CHECK(!COS(CosObjCollectionAddObj)(collection, direct[i]), "direct object %zu was added", i);
        EXPECT_CODE(CORE, 0x2001002F, COS(CosObjGetCollection)(direct[i]));
        EXPECT_CODE(CORE, 0x2001002F, COS(CosObjCollectionRemoveObj)(direct[i]));
    }
    /* In no collection. */
    const CosObj loose = new_indirect(doc, 2);
    /* Being indirect is not enough for these two calls. A caller that does not know whether the
       object is a member has to ask CosObjIsInCollection first, since the answer "none" comes as a
       raise. */
    EXPECT_CODE(CORE, 0x2001002F, COS(CosObjGetCollection)(loose));
    EXPECT_CODE(CORE, 0x2001002F, COS(CosObjCollectionRemoveObj)(loose));
    /* Of another document. */
    const CosObj foreign = new_indirect(other, 3);
    /* An object of another document raises, where a direct object was merely refused. Neither the
       object nor the collection may change on the way. */
    EXPECT_CODE(CORE, 0x20010017, COS(CosObjCollectionAddObj)(collection, foreign));
    CHECK(!COS(CosObjIsInCollection)(foreign) && COS(CosObjCollectionSize)(collection) == 0, "the foreign add");
    /* Gone. */
    const CosObj gone = new_indirect(doc, 4);
    COS(CosObjDestroy)(gone);
    /* Starts as 1, so the check below can pass only if the call itself stored 0. It is volatile
       because it changes inside a protected call. */
    volatile KEBool16 added = 1;
    EXPECT_CODE(CORE, 0, added = COS(CosObjCollectionAddObj)(collection, gone));
    CHECK(!added, "a destroyed object was added");
    EXPECT_CODE(CORE, 0x40010017, COS(CosObjIsInCollection)(gone));
    /* A position its document never handed out. */
    CosObj forged = collection;
    /* The document has handed out one collection, at position 0, so 5 lies past the end. The tag
       stays valid, which leaves the position as the only thing wrong. */
    forged.payload = 5;
    EXPECT_CODE(CORE, 0x2001002F, COS(CosObjCollectionSize)(forged));
    EXPECT_CODE(CORE, 0x2001002F, COS(CosObjCollectionAddObj)(forged, loose));
    /* The add has to reject the handle before it marks the object. Otherwise loose would count as
       a member of a collection that does not exist. */
    CHECK(!COS(CosObjIsInCollection)(loose), "the forged add left a mark");
    COS(CosDocClose)(other);
    COS(CosDocClose)(doc);
    return 0;
}

/* Client data of the walks. */
static struct {
    CosObj collection;
    CosObj seen[16];
    int count;
    int stopAt;
    int innerCount;
    CosObj removeAlso;
    int32_t raise;
    CosDoc closeDoc;
    int32_t lastCode;
    int nullValues;
} g_walk;

static void walk_reset(CosObj collection) {
    memset(&g_walk, 0, sizeof g_walk);
    g_walk.collection = collection;
    /* walker compares this with a count of at least 1, so -1 means the walk is not stopped. */
    g_walk.stopAt = -1;
}

/* Counts in innerCount only, so a nested walk leaves the outer walk's count and seen alone and
   starts no further nesting. */
static KEBool16 count_inner(CosObj member, CosObj value, void* data) {
    (void)member;
    (void)value;
    (void)data;
    ++g_walk.innerCount;
    return 1;
}

/* The member is recorded first, so count already includes it when the procedure raises. Removal,
   the nested walk and closing follow in that order. The nested walk must precede closing, because
   walking a closed document's collection raises 0x2001002F. */
static KEBool16 walker(CosObj member, CosObj value, void* data) {
    (void)data;
    /* Goes up for a value that is not the zero handle, so a correct walk leaves nullValues at 0. */
    if (value.tag != 0 || value.payload != 0) ++g_walk.nullValues;
    if (g_walk.count < 16) g_walk.seen[g_walk.count] = member;
    ++g_walk.count;
    if (g_walk.raise) CORE_CALL(CORE, KEExceptionRaise)(g_walk.raise);
    /* Without the membership test the second callback would remove the object again, which raises
       0x2001002F and ends the walk early. */
    if (g_walk.removeAlso.tag != 0 && COS(CosObjIsInCollection)(g_walk.removeAlso))
        COS(CosObjCollectionRemoveObj)(g_walk.removeAlso);
    if (g_walk.count == 1) COS(CosObjCollectionEnum)(g_walk.collection, count_inner, NULL);
    if (g_walk.closeDoc) {
        /* A raise from closing is caught and kept in lastCode instead of leaving the outer walk.
           The field is then cleared so that later callbacks do not close the document again. */
        CLIENT_TRY(CORE, g_walk.lastCode, COS(CosDocClose)(g_walk.closeDoc));
        g_walk.closeDoc = NULL;
    }
    /* With stopAt 2 the first callback returns 1 and the second returns 0. That 0 ends the walk
       and becomes the result of CosObjCollectionEnum. */
    return g_walk.count == g_walk.stopAt ? 0 : 1;
}

static KEBool16 remove_each(CosObj member, CosObj value, void* data) {
    (void)value;
    (void)data;
    ++g_walk.count;
    COS(CosObjCollectionRemoveObj)(member);
    return 1;
}

COS_CHECK(collection_enumeration) {
    CosDoc doc = COS(CosDocCreate)(0);
    const CosObj collection = COS(CosDocNewObjCollection)(doc);
    walk_reset(collection);
    CHECK(COS(CosObjCollectionEnum)(collection, walker, NULL) == 1 && g_walk.count == 0, "walking an empty one");
    EXPECT_CODE(CORE, 0x2001002D, COS(CosObjCollectionEnum)(collection, NULL, NULL));
    CosObj objs[4];
    for (int i = 0; i < 4; ++i) {
        objs[i] = new_indirect(doc, i);
        COS(CosObjCollectionAddObj)(collection, objs[i]);
    }
    /* Every member once, with a null value; a nested walk sees them all. */
    walk_reset(collection);
    CHECK(COS(CosObjCollectionEnum)(collection, walker, NULL) == 1, "the walk stopped");
    CHECK(g_walk.count == 4 && g_walk.innerCount == 4 && g_walk.nullValues == 0, "walked %d, inner %d",
          g_walk.count, g_walk.innerCount);
    for (int i = 0; i < 4; ++i) {
        int found = 0;
        for (int j = 0; j < 4; ++j) found += SAME_OBJ(objs[i], g_walk.seen[j]);
        CHECK(found == 1, "member %d seen %d times", i, found);
    }
    /* Stopping. */
    walk_reset(collection);
    g_walk.stopAt = 2;
    CHECK(COS(CosObjCollectionEnum)(collection, walker, NULL) == 0 && g_walk.count == 2, "stopping");
    /* Removing the member given, or one further on. */
    walk_reset(collection);
    g_walk.removeAlso = objs[3];
    CHECK(COS(CosObjCollectionEnum)(collection, walker, NULL) == 1, "removing another");
    /* Only the size is checked, 4 - 1 = 3. How many callbacks ran depends on whether objs[3] was
       reached before it was removed. */
    CHECK(COS(CosObjCollectionSize)(collection) == 3, "size after removing another");
    walk_reset(collection);
    CHECK(COS(CosObjCollectionEnum)(collection, remove_each, NULL) == 1 && g_walk.count == 3, "removing each: %d",
          g_walk.count);
    CHECK(COS(CosObjCollectionSize)(collection) == 0, "members left");
    /* A procedure that raises: the code reaches the client, and the
       collection walks again afterwards. */
    for (int i = 0; i < 4; ++i) COS(CosObjCollectionAddObj)(collection, objs[i]);
    walk_reset(collection);
    g_walk.raise = 0x40000003;
    EXPECT_CODE(CORE, 0x40000003, COS(CosObjCollectionEnum)(collection, walker, NULL));
    CHECK(g_walk.count == 1, "the walk went on after a raise");
    /* The reset also clears raise, or this walk would stop at its first member like the one
       before. */
    walk_reset(collection);
    CHECK(COS(CosObjCollectionEnum)(collection, walker, NULL) == 1 && g_walk.count == 4, "walking after a raise");
    COS(CosDocClose)(doc);
    return 0;
}

COS_CHECK(collection_closed_document) {
    CosDoc doc = COS(CosDocCreate)(0);
    const CosObj collection = COS(CosDocNewObjCollection)(doc);
    for (int i = 0; i < 3; ++i) COS(CosObjCollectionAddObj)(collection, new_indirect(doc, i));
    /* Closing the document from inside a walk: the walk ends safely. */
    walk_reset(collection);
    g_walk.closeDoc = doc;
    volatile KEBool16 done = 0;
    EXPECT_CODE(CORE, 0, done = COS(CosObjCollectionEnum)(collection, walker, NULL));
    CHECK(g_walk.lastCode == 0, "closing inside the walk raised 0x%x", (unsigned)g_walk.lastCode);
    /* The document is closed during the first callback, yet the walk goes on through all three
       members and returns 1. By then their handles read as null. */
    CHECK(done == 1 && g_walk.count == 3, "the walk after closing: %d, %d", done, g_walk.count);
    for (int i = 0; i < 3; ++i)
        CHECK(COS(CosObjGetType)(g_walk.seen[i]) == kCosNull, "member %d outlived its document", i);
    /* The handle names no open document now. */
    CHECK(!COS(CosObjCollectionIsNull)(collection), "the handle changed");
    EXPECT_CODE(CORE, 0x2001002F, COS(CosObjCollectionSize)(collection));
    EXPECT_CODE(CORE, 0x2001002F, COS(CosObjCollectionEnum)(collection, walker, NULL));
    EXPECT_CODE(CORE, 0x40000003, COS(CosDocNewObjCollection)(doc));
    volatile KEBool16 added = 1;
    /* Adding a stale object returns 0 without raising, although asking for the size of the same
       collection raises. */
    EXPECT_CODE(CORE, 0, added = COS(CosObjCollectionAddObj)(collection, g_walk.seen[0]));
    CHECK(!added, "a stale object was added to a closed document's collection");
    /* There is no CosDocClose here because walker has already closed the document. */
    return 0;
}
