/* Exercises the table's container and string calls on small documents built in memory, comparing
   results, the state left behind and the raised codes with fixed expectations. Each check body
   runs between a library start and VornTerm and fetches its tables anew into g_tables, so object
   handles must not be carried from one check to the next. Calls expected to raise are wrapped in
   EXPECT_CODE, or in CLIENT_TRY inside a callback. The enumeration checks pass callbacks that
   change the object under the walk and log what they receive in static buffers; those are reset
   before a walk and compared after it. */
#define _POSIX_C_SOURCE 200809L
/* Strings, arrays and dictionaries through the "Cos" table: element
   operations, weak marks, external references, destruction, enumeration,
   and the rules that keep the object graph sound. */
#include <stdio.h>
#include <string.h>

#include "cos_checks.h"
#include "cos_client_util.h"

/* COS_CHECK refers to this variable by name, so it must keep the name and be declared before the
   first check. cos_start fills it before each body runs. */
static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)

/* Never assigned, so static storage leaves tag and payload zero. SAME_OBJ against it therefore
   requires a null handle to be exactly these bits. */
static CosObj g_null;

/* Asks for the type instead of comparing bits, so it is also true for a stale handle: once an
   object is destroyed its old handle reports kCosNull, although the handle itself is unchanged. */
static int is_null(CosObj obj) { return COS(CosObjGetType)(obj) == kCosNull; }

COS_CHECK(cos_arrays) {
    CosDoc doc = COS(CosDocCreate)(0), other = COS(CosDocCreate)(0);
    const CosObj x = COS(CosNewInteger)(doc, 0, 42);
    const CosObj a = COS(CosNewArray)(doc, 0, 0);
    /* Putting past the end of the empty array grows it: index 5 gives length 6, and the skipped
       elements 0 to 4 read as null. */
    COS(CosArrayPut)(a, 5, x);
    CHECK(COS(CosArrayLength)(a) == 6, "putting at 5 gave length %d", COS(CosArrayLength)(a));
    for (int i = 0; i < 5; ++i) CHECK(SAME_OBJ(COS(CosArrayGet)(a, i), g_null), "element %d is not null", i);
    CHECK(SAME_OBJ(COS(CosArrayGet)(a, 5), x), "element 5");
    /* Insert beyond the end appends. */
    const CosObj three = COS(CosNewArray)(doc, 1, 3);
    for (int i = 0; i < 3; ++i) COS(CosArrayInsert)(three, i, COS(CosNewInteger)(doc, 0, i));
    /* The array holds 0, 1, 2, so x lands at index 3 and not at 100. x is a direct integer that
       already sits in a; the rule of one container per direct object, tested below with a
       dictionary, does not hold it back. */
    COS(CosArrayInsert)(three, 100, x);
    CHECK(COS(CosArrayLength)(three) == 4 && SAME_OBJ(COS(CosArrayGet)(three, 3), x), "insert at 100");
    COS(CosArrayInsert)(three, 0, COS(CosNewInteger)(doc, 0, -1));
    CHECK(COS(CosIntegerValue)(COS(CosArrayGet)(three, 0)) == -1 &&
              COS(CosIntegerValue)(COS(CosArrayGet)(three, 1)) == 0,
          "insert at 0");
    /* Matches by value, since this integer is newly made and was never put in the array: -1, 0, 1,
       2, 42 becomes -1, 0, 2, 42, which leaves 2 at index 2. */
    COS(CosArrayRemoveObj)(three, COS(CosNewInteger)(doc, 0, 1));
    CHECK(COS(CosArrayLength)(three) == 4 && COS(CosIntegerValue)(COS(CosArrayGet)(three, 2)) == 2,
          "removing the value 1");
    COS(CosArrayRemoveObj)(three, COS(CosNewInteger)(doc, 0, 77));
    CHECK(COS(CosArrayLength)(three) == 4, "removing a value that is not there");
    COS(CosArrayRemoveAt)(three, 0);
    CHECK(COS(CosIntegerValue)(COS(CosArrayGet)(three, 0)) == 0, "removing at 0");
    /* Bad input. */
    EXPECT_CODE(CORE, 0x2001000F, (void)COS(CosArrayGet)(COS(CosNewDict)(doc, 0, 0), 0));
    EXPECT_CODE(CORE, 0x2001000F, (void)COS(CosArrayLength)(x));
    EXPECT_CODE(CORE, 0x2001000F, COS(CosArrayPut)(x, 0, x));
    /* A container from another document is refused whether it is direct, as here, or indirect, as
       in the insert that follows. */
    EXPECT_CODE(CORE, 0x40010015, COS(CosArrayPut)(a, 0, COS(CosNewArray)(other, 0, 0)));
    EXPECT_CODE(CORE, 0x40010015, COS(CosArrayInsert)(a, 0, COS(CosNewArray)(other, 1, 0)));
    CHECK(COS(CosArrayLength)(a) == 6, "a refused insert changed the array");
    /* Indirect objects may sit in any number of containers; a direct one
       in one only. */
    const CosObj shared = COS(CosNewDict)(doc, 1, 0), owned = COS(CosNewDict)(doc, 0, 0);
    COS(CosArrayPut)(a, 0, shared);
    /* Overwrites the integer 0 at the front, so three is now shared, 2, 42 while a holds the same
       dictionary at its own index 0. */
    COS(CosArrayPut)(three, 0, shared);
    COS(CosArrayPut)(a, 1, owned);
    EXPECT_CODE(CORE, 0x40010015, COS(CosArrayPut)(three, 1, owned));
    /* Being in the same array does not help: a second slot of a would still be a second place for
       the direct dictionary, which already sits at index 1. */
    EXPECT_CODE(CORE, 0x40010015, COS(CosArrayPut)(a, 2, owned));
    COS(CosArrayPut)(a, 1, owned); /* the same handle again changes nothing */
    CHECK(SAME_OBJ(COS(CosArrayGet)(a, 1), owned), "the same handle again");
    /* Once removed, a direct object may go elsewhere. */
    COS(CosArrayRemoveAt)(a, 1);
    EXPECT_CODE(CORE, 0, COS(CosArrayPut)(three, 1, owned));
    COS(CosDocClose)(other);
    COS(CosDocClose)(doc);
    return 0;
}

