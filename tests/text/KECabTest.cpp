// Cabinets through the KEExtra table: every value kind, key paths and their
// checks, generated keys, numeric conversions of the gets, enumeration
// order, shared pointers, ownership after puts, detaches and renames, and
// the codes raised for bad arguments.
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/text/CabClient.h"

namespace {

// kBadParam covers null arguments, misuse of cabinets and a bad first segment in a put. kGeneral
// comes from walking a key path that has an empty or overlong segment.
constexpr int32_t kGeneral = 0x40000001, kBadParam = 0x40000003;

using CabTest = CabClientTest;

TEST_F(CabTest, TableServesCabinetsAndTheirTextForm) {
    KECab cab = nullptr;
    ASSERT_EQ(0, Try([&] { cab = EX(KECabNew)(); }));
    ASSERT_NE(nullptr, cab);
    EXPECT_EQ(0u, EX(KECabNumKeys)(cab));
    Destroy(cab);
    using WriteProc = void (*)(KECab, KEStm);
    // The slot is called through its selector with a cast, so the type above has to match the
    // function's real signature. Null arguments must give the parameter error, which also shows
    // that the slot is filled.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER,
              Try([&] { reinterpret_cast<WriteProc>(extra_[KEExtraSel_KECabWriteToStream])(nullptr, nullptr); }));
}

TEST_F(CabTest, EveryValueKindIsStoredTypedAndReadBack) {
    KECab cab = New();
    KECab sub = New();
    // The two escaped bytes are one character in UTF-8. The second escape ends before the "x"
    // because that is not a hexadecimal digit.
    KEText text = EX(KETextFromEncoded)("t\xC3\xA9xt", 0);
    char* binary = static_cast<char*>(KEMemAlloc(3));
    std::memcpy(binary, "\0\1\2", 3);
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutBool)(cab, "bool", 7);
                  EX(KECabPutInt)(cab, "int", -5);
                  EX(KECabPutAtom)(cab, "atom", 1234);
                  EX(KECabPutDouble)(cab, "double", 2.5);
                  EX(KECabPutString)(cab, "string", Dup("abc"));
                  EX(KECabPutText)(cab, "text", text);
                  EX(KECabPutBinary)(cab, "binary", binary, 3);
                  // Any address will do for this entry. With no destroy procedure the cabinet has
                  // nothing to run on it, so a static variable can be stored.
                  EX(KECabPutPointer)(cab, "pointer", "Thing", &DestroyCounter::calls, nullptr);
                  EX(KECabPutCab)(cab, "cab", sub);
                  EX(KECabPutNull)(cab, "null");
                  EX(KECabPutUns)(cab, "uns", 0xFFFFFFFFu);
                  EX(KECabPutInt64)(cab, "int64", INT64_MIN);
                  EX(KECabPutUns64)(cab, "uns64", UINT64_MAX);
              }));
    // The position in this array is the number of the kind, from 0 for a bool to 12 for an
    // unsigned 64-bit value. The order must follow the numbering, or the loop below compares the
    // wrong pairs.
    const char* keys[] = {"bool", "int", "atom", "double", "string", "text", "binary",
                          "pointer", "cab", "null", "uns", "int64", "uns64"};
    for (int type = 0; type <= 12; ++type) EXPECT_EQ(type, EX(KECabGetType)(cab, keys[type])) << keys[type];
    EXPECT_EQ(-1, EX(KECabGetType)(cab, "absent"));
    EXPECT_EQ(13u, EX(KECabNumKeys)(cab));
    EXPECT_EQ(1, EX(KECabGetBool)(cab, "bool", 0));
    EXPECT_EQ(-5, EX(KECabGetInt)(cab, "int", 0));
    EXPECT_EQ(1234u, EX(KECabGetAtom)(cab, "atom", 0));
    EXPECT_EQ(2.5, EX(KECabGetDouble)(cab, "double", 0));
    EXPECT_STREQ("abc", EX(KECabGetString)(cab, "string"));
    // The same handle comes back, as do the binary buffer and the sub-cabinet below: a put takes
    // the object over and does not copy it. Destroying the cabinet at the end therefore releases
    // them.
    EXPECT_EQ(text, EX(KECabGetText)(cab, "text"));
    int32_t size = -1;
    EXPECT_EQ(binary, EX(KECabGetBinary)(cab, "binary", &size));
    EXPECT_EQ(3, size);
    EXPECT_EQ(&DestroyCounter::calls, EX(KECabGetPointer)(cab, "pointer", "Thing"));
    // A pointer is given out only under the type name it was stored with; another name gives null,
    // as if the key were missing.
    EXPECT_EQ(nullptr, EX(KECabGetPointer)(cab, "pointer", "Other"));
    EXPECT_STREQ("Thing", EX(KECabGetPointerType)(cab, "pointer"));
    EXPECT_EQ(sub, EX(KECabGetCab)(cab, "cab"));
    EXPECT_EQ(0xFFFFFFFFu, EX(KECabGetUns)(cab, "uns", 0));
    EXPECT_EQ(INT64_MIN, EX(KECabGetInt64)(cab, "int64", 0));
    EXPECT_EQ(UINT64_MAX, EX(KECabGetUns64)(cab, "uns64", 0));
    // A get of another type gives the default; copies are the caller's.
    EXPECT_EQ(9, EX(KECabGetBool)(cab, "int", 9));
    EXPECT_EQ(nullptr, EX(KECabGetString)(cab, "text"));
    char* copy = EX(KECabGetStringCopy)(cab, "string");
    EXPECT_STREQ("abc", copy);
    EXPECT_NE(EX(KECabGetString)(cab, "string"), copy);
    KEMemFree(copy);
    void* bytes = EX(KECabGetBinaryCopy)(cab, "binary", &size);
    EXPECT_EQ(0, std::memcmp(bytes, "\0\1\2", 3));
    KEMemFree(bytes);
    Destroy(cab);
}

