/* Exercises the "Cos" table from plain C by making objects and comparing the handles, values and
   error codes that come back with exact expected ones. Calls go through CORE and COS, which read
   the shared g_tables, so that has to be filled before either macro is used. Checks that name
   exact slots count on a fresh document table and on objects being made in the written order; an
   extra creation in between shifts the later numbers. Documents are closed before a check returns
   0. _POSIX_C_SOURCE must precede the first include to take effect on the system headers. */
#define _POSIX_C_SOURCE 200809L
/* The "Cos" table as a C client uses it: the table itself, handles and
   scalar values, names, storage slots and the document table. */
#include <math.h>
#include <pthread.h>
#include <string.h>

#include "cos_checks.h"
#include "cos_client_util.h"

/* Shared by the whole file through CORE and COS. The helper threads do not read it; they look the
   table up for themselves so that the result can be compared with g_tables.cos. */
static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)

/* The table index of a document, read from its catalog's handle. */
static uint32_t doc_index(CosDoc doc) { return (COS(CosDocGetRoot)(doc).tag >> 16) & 0x3FFFu; }

/* Version lookup accepts a request at or below the table's own version and returns NULL above it:
   0x10000 yields the same pointer as g_tables.cos, while COS_HFT_VERSION + 1, which is 0x90001,
   yields nothing. */
COS_CHECK(cos_table_by_name_and_version) {
    CHECK(cos_find_table(CORE, "Cos", 0x10000) == g_tables.cos, "an older version is served by the same table");
    CHECK(cos_find_table(CORE, "Cos", COS_HFT_VERSION + 1) == NULL, "version 0x90001 was served");
    CHECK(TS_CALL(g_tables.tams, KEHFTGetVersion)(g_tables.cos) == COS_HFT_VERSION, "table version");
    /* Selectors of operations not built yet raise "not implemented". */
    EXPECT_CODE(CORE, 0x400B0007, KE_HFT_CALL(g_tables.cos, void (*)(void), CosSel_CosLinNoOp)());
    return 0;
}

/* Thread entry that takes its own VornInit and VornTerm pair around the lookup. `out` points to
   the creator's KEHFT, which stays NULL if initialisation fails, so the failure shows up in the
   creator's final comparison. */
static void* ask_for_table(void* out) {
    if (VornInit(NULL) != 0) return NULL;
    *(KEHFT*)out = cos_find_table(VornGetCoreHFT(), "Cos", COS_HFT_VERSION);
    /* Balances only this thread's VornInit. The creating thread still holds its own, which is what
       lets the next thread find the same table. */
    VornTerm();
    return NULL;
}

/* Written out as a plain function because it manages start and VornTerm itself: the library has to
   stay initialised here across the lifetimes of both threads. */
int cos_threads_share_one_table(char* why, size_t size) {
    /* While this thread keeps the library initialised, threads that come
       and go one after the other see the same table. */
    if (cos_start(&g_tables, why, size)) return 1;
    KEHFT first = NULL, second = NULL;
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, ask_for_table, &first) == 0, "no thread");
    /* The join comes before the second thread starts, so the two never overlap, and it also makes
       the write to `first` visible here. */
    pthread_join(thread, NULL);
    CHECK(pthread_create(&thread, NULL, ask_for_table, &second) == 0, "no thread");
    pthread_join(thread, NULL);
    VornTerm();
    /* Runs after VornTerm, which is fine for this test because the pointers are only compared, not
       followed. The NULL test is needed as two failed threads would otherwise agree with each
       other. */
    CHECK(first != NULL && first == second && first == g_tables.cos, "threads got different tables");
    return 0;
}

/* Copies the representation with memcpy, as reading a double through a uint64_t pointer would
   break C's aliasing rules. Comparing bits lets a check say exactly which byte was lost. */
