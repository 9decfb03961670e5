/* Runs a table of object entries over handles whose object no longer exists and compares the code
   each call raises with the one expected for that kind of handle. The first check builds a grid of
   stale handles, four kinds by four former types, then passes every cell to every small wrapper
   through the table; a wrapper judges the returned value only if nothing was raised. Wrappers take
   just the handle, so whatever else they need sits in file-level state that the check fills in
   beforehand. The second check stores stale handles in live containers and takes them out again. */
#define _POSIX_C_SOURCE 200809L
/* Object handles whose object is gone, given to every entry that takes an
   object: freed indirect and direct objects, a freed slot that a new
   object has taken since, and an object of a closed document. Type
   queries and comparisons read them as the null object and a few queries
   answer false; every entry that raises for them raises 0x40010017. */
#include <string.h>

#include "cos_client_util.h"
#include "handle_checks.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

#define GONE 0x40010017

/* The kinds of stale handle, and the document each one names now. */
enum { kFreedIndirect, kReusedSlot, kFreedDirect, kClosedDocument, kKinds };
/* Follows the order of the enum, because the same kind number also indexes the stale grid and the
   codes of each case. */
static const char* const kKindNames[kKinds] = {"freed indirect", "reused slot", "freed direct", "closed document"};
/* What CosObjGetDoc should answer for the kind now under test. The main loop sets it before each
   kind: the open document for the first three, NULL for handles of the closed one. */
static CosDoc g_namedDoc;

/* Live objects the entries work on besides the stale one. */
static struct {
    CosDoc doc;
    /* The value is a direct integer 7. It is stored in dict under "Length" and is also what the
       put and insert wrappers offer, so in those calls the stale handle is the only bad argument. */
    CosObj dict, array, collection, value;
} g_live;

/* Visits seen by count_call. It is never reset there, so whoever starts an enumeration sets it to
   0 first. */
static int g_calls;
static KEBool16 count_call(CosObj a, CosObj b, void* data) {
    (void)a;
    (void)b;
    (void)data;
    ++g_calls;
    return 1;
}

/* Each call returns 0 when what the entry returned is right; entries that
   raise never get that far. */
static int get_type(CosObj s) { return COS(CosObjGetType)(s) != kCosNull; }
/* Negated because 0 means right: the stale handle has to compare equal to a fresh null object. */
static int equal_null(CosObj s) { return !COS(CosObjEqual)(s, COS(CosNewNull)()); }
static int compare_null(CosObj s) { return COS(CosObjCompare)(COS(CosNewNull)(), s) != 0; }
static int get_doc(CosObj s) { return COS(CosObjGetDoc)(s) != g_namedDoc; }
/* Like an enumeration of the null object, it should finish with 1 and visit nothing. A single
   visit would mean the contents of some object were reached through the stale handle. */
static int enumerate(CosObj s) {
    g_calls = 0;
    return COS(CosObjEnum)(s, count_call, NULL) != 1 || g_calls != 0;
}
/* The entry gives no result to judge, so the comma expression yields a constant 0 and only the
   raised code decides. The same handle goes on to later cases, so destroying it again must leave
   it just as stale. */
static int destroy(CosObj s) { return COS(CosObjDestroy)(s), 0; }
/* The release balances the acquire, so the pair leaves no extra hold behind if the acquire took
   one. */
static int acquire(CosObj s) { return COS(CosObjAcquire)(s), COS(CosObjRelease)(s), 0; }
static int release(CosObj s) { return COS(CosObjRelease)(s), 0; }
static int set_compressible(CosObj s) { return COS(CosObjSetCompressible)(s, 1), 0; }
static int is_compressible(CosObj s) { return COS(CosObjIsCompressible)(s) != 0; }
static int in_ranges(CosObj s) {
    static const int32_t ranges[2] = {0, 1000000};
    return COS(CosObjIsInByteRanges)(s, ranges, 2) != 0;
}
static int in_ranges64(CosObj s) {
    static const int64_t ranges[2] = {0, 1000000};
    return COS(CosObjIsInByteRanges64)(s, ranges, 2) != 0;
}
/* Only the freed direct kind gets this far, the other three raise. The number expected for it is
   the payload of the handle itself, read as a signed 32-bit value. */
