/* Builds objects in a source document, copies them with CosObjCopy and inspects what arrives in
   the target. Each check makes its own documents, doc1 as the source and doc2 as the usual target,
   and compares the number of indirect objects before and after, which reveals both missing and
   surplus copies. Some checks close doc1 before reading the copies, so a copy that still leans on
   its source is noticed. All calls go through g_tables, which must be filled first. The macro has
   to precede the first include, because it acts only on headers read after it. */
#define _POSIX_C_SOURCE 200809L
/* Object copy through the "Cos" table (Cos#50): scalars, references with
   and without the copy-indirect flag, into another document and into the
   object's own, shared and self references, array and dictionary shapes,
   stream data, and refused arguments. */
#include <string.h>

#include "copy_checks.h"
#include "cos_client_util.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)

/* Asks for the type instead of comparing handles, so a handle counts as null whenever its object
   reads as kCosNull. */
static int is_null(CosObj obj) { return COS(CosObjGetType)(obj) == kCosNull; }

static KEBool16 count_object(CosObj obj, CosObj unused, void* data) {
    (void)obj, (void)unused;
    ++*(int*)data;
    return 1;
}

/* Runs the document's enumeration with count_object, which adds 1 to the caller's int and returns
   1 to go on. A new document is not empty, so callers take a base first and look at the
   difference. */
static int indirect_count(CosDoc doc) {
    int count = 0;
    COS(CosDocEnumIndirectObjs)(doc, count_object, &count);
    return count;
}

static CosObj get(CosObj dict, const char* key) { return COS(CosDictGetByString)(dict, key); }
static void put(CosObj dict, const char* key, CosObj value) { COS(CosDictPutByString)(dict, key, value); }

COS_CHECK(copy_scalars) {
    CosDoc doc1 = COS(CosDocCreate)(0), doc2 = COS(CosDocCreate)(0);
    const int base = indirect_count(doc2); /* the catalog */
    const KEAtom foo = CORE_CALL(CORE, KEAtomFromString)("Foo");
    const CosObj values[] = {
        COS(CosNewNull)(),
        COS(CosNewInteger)(doc1, 0, -42),
        COS(CosNewRealDigits)(doc1, 0, 9, 1.25),
        COS(CosNewBoolean)(doc1, 0, 1),
        COS(CosNewName)(doc1, 0, foo),
    };
    /* A direct scalar is its own copy: the same handle comes back although the target is another
       document. These copies must not add indirect objects either, which the count of base + 3
       below would show. */
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
        CHECK(SAME_OBJ(COS(CosObjCopy)(values[i], doc2, 1), values[i]), "scalar %zu is not its own copy", i);
    /* Values kept in the thread's stores: the target takes its own
       reference, so they outlive the source document. */
    const int64_t big = (int64_t)1 << 60;
    /* 1 << 60 does not fit the int32_t that CosNewInteger takes, so this value needs the 64-bit
       call. */
    const CosObj bigInt = COS(CosNewInteger64)(doc1, 0, big);
    const CosObj named = COS(CosNewNameFromString)(doc1, 0, "Copy Test Name");
    const CosObj bigCopy = COS(CosObjCopy)(bigInt, doc2, 0);
    const CosObj nameCopy = COS(CosObjCopy)(named, doc2, 0);
    CHECK(SAME_OBJ(bigCopy, bigInt) && SAME_OBJ(nameCopy, named), "stored scalars changed handle");
    /* Indirect scalars get new indirect copies in the target. */
    const CosObj indirectInt = COS(CosNewInteger)(doc1, 1, 7);
    /* The copy is compared with == later, so the double has to arrive bit for bit and not rounded
       through its decimal digits. */
    const CosObj indirectReal = COS(CosNewRealDigits)(doc1, 1, 14, 3.14159265358979);
    const CosObj indirectName = COS(CosNewNameFromString)(doc1, 1, "Copy Test Indirect Name");
    const CosObj intCopy = COS(CosObjCopy)(indirectInt, doc2, 0);
    const CosObj realCopy = COS(CosObjCopy)(indirectReal, doc2, 0);
    const CosObj indirectNameCopy = COS(CosObjCopy)(indirectName, doc2, 0);
    /* The three are the integer, the real and the name just copied. The stored scalars before them
       add nothing. */
    CHECK(indirect_count(doc2) == base + 3, "doc2 holds %d new indirect objects", indirect_count(doc2) - base);
    /* Closed before a single copied value is read, so the checks below fail if a copy still
       depends on doc1. */
    COS(CosDocClose)(doc1);

    CHECK(COS(CosInteger64Value)(bigCopy) == big, "stored integer lost with its source document");
    int32_t length = 0;
    char* text = COS(CosNameCopyText)(nameCopy, &length);
    /* CosNameCopyText hands over memory that the caller frees with KEMemFree. The result of the
       comparison is kept so that the text can be freed before CHECK, which leaves the function on
       failure. */
    const int nameKept = strcmp(text, "Copy Test Name") == 0;
    TS_CALL(g_tables.tams, KEMemFree)(text);
    CHECK(nameKept, "name lost with its source document");
    CHECK(COS(CosObjIsIndirect)(intCopy) && COS(CosIntegerValue)(intCopy) == 7, "indirect integer copy");
    CHECK(COS(CosObjGetDoc)(intCopy) == doc2, "copy in the wrong document");
    CHECK(COS(CosObjIsIndirect)(realCopy) && COS(CosRealValue)(realCopy) == 3.14159265358979,
          "indirect real copy lost precision");
    text = COS(CosNameCopyText)(indirectNameCopy, NULL);
    const int indirectNameKept = strcmp(text, "Copy Test Indirect Name") == 0;
    TS_CALL(g_tables.tams, KEMemFree)(text);
    CHECK(indirectNameKept && COS(CosObjIsIndirect)(indirectNameCopy), "indirect name copy");
    COS(CosDocClose)(doc2);
    return 0;
}