static uint64_t double_bits(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

/* Pins the bit layout of handles. Documents must land at indexes 0 and 1 and the stored integers
   at 0 and 1, so nothing may have been created before this in the same library session. */
COS_CHECK(cos_golden_handles) {
    CosDoc doc = COS(CosDocCreate)(0);
    CosDoc second = COS(CosDocCreate)(0);
    /* Largest integer that fits in the handle itself. The value is a 58-bit two's complement
       number: 26 bits in the tag and 32 in the payload, giving -2^57 to 2^57 - 1. */
    const int64_t top = ((int64_t)1 << 57) - 1;
    /* Made one after the other: slots are handed out in this order. */
    CosObj made[26];
    made[0] = COS(CosNewNull)();
    made[1] = COS(CosNewInteger)(doc, 0, 0);
    made[2] = COS(CosNewInteger)(doc, 0, -1);
    made[3] = COS(CosNewInteger)(NULL, 0, INT32_MIN);
    made[4] = COS(CosNewInteger64)(doc, 0, top);
    /* One past the inline range, so the value is stored elsewhere and the handle carries bit 26
       plus an index. Asking again, even for another document, must give the same index 0; the
       different value -2^60 gets index 1. */
    made[5] = COS(CosNewInteger64)(doc, 0, -top - 1);
    made[6] = COS(CosNewInteger64)(doc, 0, top + 1);
    made[7] = COS(CosNewInteger64)(doc, 0, top + 1);
    made[8] = COS(CosNewInteger64)(second, 0, top + 1);
    made[9] = COS(CosNewInteger64)(doc, 0, -((int64_t)1 << 60));
    made[10] = COS(CosNewReal)(doc, 0, 1.0);
    /* The digit count goes into tag bits 24 to 26 beside the same value: 3 digits give 0, 9 give 3
       and 20 give 7, hence 0x10, 0x13 and 0x17 as the leading bytes. */
    made[11] = COS(CosNewRealDigits)(doc, 0, 3, 1.0);
    made[12] = COS(CosNewRealDigits)(doc, 0, 9, 1.0);
    made[13] = COS(CosNewRealDigits)(doc, 0, 20, 1.0);
    made[14] = COS(CosNewFloat)(doc, 0, 1.0f);
    /* A direct real keeps the top 24 bits of the double in the tag and the next 32 in the payload.
       -2.0 is 0xC000000000000000, so the tag is 0x10000000 | 0xC00000 and the payload 0. */
    made[15] = COS(CosNewReal)(doc, 0, -2.0);
    /* Any nonzero argument is stored as 1, so 5 must read as payload 1. */
    made[16] = COS(CosNewBoolean)(doc, 0, 5);
    made[17] = COS(CosNewBoolean)(doc, 0, 0);
    made[18] = COS(CosNewName)(doc, 0, 18);
    made[19] = COS(CosDocGetRoot)(doc);
    /* Direct and indirect objects are numbered separately within a document. The catalog already
       holds indirect slot 1, so the array before this gets 2, while this dictionary starts the
       direct numbering at 1. */
    made[20] = COS(CosNewArray)(doc, 1, 0);
    made[21] = COS(CosNewDict)(doc, 0, 0);
    made[22] = COS(CosNewString)(doc, 0, "x", 1);
    made[23] = COS(CosNewInteger)(doc, 1, 7);
    made[24] = COS(CosDocGetRoot)(second);
    made[25] = COS(CosNewArray)(second, 0, 4);
    /* For scalars the type sits from bit 27 up: 1 integer, 2 real, 3 boolean, 4 name. For objects
       in slots bit 31 is set, bit 30 marks indirect ones, bits 16 to 29 hold the document index
       and the low 16 bits the stamp; the payload is the slot. So 0x80010000 with 1 is the first
       direct slot of document 1. Rows must stay in the order of `made`. */
    static const struct {
        const char* what;
        uint32_t tag, payload;
    } expected[26] = {
        {"null", 0, 0},
        {"integer 0", 0x08000000u, 0},
        {"integer -1", 0x0BFFFFFFu, 0xFFFFFFFFu},
        {"integer min", 0x0BFFFFFFu, 0x80000000u},
        {"2^57 - 1", 0x09FFFFFFu, 0xFFFFFFFFu},
        {"-2^57", 0x0A000000u, 0},
        {"2^57 stored", 0x0C000000u, 0},
        {"2^57 again", 0x0C000000u, 0},
        {"2^57 in a second document", 0x0C000000u, 0},
        {"-2^60 stored", 0x0C000000u, 1},
        {"real 1.0", 0x103FF000u, 0},
        {"real 1.0, 3 digits", 0x103FF000u, 0},
        {"real 1.0, 9 digits", 0x133FF000u, 0},
        {"real 1.0, 20 digits", 0x173FF000u, 0},
        {"float 1.0", 0x103FF000u, 0},
        {"real -2.0", 0x10C00000u, 0},
        {"true", 0x18000000u, 1},
        {"false", 0x18000000u, 0},
        {"name Length", 0x20000000u, 18},
        {"catalog", 0xC0000000u, 1},
        {"indirect array", 0xC0000000u, 2},
        {"direct dictionary", 0x80000000u, 1},
        {"direct string", 0x80000000u, 2},
        {"indirect integer", 0xC0000000u, 3},
        {"second document's catalog", 0xC0010000u, 1},
        {"second document's direct array", 0x80010000u, 1},
    };
    for (size_t i = 0; i < 26; ++i)
        CHECK(made[i].tag == expected[i].tag && made[i].payload == expected[i].payload,
              "%s: 0x%08x/0x%08x, expected 0x%08x/0x%08x", expected[i].what, made[i].tag, made[i].payload,
              expected[i].tag, expected[i].payload);
    /* Values read back exactly, except a direct real's lowest byte. */
    CHECK(COS(CosIntegerValue)(made[2]) == -1, "-1 read back");
    CHECK(COS(CosIntegerValue)(made[3]) == INT32_MIN, "INT32_MIN read back");
    CHECK(COS(CosInteger64Value)(made[4]) == top, "2^57 - 1 read back");
    CHECK(COS(CosInteger64Value)(made[5]) == -top - 1, "-2^57 read back");
    CHECK(COS(CosInteger64Value)(made[6]) == top + 1, "2^57 read back");
    CHECK(COS(CosInteger64Value)(made[9]) == -((int64_t)1 << 60), "-2^60 read back");
    const CosObj directTenth = COS(CosNewReal)(doc, 0, 0.1);
    const CosObj indirectTenth = COS(CosNewReal)(doc, 1, 0.1);
    /* 0.1 is 0x3FB999999999999A, so its direct form reads back as 0x3FB9999999999900. The indirect
       form on the next check has no such loss. */
    CHECK(double_bits(COS(CosRealValue)(directTenth)) == (double_bits(0.1) & ~(uint64_t)0xFF),
          "a direct real keeps all but its lowest byte");
    CHECK(COS(CosRealValue)(indirectTenth) == 0.1, "an indirect real is exact");
    /* Identity, kind and document. */
    CHECK(COS(CosObjGetID)(made[19]) == 0x00100001u, "id of an indirect object");
    CHECK(COS(CosObjGetID)(made[21]) == 1u, "id of a direct object");
    CHECK(COS(CosObjIsIndirect)(made[20]) && !COS(CosObjIsIndirect)(made[21]), "indirect flag");
    CHECK(COS(CosObjGetDoc)(made[21]) == doc && COS(CosObjGetDoc)(made[25]) == second, "documents");
    /* A direct integer names no document, so asking for one raises. That differs from a slot
       handle with an index beyond the table, which gives NULL without an error. */
    EXPECT_CODE(CORE, 0x40010017, (void)COS(CosObjGetDoc)(made[1]));
    CHECK(COS(CosObjGetType)(made[20]) == kCosArray && COS(CosObjGetType)(made[22]) == kCosString &&
              COS(CosObjGetType)(made[23]) == kCosInteger && COS(CosObjGetType)(made[6]) == kCosInteger,
          "types");
    /* Forged handles: a scalar tag with a composite type, a document
       index beyond the table. */
    static const CosObj forgedString = {0x28000000u, 5}, emptyIndex = {0xCFFF0000u, 1};
    /* 0xFFFF0000 has all 14 index bits set, giving document 16383, while the table ends at 4095.
       The other handle claims stored integer 999, though only two have been stored in this check. */
    static const CosObj beyondTable = {0xFFFF0000u, 1}, storedNowhere = {0x0C000000u, 999};
    static const CosObj extendedNowhere = {0x20000000u, 0x40000123u};
    CHECK(COS(CosObjGetType)(forgedString) == kCosNull, "forged scalar string");
    CHECK(COS(CosObjGetType)(emptyIndex) == kCosNull, "document index 4095 is empty");
    CHECK(COS(CosObjGetDoc)(beyondTable) == NULL, "document index 16383");
    /* Asking for the type of a bad slot handle quietly gives kCosNull, but reading a value through
       an index that leads nowhere has to raise. */
    EXPECT_CODE(CORE, 0x40010017, (void)COS(CosIntegerValue)(storedNowhere));
    EXPECT_CODE(CORE, 0x40010017, (void)COS(CosNameValue)(extendedNowhere));
    EXPECT_CODE(CORE, 0x20010013, (void)COS(CosStringValue)(forgedString, NULL));
    COS(CosDocClose)(second);
    COS(CosDocClose)(doc);
    return 0;
}

/* Covers conversions, range limits and ordering. Direct and indirect numbers are mixed on purpose,
   since they are read from different places but must convert by the same rules. */
COS_CHECK(cos_number_values) {
    CosDoc doc = COS(CosDocCreate)(0);
    const CosObj one = COS(CosNewInteger)(doc, 0, 1), minusOne = COS(CosNewInteger)(doc, 0, -1);
    const CosObj realOne = COS(CosNewReal)(doc, 0, 1.0);
    /* Halves round away from zero, not to even: 2.5 becomes 3, and -2.5 in the next check becomes
       -3. */
    CHECK(COS(CosIntegerValue)(COS(CosNewReal)(doc, 0, 2.5)) == 3, "2.5 rounds to 3");
    CHECK(COS(CosIntegerValue)(COS(CosNewReal)(doc, 1, -2.5)) == -3, "-2.5 rounds to -3");
    CHECK(COS(CosInteger64Value)(COS(CosNewReal)(doc, 0, 2.5)) == 3, "64-bit rounding");
    /* 2^31 is one more than INT32_MAX. It still fits inside the handle, so the error comes from
       the narrowing read and not from creating it. */
    EXPECT_CODE(CORE, 0x4000000C, (void)COS(CosIntegerValue)(COS(CosNewInteger64)(doc, 0, (int64_t)1 << 31)));
    EXPECT_CODE(CORE, 0x4000000C, (void)COS(CosFloatValue)(COS(CosNewReal)(doc, 1, 1e300)));
    /* The value is narrowed to single precision and then widened, so it equals (double)0.1f and
       not 0.1. An indirect real is used so that no byte is lost beforehand. */
    CHECK(COS(CosFloatValue)(COS(CosNewReal)(doc, 1, 0.1)) == (double)0.1f, "single precision as a double");
    CHECK(COS(CosFloatValue32)(COS(CosNewInteger)(doc, 1, 3)) == 3.0f, "an integer as a float");
    CHECK(COS(CosRealValue)(COS(CosNewInteger)(doc, 1, -7)) == -7.0, "an integer as a double");
    /* The limit is inclusive at 32768; half a unit more is refused. */
    CHECK(COS(CosNumberFitsFixed)(COS(CosNewInteger)(doc, 0, 32768)), "32768 fits");
    CHECK(!COS(CosNumberFitsFixed)(COS(CosNewReal)(doc, 0, 32768.5)), "32768.5 does not fit");
    /* Rounding 2147483647.5 would give 2^31, out of range, so it must not count as fitting. At the
       low end -2^31 itself is still allowed. */
    CHECK(!COS(CosNumberFitsInt32)(COS(CosNewReal)(doc, 0, 2147483647.5)), "2147483647.5 does not fit");
    CHECK(COS(CosNumberFitsInt32)(COS(CosNewReal)(doc, 0, -2147483648.0)), "-2^31 fits");
    CHECK(COS(CosBooleanValue)(COS(CosNewBoolean)(doc, 1, 9)) == 1, "an indirect true");
    /* Wrong types. */
    EXPECT_CODE(CORE, 0x20010011, (void)COS(CosBooleanValue)(one));
    /* The code tells which kind was wanted: 0x20010010 for a number, 0x20010011 for a boolean and
       0x20010012 for a name. The number readers share one code whatever wrong type they are given. */
    EXPECT_CODE(CORE, 0x20010010, (void)COS(CosIntegerValue)(COS(CosNewBoolean)(doc, 0, 1)));
    EXPECT_CODE(CORE, 0x20010010, (void)COS(CosRealValue)(COS(CosNewArray)(doc, 0, 0)));
    EXPECT_CODE(CORE, 0x20010012, (void)COS(CosNameValue)(one));
    EXPECT_CODE(CORE, 0x20010010, (void)COS(CosNumberFitsInt32)(COS(CosNewName)(doc, 0, 18)));
    /* Order and equality: by type first, numbers by handle. */
    CHECK(!COS(CosObjEqual)(one, realOne), "an integer equals a real");
    CHECK(COS(CosObjCompare)(COS(CosNewNull)(), one) == -1, "null orders first");
    CHECK(COS(CosObjCompare)(realOne, one) == 1, "reals after integers");
    /* Comparison works on the handle bits and not on the numeric value. -1 has tag 0x0BFFFFFF and
       1 has 0x08000000, so -1 sorts later. Do not rely on this order for numeric sorting. */
    CHECK(COS(CosObjCompare)(minusOne, one) == 1 && COS(CosObjCompare)(one, minusOne) == -1, "-1 after 1");
    CHECK(COS(CosObjEqual)(one, COS(CosNewInteger)(NULL, 0, 1)), "equal direct integers");
    const CosObj indirectOne = COS(CosNewInteger)(doc, 1, 1);
    /* An indirect number compares by its slot handle, so it differs from a direct 1 and, as the
       next check shows, from another indirect 1 in a different slot. */
    CHECK(!COS(CosObjEqual)(one, indirectOne), "an indirect integer equals a direct one");
    CHECK(!COS(CosObjEqual)(indirectOne, COS(CosNewInteger)(doc, 1, 1)), "two indirect integers are equal");
    COS(CosDocClose)(doc);
    return 0;
}

COS_CHECK(cos_names) {
    CosDoc doc = COS(CosDocCreate)(0);
    const char* text = "client name for the Cos checks";
    KEAtom atom = 0;
    /* Has to run before either name is made, as making one registers the text. The string must
       therefore not be used by anything earlier in the same session. */
    CHECK(!CORE_CALL(CORE, KEAtomExistsForString)(text, &atom), "the name existed already");
    const CosObj direct = COS(CosNewNameFromString)(doc, 0, text);
    const CosObj indirect = COS(CosNewNameFromString)(doc, 1, text);
    CHECK(CORE_CALL(CORE, KEAtomExistsForString)(text, &atom), "a name made from client text is an atom");
    CHECK(direct.tag == 0x20000000u && direct.payload == atom, "direct name 0x%x/0x%x", direct.tag, direct.payload);
    CHECK(COS(CosNameValue)(indirect) == atom, "the indirect name's atom");
    /* Unlike numbers, names compare by their atom, so the direct and indirect forms of one text
       are equal. */
    CHECK(COS(CosObjEqual)(direct, indirect) && COS(CosObjCompare)(indirect, direct) == 0, "same text, unequal");
    CHECK(!COS(CosObjEqual)(direct, COS(CosNewName)(doc, 0, 18)), "different names equal");
    int32_t length = -1;
    char* copy = COS(CosNameCopyText)(indirect, &length);
    CHECK(copy && strcmp(copy, text) == 0 && length == (int32_t)strlen(text), "copied text");
    /* The copied text belongs to the caller and is released with KEMemFree from the same library,
       not with free. */
    TS_CALL(g_tables.tams, KEMemFree)(copy);
    /* Atom 0 is the empty name, a direct name needs no document, and the length pointer may be
       NULL. The result is still an allocated string that has to be freed. */
    copy = COS(CosNameCopyText)(COS(CosNewName)(NULL, 0, 0), NULL);
    CHECK(copy && copy[0] == '\0', "the empty name");
    TS_CALL(g_tables.tams, KEMemFree)(copy);
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosNewName)(doc, 0, 9999999));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosNewNameFromString)(doc, 0, NULL));
    EXPECT_CODE(CORE, 0x20010012, (void)COS(CosNameCopyText)(COS(CosNewInteger)(doc, 0, 1), NULL));
    COS(CosDocClose)(doc);
    return 0;
}