static int obj_num(CosObj s) { return COS(CosObjGetObjNum)(s) != (int32_t)s.payload; }
/* Reached for the freed indirect and reused slot kinds only, and both must give -1. For the reused
   slot this also shows that the new object's generation is not reported. */
static int generation(CosObj s) { return COS(CosObjGetGeneration)(s) != -1; }
static int in_collection(CosObj s) { return COS(CosObjIsInCollection)(s) != 0; }
/* A wrapper that ends in 1 expects its entry to raise. If the entry returned instead, the code
   would be 0 and the comparison with the table would fail; the 1 also makes a mistaken 0 in the
   table fail as a wrong result. */
static int get_collection(CosObj s) { return (void)COS(CosObjGetCollection)(s), 1; }
static int leave_collection(CosObj s) { return COS(CosObjCollectionRemoveObj)(s), 1; }
/* Adding a stale handle is not an error but must report 0. The collection is live, so the size
   check at the end of the run confirms that nothing was added. */
static int join_collection(CosObj s) { return COS(CosObjCollectionAddObj)(g_live.collection, s) != 0; }
static int integer_value(CosObj s) { return (void)COS(CosIntegerValue)(s), 1; }
static int integer64_value(CosObj s) { return (void)COS(CosInteger64Value)(s), 1; }
static int float_value(CosObj s) { return (void)COS(CosFloatValue)(s), 1; }
static int float32_value(CosObj s) { return (void)COS(CosFloatValue32)(s), 1; }
static int real_value(CosObj s) { return (void)COS(CosRealValue)(s), 1; }
static int fits_int32(CosObj s) { return (void)COS(CosNumberFitsInt32)(s), 1; }
static int fits_fixed(CosObj s) { return (void)COS(CosNumberFitsFixed)(s), 1; }
static int boolean_value(CosObj s) { return (void)COS(CosBooleanValue)(s), 1; }
static int name_value(CosObj s) { return (void)COS(CosNameValue)(s), 1; }
static int name_text(CosObj s) { return (void)COS(CosNameCopyText)(s, NULL), 1; }
static int string_value(CosObj s) { return (void)COS(CosStringValue)(s, NULL), 1; }
static int string_set_hex(CosObj s) { return (void)COS(CosStringSetHex)(s, 1), 1; }
static int string_is_hex(CosObj s) { return (void)COS(CosStringIsHex)(s), 1; }
static int string_copy(CosObj s) { return (void)COS(CosStringCopy)(s, NULL), 1; }
/* The buffer and length are never read, because the entry has to raise before their contents could
   matter. */
static int string_copy_to(CosObj s) {
    char buffer[4];
    int32_t length;
    return (void)COS(CosStringCopyTo)(s, buffer, sizeof buffer, &length), 1;
}
static int array_get(CosObj s) { return (void)COS(CosArrayGet)(s, 0), 1; }
/* The index and the value are ordinary, so the code can only come from the stale container. The
   same holds for the other array wrappers. */
static int array_put(CosObj s) { return COS(CosArrayPut)(s, 0, g_live.value), 1; }
static int array_insert(CosObj s) { return COS(CosArrayInsert)(s, 0, g_live.value), 1; }
static int array_remove_obj(CosObj s) { return COS(CosArrayRemoveObj)(s, g_live.value), 1; }
static int array_remove_at(CosObj s) { return COS(CosArrayRemoveAt)(s, 0), 1; }
static int array_length(CosObj s) { return (void)COS(CosArrayLength)(s), 1; }
static int array_set_weak(CosObj s) { return COS(CosArraySetWeak)(s, 0, 1), 1; }
static int array_is_weak(CosObj s) { return (void)COS(CosArrayIsWeak)(s, 0), 1; }
static int dict_get(CosObj s) { return (void)COS(CosDictGet)(s, 18), 1; }
static int dict_put(CosObj s) { return COS(CosDictPut)(s, 18, g_live.value), 1; }
static int dict_remove(CosObj s) { return COS(CosDictRemove)(s, 18), 1; }
static int dict_known(CosObj s) { return (void)COS(CosDictKnown)(s, 18), 1; }
/* The key is a new, live name made inside the guarded call. Only the dictionary is stale here; the
   key_ wrappers further down turn this round. */