/* Stores the key's atom in the first zero slot of data. The caller must pass a zeroed array with a
   free slot for each expected call, as there is no bounds check. Returning 1 keeps the walk going. */
static KEBool16 record_keys(CosObj key, CosObj value, void* data) {
    (void)value;
    KEAtom* seen = (KEAtom*)data;
    while (*seen) ++seen;
    *seen = COS(CosNameValue)(key);
    return 1;
}

COS_CHECK(cos_dictionaries) {
    CosDoc doc = COS(CosDocCreate)(0);
    const CosObj d = COS(CosNewDict)(doc, 1, 0), v = COS(CosNewInteger)(doc, 0, 7);
    const KEAtom zeta = CORE_CALL(CORE, KEAtomFromString)("Zeta");
    const KEAtom alpha = CORE_CALL(CORE, KEAtomFromString)("Alpha");
    const KEAtom beta = CORE_CALL(CORE, KEAtomFromString)("Beta");
    /* Keys go in as Zeta, Beta, Alpha, so the later enumeration can tell text order from insertion
       order. They are also given in three forms, by atom, by C string and by name object, which
       all reach the same entries. */
    COS(CosDictPut)(d, zeta, v);
    COS(CosDictPutByString)(d, "Beta", COS(CosNewBoolean)(doc, 0, 1));
    const CosObj gone = COS(CosNewArray)(doc, 1, 0);
    COS(CosDictPutByName)(d, COS(CosNewName)(doc, 0, alpha), gone);
    CHECK(COS(CosDictKnown)(d, alpha) && COS(CosDictKnownByString)(d, "Alpha"), "Alpha is not known");
    /* The array is indirect, so it can be destroyed while the dictionary still refers to it. The
       entry stays behind with a handle to an object that is gone. */
    COS(CosObjDestroy)(gone);
    /* A value whose object is gone counts as absent and is not enumerated;
       keys come in the order of their texts. */
    CHECK(!COS(CosDictKnown)(d, alpha), "a freed value is known");
    /* Known and Get differ here: Known looks at whether the value still exists, while Get hands
       back the stored handle bits, so a caller cannot take a handle from Get as proof of a live
       object. */
    CHECK(SAME_OBJ(COS(CosDictGet)(d, alpha), gone), "the freed value's handle stays in place");
    /* Two keys are expected, so the third slot must stay zero; it shows that Alpha was skipped. */
    KEAtom seen[4] = {0, 0, 0, 0};
    CHECK(COS(CosObjEnum)(d, record_keys, seen) == 1, "enumeration stopped");
    CHECK(seen[0] == beta && seen[1] == zeta && seen[2] == 0, "keys came as %u %u %u", seen[0], seen[1], seen[2]);
    /* Putting null removes a key. */
    COS(CosDictPut)(d, zeta, g_null);
    CHECK(!COS(CosDictKnown)(d, zeta) && SAME_OBJ(COS(CosDictGet)(d, zeta), g_null), "null put kept the key");
    COS(CosDictRemoveByString)(d, "Beta");
    /* The entry whose value was destroyed can still be removed by its key. */
    COS(CosDictRemoveByName)(d, COS(CosNewName)(doc, 0, alpha));
    /* record_keys appends after the last nonzero slot, so without this the keys of the first walk
       would remain and seen[0] would not be zero. */
    memset(seen, 0, sizeof seen);
    CHECK(COS(CosObjEnum)(d, record_keys, seen) == 1 && seen[0] == 0, "entries left after removing all");
    COS(CosDictRemove)(d, zeta); /* absent: nothing */
    /* A text key that is no atom yet becomes one, and finds nothing. */
    const char* fresh = "a key the atom table never saw";
    /* Has to run before the lookup, because the lookup itself interns the text. The string must
       not be used as a key or atom earlier in this check for the same reason. */
    CHECK(!CORE_CALL(CORE, KEAtomExistsForString)(fresh, NULL), "the fresh key existed");
    CHECK(SAME_OBJ(COS(CosDictGetByString)(d, fresh), g_null), "a fresh key found a value");
    CHECK(CORE_CALL(CORE, KEAtomExistsForString)(fresh, NULL), "the fresh key was not interned");
    /* Keys by name object: other objects and names that are gone. */
    const CosObj indirectName = COS(CosNewName)(doc, 1, beta);
    COS(CosDictPutByName)(d, indirectName, v);
    /* Found through a different, direct name object, so keys match by the atom of the name and not
       by the identity of the object that carried it. */
    CHECK(COS(CosDictKnownByName)(d, COS(CosNewName)(doc, 0, beta)), "an indirect name key");
    COS(CosObjDestroy)(indirectName);
    /* A destroyed name raises a different code from an object that is not a name, such as the
       integer v on the next line. */
    EXPECT_CODE(CORE, 0x40010017, (void)COS(CosDictGetByName)(d, indirectName));
    EXPECT_CODE(CORE, 0x20010012, (void)COS(CosDictGetByName)(d, v));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDictGet)(d, 9999999));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDictGetByString)(d, NULL));
    EXPECT_CODE(CORE, 0x2001000E, (void)COS(CosDictGet)(v, zeta));
    EXPECT_CODE(CORE, 0x2001000E, COS(CosDictPut)(COS(CosNewArray)(doc, 0, 0), zeta, v));
    EXPECT_CODE(CORE, 0x2001002D, (void)COS(CosObjEnum)(d, NULL, NULL));
    COS(CosDocClose)(doc);
    return 0;
}