/* Checks that a stale handle cannot reach the object that later takes over its slot. The stamp in
   the low 16 bits of the tag must match the slot's current one. */
COS_CHECK(cos_slot_reuse_and_stamp_retirement) {
    CosDoc doc = COS(CosDocCreate)(0);
    CosObj objects[9];
    for (int i = 0; i < 9; ++i) {
        objects[i] = COS(CosNewInteger)(doc, 1, i);
        /* Indirect slot 1 belongs to the catalog, so object i gets slot i + 2, with stamp 0 on
           first use. */
        CHECK(objects[i].payload == (uint32_t)i + 2 && (objects[i].tag & 0xFFFFu) == 0, "slot of object %d", i);
    }
    /* Freed slots are reused last freed first, each with its stamp moved
       on; the old handles stop resolving. */
    COS(CosObjDestroy)(objects[2]); /* slot 4 */
    COS(CosObjDestroy)(objects[7]); /* slot 9 */
    COS(CosObjDestroy)(objects[0]); /* slot 2 */
    /* Slots 4, 9 and 2 were freed in that order, so they come back as 2, 9, 4, each with stamp 1. */
    const uint32_t expected[3] = {2, 9, 4};
    for (int i = 0; i < 3; ++i) {
        const CosObj again = COS(CosNewInteger)(doc, 1, 100 + i);
        CHECK(again.payload == expected[i] && (again.tag & 0xFFFFu) == 1, "reuse %d: slot %u stamp %u", i,
              again.payload, again.tag & 0xFFFFu);
        CHECK(COS(CosIntegerValue)(again) == 100 + i, "the new object's value");
    }
    CHECK(COS(CosObjGetType)(objects[0]) == kCosNull && COS(CosObjGetType)(objects[7]) == kCosNull,
          "an old handle still resolves");
    EXPECT_CODE(CORE, 0x40010017, (void)COS(CosIntegerValue)(objects[2]));
    COS(CosDocClose)(doc);

    /* A slot lives 65535 times, then it is never handed out again. */
    doc = COS(CosDocCreate)(0);
    CosObj obj = COS(CosNewDict)(doc, 1, 0);
    /* Each turn verifies the current life, ends it and starts the next in the same slot. Stamps 0
       to 65534 make 65535 lives; the destroy in the last turn uses up slot 2. */
    for (uint32_t life = 0; life < 65535; ++life) {
        CHECK(obj.payload == 2 && (obj.tag & 0xFFFFu) == life, "life %u: slot %u stamp %u", life, obj.payload,
              obj.tag & 0xFFFFu);
        COS(CosObjDestroy)(obj);
        obj = COS(CosNewDict)(doc, 1, 0);
    }
    /* The object made in the loop's last turn must come from the untouched slot 3 with stamp 0.
       Wrapping the stamp of slot 2 round to 0 would revive its very first handle. */
    CHECK(obj.payload == 3 && (obj.tag & 0xFFFFu) == 0, "the retired slot was handed out: slot %u", obj.payload);
    static const CosObj retired = {0xC000FFFFu, 2};
    CHECK(COS(CosObjGetType)(retired) == kCosNull, "a retired slot resolves");
    COS(CosDocClose)(doc);
    return 0;
}

