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
    uint32_t length = 1;
    for (uint32_t at = 0; at < length; ++at) {
        const CosObj dict = NewSample(doc, target);
        ASSERT_TRUE(CosSpillObjectNow(dict));
        length = SpillLayoutOf(dict).length;
        ASSERT_LT(at, length);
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
    using Layout = SpillRecordLayout;
    struct Case {
        const char* what;
        int kind;  // 0 sample dictionary, 1 boolean, 2 name without an atom, 3 its direct array, 4 string
        uint32_t Layout::*field;
        uint32_t plus;  // bytes into the field
        uint8_t mask;
    } cases[] = {
        {"length", 0, &Layout::first, 0, 0x80},
        {"length beyond the file", 0, &Layout::first, 0, 0x40},
        {"header length", 0, &Layout::headerLength, 0, 0x01},
        {"handle's stamp", 0, &Layout::stamp, 0, 0x02},
        {"handle's kind", 0, &Layout::stamp, 0, 0x01},
        {"handle's slot", 0, &Layout::slot, 0, 0x01},
        {"unknown type", 0, &Layout::type, 0, 0x0F},
        {"stream type without a body", 0, &Layout::type, 0, 0x0E},
        {"array read as dictionary", 3, &Layout::type, 0, 0x01},
        {"value of a body", 0, &Layout::fields, 0, 0x01},
        {"digits", 0, &Layout::fields, 0, 0x02},
        {"weak marks", 0, &Layout::fields, 0, 0x10},
        {"owner of an indirect object", 0, &Layout::fields, 0, 0x40},
        {"owner's form", 3, &Layout::fields, 0, 0x40},
        {"owner dropped", 3, &Layout::fields, 0, 0x80},
        {"body size", 0, &Layout::packedSize, 0, 0x10},
        {"padding", 0, &Layout::first, 0, 0},  // the last byte before the record's check, below
        {"boolean value", 1, &Layout::value, 0, 0x02},
        {"name without text", 2, &Layout::value, 4, 0x40},
        {"element count", 3, &Layout::count, 0, 0x01},
        {"string length", 4, &Layout::count, 0, 0x10},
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
                obj = read = CosNewNameFromString(doc, 1, "a name no atom has");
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
        const SpillRecordLayout layout = SpillLayoutOf(obj);
        const bool padding = c.mask == 0;
        const uint32_t at = padding ? layout.length - kCosSpillCheckSize - 1 : layout.*(c.field) + c.plus;
        ASSERT_TRUE(padding || layout.*(c.field) != 0 || c.field == &Layout::first) << c.what;
        if (padding) ASSERT_LT(layout.bodyEnd, layout.length - kCosSpillCheckSize) << c.what;
        ASSERT_TRUE(CosSpillAlterRecord(obj, at, padding ? 0x01 : c.mask, true)) << c.what;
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
    uint32_t length = 1;
    for (uint32_t at = 0; at < length; ++at) {
        for (uint8_t mask : {0x01, 0x40, 0xFF}) {
            const CosObj dict = NewSample(doc, target);
            const CosObj kids = CosDictGetByString(dict, "Kids");
            ASSERT_TRUE(CosSpillObjectNow(kids));
            ASSERT_TRUE(CosSpillObjectNow(dict));
            length = SpillLayoutOf(dict).length;
            ASSERT_LT(at, length);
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
    ASSERT_TRUE(CosSpillAlterRecord(dict, SpillLayoutOf(dict).body, 0x01, false));
    ASSERT_TRUE(CosSpillAlterRecord(orphan, SpillLayoutOf(orphan).body, 0x01, false));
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