COS_CHECK(cos_weak_marks) {
    CosDoc doc = COS(CosDocCreate)(0);
    const CosObj d = COS(CosNewDict)(doc, 0, 0), v = COS(CosNewInteger)(doc, 0, 1);
    COS(CosDictSetWeakByString)(d, "K", 1); /* the key need not be present */
    /* Repeats the call on purpose: marks are not counted, so the single clearing call further down
       is enough to remove this one. */
    COS(CosDictSetWeakByString)(d, "K", 1);
    CHECK(COS(CosDictIsWeakByString)(d, "K"), "no mark on K");
    /* Puts, removes and puts again: the mark belongs to the key in this dictionary and not to the
       entry, so it outlives the removal. */
    COS(CosDictPutByString)(d, "K", v);
    COS(CosDictRemoveByString)(d, "K");
    COS(CosDictPutByString)(d, "K", v);
    CHECK(COS(CosDictIsWeakByString)(d, "K"), "the mark did not survive removing the key");
    COS(CosDictSetWeakByString)(d, "K", 0);
    CHECK(!COS(CosDictIsWeakByString)(d, "K") && !COS(CosDictIsWeakByString)(d, "L"), "marks after clearing");
    /* Array marks stay on their elements. */
    const CosObj a = COS(CosNewArray)(doc, 0, 0);
    for (int i = 0; i < 5; ++i) COS(CosArrayPut)(a, i, COS(CosNewInteger)(doc, 0, i));
    COS(CosArraySetWeak)(a, 10, 1);
    CHECK(!COS(CosArrayIsWeak)(a, 10), "a mark outside the array");
    COS(CosArraySetWeak)(a, 0, 1);
    COS(CosArraySetWeak)(a, 1, 1);
    COS(CosArraySetWeak)(a, 3, 1);
    COS(CosArraySetWeak)(a, 3, 1);
    /* Marks sit on indexes 0, 1 and 3. Inserting at 1 pushes the later elements up by one, so the
       marks move to 0, 2 and 4 and the new element has none. */
    COS(CosArrayInsert)(a, 1, v);
    const int afterInsert[6] = {1, 0, 1, 0, 1, 0};
    for (int i = 0; i < 6; ++i)
        CHECK(COS(CosArrayIsWeak)(a, i) == afterInsert[i], "after insert, mark %d is %d", i, afterInsert[i] ? 0 : 1);
    /* Index 2 carries a mark, which goes with its element; the mark on 4 slides down to 3, giving
       1, 0, 0, 1, 0. */
    COS(CosArrayRemoveAt)(a, 2);
    const int afterRemove[5] = {1, 0, 0, 1, 0};
    for (int i = 0; i < 5; ++i)
        CHECK(COS(CosArrayIsWeak)(a, i) == afterRemove[i], "after removal, mark %d wrong", i);
    /* Removes the marked element at 3, so the unmarked last element moves into its place and must
       not inherit the mark. */
    COS(CosArrayRemoveAt)(a, 3);
    CHECK(!COS(CosArrayIsWeak)(a, 3) && COS(CosArrayIsWeak)(a, 0), "a removed element's mark stayed");
    COS(CosArrayPut)(a, 0, v); /* replacing an element keeps its mark */
    CHECK(COS(CosArrayIsWeak)(a, 0), "replacing dropped the mark");
    COS(CosArraySetWeak)(a, 0, 0);
    CHECK(!COS(CosArrayIsWeak)(a, 0), "a cleared mark");
    COS(CosDocClose)(doc);
    return 0;
}