/* Fills the document table completely, so it needs the table to be empty and the search to start
   at slot 0. */
COS_CHECK(cos_document_limit_and_round_robin) {
    /* An enum constant, because C needs a constant expression for the size of a static array. 4096
       is the table's capacity, giving indexes 0 to 4095. */
    enum { kTable = 4096 };
    static CosDoc docs[kTable];
    for (int i = 0; i < kTable; ++i) {
        docs[i] = COS(CosDocCreate)(0);
        CHECK(doc_index(docs[i]) == (uint32_t)i, "document %d in slot %u", i, doc_index(docs[i]));
    }
    EXPECT_CODE(CORE, 0x4001000B, (void)COS(CosDocCreate)(0));
    /* The search comes round to a freed slot. */
    COS(CosDocClose)(docs[5]);
    /* Slot 5 is the only free one, so the search must wrap to find it. It also leaves the search
       position at 6, which the checks after the mass close depend on. */
    docs[5] = COS(CosDocCreate)(0);
    CHECK(doc_index(docs[5]) == 5, "the freed slot 5 was not taken: %u", doc_index(docs[5]));
    for (int i = 0; i < kTable; ++i) COS(CosDocClose)(docs[i]);
    /* Slots are handed out round robin: a slot freed by the last document
       is passed over until the search comes round again. */
    CosDoc a = COS(CosDocCreate)(0), b = COS(CosDocCreate)(0);
    CHECK(doc_index(a) == 6 && doc_index(b) == 7, "round robin went on at %u and %u", doc_index(a), doc_index(b));
    /* Frees slot 7 while the search already stands at 8. The next document must take 8, not the
       slot just released. */
    COS(CosDocClose)(b);
    b = COS(CosDocCreate)(0);
    CHECK(doc_index(b) == 8, "the slot just freed was reused: %u", doc_index(b));
    COS(CosDocClose)(a);
    COS(CosDocClose)(b);
    return 0;
}