TEST_F(CabTest, KeyPathsMakeSubCabinetsButNeverOverwriteAValueOnTheWay) {
    KECab cab = New();
    ASSERT_EQ(0, Try([&] { EX(KECabPutInt)(cab, "a:b:c", 1); }));
    EXPECT_EQ(1u, EX(KECabNumKeys)(cab));
    EXPECT_EQ(kKECabCab, EX(KECabGetType)(cab, "a"));
    EXPECT_EQ(kKECabCab, EX(KECabGetType)(cab, "a:b"));
    // A cabinet reached by its path can be used like a top-level one, so the last segment alone
    // finds the value here.
    EXPECT_EQ(1, EX(KECabGetInt)(EX(KECabGetCab)(cab, "a:b"), "c", 0));
    // 'x' holds an int: nothing is stored below it, and an adopted value
    // stays the caller's (freed here; a double free would show).
    char* s = Dup("kept");
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutInt)(cab, "x", 7);
                  EX(KECabPutInt)(cab, "x:y", 8);
                  EX(KECabPutString)(cab, "x:y", s);
              }));
    EXPECT_EQ(7, EX(KECabGetInt)(cab, "x", 0));
    EXPECT_FALSE(EX(KECabKnown)(cab, "x:y"));
    KEMemFree(s);
    // Removal leaves emptied intermediate cabinets.
    ASSERT_EQ(0, Try([&] { EX(KECabRemove)(cab, "a:b:c"); }));
    EXPECT_EQ(kKECabCab, EX(KECabGetType)(cab, "a:b"));
    Destroy(cab);
}

TEST_F(CabTest, KeysAreCheckedWhenStoredAndWalked) {
    KECab cab = New();
    // These keys sit around the length limit. 1024 characters are already too many for a first
    // segment in a put, and 1025 are too many for a later segment, where queries raise as well.
    const std::string longSegment(1025, 'k');
    const std::string longFirst(1024, 'k');
    const std::string longSecond = "a:" + longSegment;
    struct Case {
        const char* key;
        int32_t put, get;  // codes of a checking put and of a query
    };
    // A put checks the first segment strictly: no "$", no space at either end, not empty, not too
    // long. Later segments are checked while walking, for being empty or too long, so "a:b$c"
    // passes where "a$b" fails. Queries skip the strict check and simply find nothing for " a".
    const Case cases[] = {
        {" a", kBadParam, 0},   {"a ", kBadParam, 0},         {"a$b", kBadParam, 0},
        {"a:b$c", 0, 0},        {"a::b", kGeneral, kGeneral}, {"", kBadParam, kGeneral},
        {":a", kBadParam, kGeneral}, {"a:", kGeneral, kGeneral}, {"In side_1", 0, 0},
        {longFirst.c_str(), kBadParam, 0}, {longSecond.c_str(), kGeneral, kGeneral},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.put, Try([&] { EX(KECabPutInt)(cab, c.key, 1); })) << c.key;
        EXPECT_EQ(c.get, Try([&] { EX(KECabKnown)(cab, c.key); })) << c.key;
        EXPECT_EQ(c.get, Try([&] { EX(KECabGetInt)(cab, c.key, 0); })) << c.key;
    }
    EXPECT_EQ(1, EX(KECabGetInt)(cab, "a:b$c", 0));
    // The cabinet is shared by the cases, so this count also shows that the refused puts left no
    // top-level entry behind.
    EXPECT_EQ(2u, EX(KECabNumKeys)(cab));  // "a" and "In side_1"
    Destroy(cab);
}