static int dict_get_by_name(CosObj s) { return (void)COS(CosDictGetByName)(s, COS(CosNewName)(NULL, 0, 18)), 1; }
static int dict_known_by_name(CosObj s) { return (void)COS(CosDictKnownByName)(s, COS(CosNewName)(NULL, 0, 18)), 1; }
static int dict_put_by_name(CosObj s) { return COS(CosDictPutByName)(s, COS(CosNewName)(NULL, 0, 18), g_live.value), 1; }
static int dict_remove_by_name(CosObj s) { return COS(CosDictRemoveByName)(s, COS(CosNewName)(NULL, 0, 18)), 1; }
static int dict_get_by_string(CosObj s) { return (void)COS(CosDictGetByString)(s, "Length"), 1; }
static int dict_known_by_string(CosObj s) { return (void)COS(CosDictKnownByString)(s, "Length"), 1; }
static int dict_put_by_string(CosObj s) { return COS(CosDictPutByString)(s, "Length", g_live.value), 1; }
static int dict_remove_by_string(CosObj s) { return COS(CosDictRemoveByString)(s, "Length"), 1; }
static int dict_set_weak(CosObj s) { return COS(CosDictSetWeakByString)(s, "Length", 1), 1; }
static int dict_is_weak(CosObj s) { return (void)COS(CosDictIsWeakByString)(s, "Length"), 1; }
/* The stale handle as the key of a live dictionary. */
static int key_get(CosObj s) { return (void)COS(CosDictGetByName)(g_live.dict, s), 1; }
static int key_known(CosObj s) { return (void)COS(CosDictKnownByName)(g_live.dict, s), 1; }
/* If the stale key were accepted, this would change the shared live dictionary for all later
   cases, so it has to raise before anything is stored. */
static int key_put(CosObj s) { return COS(CosDictPutByName)(g_live.dict, s, g_live.value), 1; }
static int key_remove(CosObj s) { return COS(CosDictRemoveByName)(g_live.dict, s), 1; }
static int stream_dict(CosObj s) { return (void)COS(CosStreamDict)(s), 1; }
static int stream_length(CosObj s) { return (void)COS(CosStreamLength)(s), 1; }
static int stream_length64(CosObj s) { return (void)COS(CosStreamLength64)(s), 1; }
/* An opened stream would be left unclosed here, which is acceptable only because the entry must
   raise before it hands one out. */
static int stream_open(CosObj s) { return (void)COS(CosStreamOpen)(s, COS_STREAM_DECODED), 1; }
static int stream_data_pos(CosObj s) { return (void)COS(CosStreamDataPos)(s), 1; }
static int stream_data_pos64(CosObj s) { return (void)COS(CosStreamDataPos64)(s), 1; }

/* One code repeated for the four kinds. If a kind is added, this has to grow too: C fills missing
   array elements with 0, which here would mean that nothing is raised. */
#define ALL(code) {code, code, code, code}

/* The code each kind of stale handle raises (0: none). Entries that
   refuse a handle for what it is, whatever became of its object, keep
   their own code: a direct handle is in no collection and lies in no byte
   range; an indirect object's generation is read from the file's table
   without the object. */
