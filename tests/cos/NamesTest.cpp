/*
 * Checks how names that have no atom, called extended names, live in a store shared by the
 * documents of a thread, and that large integers use a similar store. A handle's payload carries
 * the index of the store entry, and the entry counts the documents that hold it, not the uses.
 * Tests therefore create and close documents in a fixed order and read the count after each step.
 * Once the last holder closes, the entry is free and old handles to it raise the object-gone code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "tests/cos/CosTestUtil.h"

namespace {

using NamesTest = CosTest;

// Builds a key that has only text and kKEAtomNone in place of an atom, which leaves it to the name
// functions to find out whether an atom exists for the text.
NOV_NT_MT::CNOVStringAtom TextKey(const char* text) {
    NOV_NT_MT::CNOVStringAtom key;
    key.InitFromNameAndAtom(text, kKEAtomNone);
    return key;
}

}  // namespace

TEST_F(NamesTest, TextWithoutAnAtomMakesNoAtom) {
    const char* text = "Foo Bar from a file";
    // The baseline for the whole test: the count must be the same after creating, comparing,
    // copying and reading back the names, since none of these may intern the text.
    const uint32_t atoms = KEAtomGetCount();
    const CosObj direct = CosNewNameFromKey(doc, false, TextKey(text));
    const CosObj indirect = CosNewNameFromKey(doc, true, TextKey(text));
    EXPECT_EQ(atoms, KEAtomGetCount());
    EXPECT_FALSE(KEAtomExistsForString(text, nullptr));
    EXPECT_EQ(kCosTagName, direct.tag);
    // The tag is the same as for an atom name; only a bit in the payload tells the two forms
    // apart.
    EXPECT_TRUE(CosNameWordIsExtended(direct.payload));
    EXPECT_EQ(kCosName, CosObjGetType(indirect));
    EXPECT_TRUE(CosObjEqual(direct, indirect));
    int32_t length = 0;
    // The copy belongs to the caller and has to be given back with KEMemFree.
    char* copy = CosNameCopyText(indirect, &length);
    EXPECT_STREQ(text, copy);
    EXPECT_EQ(int32_t(strlen(text)), length);
    KEMemFree(copy);
    NOV_NT_MT::CNOVStringAtom key;
    // Reading the key back returns the text and still no atom, so a name can go from key to handle
    // and back without being interned.
    CosNameGetKey(&key, &direct);
    EXPECT_STREQ(text, key.name);
    EXPECT_EQ(kKEAtomNone, key.atom);
    EXPECT_EQ(atoms, KEAtomGetCount());
    // Text that has an atom gives the atom name.
    EXPECT_TRUE(CosObjSame(CosMakeObj(kCosTagName, 18), CosNewNameFromKey(doc, false, TextKey("Length"))));
    // Without a document the text is interned.
    const CosObj interned = CosNewNameFromKey(nullptr, true, TextKey("interned without a document"));
    // The call asked for an indirect name, yet the result is a direct one, as there is no document
    // to hold an indirect object.
    EXPECT_EQ(kCosTagName, interned.tag);
    EXPECT_TRUE(KEAtomExistsForString("interned without a document", nullptr));
}

TEST_F(NamesTest, DocumentsHoldOneReferenceEach) {
    CosGlobals* globals = CosGlobalsGet();
    const char* text = "shared extended name";
    const uint32_t word = CosNewNameFromKey(doc, false, TextKey(text)).payload;
    // Clearing the extended bit turns the payload into the index that the store's RefCount and Get
    // expect.
    const uint32_t index = word & ~kCosExtendedNameBit;
    EXPECT_EQ(1, globals->nameStore.RefCount(index));
    EXPECT_EQ(kCosName, CosObjGetType(CosNewNameFromKey(doc, true, TextKey(text))));
    EXPECT_EQ(word, CosNewNameFromKey(doc, false, TextKey(text)).payload);
    // Still 1 after an indirect name and a second direct one with the same text: a document takes
    // its reference once, however often it uses the name.
    EXPECT_EQ(1, globals->nameStore.RefCount(index));
    _t_CosDoc* other = CosDocCheck(CosDocCreate(0));
    EXPECT_EQ(word, CosNewNameFromKey(other, false, TextKey(text)).payload);
    EXPECT_EQ(2, globals->nameStore.RefCount(index));
    // A name put into another document's container is registered there.
    _t_CosDoc* third = CosDocCheck(CosDocCreate(0));
    // The handle is made from the bare word, without asking third for a name, so only the put can
    // have added the third reference.
    CosDictPutByString(third->root, "Name", CosMakeObj(kCosTagName, word));
    EXPECT_EQ(3, globals->nameStore.RefCount(index));
    CosDocClose(CosDocHandle(other));
    CosDocClose(CosDocHandle(third));
    EXPECT_EQ(1, globals->nameStore.RefCount(index));
    CosDocClose(CosDocHandle(doc));
    // The closed document must not be used again; doc stays empty until a new document is made
    // near the end of the test.
    doc = nullptr;
    EXPECT_EQ(0, globals->nameStore.RefCount(index));
    EXPECT_EQ(nullptr, globals->nameStore.Get(index));
    // The freed entry's handles no longer name anything.
    const CosObj stale = CosMakeObj(kCosTagName, word);
    EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { (void)CosNameValue(stale); }));
    EXPECT_EQ(nullptr, CosNameTextOrNull(stale));
    doc = CosDocCheck(CosDocCreate(0));
    // A stale handle is refused when it is stored too, so a container cannot take in a name whose
    // entry is gone.
    EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { CosArrayPut(CosNewArray(doc, 0, 0), 0, stale); }));
}

// Many names, whose entries lie far apart in the thread's store: each
// document holds and gives back exactly its own.
TEST_F(NamesTest, ManyNamesAreHeldAndGivenBackPerDocument) {
    CosGlobals* globals = CosGlobalsGet();
    _t_CosDoc* other = CosDocCheck(CosDocCreate(0));
    std::vector<uint32_t> indexes;
    for (int i = 0; i < 300; ++i) {
        const std::string text = "many names " + std::to_string(i);
        const uint32_t word = CosNewNameFromKey(doc, false, TextKey(text.c_str())).payload;
        // The other document uses every third name, twice over.
        if (i % 3 == 0) {
            EXPECT_EQ(word, CosNewNameFromKey(other, false, TextKey(text.c_str())).payload);
            // The repeated request returns the same word and must not raise the count, which the
            // check for 2 instead of 3 after the loop proves.
            EXPECT_EQ(word, CosNewNameFromKey(other, false, TextKey(text.c_str())).payload);
        }
        indexes.push_back(word & ~kCosExtendedNameBit);
    }
    // Names 0, 3, 6 and so on are held by both documents and count 2; names 1, 2, 4 and so on are
    // held by doc alone and count 1.
    for (size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(i % 3 == 0 ? 2 : 1, globals->nameStore.RefCount(indexes[i]));
    CosDocClose(CosDocHandle(doc));
    doc = nullptr;
    // Closing doc takes exactly one reference from each name: the shared ones drop from 2 to 1 and
    // the rest from 1 to 0.
    for (size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(i % 3 == 0 ? 1 : 0, globals->nameStore.RefCount(indexes[i]));
    CosDocClose(CosDocHandle(other));
    for (const uint32_t index : indexes) EXPECT_EQ(0, globals->nameStore.RefCount(index));
    doc = CosDocCheck(CosDocCreate(0));
}

TEST_F(NamesTest, ExtendedNamesAreKeyedByText) {
    const CosObj first = CosNewNameFromKey(doc, false, TextKey("first extended"));
    const CosObj second = CosNewNameFromKey(doc, false, TextKey("second extended"));
    EXPECT_FALSE(CosObjEqual(first, second));
    EXPECT_EQ(-1, CosObjCompare(first, second));
    // Dictionary keys and weak marks of different extended names stay apart.
    const CosObj dict = CosNewDict(doc, 0, 0);
    CosDictPutByName(dict, first, CosNewInteger(doc, 0, 1));
    CosDictPutByName(dict, second, CosNewInteger(doc, 0, 2));
    EXPECT_EQ(2, CosDictCount(dict));
    EXPECT_EQ(1, CosIntegerValue(CosDictGetByName(dict, first)));
    EXPECT_EQ(2, CosIntegerValue(CosDictGetByName(dict, second)));
    // The mark is set through the plain text and read through the extended handles, so both ways
    // must lead to the same key.
    CosDictSetWeakByString(dict, "first extended", 1);
    EXPECT_TRUE(CosDictIsWeakByName(dict, first));
    EXPECT_FALSE(CosDictIsWeakByName(dict, second));
    // The name value interns on request; the two forms of one text stay
    // equal names and the same key.
    const KEAtom atom = CosNameValue(second);
    EXPECT_STREQ("second extended", KEAtomGetString(atom));
    EXPECT_TRUE(CosObjEqual(second, CosMakeObj(kCosTagName, atom)));
    EXPECT_EQ(0, CosObjCompare(CosMakeObj(kCosTagName, atom), second));
    EXPECT_EQ(2, CosIntegerValue(CosDictGet(dict, atom)));
    // The put goes through the atom while the entry was made with the extended name. It replaces
    // the value 2 by 3 and adds no key, so the count stays at 2.
    CosDictPut(dict, atom, CosNewInteger(doc, 0, 3));
    EXPECT_EQ(2, CosDictCount(dict));
    EXPECT_EQ(3, CosIntegerValue(CosDictGetByName(dict, second)));
}

// The value 2 to the power of 62 is kept in the thread's store, with the entry's index as the
// payload. Both documents therefore get the same handle, and the entry counts 2.
TEST_F(NamesTest, LargeIntegersShareTheThreadStore) {
    CosGlobals* globals = CosGlobalsGet();
    const int64_t big = int64_t(1) << 62;
    const CosObj one = CosNewInteger64(doc, 0, big);
    _t_CosDoc* other = CosDocCheck(CosDocCreate(0));
    const CosObj two = CosNewInteger64(other, 0, big);
    EXPECT_TRUE(CosObjSame(one, two));
    EXPECT_EQ(2, globals->intStore.RefCount(one.payload));
    CosDocClose(CosDocHandle(other));
    // One reference is left after other closes, so the value can still be read; closing doc drops
    // the last one and the same handle then raises.
    EXPECT_EQ(big, CosInteger64Value(one));
    CosDocClose(CosDocHandle(doc));
    doc = CosDocCheck(CosDocCreate(0));
    EXPECT_EQ(COS_ERR_OBJECT_GONE, Raised([&] { (void)CosInteger64Value(one); }));
    // A freed entry is reused by the next value.
    const CosObj next = CosNewInteger64(doc, 0, -big);
    // The new value sits at the index of the freed one, so handles must not be kept beyond the
    // last document that holds their entry.
    EXPECT_EQ(one.payload, next.payload);
    EXPECT_EQ(-big, CosInteger64Value(next));
}