TEST_F(CabTest, NullKeysAreGeneratedPastNamesInUse) {
    KECab cab = New();
    ASSERT_EQ(0, Try([&] {
                  // The generated keys are "0", "1" and "2". After "1" is removed the next one is
                  // "3": the gap is not filled again.
                  for (int i = 0; i < 3; ++i) EX(KECabPutInt)(cab, nullptr, i);
                  EX(KECabRemove)(cab, "1");
              }));
    EXPECT_EQ(2u, EX(KECabNumKeys)(cab));
    ASSERT_EQ(0, Try([&] { EX(KECabPutInt)(cab, nullptr, 3); }));
    EXPECT_EQ((std::vector<std::string>{"0", "2", "3"}), Keys(cab));
    EXPECT_EQ(3, EX(KECabGetInt)(cab, "3", -1));
    // A get with a null key finds nothing; a query raises.
    EXPECT_EQ(-1, EX(KECabGetInt)(cab, nullptr, -1));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabKnown)(cab, nullptr); }));
    Destroy(cab);
}

// Each get passes a default that differs from the stored number, so a default coming back means
// that the value was refused, not rounded or cut.
TEST_F(CabTest, NumericGetsConvertOnlyWhatFits) {
    KECab cab = New();
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutUns)(cab, "u31", 0x80000000u);
                  EX(KECabPutDouble)(cab, "d3", 3.0);
                  EX(KECabPutDouble)(cab, "d35", 3.5);
                  EX(KECabPutDouble)(cab, "dnan", std::nan(""));
                  // 2^63 is one above the largest signed 64-bit value but fits the unsigned one,
                  // so the two gets differ. 2^64 on the next line is one above the largest
                  // unsigned value and fits neither.
                  EX(KECabPutDouble)(cab, "d63", 9223372036854775808.0);
                  EX(KECabPutDouble)(cab, "d64", 18446744073709551616.0);
                  // 2^53 + 1 is the first whole number a double cannot hold. Reading it as a
                  // double would give 2^53, so the get returns the default. UINT64_MAX is refused
                  // for the same reason, as it would round up to 2^64.
                  EX(KECabPutInt64)(cab, "i53", (int64_t(1) << 53) + 1);
                  EX(KECabPutInt64)(cab, "ineg", -1);
                  EX(KECabPutInt)(cab, "int", -7);
                  EX(KECabPutUns64)(cab, "umax", UINT64_MAX);
                  EX(KECabPutUns64)(cab, "u32", 0x100000000u);
              }));
    EXPECT_EQ(-9, EX(KECabGetInt)(cab, "u31", -9));
    EXPECT_EQ(3, EX(KECabGetInt)(cab, "d3", -9));
    EXPECT_EQ(-9, EX(KECabGetInt)(cab, "d35", -9));
    EXPECT_EQ(-9, EX(KECabGetInt)(cab, "dnan", -9));
    EXPECT_EQ(0x80000000u, EX(KECabGetUns)(cab, "u31", 9));
    EXPECT_EQ(9u, EX(KECabGetUns)(cab, "ineg", 9));
    EXPECT_EQ(9u, EX(KECabGetUns)(cab, "int", 9));
    EXPECT_EQ(9u, EX(KECabGetUns)(cab, "u32", 9));
    EXPECT_EQ(-9, EX(KECabGetInt64)(cab, "d63", -9));
    EXPECT_EQ(-9, EX(KECabGetInt64)(cab, "umax", -9));
    EXPECT_EQ(-7, EX(KECabGetInt64)(cab, "int", 0));
    EXPECT_EQ(9u, EX(KECabGetUns64)(cab, "d64", 9));
    EXPECT_EQ(uint64_t(1) << 63, EX(KECabGetUns64)(cab, "d63", 9));
    EXPECT_EQ(9u, EX(KECabGetUns64)(cab, "ineg", 9));
    EXPECT_EQ(-1.0, EX(KECabGetDouble)(cab, "i53", -1.0));
    EXPECT_EQ(-1.0, EX(KECabGetDouble)(cab, "umax", -1.0));
    // 0x80000000 is too big for an int but exact as a double, so the entry refused by the first
    // get above converts here.
    EXPECT_EQ(2147483648.0, EX(KECabGetDouble)(cab, "u31", -1.0));
    EXPECT_EQ(-1.0, EX(KECabGetDouble)(cab, "absent", -1.0));
    EXPECT_EQ(-1.0, EX(KECabGetDouble)(nullptr, "d3", -1.0));
    Destroy(cab);
}

