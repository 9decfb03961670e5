// Whole cabinets through the KEExtra table: deep copies and duplicates,
// comparisons, the key-set combinations, cabinets from entry lists, removal
// of empty sub-cabinets, the nesting bound of copies and comparisons, and
// file-system paths kept in a cabinet.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "files/KEFileSysAPI.h"
#include "tests/text/CabClient.h"

namespace {

// Try gives 0 when its body runs to the end and otherwise the code that was raised, so these
// values are compared with its result directly. kTooDeep belongs to the nesting bound, kOverflow
// to numbers in an entry list that their kind cannot hold.
constexpr int32_t kBadParam = 0x40000003, kTooDeep = 0x40000004, kOverflow = 0x4000000C;

using CabCopyTest = CabClientTest;

TEST_F(CabCopyTest, ComparisonsFollowTypesAndTolerateTinyDoubleDifferences) {
    struct Case {
        double a, b;
        bool equal;
    };
    // The tolerance lies between the first two cases: a difference of 0.0000005 still counts as
    // equal, one of 0.00001 does not. The third pair has different sign bits, so a bytewise
    // comparison of the doubles would wrongly tell them apart.
    for (const Case& c : {Case{1.0, 1.0000005, true}, Case{1.0, 1.00001, false}, Case{-0.0, 0.0, true}}) {
        KECab x = New(), y = New();
        ASSERT_EQ(0, Try([&] {
                      EX(KECabPutDouble)(x, "k", c.a);
                      EX(KECabPutDouble)(y, "k", c.b);
                  }));
        EXPECT_EQ(c.equal, EX(KECabEqual)(x, y) != 0) << c.a << " " << c.b;
        Destroy(x);
        Destroy(y);
    }
    // Both cabinets get the same two keys. "k" holds 1 in each but as an int here and an unsigned
    // there, which alone makes the cabinets unequal. "b" is put as 2 and as 1, and both count as
    // the same true value.
    KECab i = New(), u = New();
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutInt)(i, "k", 1);
                  EX(KECabPutUns)(u, "k", 1);
                  EX(KECabPutBool)(i, "b", 2);
                  EX(KECabPutBool)(u, "b", 1);
              }));
    EXPECT_FALSE(EX(KECabEqual)(i, u));
    EXPECT_TRUE(EX(KECabValueEqual)(i, "b", u, "b"));
    EXPECT_FALSE(EX(KECabValueEqual)(i, "k", u, "k"));
    // A key absent on both sides is not a match, unlike two null cabinets, which do compare equal.
    // One null cabinet against a real one is an error for the whole-cabinet comparison but merely
    // false for the comparison of single values.
    EXPECT_FALSE(EX(KECabValueEqual)(i, "absent", u, "absent"));
    EXPECT_FALSE(EX(KECabValueEqual)(nullptr, "k", u, "k"));
    EXPECT_TRUE(EX(KECabEqual)(nullptr, nullptr));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabEqual)(nullptr, i); }));
    Destroy(i);
    Destroy(u);
}