static const struct {
    const char* entry;
    int (*call)(CosObj stale);
    /* Indexed by kind only, not by the type the object had. So CosStringValue must raise GONE for
       a handle that held a dictionary as well as for one that held a string: being stale counts
       before being of the wrong type. */
    int32_t codes[kKinds];
} kCases[] = {
    {"CosObjGetType", get_type, ALL(0)},
    {"CosObjEqual", equal_null, ALL(0)},
    {"CosObjCompare", compare_null, ALL(0)},
    {"CosObjGetDoc", get_doc, ALL(0)},
    {"CosObjEnum", enumerate, ALL(0)},
    {"CosObjDestroy", destroy, ALL(0)},
    {"CosObjAcquire", acquire, ALL(0)},
    {"CosObjRelease", release, ALL(0)},
    {"CosObjSetCompressible", set_compressible, ALL(0)},
    {"CosObjIsCompressible", is_compressible, ALL(0)},
    {"CosObjIsInByteRanges", in_ranges, {0, 0, 0x40000003, 0}},
    {"CosObjIsInByteRanges64", in_ranges64, {0, 0, 0x40000003, 0}},
    {"CosObjGetObjNum", obj_num, {GONE, GONE, 0, GONE}},
    {"CosObjGetGeneration", generation, {0, 0, GONE, GONE}},
    {"CosObjIsInCollection", in_collection, {GONE, GONE, 0, GONE}},
    {"CosObjGetCollection", get_collection, {GONE, GONE, 0x2001002F, GONE}},
    {"CosObjCollectionRemoveObj", leave_collection, {GONE, GONE, 0x2001002F, GONE}},
    {"CosObjCollectionAddObj", join_collection, ALL(0)},
    {"CosIntegerValue", integer_value, ALL(GONE)},
    {"CosInteger64Value", integer64_value, ALL(GONE)},
    {"CosFloatValue", float_value, ALL(GONE)},
    {"CosFloatValue32", float32_value, ALL(GONE)},
    {"CosRealValue", real_value, ALL(GONE)},
    {"CosNumberFitsInt32", fits_int32, ALL(GONE)},
    {"CosNumberFitsFixed", fits_fixed, ALL(GONE)},
    {"CosBooleanValue", boolean_value, ALL(GONE)},
    {"CosNameValue", name_value, ALL(GONE)},
    {"CosNameCopyText", name_text, ALL(GONE)},
    {"CosStringValue", string_value, ALL(GONE)},
    {"CosStringSetHex", string_set_hex, ALL(GONE)},
    {"CosStringIsHex", string_is_hex, ALL(GONE)},
    {"CosStringCopy", string_copy, ALL(GONE)},
    {"CosStringCopyTo", string_copy_to, ALL(GONE)},
    {"CosArrayGet", array_get, ALL(GONE)},
    {"CosArrayPut", array_put, ALL(GONE)},
    {"CosArrayInsert", array_insert, ALL(GONE)},
    {"CosArrayRemoveObj", array_remove_obj, ALL(GONE)},
    {"CosArrayRemoveAt", array_remove_at, ALL(GONE)},
    {"CosArrayLength", array_length, ALL(GONE)},
    {"CosArraySetWeak", array_set_weak, ALL(GONE)},
    {"CosArrayIsWeak", array_is_weak, ALL(GONE)},
    {"CosDictGet", dict_get, ALL(GONE)},
    {"CosDictPut", dict_put, ALL(GONE)},
    {"CosDictRemove", dict_remove, ALL(GONE)},
    {"CosDictKnown", dict_known, ALL(GONE)},
    {"CosDictGetByName", dict_get_by_name, ALL(GONE)},
    {"CosDictKnownByName", dict_known_by_name, ALL(GONE)},
    {"CosDictPutByName", dict_put_by_name, ALL(GONE)},
    {"CosDictRemoveByName", dict_remove_by_name, ALL(GONE)},
    {"CosDictGetByString", dict_get_by_string, ALL(GONE)},
    {"CosDictKnownByString", dict_known_by_string, ALL(GONE)},
    {"CosDictPutByString", dict_put_by_string, ALL(GONE)},
    {"CosDictRemoveByString", dict_remove_by_string, ALL(GONE)},
    {"CosDictSetWeakByString", dict_set_weak, ALL(GONE)},
    {"CosDictIsWeakByString", dict_is_weak, ALL(GONE)},
    {"CosDictGetByName key", key_get, ALL(GONE)},
    {"CosDictKnownByName key", key_known, ALL(GONE)},
    {"CosDictPutByName key", key_put, ALL(GONE)},
    {"CosDictRemoveByName key", key_remove, ALL(GONE)},
    {"CosStreamDict", stream_dict, ALL(GONE)},
    {"CosStreamLength", stream_length, ALL(GONE)},
    {"CosStreamLength64", stream_length64, ALL(GONE)},
    {"CosStreamOpen", stream_open, ALL(GONE)},
    {"CosStreamDataPos", stream_data_pos, ALL(GONE)},
    {"CosStreamDataPos64", stream_data_pos64, ALL(GONE)},
};

