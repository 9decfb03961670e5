/* Runs a table of single library calls, each on a freshly opened document and array, and compares
   the code raised and the answer given with the expected ones. The loop in the check sets the
   shared document and array, then calls a small helper from the table with one argument. The
   helpers depend on that state and return nonzero for a wrong answer. When a call raises, its
   helper never returns, so the loop judges the code and then rereads the array itself. */
#define _POSIX_C_SOURCE 200809L
/* Index, size and count arguments out of range, entry by entry. A
   negative element index or size raises 0x40010018 wherever it is taken;
   at or past the end an array grows under Put, appends under Insert, reads
   null or unmarked, and refuses a removal. Nothing changes when an entry
   raises. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "cos_client_util.h"
#include "handle_checks.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)

#define BAD_INDEX 0x40010018

/* A document read from a file, and [10 11 12] in it with element 1
   marked weak, made afresh for each case. */
static CosDoc g_doc;
static CosObj g_array;

/* The block is zeroed first, so every field but the size and the path goes in as zero. */
static CosDoc open_pdf(KEPathName path) {
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.path = path;
    return COS(CosDocOpen)(&params);
}

static int32_t element(int32_t i) { return COS(CosIntegerValue)(COS(CosArrayGet)(g_array, i)); }
static int is_null(CosObj obj) { return COS(CosObjGetType)(obj) == kCosNull; }
static int32_t length(void) { return COS(CosArrayLength)(g_array); }

/* Each call returns 0 when the entry's answer and the array after it are
   right; entries that raise never get that far. */
static int get_null(int32_t i) { return !is_null(COS(CosArrayGet)(g_array, i)); }
/* Expects 10 because the loop stores 10 + k at each index k. */
static int get_first(int32_t i) { return COS(CosIntegerValue)(COS(CosArrayGet)(g_array, i)) != 10; }
/* Put at 5 must give length 6, with 99 at 5 and null at 3 and 4. The scan starts at 3, just past
   the original elements, and so runs no steps for Put at 3. */
static int put(int32_t i) {
    COS(CosArrayPut)(g_array, i, COS(CosNewInteger)(NULL, 0, 99));
    if (length() != i + 1 || element(i) != 99) return 1;
    for (int32_t k = 3; k < i; ++k)
        if (!is_null(COS(CosArrayGet)(g_array, k))) return 1;
    return 0;
}
/* The new element must land at index 3 whatever index was asked for: even INT32_MAX gives length
   4, not a gap. */
static int insert_at_end(int32_t i) {
    COS(CosArrayInsert)(g_array, i, COS(CosNewInteger)(NULL, 0, 99));
    return length() != 4 || element(3) != 99;
}
/* The expected remainder, 10 and 11, fits only the removal of index 2; another index that succeeds
   would need its own helper. */
static int remove_at(int32_t i) {
    COS(CosArrayRemoveAt)(g_array, i);
    return length() != 2 || element(0) != 10 || element(1) != 11;
}
/* Marking past the end is accepted but has no effect: the index still reads as unmarked and the
   array stays at three elements. */
static int set_weak(int32_t i) {
    COS(CosArraySetWeak)(g_array, i, 1);
    return COS(CosArrayIsWeak)(g_array, i) || length() != 3;
}
static int is_weak(int32_t i) { return COS(CosArrayIsWeak)(g_array, i) != 0; }
static int new_array(int32_t n) { return COS(CosArrayLength)(COS(CosNewArray)(g_doc, 0, n)) != 0; }
/* The length starts at -1, so an entry that never writes it fails even for a length of 0. Keep the
   argument within the bytes of "abc", since they are the source being read. */
static int new_string(int32_t n) {
    int32_t got = -1;
    (void)COS(CosStringValue)(COS(CosNewString)(g_doc, 0, "abc", n), &got);
    return got != n;
}
/* The length reported is that of the whole string, 3, even when the buffer size given is 0 and
   nothing can be copied. */
static int copy_to(int32_t n) {
    char buffer[8];
    int32_t got = -1;
    (void)COS(CosStringCopyTo)(COS(CosNewString)(g_doc, 0, "abc", 3), buffer, n, &got);
    return got != 3;
}
/* For numbers that name no object, null is the right answer and no raise is expected, even for -1. */
static int obj_by_num(int32_t n) { return !is_null(COS(CosDocGetObjByNum)(g_doc, n)); }
static int obj_by_num_live(int32_t n) { return is_null(COS(CosDocGetObjByNum)(g_doc, n)); }
/* The odd counts 3 and -1 are refused, while the even counts -2 and 0 are answered with false. A
   larger count must not exceed the four numbers held here. */
static int in_ranges(int32_t count) {
    static const int32_t ranges[4] = {0, 100, 200, 300};
    return COS(CosObjIsInByteRanges)(COS(CosDocGetRoot)(g_doc), ranges, count) != 0;
}
static int in_ranges64(int32_t count) {
    static const int64_t ranges[4] = {0, 100, 200, 300};
    return COS(CosObjIsInByteRanges64)(COS(CosDocGetRoot)(g_doc), ranges, count) != 0;
}
/* A collection handle whose number is past the document's collections. */
static CosObj collection_number(int32_t n) {
    CosObj handle = COS(CosDocNewObjCollection)(g_doc);
    /* Only the number is replaced; the rest of the handle stays as the library made it. The cast
       turns -1 into 0xFFFFFFFF. */
    handle.payload = (uint32_t)n;
    return handle;
}
static int collection_size(int32_t n) { return COS(CosObjCollectionSize)(collection_number(n)) != 0; }
/* Its cases expect a raise, so the value returned here matters only when the call wrongly
   succeeds, and then the code comparison fails first. */