TEST_F(CabTest, EnumerationListsDigitKeysByValueThenNamesAndSeesChanges) {
    KECab cab = New();
    ASSERT_EQ(0, Try([&] {
                  for (const char* key : {"10", "9", "b", "a", "B", "100"}) EX(KECabPutInt)(cab, key, 1);
              }));
    // Digit keys go by value, so "9" precedes "10", where a text order would put it last of the
    // three. Names follow in byte order, which places "B" before "a".
    EXPECT_EQ((std::vector<std::string>{"9", "10", "100", "B", "a", "b"}), Keys(cab));
    // The callback removes a key not yet visited: it is skipped.
    struct Seen {
        // A lambda passed as a plain function pointer cannot capture, so the table travels with
        // the results through the data argument.
        KEHFT extra;
        std::vector<std::string> keys;
    } seen{extra_, {}};
    EX(KECabEnumEntries)(
        cab,
        [](KECab c, const char* key, KECabValueType, void* data) -> KEBool16 {
            auto* s = static_cast<Seen*>(data);
            s->keys.push_back(key);
            KE_HFT_CALL(s->extra, KEExtraKECabRemoveProc, KEExtraSel_KECabRemove)(c, "B");
            // A nonzero result continues the walk. Removing "B" on the first call leaves "9",
            // "10", "100", "a" and "b"; the fourth key makes the result 0, so "b" is not visited.
            return s->keys.size() < 4;
        },
        &seen);
    EXPECT_EQ((std::vector<std::string>{"9", "10", "100", "a"}), seen.keys);
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabEnum)(nullptr, nullptr, nullptr); }));
    Destroy(cab);
}

TEST_F(CabTest, APointerSharedByEntriesIsDestroyedOnceWithTheLastOne) {
    KECab cab = New();
    KECab other = New();
    int thing = 0;
    DestroyCounter::calls = 0;
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutPointer)(cab, "p1", "Thing", &thing, DestroyCounter::Proc);
                  EX(KECabPutPointer)(cab, "p2", "Thing", &thing, DestroyCounter::Proc);
                  // Entries with the same address share one record even across cabinets, and the
                  // type name given here is ignored in favour of the first one.
                  EX(KECabPutPointer)(other, "p", "Another", &thing, DestroyCounter::Proc);  // shares the record
                  EX(KECabRemove)(cab, "p1");
                  // Storing the pointer over itself must not count as losing its last entry. After
                  // these steps one entry is left in each cabinet, so the procedure runs only when
                  // the second cabinet is destroyed.
                  EX(KECabPutPointer)(cab, "p2", "Thing", &thing, DestroyCounter::Proc);  // the same again
              }));
    EXPECT_EQ(0, DestroyCounter::calls);
    EXPECT_STREQ("Thing", EX(KECabGetPointerType)(other, "p"));  // the first record's type name
    EXPECT_EQ(&DestroyCounter::Proc, EX(KECabGetPointerDestroyProc)(other, "p"));
    Destroy(cab);
    EXPECT_EQ(0, DestroyCounter::calls);
    Destroy(other);
    EXPECT_EQ(1, DestroyCounter::calls);

    // Detaching the only entry hands the pointer over without the procedure.
    KECab solo = New();
    // Starting at 7, a value that is neither answer, shows that the detach really writes its
    // result.
    KEBool16 wasLast = 7;
    void* got = nullptr;
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutPointer)(solo, "a", "Thing", &thing, DestroyCounter::Proc);
                  EX(KECabPutPointer)(solo, "b", "Thing", &thing, DestroyCounter::Proc);
                  got = EX(KECabDetachPointer)(solo, "a", "Thing", &wasLast);
              }));
    EXPECT_EQ(&thing, got);
    EXPECT_EQ(0, wasLast);
    // A wrong type name gives null and leaves the entry in place, which the successful detach on
    // the next line depends on.
    EXPECT_EQ(nullptr, EX(KECabDetachPointer)(solo, "b", "Wrong", &wasLast));
    ASSERT_EQ(0, Try([&] { got = EX(KECabDetachPointer)(solo, "b", "Thing", &wasLast); }));
    EXPECT_EQ(1, wasLast);
    EXPECT_EQ(0u, EX(KECabNumKeys)(solo));
    Destroy(solo);
    // The count is still the 1 from the first half: neither the detaches nor destroying the
    // emptied cabinet ran the procedure.
    EXPECT_EQ(1, DestroyCounter::calls);
}