// Fills a cabinet with owned values, a shared pointer and two levels of sub-cabinets, then checks
// by address what was duplicated and by the destroy count what is shared.
TEST_F(CabCopyTest, DupCopiesDeeplyAndSharesPointers) {
    KECab cab = New();
    int thing = 0;
    DestroyCounter::calls = 0;
    // The cabinet takes this buffer over, so it has to come from KEMemAlloc and is not freed here.
    void* bytes = KEMemAlloc(2);
    std::memcpy(bytes, "xy", 2);
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutString)(cab, "s", Dup("str"));
                  EX(KECabPutBinary)(cab, "b", bytes, 2);
                  EX(KECabPutText)(cab, "a:t", EX(KETextFromEncoded)("text", 0));
                  EX(KECabPutPointer)(cab, "a:p", "T", &thing, DestroyCounter::Proc);
                  EX(KECabPutNull)(cab, "n");
                  EX(KECabPutInt64)(cab, "a:b:i", -3);
              }));
    KECab copy = nullptr;
    ASSERT_EQ(0, Try([&] { copy = EX(KECabDup)(cab); }));
    EXPECT_TRUE(EX(KECabEqual)(cab, copy));
    // Equal contents at different addresses show that the string, the text and the sub-cabinet
    // were duplicated. The pointer entry is the exception: its address must be the same in both
    // cabinets.
    EXPECT_NE(EX(KECabGetString)(cab, "s"), EX(KECabGetString)(copy, "s"));
    EXPECT_NE(EX(KECabGetText)(cab, "a:t"), EX(KECabGetText)(copy, "a:t"));
    EXPECT_NE(EX(KECabGetCab)(cab, "a"), EX(KECabGetCab)(copy, "a"));
    EXPECT_EQ(&thing, EX(KECabGetPointer)(copy, "a:p", "T"));
    // A change in the copy makes them differ.
    ASSERT_EQ(0, Try([&] { EX(KECabPutInt64)(copy, "a:b:i", -4); }));
    EXPECT_FALSE(EX(KECabEqual)(cab, copy));
    // KECabCopy replaces entries of the same key and keeps the others.
    KECab target = New();
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutInt)(target, "s", 1);
                  EX(KECabPutInt)(target, "keep", 1);
                  EX(KECabCopy)(cab, target);
              }));
    EXPECT_STREQ("str", EX(KECabGetString)(target, "s"));
    // The source has four top-level keys, "s", "b", "a" and "n". "s" replaces the int stored in
    // the target and "keep" survives, so 4 + 1 = 5. Keys inside "a" are not counted.
    EXPECT_EQ(5u, EX(KECabNumKeys)(target));
    // The pointer now has an entry in each of the three cabinets. Destroying two of them must not
    // run the procedure; destroying the third runs it once. The order of these lines matters to
    // the counts.
    Destroy(cab);
    Destroy(copy);
    EXPECT_EQ(0, DestroyCounter::calls);
    Destroy(target);
    EXPECT_EQ(1, DestroyCounter::calls);
}

TEST_F(CabCopyTest, CopiesAndComparisonsRefuseNestingPastTheirBound) {
    std::string path = "a";
    // Gives 301 segments, so the int sits below 300 nested sub-cabinets. The puts accept that
    // depth; the bound applies to the copy, the comparison and the recursive removal tested below.
    for (int i = 0; i < 300; ++i) path += ":a";
    KECab deep = New(), other = New();
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutInt)(deep, path.c_str(), 1);
                  EX(KECabPutInt)(other, path.c_str(), 1);
              }));
    KECab copy = nullptr;
    EXPECT_EQ(kTooDeep, Try([&] { copy = EX(KECabDup)(deep); }));
    // The raise leaves the call before the assignment, so the variable keeps its null and there is
    // no partial copy to destroy.
    EXPECT_EQ(nullptr, copy);
    EXPECT_EQ(kTooDeep, Try([&] { EX(KECabEqual)(deep, other); }));
    EXPECT_EQ(kTooDeep, Try([&] { EX(KECabDestroyEmptyCabs)(deep, 1); }));
    // A tree well within the bound copies.
    KECab shallow = New();
    ASSERT_EQ(0, Try([&] {
                  // The first 399 characters are 200 segments and 199 colons, so the cut ends on
                  // an "a". An even length would end on a colon, and a path with an empty last
                  // segment raises.
                  EX(KECabPutInt)(shallow, path.substr(0, 399).c_str(), 1);
                  copy = EX(KECabDup)(shallow);
              }));
    EXPECT_TRUE(EX(KECabEqual)(shallow, copy));
    Destroy(deep);
    Destroy(other);
    Destroy(shallow);
    Destroy(copy);
}