static int collection_add(int32_t n) {
    return COS(CosObjCollectionAddObj)(collection_number(n), COS(CosNewInteger)(g_doc, 1, 1)) != 0;
}

/* A code of 0 means the call must not raise, and only then does the helper's result count. Any
   other code must match exactly. The entry name serves the failure messages alone. */
static const struct {
    const char* entry;
    int (*call)(int32_t arg);
    int32_t arg;
    int32_t code;
} kCases[] = {
    {"CosArrayGet", get_null, -1, BAD_INDEX},
    {"CosArrayGet", get_null, INT32_MIN, BAD_INDEX},
    {"CosArrayGet", get_first, 0, 0},
    {"CosArrayGet", get_null, 3, 0},
    {"CosArrayGet", get_null, INT32_MAX, 0},
    {"CosArrayPut", put, -1, BAD_INDEX},
    {"CosArrayPut", put, 3, 0},
    {"CosArrayPut", put, 5, 0},
    {"CosArrayPut", put, INT32_MAX, 0x40010037}, /* cannot grow that far */
    {"CosArrayInsert", insert_at_end, -1, BAD_INDEX},
    {"CosArrayInsert", insert_at_end, 3, 0},
    {"CosArrayInsert", insert_at_end, INT32_MAX, 0},
    {"CosArrayRemoveAt", remove_at, -1, BAD_INDEX},
    {"CosArrayRemoveAt", remove_at, INT32_MIN, BAD_INDEX},
    {"CosArrayRemoveAt", remove_at, 2, 0},
    {"CosArrayRemoveAt", remove_at, 3, BAD_INDEX},
    {"CosArrayRemoveAt", remove_at, INT32_MAX, BAD_INDEX},
    {"CosArraySetWeak", set_weak, -1, BAD_INDEX},
    {"CosArraySetWeak", set_weak, 3, 0},
    {"CosArrayIsWeak", is_weak, -1, BAD_INDEX},
    {"CosArrayIsWeak", is_weak, 3, 0},
    {"CosNewArray", new_array, -1, BAD_INDEX},
    {"CosNewArray", new_array, INT32_MIN, BAD_INDEX},
    {"CosNewArray", new_array, 0, 0},
    {"CosNewString", new_string, -1, BAD_INDEX},
    {"CosNewString", new_string, 0, 0},
    {"CosStringCopyTo", copy_to, -1, 0x40000003},
    {"CosStringCopyTo", copy_to, 0, 0},
    {"CosDocGetObjByNum", obj_by_num, -1, 0},
    {"CosDocGetObjByNum", obj_by_num, 0, 0},
    {"CosDocGetObjByNum", obj_by_num_live, 2, 0},
    {"CosDocGetObjByNum", obj_by_num, 3, 0},
    {"CosDocGetObjByNum", obj_by_num, INT32_MAX, 0},
    {"CosObjIsInByteRanges", in_ranges, 3, 0x40000003},
    {"CosObjIsInByteRanges", in_ranges, -1, 0x40000003},
    {"CosObjIsInByteRanges", in_ranges, -2, 0},
    {"CosObjIsInByteRanges", in_ranges, 0, 0},
    {"CosObjIsInByteRanges64", in_ranges64, 3, 0x40000003},
    {"CosObjIsInByteRanges64", in_ranges64, -2, 0},
    {"CosObjCollectionSize", collection_size, 1, 0x2001002F},
    {"CosObjCollectionSize", collection_size, -1, 0x2001002F},
    {"CosObjCollectionAddObj", collection_add, 1, 0x2001002F},
};

COS_CHECK(cos_index_arguments) {
    char name[64];
    CHECK(cos_write_temp_pdf(name, sizeof name, "indexes", kCosEmptyPdf, sizeof kCosEmptyPdf - 1) == 0, "cannot write %s", name);
    KEPathName path = TS_CALL(g_tables.tams, KEFileSysCreatePathName)(
        NULL, CORE_CALL(CORE, KEAtomFromString)("Cstring"), name, NULL);
    /* The counter is volatile, as is the result below, so that it keeps its value when a raise
       leaves the helper without returning. */
    for (volatile size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        g_doc = open_pdf(path);
        g_array = COS(CosNewArray)(g_doc, 1, 3);
        for (int32_t k = 0; k < 3; ++k) COS(CosArrayPut)(g_array, k, COS(CosNewInteger)(NULL, 0, 10 + k));
        COS(CosArraySetWeak)(g_array, 1, 1);
        /* No case expects -1, so a code that was never written cannot pass as a match. */
        int32_t code = -1;
        volatile int wrong = 0;
        CLIENT_TRY(CORE, code, wrong = kCases[i].call(kCases[i].arg));
        CHECK(code == kCases[i].code, "%s(%d) raised 0x%x, expected 0x%x", kCases[i].entry, kCases[i].arg,
              (unsigned)code, (unsigned)kCases[i].code);
        CHECK(code != 0 || !wrong, "%s(%d): wrong result", kCases[i].entry, kCases[i].arg);
        /* A refused call changed nothing. */
        if (code != 0)
            CHECK(length() == 3 && element(0) == 10 && element(1) == 11 && element(2) == 12 &&
                      COS(CosArrayIsWeak)(g_array, 1),
                  "%s(%d) raised and changed the array", kCases[i].entry, kCases[i].arg);
        COS(CosDocClose)(g_doc);
    }
    /* Every case opens the same path, so it is released and the file removed only after the last
       one. */
    TS_CALL(g_tables.tams, KEFileSysReleasePathName)(NULL, path);
    remove(name);
    return 0;
}