COS_CHECK(cos_acquire_blocks_destroy) {
    CosDoc doc = COS(CosDocCreate)(0);
    const CosObj obj = COS(CosNewDict)(doc, 1, 0);
    /* Must not drive a count below zero. If it did, the two acquires below would add up to 1, one
       release would bring that to 0, and the second destroy, expected to be refused, would
       succeed. */
    COS(CosObjRelease)(obj); /* never acquired: nothing */
    COS(CosObjAcquire)(obj);
    COS(CosObjAcquire)(obj);
    EXPECT_CODE(CORE, 0x40010017, COS(CosObjDestroy)(obj));
    COS(CosObjRelease)(obj);
    /* Two acquires need two releases; after the first release one hold is left, so destroying is
       still refused. */
    EXPECT_CODE(CORE, 0x40010017, COS(CosObjDestroy)(obj));
    CHECK(COS(CosObjGetType)(obj) == kCosDict, "a refused destroy freed the object");
    COS(CosObjRelease)(obj);
    EXPECT_CODE(CORE, 0, COS(CosObjDestroy)(obj));
    CHECK(is_null(obj), "the released object was not destroyed");
    COS(CosObjAcquire)(COS(CosNewInteger)(doc, 0, 3)); /* scalars: nothing */
    /* An acquired direct child survives its container, without one. */
    const CosObj parent = COS(CosNewArray)(doc, 0, 0), child = COS(CosNewDict)(doc, 0, 0);
    const CosObj plain = COS(CosNewArray)(doc, 0, 0);
    COS(CosArrayPut)(parent, 0, child);
    COS(CosArrayPut)(parent, 1, plain);
    /* Only child is held. plain shares the same parent without a hold, so the two show what the
       acquire changes when the parent is destroyed. */
    COS(CosObjAcquire)(child);
    COS(CosObjDestroy)(parent);
    CHECK(is_null(parent) && is_null(plain), "the container or its plain child survived");
    CHECK(COS(CosObjGetType)(child) == kCosDict, "the acquired child was freed");
    const CosObj next = COS(CosNewArray)(doc, 0, 0);
    /* Accepted only because the child lost its container when parent was destroyed; a direct
       object still attached would raise 0x40010015. Being acquired does not prevent attaching it. */
    EXPECT_CODE(CORE, 0, COS(CosArrayPut)(next, 0, child));
    COS(CosDocClose)(doc);
    return 0;
}

/* Counts the visit in the int behind data, then frees the very object being visited, so the walk
   has to find its next object without relying on the current one. */
static KEBool16 destroy_each(CosObj obj, CosObj unused, void* data) {
    (void)unused;
    ++*(int*)data;
    COS(CosObjDestroy)(obj);
    return 1;
}

COS_CHECK(cos_destroy_frees_direct_children) {
    CosDoc doc = COS(CosDocCreate)(0);
    const CosObj top = COS(CosNewDict)(doc, 1, 0), child = COS(CosNewArray)(doc, 0, 0);
    const CosObj grandchild = COS(CosNewDict)(doc, 0, 0), indirect = COS(CosNewString)(doc, 1, "s", 1);
    COS(CosDictPutByString)(top, "Child", child);
    COS(CosDictPutByString)(top, "Other", indirect);
    COS(CosArrayPut)(child, 0, grandchild);
    /* The string is now referred to from two levels, the dictionary and its child array, and must
       survive the destruction of both because it is indirect. */
    COS(CosArrayPut)(child, 1, indirect);
    COS(CosObjDestroy)(top);
    CHECK(is_null(top) && is_null(child) && is_null(grandchild), "direct children survived");
    CHECK(COS(CosObjGetType)(indirect) == kCosString, "an indirect child was freed");
    /* Nesting of any depth is freed without deep recursion. */
    enum { kDepth = 100000 };
    /* Static because an array of 100000 handles would be a large demand on the stack. */
    static CosObj chain[kDepth];
    for (int i = 0; i < kDepth; ++i) chain[i] = COS(CosNewArray)(doc, 0, 1);
    /* Links from the tail towards the head, from index 99998 down to 0, so each array has no
       container of its own yet when it receives its child. */
    for (int i = kDepth - 2; i >= 0; --i) COS(CosArrayPut)(chain[i], 0, chain[i + 1]);
    COS(CosArrayPut)(chain[kDepth - 1], 0, COS(CosNewInteger)(doc, 0, 1));
    COS(CosObjDestroy)(chain[0]);
    /* Looks at the innermost array and one halfway down, so a destroy that gave up partway would
       be noticed. */
    CHECK(is_null(chain[kDepth - 1]) && is_null(chain[kDepth / 2]), "the chain survived");
    /* Enumerating indirect objects while freeing each one visits each once. */
    for (int i = 0; i < 10; ++i) COS(CosNewInteger)(doc, 1, i);
    int visits = 0;
    CHECK(COS(CosDocEnumIndirectObjs)(doc, destroy_each, &visits) == 1, "the walk stopped");
    /* top is already destroyed and the nested arrays were direct, so neither counts. The catalog
       comes with the new document, which gives 1 + 1 + 10 = 12. */
    CHECK(visits == 12, "%d visits (catalog, string, ten integers)", visits);
    visits = 0;
    /* The first walk freed everything, the catalog included. A walk with nothing to visit still
       returns 1, the same as one that ran to its end. */
    CHECK(COS(CosDocEnumIndirectObjs)(doc, destroy_each, &visits) == 1 && visits == 0, "objects left");
    EXPECT_CODE(CORE, 0x2001002D, (void)COS(CosDocEnumIndirectObjs)(doc, NULL, NULL));
    COS(CosDocClose)(doc);
    return 0;
}