// Runs each mode on a fresh pair of cabinets and checks the remaining keys and which side's "b"
// won. The three keys cover an equal value, a differing value and a key found only in the
// destination; "n" shows how a null in the source is treated.
TEST_F(CabCopyTest, CombineModesChangeTheDestinationsKeySet) {
    // The source: a=1, b=2, n=null; the destination: a=1, b=9, c=3.
    struct Case {
        int32_t mode;
        std::vector<std::string> keys;
        // Works as a marker because 0 is also the default passed to the get below, and neither
        // side stores 0 under "b". A 9 means the destination's value stayed, a 2 that the source's
        // replaced it.
        int32_t b;  // the destination's "b" afterwards (0: absent)
    };
    const Case cases[] = {
        {0, {"c"}, 0},           {1, {"a", "b"}, 9},           {2, {"b", "c"}, 9},
        {3, {"a", "c"}, 0},      {4, {"a", "b", "c", "n"}, 2}, {5, {"a", "b", "c"}, 2},
        {6, {"a", "b", "c", "n"}, 9}, {7, {"a", "b", "c"}, 9}, {8, {"a", "b", "c"}, 9},
    };
    for (const Case& c : cases) {
        KECab source = New(), destination = New();
        ASSERT_EQ(0, Try([&] {
                      EX(KECabPutInt)(source, "a", 1);
                      EX(KECabPutInt)(source, "b", 2);
                      EX(KECabPutNull)(source, "n");
                      EX(KECabPutInt)(destination, "a", 1);
                      EX(KECabPutInt)(destination, "b", 9);
                      EX(KECabPutInt)(destination, "c", 3);
                      // Mode 7 lets a null in the source remove the destination's entry. Without
                      // an "n" to remove, the expected keys would be the same whether or not that
                      // happened.
                      if (c.mode == 7) EX(KECabPutInt)(destination, "n", 5);
                      EX(KECabCombine)(destination, source, c.mode);
                  }));
        EXPECT_EQ(c.keys, Keys(destination)) << "mode " << c.mode;
        EXPECT_EQ(c.b, EX(KECabGetInt)(destination, "b", 0)) << "mode " << c.mode;
        Destroy(source);
        Destroy(destination);
    }
}

TEST_F(CabCopyTest, EmptySubCabinetsAreRemovedOnRequest) {
    KECab cab = New();
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutCab)(cab, "a:b", New());
                  EX(KECabPutCab)(cab, "e", New());
                  EX(KECabPutInt)(cab, "k:v", 1);
                  // With 0 only direct entries are looked at: "e" is empty and goes, while "a"
                  // stays because it still holds "b", although "b" itself is empty.
                  EX(KECabDestroyEmptyCabs)(cab, 0);
              }));
    EXPECT_EQ((std::vector<std::string>{"a", "k"}), Keys(cab));
    // With 1 the sub-cabinets are cleaned first, so "b" goes, which leaves "a" empty and removes
    // it as well. "k" holds an int and survives both calls.
    ASSERT_EQ(0, Try([&] { EX(KECabDestroyEmptyCabs)(cab, 1); }));
    EXPECT_EQ((std::vector<std::string>{"k"}), Keys(cab));
    ASSERT_EQ(0, Try([&] { EX(KECabMakeEmpty)(cab); }));
    EXPECT_EQ(0u, EX(KECabNumKeys)(cab));
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabMakeEmpty)(nullptr); }));
    Destroy(cab);
}