COS_CHECK(copy_references_by_flag_and_target) {
    CosDoc doc1 = COS(CosDocCreate)(0), doc2 = COS(CosDocCreate)(0);
    const int base = indirect_count(doc2); /* the catalog */
    /* The source has two paths to the indirect b: directly as a's B, and as E inside the direct
       dictionary D. N is a plain direct value that has to survive under both flags. */
    const CosObj b = COS(CosNewDict)(doc1, 1, 0);
    put(b, "X", COS(CosNewInteger)(doc1, 0, 1));
    const CosObj a = COS(CosNewDict)(doc1, 1, 0);
    put(a, "B", b);
    put(a, "N", COS(CosNewInteger)(doc1, 0, 5));
    const CosObj inner = COS(CosNewDict)(doc1, 0, 0);
    put(inner, "E", b);
    put(a, "D", inner);

    /* Another document without the flag: the reference is dropped, direct
       contents are copied. */
    const CosObj c0 = COS(CosObjCopy)(a, doc2, 0);
    CHECK(COS(CosObjIsIndirect)(c0) && COS(CosObjGetDoc)(c0) == doc2, "copy of A not indirect in doc2");
    /* The entry must be absent altogether, because a reference to an object of doc1 would mean
       nothing in doc2. */
    CHECK(!COS(CosDictKnownByString)(c0, "B"), "reference into doc1 kept in doc2");
    CHECK(COS(CosIntegerValue)(get(c0, "N")) == 5, "N");
    const CosObj d0 = get(c0, "D");
    CHECK(COS(CosObjGetType)(d0) == kCosDict && !COS(CosObjIsIndirect)(d0) && !SAME_OBJ(d0, inner),
          "direct dictionary not copied");
    CHECK(!COS(CosDictKnownByString)(d0, "E"), "nested reference kept");
    /* Only the copy of a is indirect. D is direct, so its copy lives inside that one and is not
       counted. */
    CHECK(indirect_count(doc2) == base + 1, "flag 0 made %d indirect objects", indirect_count(doc2) - base);

    /* With the flag: B is copied too, once. */
    const CosObj c1 = COS(CosObjCopy)(a, doc2, 1);
    const CosObj b1 = get(c1, "B");
    CHECK(COS(CosObjIsIndirect)(b1) && COS(CosObjGetDoc)(b1) == doc2 && !SAME_OBJ(b1, b), "B not copied");
    CHECK(COS(CosIntegerValue)(get(b1, "X")) == 1, "B's contents");
    /* b is met twice during one call, so the copy has to remember which source it has already
       copied. Comparing handles proves this, where comparing contents would not. */
    CHECK(SAME_OBJ(get(get(c1, "D"), "E"), b1), "the nested reference names another copy of B");
    /* The 3 are c0 from the copy without the flag, then c1 and b1. A second copy of b through D
       would make it 4. */
    CHECK(indirect_count(doc2) == base + 3, "flag 1 made %d indirect objects", indirect_count(doc2) - base - 1);

    /* The object's own document without the flag: references stay. */
    const int before = indirect_count(doc1);
    const CosObj same = COS(CosObjCopy)(a, doc1, 0);
    CHECK(!SAME_OBJ(same, a) && COS(CosObjIsIndirect)(same), "A itself returned");
    /* Inside one document the references remain valid, so they are kept as they are and b gains no
       copy. Just one new object appears, the copy of a. */
    CHECK(SAME_OBJ(get(same, "B"), b) && SAME_OBJ(get(get(same, "D"), "E"), b), "references to B not kept");
    CHECK(indirect_count(doc1) == before + 1, "copy into doc1 made %d objects", indirect_count(doc1) - before);
    COS(CosDocClose)(doc1);
    COS(CosDocClose)(doc2);
    return 0;
}