/* A stream object of doc over a few bytes of memory. */
static CosObj new_stream(CosDoc doc) {
    /* Static, so the bytes stay valid however long the reader or the stream object refers to them.
       The length passed on is 11, without the closing zero byte. */
    static const char data[] = "stream data";
    KEStm source = TAMS(KEStmNewMemoryReader)(data, (int32_t)sizeof data - 1);
    const CosObj stream = COS(CosNewStream)(doc, 1, source, 0, 0, COS(CosNewNull)(), COS(CosNewNull)(), -1);
    /* The caller gets only the stream object, so the reader has to be closed here. */
    TAMS(KEStmClose)(source);
    return stream;
}

/* The order of the steps matters: make the handles, reuse slots, free the objects, close the
   second document, and only then call the entries. */
COS_CHECK(cos_stale_object_handles) {
    CosDoc doc = COS(CosDocCreate)(0), closed = COS(CosDocCreate)(0);
    g_live.doc = doc;
    g_live.dict = COS(CosNewDict)(doc, 1, 0);
    g_live.array = COS(CosNewArray)(doc, 1, 0);
    g_live.collection = COS(CosDocNewObjCollection)(doc);
    g_live.value = COS(CosNewInteger)(doc, 0, 7);
    COS(CosDictPutByString)(g_live.dict, "Length", g_live.value);
    /* Each kind of handle, for each type of object it held. */
    CosObj stale[kKinds][4];
    for (int type = 0; type < 4; ++type) {
        /* The second argument 1 makes these indirect objects; the direct ones below pass 0. */
        const CosObj made[4] = {COS(CosNewDict)(doc, 1, 0), COS(CosNewString)(doc, 1, "abc", 3), new_stream(doc),
                                COS(CosNewInteger)(doc, 1, 5)};
        stale[kFreedIndirect][type] = made[type];
        /* Streams in PDF are always indirect, so this row has a second array-like entry instead:
           one array of two elements and one that is empty. */
        const CosObj direct[4] = {COS(CosNewDict)(doc, 0, 0), COS(CosNewString)(doc, 0, "abc", 3),
                                  COS(CosNewArray)(doc, 0, 2), COS(CosNewArray)(doc, 0, 0)};
        stale[kFreedDirect][type] = direct[type];
        const CosObj gone[4] = {COS(CosNewDict)(closed, 1, 0), COS(CosNewString)(closed, 1, "abc", 3),
                                new_stream(closed), COS(CosNewName)(closed, 1, 18)};
        stale[kClosedDocument][type] = gone[type];
    }
    for (int type = 0; type < 4; ++type) {
        /* The slot is taken again at once, with a new stamp, by an object
           the stale handle must not reach. */
        const CosObj before = COS(CosNewArray)(doc, 1, 0);
        /* The new dictionary of each pass stays alive, so the next pass gets a different slot and
           the four handles are distinct. */
        stale[kReusedSlot][type] = before;
        COS(CosObjDestroy)(before);
        const CosObj again = COS(CosNewDict)(doc, 1, 0);
        COS(CosDictPutByString)(again, "Length", g_live.value);
        /* Same payload but another tag is what makes this kind useful. The slot now holds a live
           dictionary with "Length", so an entry that looked only at the payload would find 7 there
           instead of raising GONE. */
        CHECK(again.payload == before.payload && again.tag != before.tag, "slot %u was not taken again",
              before.payload);
    }
    /* Freed only after the loop above. Had these slots been free earlier, the new objects could
       have taken them, and the freed indirect handles would have become reused ones. */
    for (int type = 0; type < 4; ++type) {
        COS(CosObjDestroy)(stale[kFreedIndirect][type]);
        COS(CosObjDestroy)(stale[kFreedDirect][type]);
    }
    COS(CosDocClose)(closed);
    /* A raise jumps out of the call without returning, so the counters are volatile to keep their
       values across that jump. */
    for (volatile size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        for (volatile int kind = 0; kind < kKinds; ++kind) {
            g_namedDoc = kind == kClosedDocument ? NULL : doc;
            for (volatile int type = 0; type < 4; ++type) {
                /* Starts at a value no case expects, so a code that was never set cannot pass. */
                int32_t code = -1;
                /* Stays 0 when the call raises, since the assignment is then never reached. */
                volatile int wrong = 0;
                CLIENT_TRY(CORE, code, wrong = kCases[i].call(stale[kind][type]));
                CHECK(code == kCases[i].codes[kind], "%s, %s handle %d: raised 0x%x, expected 0x%x",
                      kCases[i].entry, kKindNames[kind], (int)type, (unsigned)code, (unsigned)kCases[i].codes[kind]);
                /* The result counts only when nothing was raised; after an expected raise there is
                   none to judge. */
                CHECK(code != 0 || !wrong, "%s, %s handle %d: wrong result", kCases[i].entry, kKindNames[kind],
                      (int)type);
            }
        }
    }
    /* Stale handles are all the null object, whatever they held. */
    for (int kind = 0; kind < kKinds; ++kind)
        for (int type = 0; type < 4; ++type)
            CHECK(COS(CosObjEqual)(stale[kind][type], stale[kFreedIndirect][0]) &&
                      COS(CosObjCompare)(stale[kind][type], stale[kFreedDirect][1]) == 0,
                  "%s handle %d differs from another stale handle", kKindNames[kind], type);
    /* The live objects are as they were. */
    CHECK(COS(CosIntegerValue)(COS(CosDictGetByString)(g_live.dict, "Length")) == 7, "the live dictionary changed");
    /* Size 0 shows that none of the 16 join_collection calls added anything. */
    CHECK(COS(CosArrayLength)(g_live.array) == 0 && COS(CosObjCollectionSize)(g_live.collection) == 0,
          "the live array or collection changed");
    COS(CosDocClose)(doc);
    return 0;
}