TEST_F(CabCopyTest, EntryListsFillANewCabinetOrLeaveNone) {
    const char raw[] = {'r', 0, 'w'};
    // The fields are key, kind, an int, a pointer and a double, and the kind decides which is
    // read. The int also gives the size of a binary. The unsigned and 64-bit kinds use the double,
    // where -12.7 is cut to -12 and 1e19 fits only the unsigned one. A null key ends the list.
    const KECabEntryRec entries[] = {
        {"bool", kKECabBool, 0x10001, nullptr, 0},
        {"int", kKECabInt, -2, nullptr, 0},
        {"atom", kKECabAtom, 77, nullptr, 0},
        {"double", kKECabDouble, 0, nullptr, 1.5},
        {"string", kKECabString, 0, "str", 0},
        {"text", kKECabText, 0, "txt", 0},
        {"binary", kKECabBinary, 3, raw, 0},
        {"zeros", kKECabBinary, 2, nullptr, 0},
        {"null", kKECabNull, 0, nullptr, 0},
        {"uns", kKECabUns, 0, nullptr, 4294967295.0},
        {"int64", kKECabInt64, 0, nullptr, -12.7},
        {"uns64", kKECabUns64, 0, nullptr, 1e19},
        {nullptr, 0, 0, nullptr, 0},
    };
    KECab cab = nullptr;
    ASSERT_EQ(0, Try([&] { cab = EX(KECabFromEntryList)(entries); }));
    EXPECT_EQ(12u, EX(KECabNumKeys)(cab));
    EXPECT_EQ(1, EX(KECabGetBool)(cab, "bool", 0));
    EXPECT_EQ(-2, EX(KECabGetInt)(cab, "int", 0));
    EXPECT_EQ(77u, EX(KECabGetAtom)(cab, "atom", 0));
    EXPECT_EQ(1.5, EX(KECabGetDouble)(cab, "double", 0));
    EXPECT_STREQ("str", EX(KECabGetString)(cab, "string"));
    EXPECT_STREQ("txt", EX(KETextGetEncoded)(EX(KECabGetText)(cab, "text"), 0));
    int32_t size = 0;
    // The data has a zero byte in the middle, so it is compared by size and not as a string. The
    // "zeros" entry gave a size of 2 without data, which yields two zero bytes.
    EXPECT_EQ(0, std::memcmp(raw, EX(KECabGetBinary)(cab, "binary", &size), 3));
    EXPECT_EQ(0, std::memcmp("\0\0", EX(KECabGetBinary)(cab, "zeros", &size), 2));
    EXPECT_EQ(4294967295u, EX(KECabGetUns)(cab, "uns", 0));
    EXPECT_EQ(-12, EX(KECabGetInt64)(cab, "int64", 0));
    EXPECT_EQ(10000000000000000000u, EX(KECabGetUns64)(cab, "uns64", 0));
    Destroy(cab);

    ASSERT_EQ(0, Try([&] { cab = EX(KECabFromEntryList)(nullptr); }));
    EXPECT_EQ(0u, EX(KECabNumKeys)(cab));
    Destroy(cab);

    // Refused kinds and numbers that do not fit raise, leaving no cabinet.
    struct Bad {
        KECabEntryRec rec;
        int32_t code;
    };
    // 13 is one past the last kind. 1e19 is above the largest signed 64-bit value, about 9.22e18,
    // and NAN fits no integer. "bad key" is accepted, since a space is refused at the start of a
    // key but allowed inside it.
    const Bad bad[] = {
        {{"p", kKECabPointer, 0, nullptr, 0}, kBadParam}, {{"c", kKECabCab, 0, nullptr, 0}, kBadParam},
        {{"x", 13, 0, nullptr, 0}, kBadParam},             {{"u", kKECabUns, 0, nullptr, -1.0}, kOverflow},
        {{"u", kKECabUns64, 0, nullptr, NAN}, kOverflow},  {{"i", kKECabInt64, 0, nullptr, 1e19}, kOverflow},
        {{"b", kKECabBinary, -1, nullptr, 0}, kBadParam},  {{"bad key", kKECabInt, 0, nullptr, 0}, 0},
        {{" bad", kKECabInt, 0, nullptr, 0}, kBadParam},
    };
    for (const Bad& b : bad) {
        // A valid entry comes first, so the refusal happens when the new cabinet already owns a
        // string.
        const KECabEntryRec list[] = {{"first", kKECabString, 0, "s", 0}, b.rec, {nullptr, 0, 0, nullptr, 0}};
        KECab made = nullptr;
        EXPECT_EQ(b.code, Try([&] { made = EX(KECabFromEntryList)(list); })) << b.rec.key;
        if (b.code) EXPECT_EQ(nullptr, made);
        else Destroy(made);
    }
}