COS_CHECK(copy_sharing_and_self_references) {
    CosDoc doc1 = COS(CosDocCreate)(0), doc2 = COS(CosDocCreate)(0);
    const int base = indirect_count(doc2); /* the catalog */
    const CosObj s = COS(CosNewArray)(doc1, 1, 0);
    COS(CosArrayPut)(s, 0, COS(CosNewInteger)(doc1, 0, 1));
    const CosObj a = COS(CosNewDict)(doc1, 1, 0);
    put(a, "P", s);
    put(a, "Q", s);
    /* A copier that followed this entry without knowing that a is already being copied would not
       come to an end. */
    put(a, "Self", a);
    const CosObj arr = COS(CosNewArray)(doc1, 0, 0);
    COS(CosArrayPut)(arr, 0, s);
    COS(CosArrayPut)(arr, 1, a);
    /* The array is direct, so it is copied in place and gets no count of its own, yet the
       references to s and a inside it must lead to the same copies as P and Self. */
    put(a, "Arr", arr);

    const CosObj c = COS(CosObjCopy)(a, doc2, 1);
    const CosObj p = get(c, "P");
    CHECK(!SAME_OBJ(p, s) && SAME_OBJ(p, get(c, "Q")), "shared object copied more than once");
    CHECK(SAME_OBJ(get(c, "Self"), c), "self reference does not point to the copy");
    CHECK(SAME_OBJ(COS(CosArrayGet)(get(c, "Arr"), 0), p) && SAME_OBJ(COS(CosArrayGet)(get(c, "Arr"), 1), c),
          "references inside a direct array");
    /* The sources are a and s. They are referred to five times, but each gets one copy. */
    CHECK(indirect_count(doc2) == base + 2, "%d indirect objects for two sources", indirect_count(doc2) - base);

    /* Without the flag into another document the self reference goes. */
    const CosObj c0 = COS(CosObjCopy)(a, doc2, 0);
    CHECK(!COS(CosDictKnownByString)(c0, "Self") && !COS(CosDictKnownByString)(c0, "P"), "flag 0 kept references");

    /* A Parent/Kids loop. */
    const CosObj root = COS(CosNewDict)(doc1, 1, 0), kid = COS(CosNewDict)(doc1, 1, 0);
    const CosObj kids = COS(CosNewArray)(doc1, 0, 0);
    COS(CosArrayPut)(kids, 0, kid);
    put(root, "Kids", kids);
    put(kid, "Parent", root);
    /* The copy starts at kid, reaches root through Parent and comes back to kid through the direct
       Kids array. The way back must end at kidCopy, the object the call returns. */
    const CosObj kidCopy = COS(CosObjCopy)(kid, doc2, 1);
    const CosObj parentCopy = get(kidCopy, "Parent");
    CHECK(SAME_OBJ(COS(CosArrayGet)(get(parentCopy, "Kids"), 0), kidCopy), "Parent/Kids loop not kept");
    COS(CosDocClose)(doc1);
    COS(CosDocClose)(doc2);
    return 0;
}