/* Uses one freed indirect and one freed direct object, both of the document that owns the
   containers, and then an object of a closed document, which is treated differently. */
COS_CHECK(cos_stale_values_in_live_containers) {
    /* A stale handle is a value like any other: it may be stored, found
       and removed, and reads as the null object wherever it sits. */
    CosDoc doc = COS(CosDocCreate)(0);
    const CosObj array = COS(CosNewArray)(doc, 1, 0), dict = COS(CosNewDict)(doc, 1, 0);
    const CosObj indirect = COS(CosNewDict)(doc, 1, 0), direct = COS(CosNewArray)(doc, 0, 0);
    COS(CosObjDestroy)(indirect);
    COS(CosObjDestroy)(direct);
    const CosObj values[2] = {indirect, direct};
    for (int i = 0; i < 2; ++i) {
        EXPECT_CODE(CORE, 0, COS(CosArrayPut)(array, 0, values[i]));
        /* The put fills index 0 of an empty array and the insert moves that element to index 1.
           The length is then 2, and the element read back at 1 is the one that was put. */
        EXPECT_CODE(CORE, 0, COS(CosArrayInsert)(array, 0, values[i]));
        EXPECT_CODE(CORE, 0, COS(CosDictPutByString)(dict, "K", values[i]));
        CHECK(COS(CosArrayLength)(array) == 2 && COS(CosObjGetType)(COS(CosArrayGet)(array, 1)) == kCosNull,
              "a stale element");
        /* The put raised nothing, yet the key reads as absent, as it does for a null value. */
        CHECK(!COS(CosDictKnownByString)(dict, "K"), "a stale value counts as present");
        COS(CosArrayRemoveObj)(array, values[i]);
        /* One removal for each of the two elements added above. The array is empty again, so the
           second pass starts from the same state. */
        COS(CosArrayRemoveObj)(array, values[i]);
        CHECK(COS(CosArrayLength)(array) == 0, "removing a stale element left %d", COS(CosArrayLength)(array));
        g_calls = 0;
        /* The dictionary still holds "K" here, so zero visits means the entry was skipped, not
           that it was missing. */
        CHECK(COS(CosObjEnum)(dict, count_call, NULL) == 1 && g_calls == 0, "a stale value was enumerated");
    }
    /* A stale handle of a closed document is another document's value. */
    CosDoc other = COS(CosDocCreate)(0);
    const CosObj foreign = COS(CosNewDict)(other, 1, 0);
    COS(CosDocClose)(other);
    /* The code differs from GONE: the value is refused for belonging elsewhere, although its
       document is already closed. The loop left the array empty, so length 0 afterwards proves
       that nothing was stored. */
    EXPECT_CODE(CORE, 0x40010015, COS(CosArrayPut)(array, 0, foreign));
    CHECK(COS(CosArrayLength)(array) == 0, "a refused value went in");
    COS(CosDocClose)(doc);
    return 0;
}
