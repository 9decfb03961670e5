// Records that come back damaged from the cache file: any changed byte is
// refused with an error, also one that keeps the record's check in step
// (then the record's own fields are examined), and nothing that uses a
// damaged object crashes or leaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosSpill.h"
#include "cos/CosSpillRecord.h"
#include "cos/CosStorage.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cos/SpillTestUtil.h"

namespace {

using SpillDamageTest = CosTest;

// Uses obj the ways a client would; the code of the first raise.
KEErrorCode Use(CosObj obj) {
    return KECatchRaise([&] {
        const CosType type = CosObjGetType(obj);
        if (type == kCosDict || type == kCosArray)
            CosObjEnum(obj, [](CosObj, CosObj value, void*) -> KEBool16 { return CosObjGetType(value) >= 0; }, nullptr);
        CosObjDestroy(obj);
    });
}

}  // namespace

TEST_F(SpillDamageTest, EveryChangedByteIsRefused) {
    const CosObj target = CosNewInteger(doc, 1, 5);
    const uint32_t length = 112;  // 48 + 8 + 3 x 16, rounded up
    for (uint32_t at = 0; at < length; ++at) {
        const CosObj dict = NewSample(doc, target);
        ASSERT_TRUE(CosSpillObjectNow(dict));
        ASSERT_TRUE(CosSpillAlterRecord(dict, at, at % 2 ? 0x01 : 0x80, false)) << at;
        EXPECT_EQ(kCosErrBadSpillRecord, KECatchRaise([&] { (void)CosDictGetByString(dict, "Type"); })) << at;
        // The object stays unreadable, and says so every time.
        EXPECT_EQ(kCosErrBadSpillRecord, KECatchRaise([&] { (void)CosObjGetType(dict); })) << at;
        EXPECT_EQ(kCosErrBadSpillRecord, Use(dict)) << at;
        EXPECT_TRUE(CosSpillIsSpilled(dict));
    }
    EXPECT_FALSE(CosSpillAlterRecord(target, 0, 1, false));  // not spilled
    EXPECT_EQ(5, CosIntegerValue(target));
}

TEST_F(SpillDamageTest, RecordFieldsAreChecked) {
    const CosObj target = CosNewInteger(doc, 1, 5);
    struct Case {
        const char* what;
        int kind;  // 0 sample dictionary, 1 boolean, 2 name, 3 its direct array, 4 string
        uint32_t at;
        uint8_t mask;
    } cases[] = {
        {"length", 0, 0, 0x80},           {"length beyond the file", 0, 3, 0x01},
        {"handle", 0, 4, 0x01},           {"handle's document", 0, 6, 0x01},
        {"unknown type", 0, 12, 0x0F},    {"stream type without a body", 0, 12, 0x0E},
        {"value of a body", 0, 13, 0x01}, {"digits", 0, 21, 0xFF},
        {"object-stream flag", 0, 22, 0x02}, {"weak marks", 0, 27, 0x80},
        {"owner of an indirect object", 0, 28, 0x01}, {"body size", 0, 44, 0x10},
        {"padding", 0, 111, 0x01},        {"key mark", 0, 52, 0x02},
        {"value of another document", 0, 58, 0x01}, {"boolean value", 1, 13, 0x02},
        {"name without text", 2, 15, 0x3F}, {"owner's document", 3, 30, 0x01},
        {"element of another document", 3, 54, 0x01}, {"element count", 3, 48, 0x01},
        {"string length", 4, 48, 0x10},   {"array read as dictionary", 3, 12, 0x01},
    };
    for (const Case& c : cases) {
        CosObj obj;
        CosObj read;
        switch (c.kind) {
            case 0:
                obj = read = NewSample(doc, target);
                break;
            case 1:
                obj = read = CosNewBoolean(doc, 1, 1);
                break;
            case 2:
                obj = read = CosNewNameFromString(doc, 1, "Type");
                break;
            case 3:
                read = NewSample(doc, target);
                obj = CosDictGetByString(read, "Kids");
                break;
            default:
                read = CosNewDict(doc, 1, 0);
                obj = CosNewString(doc, 0, "some bytes", 10);
                CosDictPutByString(read, "S", obj);
                break;
        }
        ASSERT_TRUE(CosSpillObjectNow(obj)) << c.what;
        ASSERT_TRUE(CosSpillAlterRecord(obj, c.at, c.mask, true)) << c.what;
        EXPECT_EQ(kCosErrBadSpillRecord, KECatchRaise([&] { (void)CosObjGetType(obj); })) << c.what;
        // A container whose child is damaged can still be freed; the child
        // stays behind, unreadable, until the document goes.
        if (!CosObjSame(obj, read)) {
            EXPECT_EQ(kCosErrBadSpillRecord, Use(obj)) << c.what;
            EXPECT_EQ(0u, KECatchRaise([&] { CosObjDestroy(read); })) << c.what;
            EXPECT_EQ(kCosNull, CosObjGetType(read));
        }
    }
    EXPECT_EQ(5, CosIntegerValue(target));
}

TEST_F(SpillDamageTest, ChangesThatPassTheChecksNeverCrash) {
    // Every byte of a record changed, its check brought in line: what
    // reads back is refused or is some valid object of the document.
    const CosObj target = CosNewInteger(doc, 1, 5);
    int refused = 0;
    int accepted = 0;
    for (uint32_t at = 0; at < 112; ++at) {
        for (uint8_t mask : {0x01, 0x40, 0xFF}) {
            const CosObj dict = NewSample(doc, target);
            const CosObj kids = CosDictGetByString(dict, "Kids");
            ASSERT_TRUE(CosSpillObjectNow(kids));
            ASSERT_TRUE(CosSpillObjectNow(dict));
            ASSERT_TRUE(CosSpillAlterRecord(dict, at, mask, true));
            if (Use(dict) != 0)
                ++refused;
            else
                ++accepted;
            (void)Use(kids);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(5, CosIntegerValue(target));
}

TEST_F(SpillDamageTest, WalksAndClosingSurviveDamage) {
    const CosObj target = CosNewInteger(doc, 1, 5);
    const CosObj dict = NewSample(doc, target);
    const CosObj orphan = CosNewArray(doc, 0, 0);
    CosArrayPut(orphan, 0, CosNewInteger(doc, 0, 1));
    ASSERT_TRUE(CosSpillObjectNow(dict));
    ASSERT_TRUE(CosSpillObjectNow(orphan));
    ASSERT_TRUE(CosSpillAlterRecord(dict, 50, 0x01, false));
    ASSERT_TRUE(CosSpillAlterRecord(orphan, 50, 0x01, false));
    EXPECT_EQ(kCosErrBadSpillRecord, KECatchRaise([&] {
                  CosDocEnumIndirectObjs(CosDocHandle(doc), [](CosObj obj, CosObj, void*) -> KEBool16 {
                      return CosObjGetType(obj) >= 0;
                  }, nullptr);
              }));
    EXPECT_EQ(kCosErrBadSpillRecord, KECatchRaise([&] { doc->storage->FreeOrphanDirect(); }));
    // The damaged objects go with the document.
    EXPECT_EQ(0u, KECatchRaise([&] { CosDocClose(CosDocHandle(doc)); }));
    doc = nullptr;
}