COS_CHECK(copy_arrays_dictionaries_streams) {
    CosDoc doc1 = COS(CosDocCreate)(0), doc2 = COS(CosDocCreate)(0);
    const int base = indirect_count(doc2); /* the catalog */
    /* Null elements keep their places, also at the end. */
    const CosObj arr = COS(CosNewArray)(doc1, 0, 0);
    COS(CosArrayPut)(arr, 0, COS(CosNewInteger)(doc1, 0, 1));
    /* Storing at index 2 when the length is 1 leaves index 1 null. A copier that skipped nulls
       would move the 3 down to index 1. */
    COS(CosArrayPut)(arr, 2, COS(CosNewInteger)(doc1, 0, 3));
    COS(CosArrayPut)(arr, 4, COS(CosNewNull)());
    /* The length is read from the source instead of written as a number, so the check holds
       whatever storing a null at the end does to it. */
    const int32_t length = COS(CosArrayLength)(arr);
    const CosObj arrCopy = COS(CosObjCopy)(arr, doc2, 0);
    CHECK(!COS(CosObjIsIndirect)(arrCopy) && COS(CosObjGetDoc)(arrCopy) == doc2, "direct array copy");
    CHECK(COS(CosArrayLength)(arrCopy) == length, "length %d became %d", length, COS(CosArrayLength)(arrCopy));
    CHECK(is_null(COS(CosArrayGet)(arrCopy, 1)) && COS(CosIntegerValue)(COS(CosArrayGet)(arrCopy, 2)) == 3,
          "elements moved");

    /* A reference to an object that is gone copies as an absent entry. */
    const CosObj gone = COS(CosNewDict)(doc1, 1, 0);
    const CosObj d = COS(CosNewDict)(doc1, 0, 0);
    put(d, "Gone", gone);
    /* The string has a zero byte in the middle, so its length of 3 is passed explicitly and memcmp
       is used later. String functions would stop after the first byte. */
    put(d, "Str", COS(CosNewString)(doc1, 0, "a\0b", 3));
    /* Destroyed only after it was put into d, which leaves an entry whose object is gone. The copy
       uses the flag, so the reference is followed and found dead instead of being dropped as
       foreign. */
    COS(CosObjDestroy)(gone);
    const CosObj dCopy = COS(CosObjCopy)(d, doc2, 1);
    CHECK(!COS(CosDictKnownByString)(dCopy, "Gone"), "entry of a destroyed object copied");
    int32_t strLength = 0;
    const char* bytes = COS(CosStringValue)(get(dCopy, "Str"), &strLength);
    CHECK(strLength == 3 && memcmp(bytes, "a\0b", 3) == 0, "string bytes");

    /* A stream gets its dictionary and data. */
    static const char data[] = "hello, copied stream";
    KEStm source = TS_CALL(g_tables.tams, KEStmNewMemoryReader)(data, (int32_t)strlen(data));
    const CosObj sdict = COS(CosNewDict)(doc1, 0, 0);
    put(sdict, "Foo", COS(CosNewInteger)(doc1, 0, 9));
    const CosObj stream = COS(CosNewStream64)(doc1, 1, source, 0, 0, sdict, COS(CosNewNull)(), -1, 0);
    /* The reader is closed as soon as the stream exists, yet the data is read at the end. The
       stream must therefore not need the client to keep its source open. */
    TS_CALL(g_tables.tams, KEStmClose)(source);
    const CosObj holder = COS(CosNewDict)(doc1, 1, 0);
    put(holder, "S", stream);
    const CosObj streamCopy = get(COS(CosObjCopy)(holder, doc2, 1), "S");
    CHECK(COS(CosObjGetType)(streamCopy) == kCosStream && COS(CosObjGetDoc)(streamCopy) == doc2, "stream copy");
    /* The holder and the stream it refers to. The direct arrays and dictionaries copied earlier in
       this check are not counted. */
    CHECK(indirect_count(doc2) == base + 2, "%d indirect objects for a holder and its stream",
          indirect_count(doc2) - base);
    const CosObj copyDict = COS(CosStreamDict)(streamCopy);
    CHECK(COS(CosIntegerValue)(get(copyDict, "Foo")) == 9, "stream dictionary");
    CHECK(COS(CosStreamLength64)(streamCopy) == (int64_t)strlen(data), "stream length");
    COS(CosDocClose)(doc1);
    KEStm read = COS(CosStreamOpen)(streamCopy, COS_STREAM_DECODED);
    char buffer[64] = {0};
    /* Asks for 64 bytes and must get exactly the 20 of data, so surplus bytes would be noticed as
       well as missing ones. */
    const int32_t got = TS_CALL(g_tables.tams, KEStmRead)(buffer, 1, sizeof buffer, read);
    TS_CALL(g_tables.tams, KEStmClose)(read);
    CHECK(got == (int32_t)strlen(data) && memcmp(buffer, data, strlen(data)) == 0,
          "stream data after the source closed");
    COS(CosDocClose)(doc2);
    return 0;
}