// The code differs from the ones the cabinet functions raise in these tests, so seeing it again
// proves that the raise came from here.
void RaisingDestroy(void*) { KERaise(0x40000009, nullptr); }

TEST_F(CabTest, ARaiseFromADestroyProcedureComesAfterTheCabinetIsGone) {
    KECab cab = New();
    int a = 0, b = 0;
    DestroyCounter::calls = 0;
    ASSERT_EQ(0, Try([&] {
                  // The raising entry shares a sub-cabinet with a counting one, so the count below
                  // shows whether the release went on past the raise.
                  EX(KECabPutPointer)(cab, "x:a", "T", &a, RaisingDestroy);
                  EX(KECabPutPointer)(cab, "x:b", "T", &b, DestroyCounter::Proc);
                  EX(KECabPutString)(cab, "s", Dup("freed"));
              }));
    // Although this raises, the cabinet is gone afterwards and must not be used or destroyed
    // again.
    EXPECT_EQ(0x40000009, Try([&] { EX(KECabDestroy)(cab); }));
    EXPECT_EQ(1, DestroyCounter::calls);  // the rest was still released
    KECab again = New();
    ASSERT_EQ(0, Try([&] { EX(KECabPutPointer)(again, "a", "T", &a, RaisingDestroy); }));
    EXPECT_EQ(0x40000009, Try([&] { EX(KECabRemove)(again, "a"); }));
    // The entry is already out when the raise arrives, so the final Destroy does not run the
    // procedure a second time.
    EXPECT_EQ(0u, EX(KECabNumKeys)(again));
    Destroy(again);
}

TEST_F(CabTest, OwnershipFollowsPutsAndDetaches) {
    KECab cab = New();
    KECab sub = New();
    char* s = Dup("same");
    KEText text = EX(KETextFromEncoded)("t", 0);
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutString)(cab, "s", s);
                  // Releasing the old value before storing the new one would free the very buffer
                  // being stored. The repeated puts of the text and the cabinet guard the same
                  // case.
                  EX(KECabPutString)(cab, "s", s);  // the buffer stays valid
                  EX(KECabPutText)(cab, "t", text);
                  EX(KECabPutText)(cab, "t", text);
                  EX(KECabPutCab)(cab, "c", sub);
                  EX(KECabPutCab)(cab, "c", sub);
                  EX(KECabPutInt)(cab, "c:n", 4);
              }));
    EXPECT_STREQ("same", EX(KECabGetString)(cab, "s"));
    EXPECT_EQ(text, EX(KECabGetText)(cab, "t"));
    // An owned cabinet can be neither destroyed nor stored elsewhere.
    KECab owned = EX(KECabGetCab)(cab, "c");
    KECab elsewhere = New();
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabDestroy)(owned); }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabPutCab)(elsewhere, "c", owned); }));
    // A cabinet cannot be stored below itself.
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabPutCab)(owned, "loop", cab); }));
    // Either put would close a ring of owners in which no cabinet could be released from the top.
    // The check has to look at the whole chain above the target, since "owned" is only a child of
    // the cabinet being stored.
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabPutCab)(cab, "self", cab); }));
    // Detached values are the caller's.
    KECab detached = nullptr;
    char* ds = nullptr;
    KEText dt = nullptr;
    ASSERT_EQ(0, Try([&] {
                  // Detaching ends the ownership, so the cabinet refused above can now be stored
                  // elsewhere. It keeps its contents: "n" is found under "moved" afterwards.
                  detached = EX(KECabDetachCab)(cab, "c");
                  ds = EX(KECabDetachString)(cab, "s");
                  dt = EX(KECabDetachText)(cab, "t");
                  EX(KECabPutCab)(elsewhere, "moved", detached);
              }));
    EXPECT_EQ(sub, detached);
    EXPECT_EQ(s, ds);
    EXPECT_EQ(text, dt);
    EXPECT_EQ(4, EX(KECabGetInt)(elsewhere, "moved:n", 0));
    EXPECT_EQ(0u, EX(KECabNumKeys)(cab));
    // The string and the text are freed here because they were detached. The sub-cabinet is not,
    // since "elsewhere" owns it now.
    KEMemFree(ds);
    EX(KETextDestroy)(dt);
    // A null value removes the key; a detach of another type changes nothing.
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutInt)(cab, "n", 1);
                  EX(KECabPutString)(cab, "n", nullptr);
              }));
    EXPECT_FALSE(EX(KECabKnown)(cab, "n"));
    ASSERT_EQ(0, Try([&] { EX(KECabPutInt)(cab, "n", 1); }));
    EXPECT_EQ(nullptr, EX(KECabDetachCab)(cab, "n"));
    EXPECT_TRUE(EX(KECabKnown)(cab, "n"));
    Destroy(cab);
    Destroy(elsewhere);
}