/* Enumeration state shared with the procedures below. */
static struct {
    /* The array under the walk; the callbacks use it to change or try to destroy the object they
       are being called for. */
    CosObj array;
    /* One entry per callback call, with no bounds check, so a walk that logs here must stay within
       32 calls. */
    int32_t values[32];
    int count;
    /* Counts calls of walk_inside, so that only the first of them starts the inner walk. */
    int nested;
    int32_t inner[32];
    int innerCount;
    int32_t lastCode;
    /* Number of calls after which remove_current_and_next stops the walk. The count is at least 1
       when compared, so -1 means it never stops. */
    int stopAt;
} g_walk;

/* Call before each walk that uses g_walk, since the callbacks append at count. The clearing comes
   first because it would also wipe array and stopAt. */
static void walk_reset(CosObj array) {
    memset(&g_walk, 0, sizeof g_walk);
    g_walk.array = array;
    g_walk.stopAt = -1;
}

/* Uses -100 for null, and so for a destroyed object as well; the test values must avoid that
   number to stay distinguishable. */
static int32_t value_of(CosObj obj) { return is_null(obj) ? -100 : COS(CosIntegerValue)(obj); }

/* Stops the walk if the second argument is not null, so a result of 1 from CosObjEnum also proves
   that each call passed null there. */
static KEBool16 note_pair(CosObj first, CosObj second, void* data) {
    (void)data;
    g_walk.values[g_walk.count++] = value_of(first);
    return is_null(second) ? 1 : 0;
}

/* Returns the first index whose element is equal under CosObjEqual, or -1. remove_current_and_next
   relies on the -1 for an element that an earlier call has already removed. */
static int32_t find_index(CosObj array, CosObj value) {
    const int32_t length = COS(CosArrayLength)(array);
    for (int32_t i = 0; i < length; ++i)
        if (COS(CosObjEqual)(COS(CosArrayGet)(array, i), value)) return i;
    return -1;
}

/* With 0 to 5 in the array, the first call removes 0 and 1 and puts 1000 in front, leaving 1000,
   2, 3, 4, 5. The second call is still given 1, finds it nowhere and only inserts. After six calls
   the array holds six times 1000, yet the log reads 0 to 5. */
static KEBool16 remove_current_and_next(CosObj element, CosObj unused, void* data) {
    (void)unused;
    (void)data;
    g_walk.values[g_walk.count++] = value_of(element);
    const int32_t at = find_index(g_walk.array, element);
    if (at >= 0) {
        COS(CosArrayRemoveAt)(g_walk.array, at);
        /* The same index again: the first removal moved the next element down into it. */
        COS(CosArrayRemoveAt)(g_walk.array, at);
    }
    COS(CosArrayInsert)(g_walk.array, 0, COS(CosNewInteger)(NULL, 0, 1000));
    return g_walk.count == g_walk.stopAt ? 0 : 1;
}

/* Takes one element off the front per call, so the inner walk over four elements empties the array
   while still being handed all four. */
static KEBool16 note_inner(CosObj element, CosObj unused, void* data) {
    (void)unused;
    (void)data;
    g_walk.inner[g_walk.innerCount++] = value_of(element);
    COS(CosArrayRemoveAt)(g_walk.array, 0);
    return 1;
}

static KEBool16 walk_inside(CosObj element, CosObj unused, void* data) {
    (void)unused;
    (void)data;
    g_walk.values[g_walk.count++] = value_of(element);
    /* Runs on the first outer call only. By the time it returns the array is empty, so the
       remaining outer calls can get 11, 12 and 13 only from what was captured at the start. */
    if (g_walk.nested++ == 0) COS(CosObjEnum)(g_walk.array, note_inner, NULL);
    /* The object being walked cannot be destroyed meanwhile. */
    CLIENT_TRY(CORE, g_walk.lastCode, COS(CosObjDestroy)(g_walk.array));
    return 1;
}

/* The first call already removes A, B and C, so the later two calls show that entries are
   delivered after their removal. D is added during the walk and must not be visited, which keeps
   the count at 3. */
static KEBool16 remove_all_keys(CosObj key, CosObj value, void* data) {
    (void)value;
    CosObj dict = *(CosObj*)data;
    g_walk.values[g_walk.count++] = (int32_t)COS(CosNameValue)(key);
    COS(CosDictRemoveByString)(dict, "A");
    COS(CosDictRemoveByString)(dict, "B");
    COS(CosDictRemoveByString)(dict, "C");
    COS(CosDictPutByString)(dict, "D", value);
    return 1;
}

/* Walks of a dictionary larger than the ones kept in order on every
   change: the outer walk's first call starts an inner walk of the same
   dictionary, whose first call replaces every key. */
static CosObj g_big;
/* The 64 slots are not bounds-checked; the dictionary walked here has 40 keys. */
static int32_t g_outer_seen[64], g_inner_seen[64];
static int g_outer_count, g_inner_count;

static KEBool16 big_inner(CosObj key, CosObj value, void* data) {
    (void)key;
    /* Tested before the count goes up, so the replacement happens once, on the first inner call,
       while the outer walk is also still on its first. */
    if (g_inner_count == 0) {
        for (int i = 0; i < 40; ++i) {
            char name[8];
            snprintf(name, sizeof name, "K%02d", i);
            COS(CosDictRemoveByString)(g_big, name);
            snprintf(name, sizeof name, "N%02d", i);
            /* New values start at 100, so a walk that wrongly picked up the new entries would log
               100 to 139 and not 0 to 39. data carries the document the integers are made in. */
            COS(CosDictPutByString)(g_big, name, COS(CosNewInteger)((CosDoc)data, 0, 100 + i));
        }
    }
    g_inner_seen[g_inner_count++] = value_of(value);
    return 1;
}

