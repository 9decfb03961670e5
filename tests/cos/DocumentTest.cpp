/*
 * Checks the state a Cos document keeps about itself: its version, its dirty serials, its two
 * identifiers and its table of indirect objects. The tests call the document functions on the
 * fixture's doc and then look both at what the getters return and at the fields behind them, since
 * the two can differ on purpose. Within a test the steps build on each other, so a later
 * expectation often depends on what an earlier call left behind. Refused calls go through Raised,
 * which yields the error code to compare.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosDocVersion.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "tests/cos/CosTestUtil.h"

namespace {

using DocumentTest = CosTest;

CosObj Name(_t_CosDoc* doc, const char* text) { return CosNewNameFromString(doc, 0, text); }

// The fallback text keeps std::string from being built from a null pointer when the object has no
// name text.
std::string NameText(CosObj name) {
    const char* text = CosNameTextOrNull(name);
    return text ? text : "(none)";
}

}  // namespace

// A version name needs digits on both sides of the dot and nothing before or after them, and each
// part must fit an int16_t: 32767 parses, while 32768 and 40000 do not. The minor part is a whole
// number, not a decimal fraction, so "1.10" gives 10.
TEST_F(DocumentTest, VersionNames) {
    struct Case {
        const char* text;
        bool parses;
        int16_t major, minor;
    } cases[] = {{"1.10", true, 1, 10}, {"2.0", true, 2, 0},   {"1.", false, 0, 0},      {"1.5x", false, 0, 0},
                 {"a.5", false, 0, 0},  {"1.40000", false, 0, 0}, {"32767.32767", true, 32767, 32767},
                 {"32768.1", false, 0, 0}, {".5", false, 0, 0},   {"1.-5", false, 0, 0},   {" 1.5", false, 0, 0}};
    for (const Case& c : cases) {
        // Starts at -1, which no case expects, so a successful parse that left a part unwritten
        // would show.
        int16_t version[2] = {-1, -1};
        EXPECT_EQ(c.parses, CosNameToVersion(Name(doc, c.text), version)) << c.text;
        if (c.parses) {
            EXPECT_EQ(c.major, version[0]) << c.text;
            EXPECT_EQ(c.minor, version[1]) << c.text;
        }
    }
    int16_t version[2];
    // The text would parse, but the object is a string and not a name, so it is refused.
    EXPECT_FALSE(CosNameToVersion(CosNewString(doc, 0, "1.5", 3), version));
}

// The file version is the higher of header and catalog name; the document version is that raised
// to the minimum. Header 1.4 with catalog 1.6 gives 1.6 for both, while header 1.4 with minimum
// 1.5 stays 1.4 for the file and becomes 1.5 for the document. The major part decides first, so
// 2.0 is not raised to 1.5. A catalog name that does not parse is ignored.
TEST_F(DocumentTest, ResolvingTheVersion) {
    const int16_t plain[2] = {1, 0}, xrefStream[2] = {1, 5};
    struct Case {
        int16_t header[2];
        const char* catalog;
        const int16_t* minimum;
        int16_t file[2], document[2];
    } cases[] = {
        {{1, 4}, "1.6", plain, {1, 6}, {1, 6}},      {{1, 4}, nullptr, xrefStream, {1, 4}, {1, 5}},
        {{2, 0}, nullptr, xrefStream, {2, 0}, {2, 0}}, {{1, 7}, "1.3", plain, {1, 7}, {1, 7}},
        {{0, 9}, nullptr, xrefStream, {0, 9}, {1, 5}}, {{1, 4}, "garbage", plain, {1, 4}, {1, 4}},
    };
    for (const Case& c : cases) {
        // All cases share one catalog, so a case without a name must remove the entry the previous
        // case put there.
        if (c.catalog)
            CosDictPutByString(doc->root, "Version", Name(doc, c.catalog));
        else
            CosDictRemoveByString(doc->root, "Version");
        CosDocResolveVersion(doc, c.header, c.minimum);
        EXPECT_EQ(c.file[0], doc->fileMajorVersion);
        EXPECT_EQ(c.file[1], doc->fileMinorVersion);
        EXPECT_EQ(c.document[0], doc->majorVersion);
        EXPECT_EQ(c.document[1], doc->minorVersion);
    }
}

TEST_F(DocumentTest, MinorVersionsAndExtensions) {
    int16_t major = 0, minor = 0;
    CosDocGetVersion(doc, &major, &minor);
    EXPECT_EQ(1, major);
    EXPECT_EQ(6, minor);
    CosDocGetVersion(nullptr, &major, &minor);  // nothing
    // Above 7 the reported minor version stays at 7 and the rest is told by an extension level on
    // base 1.7. The field keeps the real number: 9 is reported as 1.7 with level 8.
    CosDocRaiseMinorVersion(doc, 9);
    CosDocGetVersion(doc, nullptr, &minor);
    EXPECT_EQ(7, minor);
    EXPECT_EQ(9, doc->minorVersion);
    CosObj base;
    uint32_t level;
    ASSERT_TRUE(CosDocGetExtensionLevel(doc, &base, &level));
    EXPECT_EQ("1.7", NameText(base));
    EXPECT_EQ(8u, level);
    CosDocRaiseMinorVersion(doc, 4);  // never lowers
    EXPECT_EQ(9, doc->minorVersion);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { CosDocRaiseMinorVersion(doc, -1); }));
    // Setting exactly keeps "Extensions" in step.
    CosDocSetMinorVersion(doc, 10);
    ASSERT_TRUE(CosDocGetExtensionLevel(doc, &base, &level));
    EXPECT_EQ(10u, level);
    // Unlike raising, setting may lower the version, and the level follows it down from 10 to 3.
    CosDocSetMinorVersion(doc, 8);
    ASSERT_TRUE(CosDocGetExtensionLevel(doc, &base, &level));
    EXPECT_EQ(3u, level);
    CosDocSetMinorVersion(doc, 6);
    EXPECT_FALSE(CosDocHasExtensions(CosDocHandle(doc)));
    EXPECT_EQ(6, doc->minorVersion);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { CosDocSetMinorVersion(doc, -2); }));
    CosDocWriteVersionToCatalog(doc);
    EXPECT_EQ("1.6", NameText(CosDictGetByString(doc->root, "Version")));
    // Set directly in the field, past the setter, to show that the catalog name is capped at 1.7
    // when it is written.
    doc->minorVersion = 9;
    CosDocWriteVersionToCatalog(doc);
    EXPECT_EQ("1.7", NameText(CosDictGetByString(doc->root, "Version")));
}

TEST_F(DocumentTest, DirtySerials) {
    CosDocSetDirty(CosDocHandle(doc), 1);
    const uint64_t first = doc->dirtySerial;
    // Marking an already dirty document takes a new, higher serial.
    CosDocSetDirty(CosDocHandle(doc), 1);
    EXPECT_GT(doc->dirtySerial, first);
    EXPECT_TRUE(CosDocIsDirty(doc));
    CosDocSetDirty(CosDocHandle(doc), 0);
    EXPECT_FALSE(CosDocIsDirty(doc));
    EXPECT_EQ(0u, doc->dirtySerial);
    // While a save runs the serials stand still.
    doc->saveInProgress = reinterpret_cast<CosFileContext*>(doc);
    CosDocSetDirty(CosDocHandle(doc), 1);
    const uint64_t during = doc->dirtySerial;
    CosDocSetDirty(CosDocHandle(doc), 1);
    // A real change to an object leaves the serial alone too, not just the explicit call.
    CosArrayInsert(CosNewArray(doc, 1, 0), 0, CosNewNull());
    EXPECT_EQ(during, doc->dirtySerial);
    doc->saveInProgress = nullptr;
    // A save that wrote the document's file makes it clean.
    doc->savedSerial = doc->serialCounter;
    EXPECT_FALSE(CosDocIsDirty(doc));
    // The edit alone makes the document dirty again, without a call to CosDocSetDirty.
    CosDictPutByString(doc->root, "Changed", CosNewBoolean(doc, 0, 1));
    EXPECT_TRUE(CosDocIsDirty(doc));
}

TEST_F(DocumentTest, Identifiers) {
    const uint8_t *instance, *permanent;
    int32_t instanceLength, permanentLength;
    EXPECT_FALSE(CosDocGetID(CosDocHandle(doc), &instance, &permanent, &instanceLength, &permanentLength));
    // The zero byte inside the first identifier shows that lengths count, not terminators.
    const uint8_t one[3] = {1, 0, 2}, two[2] = {9, 8};
    CosDocSetID(doc, one, two, 3, 2);
    ASSERT_TRUE(CosDocGetID(CosDocHandle(doc), &instance, &permanent, &instanceLength, &permanentLength));
    EXPECT_EQ(3, instanceLength);
    EXPECT_EQ(0, memcmp(one, instance, 3));
    EXPECT_EQ(2, permanentLength);
    EXPECT_EQ(0, memcmp(two, permanent, 2));
    KE_basic_string<char> a, b;
    EXPECT_TRUE(CosDocGetIDStrings(doc, &a, &b));
    EXPECT_EQ(3u, a.size());
    EXPECT_TRUE(CosDocIDsDiffer(doc));
    // A null pointer is refused only together with a nonzero length; with length 0 it clears that
    // identifier, as below.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { CosDocSetID(doc, nullptr, two, 3, 2); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { CosDocSetID(doc, one, two, -1, 2); }));
    EXPECT_TRUE(CosDocGetID(CosDocHandle(doc), &instance, nullptr, nullptr, nullptr));  // unchanged
    CosDocSetID(doc, nullptr, two, 0, 2);
    // One identifier is not enough here: with the instance cleared the call fails although the
    // permanent one is still set.
    EXPECT_FALSE(CosDocGetIDStrings(doc, &a, &b));
    CosDocSetID(doc, nullptr, nullptr, 0, 0);
    EXPECT_FALSE(CosDocGetID(CosDocHandle(doc), &instance, &permanent, &instanceLength, &permanentLength));
    // From an "ID" array: element 0 is the permanent identifier.
    const CosObj ids = CosNewArray(doc, 0, 2);
    CosArrayPut(ids, 0, CosNewString(doc, 0, "perm", 4));
    CosArrayPut(ids, 1, CosNewString(doc, 0, "inst", 4));
    CosDocSetIDFromArray(doc, ids);
    ASSERT_TRUE(CosDocGetIDStrings(doc, &a, &b));
    EXPECT_EQ("inst", std::string(a.data(), a.size()));
    EXPECT_EQ("perm", std::string(b.data(), b.size()));
    // False although "inst" and "perm" are different bytes, whereas the pair given to CosDocSetID
    // was reported as differing. The answer is therefore no plain comparison of the two
    // identifiers.
    EXPECT_FALSE(CosDocIDsDiffer(doc));
    // Element 0 is still a valid string, so the check below also shows that a bad second element
    // leaves both old identifiers in place.
    CosArrayPut(ids, 1, CosNewInteger(doc, 0, 1));
    EXPECT_EQ(COS_ERR_EXPECTED_STRING, Raised([&] { CosDocSetIDFromArray(doc, ids); }));
    EXPECT_TRUE(CosDocGetIDStrings(doc, &a, &b));  // unchanged
    EXPECT_EQ("inst", std::string(a.data(), a.size()));
    CosDocSetIDFromArray(doc, CosNewInteger(doc, 0, 1));  // not an array: nothing
}

TEST_F(DocumentTest, ObjectsBySlotAndReleasingWithDestroy) {
    const CosObj obj = CosNewDict(doc, 1, 0);
    EXPECT_TRUE(CosObjSame(doc->root, CosDocGetObjByIndex(doc, 1)));
    EXPECT_TRUE(CosObjSame(obj, CosDocGetObjByIndex(doc, 2)));
    // Slots count from 1 with the catalog first; a slot past the end, zero or a negative one gives
    // the zero object instead of raising.
    EXPECT_TRUE(CosObjIsZero(CosDocGetObjByIndex(doc, 3)));
    EXPECT_TRUE(CosObjIsZero(CosDocGetObjByIndex(doc, 0)));
    EXPECT_TRUE(CosObjIsZero(CosDocGetObjByIndex(doc, -5)));
    EXPECT_EQ(2, CosDocGetIndirectCount(doc));
    doc->AcquireObjRef(obj);
    doc->AcquireObjRef(obj);
    // Two references are held, so this release asks for destruction but leaves the object alive;
    // the next one drops the last reference and destroys it.
    doc->ReleaseObjRef(obj, true);
    EXPECT_EQ(kCosDict, CosObjGetType(obj));
    doc->ReleaseObjRef(obj, true);
    EXPECT_EQ(kCosNull, CosObjGetType(obj));
    EXPECT_FALSE(doc->HasObjRefs());
    EXPECT_EQ(1, CosDocGetIndirectCount(doc));
    // Destroying a tree follows dictionary values only.
    const CosObj tree = CosNewDict(doc, 1, 0), leaf = CosNewArray(doc, 1, 0), kept = CosNewArray(doc, 1, 0);
    const CosObj inner = CosNewDict(doc, 0, 0), list = CosNewArray(doc, 0, 0);
    CosDictPutByString(tree, "Inner", inner);
    CosDictPutByString(inner, "Leaf", leaf);
    CosDictPutByString(tree, "List", list);
    // The list is itself a dictionary value and is destroyed, but its elements are not followed,
    // so the array held here survives.
    CosArrayPut(list, 0, kept);
    CosObjDestroyTree(tree);
    for (CosObj gone : {tree, leaf, inner, list}) EXPECT_EQ(kCosNull, CosObjGetType(gone));
    EXPECT_EQ(kCosArray, CosObjGetType(kept));
}