TEST_F(CabTest, RenameMovesAValueToASingleSegmentKey) {
    KECab cab = New();
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutString)(cab, "a", Dup("A"));
                  EX(KECabPutString)(cab, "b", Dup("B"));
                  EX(KECabPutInt)(cab, "x:y", 1);
              }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabRename)(cab, "x:y", "c"); }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabRename)(cab, "a", "c:d"); }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabRename)(cab, "never-seen-key", "c"); }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabRename)(cab, nullptr, "c"); }));
    ASSERT_EQ(0, Try([&] {
                  EX(KECabRename)(cab, "a", "a");
                  // "y" is a known name from the put of "x:y", but the top level has no such
                  // entry, so nothing happens. A name that was not seen before raises instead, as
                  // "never-seen-key" does above.
                  EX(KECabRename)(cab, "y", "z");  // known name, no entry here
                  EX(KECabRename)(cab, "a", "b");  // replaces "B"
                  // Rename does not apply the strict check of a put, which would refuse the "$" in
                  // a first segment.
                  EX(KECabRename)(cab, "x", "new$name");
              }));
    EXPECT_EQ((std::vector<std::string>{"b", "new$name"}), Keys(cab));
    EXPECT_STREQ("A", EX(KECabGetString)(cab, "b"));
    EXPECT_EQ(2u, EX(KECabNumKeys)(cab));
    Destroy(cab);
}

TEST_F(CabTest, BadArgumentsRaiseAndLeaveTheCabinetAlone) {
    KECab cab = New();
    // A marker that no call here would produce: it must still be there after a get that finds
    // nothing, so callers cannot rely on the size being set to 0.
    int32_t size = 77;
    void* bytes = KEMemAlloc(4);
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabPutInt)(nullptr, "a", 1); }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabDestroy)(nullptr); }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabNumKeys)(nullptr); }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabGetType)(cab, nullptr); }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabRemove)(nullptr, "a"); }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabPutBinary)(cab, "b", bytes, -1); }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabDetachString)(cab, nullptr); }));
    // The pointer kind needs a type name. Neither this refused put nor the one with a negative
    // size takes the buffer over, so it is freed once at the end.
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabPutPointer)(cab, "p", nullptr, bytes, nullptr); }));
    EXPECT_EQ(0u, EX(KECabNumKeys)(cab));
    // Gets never raise for null arguments.
    EXPECT_EQ(nullptr, EX(KECabGetBinary)(nullptr, "b", &size));
    EXPECT_EQ(77, size);
    EXPECT_EQ(nullptr, EX(KECabGetCab)(cab, nullptr));
    KEMemFree(bytes);
    Destroy(cab);
}

TEST_F(CabTest, AVeryDeepTreeIsBuiltAndDestroyedWithoutExhaustingTheStack) {
    KECab cab = New();
    std::string path = "a";
    // Makes 20001 segments, far past the bound for copies and comparisons. Puts, gets and the
    // destruction have no such bound, so they must not use a stack frame for each level.
    for (int i = 0; i < 20000; ++i) path += ":a";
    ASSERT_EQ(0, Try([&] { EX(KECabPutInt)(cab, path.c_str(), 1); }));
    EXPECT_EQ(1, EX(KECabGetInt)(cab, path.c_str(), 0));
    Destroy(cab);
}

}  // namespace