COS_CHECK(copy_bad_arguments) {
    CosDoc doc1 = COS(CosDocCreate)(0), doc2 = COS(CosDocCreate)(0), closed = COS(CosDocCreate)(0);
    const int base = indirect_count(doc2); /* the catalog */
    const CosObj a = COS(CosNewDict)(doc1, 1, 0);
    const CosObj lost = COS(CosNewDict)(closed, 1, 0);
    COS(CosDocClose)(closed);
    EXPECT_CODE(CORE, KE_ERR_BAD_PARAMETER, (void)COS(CosObjCopy)(a, NULL, 1));
    /* A closed target is reported like a null one. A source object whose document is closed raises
       a different code, COS_ERR_OBJECT_GONE. */
    EXPECT_CODE(CORE, KE_ERR_BAD_PARAMETER, (void)COS(CosObjCopy)(a, closed, 1));
    EXPECT_CODE(CORE, COS_ERR_OBJECT_GONE, (void)COS(CosObjCopy)(lost, doc2, 1));
    /* A destroyed object of a live document copies as null. */
    COS(CosObjDestroy)(a);
    /* Starts as an integer, so the null test below can pass only if the call stored its result. */
    volatile CosObj copy = COS(CosNewInteger)(doc2, 0, 1);
    EXPECT_CODE(CORE, 0, copy = COS(CosObjCopy)(a, doc2, 1));
    CHECK(is_null(copy), "a destroyed object copied as type %d", (int)COS(CosObjGetType)(copy));
    CHECK(indirect_count(doc2) == base + 0, "refused copies left objects");
    COS(CosDocClose)(doc1);
    COS(CosDocClose)(doc2);
    return 0;
}

/* Writes a file whose object 2 refers to object 3, a stream of 10000
   bytes, and to object 4, which cannot be parsed. 0 on success. */