static KEBool16 big_outer(CosObj key, CosObj value, void* data) {
    (void)key;
    g_outer_seen[g_outer_count++] = value_of(value);
    /* The count has already been raised, so 1 means the first call. data is passed on because
       big_inner needs the document. */
    if (g_outer_count == 1) COS(CosObjEnum)(g_big, big_inner, data);
    return 1;
}

COS_CHECK(cos_enumeration_over_snapshot) {
    CosDoc doc = COS(CosDocCreate)(0);
    /* [1, null, 2]: three calls, each with the element first and null
       second. */
    const CosObj small = COS(CosNewArray)(doc, 0, 3);
    /* Index 1 is never put and so reads as null, which value_of logs as -100. */
    COS(CosArrayPut)(small, 0, COS(CosNewInteger)(doc, 0, 1));
    COS(CosArrayPut)(small, 2, COS(CosNewInteger)(doc, 0, 2));
    walk_reset(small);
    CHECK(COS(CosObjEnum)(small, note_pair, NULL) == 1 && g_walk.count == 3, "calls over [1 null 2]: %d",
          g_walk.count);
    CHECK(g_walk.values[0] == 1 && g_walk.values[1] == -100 && g_walk.values[2] == 2, "elements out of order");
    /* A procedure that removes the current and the next element, and
       inserts at the front, still sees every element of the start. */
    const CosObj a = COS(CosNewArray)(doc, 1, 0);
    for (int i = 0; i < 6; ++i) COS(CosArrayPut)(a, i, COS(CosNewInteger)(doc, 0, i));
    walk_reset(a);
    CHECK(COS(CosObjEnum)(a, remove_current_and_next, NULL) == 1, "the walk stopped");
    CHECK(g_walk.count == 6, "%d elements visited", g_walk.count);
    for (int i = 0; i < 6; ++i) CHECK(g_walk.values[i] == i, "visit %d saw %d", i, g_walk.values[i]);
    /* Stopping early. */
    walk_reset(a);
    g_walk.stopAt = 2;
    /* The earlier walk left six times 1000 in the array, so there is more to visit; the result 0
       comes from the callback's second call and tells an early stop from a finished walk. */
    CHECK(COS(CosObjEnum)(a, remove_current_and_next, NULL) == 0 && g_walk.count == 2, "stopping early");
    /* A nested walk of the same array that changes it leaves the outer
       walk intact; the walked array cannot be destroyed meanwhile. */
    const CosObj b = COS(CosNewArray)(doc, 0, 0);
    for (int i = 0; i < 4; ++i) COS(CosArrayPut)(b, i, COS(CosNewInteger)(doc, 0, 10 + i));
    walk_reset(b);
    CHECK(COS(CosObjEnum)(b, walk_inside, NULL) == 1, "the outer walk stopped");
    CHECK(g_walk.count == 4 && g_walk.innerCount == 4, "outer %d, inner %d", g_walk.count, g_walk.innerCount);
    for (int i = 0; i < 4; ++i)
        CHECK(g_walk.values[i] == 10 + i && g_walk.inner[i] == 10 + i, "visit %d: %d and %d", i, g_walk.values[i],
              g_walk.inner[i]);
    CHECK(g_walk.lastCode == 0x40010017, "destroying the walked array gave 0x%x", (unsigned)g_walk.lastCode);
    CHECK(COS(CosArrayLength)(b) == 0, "the inner walk's removals are lost");
    /* A dictionary walk runs over a copy: removed entries still come. */
    const CosObj d = COS(CosNewDict)(doc, 0, 0);
    COS(CosDictPutByString)(d, "A", COS(CosNewInteger)(doc, 0, 1));
    COS(CosDictPutByString)(d, "B", COS(CosNewInteger)(doc, 0, 2));
    COS(CosDictPutByString)(d, "C", COS(CosNewInteger)(doc, 0, 3));
    walk_reset(d);
    CHECK(COS(CosObjEnum)(d, remove_all_keys, (void*)&d) == 1 && g_walk.count == 3, "%d keys seen", g_walk.count);
    CHECK(g_walk.values[0] == (int32_t)CORE_CALL(CORE, KEAtomFromString)("A") &&
              g_walk.values[2] == (int32_t)CORE_CALL(CORE, KEAtomFromString)("C"),
          "keys out of order");
    CHECK(COS(CosDictKnownByString)(d, "D") && !COS(CosDictKnownByString)(d, "A"), "the walk's changes");
    /* Both walks of a larger dictionary see its keys as they were. */
    g_big = COS(CosNewDict)(doc, 1, 0);
    /* Filled from K39 down to K00 so that insertion order is the reverse of text order. The
       two-digit padding makes text order equal number order, so visit i must see the value i. */
    for (int i = 39; i >= 0; --i) {
        char name[8];
        snprintf(name, sizeof name, "K%02d", i);
        COS(CosDictPutByString)(g_big, name, COS(CosNewInteger)(doc, 0, i));
    }
    g_outer_count = g_inner_count = 0;
    CHECK(COS(CosObjEnum)(g_big, big_outer, (void*)doc) == 1, "the outer walk stopped");
    CHECK(g_outer_count == 40 && g_inner_count == 40, "outer %d, inner %d", g_outer_count, g_inner_count);
    for (int i = 0; i < 40; ++i)
        CHECK(g_outer_seen[i] == i && g_inner_seen[i] == i, "visit %d: %d and %d", i, (int)g_outer_seen[i],
              (int)g_inner_seen[i]);
    CHECK(COS(CosDictKnownByString)(g_big, "N00") && COS(CosDictKnownByString)(g_big, "N39") &&
              !COS(CosDictKnownByString)(g_big, "K00") && !COS(CosDictKnownByString)(g_big, "K39"),
          "the inner walk's changes");
    /* Scalars and null: nothing to walk. */
    walk_reset(a);
    CHECK(COS(CosObjEnum)(COS(CosNewInteger)(doc, 0, 1), note_pair, NULL) == 1 && g_walk.count == 0, "scalar");
    CHECK(COS(CosObjEnum)(g_null, note_pair, NULL) == 1 && g_walk.count == 0, "null");
    COS(CosDocClose)(doc);
    return 0;
}