COS_CHECK(cos_budget_setter) {
    /* The budget is per thread and has no reader in the table: every value
       is accepted, negative ones ignored. */
    const int32_t values[] = {-1, 0, 1, 1048576, 20 << 20, INT32_MAX};
    /* `volatile` makes every use of i go through memory, so its value stays defined even if
       control comes back by a longjmp within the loop. */
    for (volatile size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
        EXPECT_CODE(CORE, 0, COS(CosSetObjCacheBudget)(values[i]));
    CosDoc doc = COS(CosDocCreate)(1);
    /* Drops the budget to 0 while a document is open, which has to be accepted like any other
       value. */
    EXPECT_CODE(CORE, 0, COS(CosSetObjCacheBudget)(0));
    COS(CosDocClose)(doc);
    return 0;
}

/* Enumeration callback that adds to the int behind `data` without resetting it, so callers zero
   the counter before each run. */
static KEBool16 count_entries(CosObj key, CosObj value, void* data) {
    (void)key;
    (void)value;
    ++*(int*)data;
    return 1;
}

COS_CHECK(cos_documents) {
    CosDoc plain = COS(CosDocCreate)(0);
    CosDoc withInfo = COS(CosDocCreate)(COS_DOC_CREATE_INFO_DICT);
    const CosObj root = COS(CosDocGetRoot)(plain);
    int entries = 0;
    CHECK(COS(CosObjEnum)(root, count_entries, &entries) == 1 && entries == 1, "catalog entries: %d", entries);
    /* Both numbers are atoms: 69 is the Type key and 52 the Catalog value. Together with the count
       of 1 above, this shows that Type is the only entry of a new catalog. */
    CHECK(COS(CosNameValue)(COS(CosDictGet)(root, 69)) == 52, "the catalog's Type is not /Catalog");
    CHECK(SAME_OBJ(COS(CosDocGetInfoDict)(plain), COS(CosNewNull)()), "Info without the flag");
    const CosObj info = COS(CosDocGetInfoDict)(withInfo);
    entries = 0;
    CHECK(COS(CosObjGetType)(info) == kCosDict && COS(CosObjIsIndirect)(info), "Info is no indirect dictionary");
    /* Enumerating an empty dictionary still returns 1, although the callback never runs. */
    CHECK(COS(CosObjEnum)(info, count_entries, &entries) == 1 && entries == 0, "Info is not empty");
    const uint8_t *instance = NULL, *permanent = NULL;
    int32_t instanceLength = -1, permanentLength = -1;
    /* The outputs were preset to NULL and -1, so finding them unchanged shows that a document
       without identifiers returns false and writes nothing there. */
    CHECK(!COS(CosDocGetID)(plain, &instance, &permanent, &instanceLength, &permanentLength) && instance == NULL &&
              instanceLength == -1,
          "a new document has identifiers");
    EXPECT_CODE(CORE, 0, COS(CosDocSetDirty)(plain, 1));
    EXPECT_CODE(CORE, 0, COS(CosDocSetDirty)(plain, 0));
    /* Document handles are checked. */
    EXPECT_CODE(CORE, 0x40000003, COS(CosDocClose)(NULL));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosNewInteger)(NULL, 1, 1));
    /* The 64-bit constructor insists on a document even for a direct 1 that would fit in the
       handle, whereas the 32-bit one below accepts NULL for direct integers. */
    EXPECT_CODE(CORE, 0x40010017, (void)COS(CosNewInteger64)(NULL, 0, 1));
    CHECK(COS(CosIntegerValue)(COS(CosNewInteger)(NULL, 0, 12)) == 12, "a direct integer needs no document");
    COS(CosDocClose)(withInfo);
    /* A closed handle must be recognised and refused by every call here, including a second close,
       instead of being followed. */
    EXPECT_CODE(CORE, 0x40000003, COS(CosDocClose)(withInfo));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDocGetRoot)(withInfo));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosNewDict)(withInfo, 0, 0));
    EXPECT_CODE(CORE, 0x40000003, COS(CosDocSetDirty)(withInfo, 1));
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDocGetID)(withInfo, NULL, NULL, NULL, NULL));
    COS(CosDocClose)(plain);
    return 0;
}