static int write_broken_pdf(char* path, size_t pathSize) {
    /* Room for the 10000 stream bytes and the few hundred around them. sprintf does not check the
       space, so a longer stream needs a larger array. */
    static char text[20000];
    char* at = text;
    /* Indexed by object number. Slot 0 stays empty because object 0 is the free entry, written as
       fixed text in the table. */
    long offsets[5];
    at += sprintf(at, "%%PDF-1.4\n");
    offsets[1] = at - text;
    at += sprintf(at, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    offsets[2] = at - text;
    /* Object 2 refers to itself and to the stream from Arr, and to the stream once more from A, so
       the same file serves the checks of shared and self references once Z is removed. */
    at += sprintf(at, "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 /A 3 0 R /Arr [2 0 R 3 0 R] /Z 4 0 R >>\nendobj\n");
    offsets[3] = at - text;
    at += sprintf(at, "3 0 obj\n<< /Length 10000 >>\nstream\n");
    /* Repeats the alphabet, so i = 26 gives 'a' again. The number of bytes must agree with the
       /Length written just above. */
    for (int i = 0; i < 10000; ++i) *at++ = (char)('a' + i % 26);
    at += sprintf(at, "\nendstream\nendobj\n");
    offsets[4] = at - text;
    /* The array is not closed before the dictionary ends. The offset in the table is correct, so
       the object is found and it is the parsing that fails. */
    at += sprintf(at, "4 0 obj\n<< /Broken [1 2 >> >>\nendobj\n");
    const long xref = at - text;
    at += sprintf(at, "xref\n0 5\n0000000000 65535 f \n");
    /* Entries of a PDF cross-reference table are 20 bytes long: ten digits, a space, five digits,
       a space, the letter and a two-byte line end. The space before the newline supplies the
       twentieth byte. */
    for (int i = 1; i < 5; ++i) at += sprintf(at, "%010ld 00000 n \n", offsets[i]);
    at += sprintf(at, "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n", xref);
    return cos_write_temp_pdf(path, pathSize, "copy-broken", text, (size_t)(at - text));
}

COS_CHECK(copy_failure_leaves_target) {
    /* A copy that meets an object it cannot read fails, and leaves no half
       copy behind, in another document or in its own. */
    char path[128];
    CHECK(write_broken_pdf(path, sizeof path) == 0, "writing %s", path);
    KEPathName name = TS_CALL(g_tables.tams, KEFileSysCreatePathName)(
        NULL, CORE_CALL(CORE, KEAtomFromString)("Cstring"), path, NULL);
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.path = name;
    CosDoc doc1 = COS(CosDocOpen)(&params);
    CosDoc doc2 = COS(CosDocCreate)(0);
    const CosObj pages = COS(CosDocGetObjByNum)(doc1, 2);
    CHECK(COS(CosStreamLength64)(get(pages, "A")) == 10000, "stream length");
    /* Both documents are counted, because the same failing copy is tried first into doc2 and then
       into the source itself. */
    const int before1 = indirect_count(doc1), before2 = indirect_count(doc2);
    int32_t code = 0;
    CLIENT_TRY(CORE, code, (void)COS(CosObjCopy)(pages, doc2, 1));
    /* Any nonzero code will do. What matters is that the copy raises and that the count afterwards
       is the old one. */
    CHECK(code != 0, "a copy of an unreadable object succeeded");
    CHECK(indirect_count(doc2) == before2, "failed copy left %d objects", indirect_count(doc2) - before2);
    CLIENT_TRY(CORE, code, (void)COS(CosObjCopy)(pages, doc1, 1));
    CHECK(code != 0, "a copy into the source document succeeded");
    CHECK(indirect_count(doc1) == before1, "failed copy left %d objects", indirect_count(doc1) - before1);
    /* Without the broken reference the copy goes through. */
    COS(CosDictRemoveByString)(pages, "Z");
    volatile CosObj copy = COS(CosNewNull)();
    EXPECT_CODE(CORE, 0, copy = COS(CosObjCopy)(pages, doc2, 1));
    /* The two are object 2 and its stream. The second reference to the stream and the self
       reference must lead to these same copies. */
    CHECK(indirect_count(doc2) == before2 + 2, "copy made %d objects", indirect_count(doc2) - before2);
    CHECK(SAME_OBJ(get(copy, "A"), COS(CosArrayGet)(get(copy, "Arr"), 1)), "stream copied twice");
    CHECK(SAME_OBJ(copy, COS(CosArrayGet)(get(copy, "Arr"), 0)), "self reference");
    CHECK(COS(CosStreamLength64)(get(copy, "A")) == 10000, "stream copy length");
    COS(CosDocClose)(doc1);
    COS(CosDocClose)(doc2);
    /* The path name is released after doc1, which was opened through it, is closed. The file goes
       last. */
    TS_CALL(g_tables.tams, KEFileSysReleasePathName)(NULL, name);
    unlink(path);
    return 0;
}