/* Tries to close the document from inside a walk over one of its arrays and keeps the raised code,
   since an uncaught raise would cut through the running enumeration. */
static KEBool16 close_the_document(CosObj obj, CosObj unused, void* data) {
    (void)obj;
    (void)unused;
    CLIENT_TRY(CORE, g_walk.lastCode, COS(CosDocClose)((CosDoc)data));
    return 1;
}

COS_CHECK(cos_close_during_enumeration_refused) {
    CosDoc doc = COS(CosDocCreate)(0);
    const CosObj a = COS(CosNewArray)(doc, 0, 0);
    COS(CosArrayPut)(a, 0, COS(CosNewInteger)(doc, 0, 1));
    walk_reset(a);
    CHECK(COS(CosObjEnum)(a, close_the_document, doc) == 1, "the walk stopped");
    CHECK(g_walk.lastCode == 0x40010017, "closing during the walk gave 0x%x", (unsigned)g_walk.lastCode);
    CHECK(COS(CosArrayLength)(a) == 1, "the array is gone");
    /* Closing works once the walk has ended, which shows that the earlier refusal left no lasting
       hold on the document. */
    EXPECT_CODE(CORE, 0, COS(CosDocClose)(doc));
    return 0;
}

COS_CHECK(cos_container_cannot_hold_itself) {
    CosDoc doc = COS(CosDocCreate)(0);
    const CosObj a = COS(CosNewArray)(doc, 0, 0), b = COS(CosNewArray)(doc, 0, 0), c = COS(CosNewDict)(doc, 0, 0);
    EXPECT_CODE(CORE, 0x40010015, COS(CosArrayPut)(a, 0, a));
    EXPECT_CODE(CORE, 0x40010015, COS(CosArrayInsert)(a, 0, a));
    CHECK(COS(CosArrayLength)(a) == 0, "a refused self-insertion changed the array");
    EXPECT_CODE(CORE, 0x40010015, COS(CosDictPutByString)(c, "Self", c));
    CHECK(!COS(CosDictKnownByString)(c, "Self"), "a dictionary holds itself");
    /* a > b > c: neither a nor b may go into c. */
    COS(CosArrayPut)(a, 0, b);
    COS(CosArrayPut)(b, 0, c);
    /* The search for a loop has to follow containers all the way up: a is not c's own container
       but the one above it, with b between them. */
    EXPECT_CODE(CORE, 0x40010015, COS(CosDictPutByString)(c, "Up", a));
    COS(CosArrayRemoveAt)(a, 0); /* b is free again, but still holds c */
    EXPECT_CODE(CORE, 0x40010015, COS(CosDictPutByString)(c, "Up", b));
    /* Changes deep inside still terminate. */
    COS(CosDictPutByString)(c, "Leaf", COS(CosNewInteger)(doc, 0, 1));
    /* Indirect objects may refer to themselves. */
    const CosObj loop = COS(CosNewArray)(doc, 1, 0), inner = COS(CosNewDict)(doc, 0, 0);
    COS(CosArrayPut)(loop, 0, loop);
    COS(CosArrayPut)(loop, 1, inner);
    /* Closes a second loop, from loop to inner and back. It is allowed because the way back refers
       to an indirect object, which may be in several places. */
    COS(CosDictPutByString)(inner, "Back", loop);
    COS(CosDictPutByString)(inner, "Leaf", COS(CosNewInteger)(doc, 0, 2));
    CHECK(SAME_OBJ(COS(CosArrayGet)(loop, 0), loop), "an indirect self reference");
    /* Destruction must end although loop can be reached again from itself and from inner. */
    COS(CosObjDestroy)(loop);
    CHECK(is_null(loop) && is_null(inner), "the loop survived");
    COS(CosObjDestroy)(b);
    CHECK(is_null(b) && is_null(c), "b and its child survived");
    COS(CosDocClose)(doc);
    return 0;
}

/* A replacement must be checked before the old element is let go. If the old element were detached
   first, a refusal would leave it in the slot but without a container, and the puts into elsewhere
   below would wrongly succeed. */