/* Reads and writes the level through the document calls first, then edits the same dictionaries by
   hand to see how bad entries are reported. */
COS_CHECK(cos_extension_levels) {
    CosDoc doc = COS(CosDocCreate)(0);
    CosObj base;
    uint32_t level = 99;
    CHECK(!COS(CosDocHasExtensions)(doc), "a new document has extensions");
    /* `level` starts at 99, so reading 0 proves the call writes its outputs even when it returns
       false. */
    CHECK(!COS(CosDocGetExtensionLevel)(doc, &base, &level) && level == 0 && SAME_OBJ(base, COS(CosNewNull)()),
          "a level without extensions");
    EXPECT_CODE(CORE, 0x40000003, (void)COS(CosDocGetExtensionLevel)(doc, NULL, &level));
    const CosObj v17 = COS(CosNewNameFromString)(doc, 0, "1.7"), v18 = COS(CosNewNameFromString)(doc, 0, "1.8");
    COS(CosDocSetExtensionLevel)(doc, v17, 3);
    CHECK(COS(CosDocHasExtensions)(doc), "no extensions after setting a level");
    CHECK(COS(CosDocGetExtensionLevel)(doc, &base, &level) && COS(CosObjEqual)(base, v17) && level == 3,
          "level 3 of 1.7 reads back as %u", level);
    /* Levels and base versions only go up. */
    COS(CosDocSetExtensionLevel)(doc, v17, 2);
    CHECK(COS(CosDocGetExtensionLevel)(doc, &base, &level) && level == 3, "a lower level replaced 3: %u", level);
    COS(CosDocSetExtensionLevel)(doc, v18, 5);
    /* Lower than the stored pair in both base version and level, so it must change nothing. */
    COS(CosDocSetExtensionLevel)(doc, v17, 3);
    CHECK(COS(CosDocGetExtensionLevel)(doc, &base, &level) && COS(CosObjEqual)(base, v18) && level == 5,
          "1.8 level 5 became level %u", level);
    /* Malformed entries. */
    const CosObj root = COS(CosDocGetRoot)(doc);
    /* The level lives in the catalog under Extensions, then ORLX. This is the live dictionary and
       not a copy, so the edits below are seen by the next read. */
    const CosObj developer = COS(CosDictGetByString)(COS(CosDictGetByString)(root, "Extensions"), "ORLX");
    COS(CosDictPutByString)(developer, "ExtensionLevel", COS(CosNewInteger)(doc, 0, -1));
    EXPECT_CODE(CORE, 0x40010017, (void)COS(CosDocGetExtensionLevel)(doc, &base, &level));
    /* A real is refused even though 2.0 is a whole number. */
    COS(CosDictPutByString)(developer, "ExtensionLevel", COS(CosNewReal)(doc, 0, 2.0));
    EXPECT_CODE(CORE, 0x20010010, (void)COS(CosDocGetExtensionLevel)(doc, &base, &level));
    /* ExtensionLevel still holds the real from the previous step, so getting the name error here
       shows that BaseVersion is examined first. */
    COS(CosDictPutByString)(developer, "BaseVersion", COS(CosNewInteger)(doc, 0, 1));
    EXPECT_CODE(CORE, 0x20010012, (void)COS(CosDocGetExtensionLevel)(doc, &base, &level));
    /* Replaces the whole dictionary, so this step comes last: `developer` is no longer reachable
       from the catalog. Both reading and setting then raise instead of overwriting the wrong
       entry. */
    COS(CosDictPutByString)(root, "Extensions", COS(CosNewInteger)(doc, 0, 1));
    EXPECT_CODE(CORE, 0x2001000E, (void)COS(CosDocGetExtensionLevel)(doc, &base, &level));
    EXPECT_CODE(CORE, 0x2001000E, COS(CosDocSetExtensionLevel)(doc, v17, 1));
    COS(CosDocClose)(doc);
    return 0;
}