TEST_F(CabCopyTest, APathKeptInACabinetIsRebuiltFromItsNames) {
    // Paths are rebuilt only for files that exist.
    char file[] = "/tmp/cab pathXXXXXX";
    // mkstemp writes the final name into the array, so it has to be writable. The descriptor is
    // closed at once because only the file's existence matters; the file is removed at the end of
    // the test.
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    KECab cab = New();
    KEPathName path = Path(file);
    ASSERT_NE(nullptr, path);
    ASSERT_EQ(0, Try([&] { EX(KECabPutPathName)(cab, "where", nullptr, path); }));
    EXPECT_EQ(kKECabPointer, EX(KECabGetType)(cab, "where:Bundle"));
    EXPECT_EQ(kKECabAtom, EX(KECabGetType)(cab, "where:FS"));
    EXPECT_EQ(kKECabText, EX(KECabGetType)(cab, "where:DIText"));
    const char* di = EX(KECabGetString)(cab, "where:DI");
    ASSERT_NE(nullptr, di);
    // A copy is needed because the string belongs to the cabinet and its entry is removed further
    // down, while the comparisons go on.
    const std::string expected = di;

    // Path names are compared through their DI text, since a rebuilt path is a different object.
    // The text is the caller's and is freed after being copied; a null result becomes an empty
    // string, which cannot match a non-empty expectation.
    auto diOf = [](KEFileSys fs, KEPathName p) {
        char* text = KEFileSysDIPathFromPath(fs, p, nullptr);
        std::string s = text ? text : "";
        KEMemFree(text);
        return s;
    };
    KEFileSys fs = nullptr;
    KEPathName copy = nullptr;
    ASSERT_EQ(0, Try([&] { EX(KECabGetPathNameCopy)(cab, "where", &fs, &copy); }));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(expected, diOf(fs, copy));
    KEFileSysReleasePathName(fs, copy);

    // Without the path itself (as after the text form), the names rebuild it:
    // from the text, or from the string when the text is gone too.
    for (const char* drop : {"where:Bundle", "where:DIText"}) {
        ASSERT_EQ(0, Try([&] {
                      // The get puts a rebuilt path back under "Bundle", so it must be removed in
                      // both passes or the second would not rebuild anything. In the first pass
                      // the next line removes the same key again, which is harmless. The second
                      // pass also drops the text and leaves only "DI".
                      EX(KECabRemove)(cab, "where:Bundle");
                      EX(KECabRemove)(cab, drop);
                      EX(KECabGetPathNameCopy)(cab, "where", &fs, &copy);
                  }));
        ASSERT_NE(nullptr, copy) << drop;
        EXPECT_EQ(expected, diOf(fs, copy));
        EXPECT_EQ(kKECabPointer, EX(KECabGetType)(cab, "where:Bundle"));
        KEFileSysReleasePathName(fs, copy);
    }
    // No names left: only the file system is reported.
    ASSERT_EQ(0, Try([&] {
                  EX(KECabRemove)(cab, "where:Bundle");
                  EX(KECabRemove)(cab, "where:DI");
                  EX(KECabGetPathNameCopy)(cab, "where", &fs, &copy);
              }));
    EXPECT_EQ(nullptr, copy);
    EXPECT_NE(nullptr, fs);

    // Detaching hands over a path and removes the key; a null path removes too.
    KEPathName second = Path("/tmp/b.pdf");
    ASSERT_EQ(0, Try([&] {
                  // The put hands the path to the cabinet and the detach hands one back, so a
                  // single release follows. Nothing is rebuilt from names here, because the path
                  // itself is still stored.
                  EX(KECabPutPathName)(cab, "b", nullptr, second);
                  EX(KECabDetachPathName)(cab, "b", &fs, &copy);
                  EX(KECabPutPathName)(cab, "where", nullptr, nullptr);
              }));
    ASSERT_NE(nullptr, copy);
    KEFileSysReleasePathName(fs, copy);
    EXPECT_EQ(0u, EX(KECabNumKeys)(cab));
    // A key through a value that is not a cabinet stores nothing: the path stays the caller's.
    KEPathName third = Path("/tmp/c.pdf");
    ASSERT_EQ(0, Try([&] {
                  EX(KECabPutInt)(cab, "i", 1);
                  EX(KECabPutPathName)(cab, "i:p", nullptr, third);
              }));
    ReleasePath(third);
    EXPECT_EQ(kBadParam, Try([&] { EX(KECabPutPathName)(nullptr, "k", nullptr, nullptr); }));
    Destroy(cab);
    std::remove(file);
}

}  // namespace