COS_CHECK(cos_refused_replacement_keeps_old_element) {
    CosDoc doc = COS(CosDocCreate)(0), other = COS(CosDocCreate)(0);
    const CosObj foreign = COS(CosNewArray)(other, 1, 0);
    const CosObj a = COS(CosNewArray)(doc, 0, 0), kept = COS(CosNewDict)(doc, 0, 0);
    COS(CosArrayPut)(a, 0, kept);
    EXPECT_CODE(CORE, 0x40010015, COS(CosArrayPut)(a, 0, foreign));
    EXPECT_CODE(CORE, 0x40010015, COS(CosArrayPut)(a, 0, a));
    CHECK(SAME_OBJ(COS(CosArrayGet)(a, 0), kept), "the old element was replaced");
    /* Still attached: it may not go elsewhere, and goes with its array. */
    const CosObj elsewhere = COS(CosNewArray)(doc, 0, 0);
    EXPECT_CODE(CORE, 0x40010015, COS(CosArrayPut)(elsewhere, 0, kept));
    const CosObj d = COS(CosNewDict)(doc, 0, 0), keptValue = COS(CosNewArray)(doc, 0, 0);
    COS(CosDictPutByString)(d, "K", keptValue);
    EXPECT_CODE(CORE, 0x40010015, COS(CosDictPutByString)(d, "K", foreign));
    EXPECT_CODE(CORE, 0x40010015, COS(CosDictPutByString)(d, "K", d));
    CHECK(SAME_OBJ(COS(CosDictGetByString)(d, "K"), keptValue), "the old value was replaced");
    EXPECT_CODE(CORE, 0x40010015, COS(CosArrayPut)(elsewhere, 0, keptValue));
    /* Being freed along with a and d is the second proof that the old values stayed attached;
       merely finding their handles in place would not show it. */
    COS(CosObjDestroy)(a);
    COS(CosObjDestroy)(d);
    CHECK(is_null(kept) && is_null(keptValue), "the old element lost its container");
    COS(CosDocClose)(other);
    COS(CosDocClose)(doc);
    return 0;
}

COS_CHECK(cos_strings_and_places) {
    CosDoc doc = COS(CosDocCreate)(0);
    /* The length is passed explicitly, so the zero byte in the middle is data and does not end the
       string. */
    const CosObj s = COS(CosNewString)(doc, 0, "a\0b", 3);
    int32_t length = -1;
    const char* bytes = COS(CosStringValue)(s, &length);
    CHECK(length == 3 && memcmp(bytes, "a\0b", 3) == 0, "a string with a zero byte");
    /* A null pointer is accepted only together with length 0; the same pointer with length 3
       raises below. Reading the empty string still gives a usable, non-null pointer. */
    const CosObj empty = COS(CosNewString)(doc, 1, NULL, 0);
    CHECK(COS(CosStringValue)(empty, &length) != NULL && length == 0, "the empty string");
    EXPECT_CODE(CORE, 0x40010018, (void)COS(CosNewString)(doc, 0, "x", -1));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosNewString)(doc, 0, NULL, 3));
    EXPECT_CODE(CORE, 0x20010013, (void)COS(CosStringValue)(COS(CosNewInteger)(doc, 0, 1), NULL));
    /* The setter returns its argument as given, 7 here, while any nonzero value turns the flag on. */
    CHECK(!COS(CosStringIsHex)(s) && COS(CosStringSetHex)(s, 7) == 7 && COS(CosStringIsHex)(s), "the hex flag");
    COS(CosStringSetHex)(s, 0);
    CHECK(!COS(CosStringIsHex)(s), "clearing the hex flag");
    /* Compressibility: indirect objects only, on by default. */
    const CosObj ind = COS(CosNewDict)(doc, 1, 0), dir = COS(CosNewDict)(doc, 0, 0);
    CHECK(COS(CosObjIsCompressible)(ind) && !COS(CosObjIsCompressible)(dir), "default compressibility");
    COS(CosObjSetCompressible)(ind, 0);
    /* Has no effect on a direct object and raises nothing; the flag still reads as off afterwards. */
    COS(CosObjSetCompressible)(dir, 1);
    CHECK(!COS(CosObjIsCompressible)(ind) && !COS(CosObjIsCompressible)(dir), "setting compressibility");
    CHECK(!COS(CosObjIsInCollection)(ind) && !COS(CosObjIsInCollection)(dir) &&
              !COS(CosObjIsInCollection)(g_null),
          "a collection member");
    /* Byte ranges: objects made in memory lie in no file. */
    const int32_t ranges[4] = {0, 1000, 2000, 3000};
    CHECK(!COS(CosObjIsInByteRanges)(ind, ranges, 4), "an object made in memory lies in the file");
    /* The count is the number of integers in the array, so 4 is accepted and the odd 3 is refused.
       A direct object, and a null pointer with a nonzero count, raise the same code. */
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosObjIsInByteRanges)(ind, ranges, 3));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosObjIsInByteRanges)(dir, ranges, 4));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosObjIsInByteRanges)(ind, NULL, 2));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosObjIsInByteRanges64)(COS(CosNewInteger)(doc, 0, 1), NULL, 0));
    COS(CosDocClose)(doc);
    return 0;
}
