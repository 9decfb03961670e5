// Graphics states and graphic elements from inside: interned instances,
// short public records, ExtGState line keys folded into the state, copies,
// resources and colour-spec equality.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pde/PDEClip.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEGlobals.h"
#include "pde/PDEGraphicElement.h"
#include "pde/PDEUnknown.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

// A painting element as the path class is one: copyable, clip-eligible.
struct TestPath : public _t_PDEGraphicElement {
    TestPath() : _t_PDEGraphicElement(CosNullObj(), nullptr) {}
    PDEType GetType() const override { return kPDEPath; }
    const char* GetTypeName() const override { return "PDEPath"; }
    bool CanBeInClip() override { return true; }
    // The flags go unchanged to CopyConstruct, so the base class decides what the copy takes over,
    // and a test that copies a TestPath tests that decision.
    void Copy(PDECountedPointer<_t_PDEElement>* out, uint32_t flags) override {
        PDECountedPointer<TestPath> copy = PDEMakeCounted<TestPath>();
        copy->CopyConstruct(*this, flags);
        *out = copy;
    }
};

class PDEGraphicStateTest : public PDECosTest {
protected:
    // The holder comes back by value, so the instance stays referenced until the end of the
    // statement that compares its address.
    PDECountedPointer<PDEGraphicStateRC> Default() {
        PDECountedPointer<PDEGraphicStateRC> def;
        PDEGraphicStateDefault(&def);
        return def;
    }
    PDECountedPointer<_t_PDEExtGState> Ext(CosObj dict) {
        PDECountedPointer<_t_PDEExtGState> state;
        PDEExtGStateAcquireFromCosObj(&state, &dict, nullptr);
        return state;
    }
    // A public record as the default state, the caller's references of the
    // two spaces dropped again (the record borrows them from the cache).
    PDEGraphicState DefaultRecord() {
        // The initialiser gives one reference for each of the two spaces, even though both point
        // to the same DeviceGray object. Both have to be released; the record then carries plain
        // pointers that must not be released again.
        PDEGraphicState record;
        PDEGraphicStateInitDefault(&record, sizeof record);
        record.fillColorSpec.space->Release();
        record.strokeColorSpec.space->Release();
        return record;
    }
};

// Each case fills a buffer with a pattern, initialises only the given number of bytes and checks
// that the pattern survives from there on. The booleans tell which fields lie inside that size.
// Only those may be read or released, because the others do not hold finished values.
TEST_F(PDEGraphicStateTest, InitDefaultWritesOnlyWithinSize) {
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { PDEGraphicStateInitDefault(nullptr, 256); }));
    struct Case {
        uint32_t size;
        bool fill, stroke, width, intent;
    };
    // At 12 bytes the fill space is still out of reach, at 16 it is complete. The intent flag also
    // stands for the miter limit and the flatness, which are first checked at 196.
    const Case cases[] = {{0, false, false, false, false},     {12, false, false, false, false},
                          {16, true, false, false, false},     {72, true, true, false, false},
                          {176, true, true, true, false},      {196, true, true, true, true},
                          {256, true, true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The buffer is larger than the largest case, so even with a size of 256 there are 44
        // pattern bytes left to reveal a write past the end.
        unsigned char buffer[300];
        std::memset(buffer, 0xAB, sizeof buffer);
        auto* record = reinterpret_cast<PDEGraphicState*>(buffer);
        ASSERT_EQ(0, KECatchRaise([&] { PDEGraphicStateInitDefault(record, c.size); }));
        for (size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(0xAB, buffer[i]) << i;
        if (c.fill) {
            ASSERT_NE(nullptr, record->fillColorSpec.space);
            EXPECT_EQ(KEAtomFromString("DeviceGray"), record->fillColorSpec.space->family);
            // The reference that came with the pointer is dropped here, otherwise each case would
            // leave one behind on the shared space.
            record->fillColorSpec.space->Release();
        }
        if (c.stroke) {
            // Both colours use the same space object, yet the stroke colour has its own reference,
            // released separately from the fill's.
            ASSERT_EQ(record->fillColorSpec.space, record->strokeColorSpec.space);
            record->strokeColorSpec.space->Release();
        }
        if (c.width) EXPECT_EQ(1.0f, record->lineWidth);
        if (c.intent) {
            EXPECT_EQ(10.0f, record->miterLimit);
            EXPECT_EQ(1.0f, record->flatness);
        }
        if (c.intent) EXPECT_EQ(KEAtomFromString("RelativeColorimetric"), record->renderIntent);
        // The start of the record must be zero as far as it was asked for; with size 0 the loop
        // checks nothing, with 12 it checks the first 8 bytes.
        for (size_t i = 0; i < c.size && i < 8; ++i) EXPECT_EQ(0, buffer[i]);
    }
}

TEST_F(PDEGraphicStateTest, EqualStatesShareOneInstanceAndDefaultIsTheDefault) {
    PDECountedPointer<TestPath> a = PDEMakeCounted<TestPath>();
    PDECountedPointer<TestPath> b = PDEMakeCounted<TestPath>();
    // A new element starts with the shared default instance itself, not with an equal copy of it.
    EXPECT_EQ(Default().get(), a->gstate.get());
    PDEGraphicState record = DefaultRecord();
    record.lineWidth = 4;
    record.flags = PDE_GSTATE_LINE_WIDTH;
    _t_PDEGraphicStatePriv priv;
    priv.FromPublic(&record, sizeof record);
    a->SetGState(&priv);
    b->SetGState(&priv);
    // The addresses are compared, not the values: two elements set to equal states must end up
    // holding the very same instance.
    EXPECT_EQ(a->gstate.get(), b->gstate.get());
    EXPECT_NE(Default().get(), a->gstate.get());
    EXPECT_EQ(4.0f, a->gstate->lineWidth);
    // A -0 line width is another state (numbers compare by their bits).
    record.lineWidth = 0.0f;
    priv.FromPublic(&record, sizeof record);
    // b takes +0 and a takes -0. As floats the two compare equal, so only a comparison of the
    // bits, which differ in the sign, keeps them apart.
    b->SetGState(&priv);
    record.lineWidth = -0.0f;
    priv.FromPublic(&record, sizeof record);
    a->SetGState(&priv);
    EXPECT_NE(a->gstate.get(), b->gstate.get());
    // Back to a record equal to the default: the default instance itself.
    record = DefaultRecord();
    priv.FromPublic(&record, sizeof record);
    a->SetGState(&priv);
    EXPECT_EQ(Default().get(), a->gstate.get());
    // Instances leave the set when their last holder goes.
    b.Reset();
    // a gave up its -0 state when it went back to the default, and b held the last other one. The
    // set being empty now also shows that the default instance is not kept in it.
    EXPECT_TRUE(PDEGlobalsGet()->gstates->empty());
}

TEST_F(PDEGraphicStateTest, ShortAndLongRecords) {
    PDECountedPointer<TestPath> path = PDEMakeCounted<TestPath>();
    PDEGraphicState record = DefaultRecord();
    // These values differ from zero on purpose: if more than the first 120 bytes were read, the
    // state would show 2 and 5 instead of 0.
    record.dashLen = 2;
    record.dash[0] = 3;
    record.lineWidth = 5;
    // 120 bytes: the colours and flags only; the rest reads as zero.
    _t_PDEGraphicStatePriv priv;
    priv.FromPublic(&record, 120);
    path->SetGState(&priv);
    EXPECT_EQ(0, path->gstate->dashLen);
    EXPECT_EQ(0.0f, path->gstate->lineWidth);
    EXPECT_EQ(nullptr, path->gstate->extGState.get());
    EXPECT_EQ(record.fillColorSpec.space, path->gstate->fill.space.get());

    unsigned char out[300];
    std::memset(out, 0xCD, sizeof out);
    // A short size limits the output as well: everything from byte 100 on must still hold the 0xCD
    // pattern.
    path->GetGState(reinterpret_cast<PDEGraphicState*>(out), 100);
    for (size_t i = 100; i < sizeof out; ++i) ASSERT_EQ(0xCD, out[i]);
    path->GetGState(reinterpret_cast<PDEGraphicState*>(out), 300);
    // A size beyond the record is accepted, and the surplus bytes 256 to 299 are cleared rather
    // than left as they were.
    for (size_t i = 256; i < 300; ++i) ASSERT_EQ(0, out[i]);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { path->GetGState(nullptr, 256); }));
}

TEST_F(PDEGraphicStateTest, LineWidthOfTheExtGStateFoldsIntoTheState) {
    const CosObj dict = CosNewDict(a_, 1, 2);
    Put(dict, "LW", Int(3));
    Put(dict, "CA", Real(a_, 0.5f));
    PDECountedPointer<_t_PDEExtGState> ext = Ext(dict);
    PDEGraphicState record = DefaultRecord();
    record.extGState = ext.get();
    // Only the ExtGState flag is set here. The line width flag expected below is added when the
    // width of 3 is taken out of the dictionary.
    record.flags = PDE_GSTATE_EXTGSTATE;
    PDECountedPointer<TestPath> path = PDEMakeCounted<TestPath>();
    _t_PDEGraphicStatePriv priv;
    priv.FromPublic(&record, sizeof record);
    path->SetGState(&priv);
    EXPECT_EQ(3.0f, path->gstate->lineWidth);
    EXPECT_EQ(PDE_GSTATE_EXTGSTATE | PDE_GSTATE_LINE_WIDTH, path->gstate->flags);
    _t_PDEExtGState* reduced = path->gstate->extGState.get();
    ASSERT_NE(nullptr, reduced);
    // Since LW moves into the state, the state cannot keep the object it was given. It holds
    // another one whose dictionary lacks LW but still has CA.
    EXPECT_NE(ext.get(), reduced);
    EXPECT_TRUE(CosObjIsNull(Get(reduced->GetCosObj(), "LW")));
    EXPECT_EQ(0.5f, CosFloatValue32(Get(reduced->GetCosObj(), "CA")));
    // The dictionary that was set keeps its line width.
    EXPECT_EQ(3, CosIntegerValue(Get(dict, "LW")));
    // A malformed value raises and the element keeps its state.
    PDECountedPointer<PDEGraphicStateRC> before = path->gstate;
    // The rendering intent has to be a name, so an integer is malformed. ext stands over this same
    // dictionary and priv still refers to ext, which is why the next SetGState meets the new
    // entry.
    Put(dict, "RI", Int(1));
    EXPECT_NE(0, KECatchRaise([&] { path->SetGState(&priv); }));
    EXPECT_EQ(before.get(), path->gstate.get());
}

TEST_F(PDEGraphicStateTest, CopyFlagsChooseStateAndClip) {
    PDECountedPointer<TestPath> path = PDEMakeCounted<TestPath>();
    PDEGraphicState record = DefaultRecord();
    // A width other than the default's 1 makes the state differ from the default, so the cases can
    // tell a kept state from a reset one.
    record.lineWidth = 2;
    _t_PDEGraphicStatePriv priv;
    priv.FromPublic(&record, sizeof record);
    path->SetGState(&priv);
    path->clip = PDEMakeCounted<_t_PDEClip>();
    path->matrix = {2, 0, 0, 2, 5, 5};
    struct Case {
        uint32_t flags;
        bool defaultState, sharesClip;
    };
    // Bit 1 gives the copy the default state, bit 2 lets it share the clip. Without bit 2 the copy
    // has no clip at all, not a duplicate; 3 does both.
    for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}, Case{3, true, true}}) {
        SCOPED_TRACE(c.flags);
        PDECountedPointer<_t_PDEElement> copy;
        path->Copy(&copy, c.flags);
        auto* graphic = static_cast<TestPath*>(copy.get());
        EXPECT_EQ(c.defaultState ? Default().get() : path->gstate.get(), graphic->gstate.get());
        EXPECT_EQ(c.sharesClip ? path->clip.get() : nullptr, graphic->clip.get());
        // The matrix is copied whatever the flags are; h is the fifth number, the horizontal
        // shift.
        EXPECT_EQ(5.0, graphic->matrix.h);
    }
}

TEST_F(PDEGraphicStateTest, ResourcesOfAStateSkipDeviceSpaces) {
    const CosObj array = CosNewArray(a_, 1, 2);
    CosArrayPut(array, 0, Name(a_, "CalRGB"));
    CosArrayPut(array, 1, CosNewDict(a_, 0, 1));
    PDECountedPointer<_t_PDEColorSpace> cal;
    PDEColorSpaceAcquireFromCosObj(&cal, &array);
    // An empty dictionary has no key to fold into the state, so the state keeps this very object
    // and the address comparison at the end holds.
    PDECountedPointer<_t_PDEExtGState> ext = Ext(CosNewDict(a_, 1, 1));
    PDEGraphicState record = DefaultRecord();
    record.strokeColorSpec.space = cal.get();
    record.extGState = ext.get();
    PDECountedPointer<TestPath> path = PDEMakeCounted<TestPath>();
    _t_PDEGraphicStatePriv priv;
    priv.FromPublic(&record, sizeof record);
    path->SetGState(&priv);
    std::vector<_t_PDEObject*> seen;
    path->EnumResources(
        [](_t_PDEObject* res, _t_PDEElement*, void* data) -> int32_t {
            // The enumeration goes on after a return of 1, so the vector collects the resources in
            // the order they are reported.
            static_cast<std::vector<_t_PDEObject*>*>(data)->push_back(res);
            return 1;
        },
        &seen);
    // The fill colour is still DeviceGray and is not reported. What remains is the stroke space
    // first, then the ExtGState.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(cal.get(), seen[0]);
    EXPECT_EQ(ext.get(), seen[1]);
}

TEST_F(PDEGraphicStateTest, DeviceNSpecsWithoutValuesDiffer) {
    const CosObj array = CosNewArray(a_, 1, 4);
    PDECountedPointer<_t_PDEColorSpace> devn =
        PDEMakeCounted<_t_PDEColorSpace>(array, KEAtomFromString("DeviceN"));
    _t_PDEColorSpecPriv a;
    _t_PDEColorSpecPriv b;
    // Both specs get the same space and no value. Even so they must not count as equal, so sharing
    // a space is not enough for DeviceN.
    a.ConstructFromValue(devn, nullptr);
    b.ConstructFromValue(devn, nullptr);
    EXPECT_FALSE(a.Equals(b));
    // Device colours compare by their components.
    _t_PDEColorSpecPriv gray1;
    // Specs made without arguments are DeviceGray with equal components, which gives two equal
    // values to start from.
    _t_PDEColorSpecPriv gray2;
    EXPECT_TRUE(gray1.Equals(gray2));
    gray2.components[1] = 1;  // beyond the one component of DeviceGray
    EXPECT_TRUE(gray1.Equals(gray2));
    gray2.components[0] = 1;
    EXPECT_FALSE(gray1.Equals(gray2));
}

}  // namespace

namespace {

TEST_F(PDEGraphicStateTest, DumpGivesBothColours) {
    PDECountedPointer<TestPath> path = PDEMakeCounted<TestPath>();
    PDEGraphicState record = DefaultRecord();
    // Only the fill gets a component of 0.5, so its line in the dump can be told from the
    // stroke's.
    record.fillColorSpec.value.color[0] = 0.5f;
    _t_PDEGraphicStatePriv priv;
    priv.FromPublic(&record, sizeof record);
    path->SetGState(&priv);
    std::string text;
    path->Dump(
        0,
        [](PDEObject, const char* line, void* data) -> int32_t {
            *static_cast<std::string*>(data) += std::string(line) + "|";
            return 1;
        },
        &text);
    // The callback ends each line with a bar, so a match that includes the bar must reach the end
    // of a line.
    const size_t fill = text.find("Fill Color: \t|");
    const size_t stroke = text.find("Stroke Color: \t|");
    ASSERT_NE(std::string::npos, fill) << text;
    ASSERT_NE(std::string::npos, stroke) << text;
    EXPECT_LT(fill, stroke);
    // Each search starts at its own heading, which ties the values to the right colour. All four
    // components are printed although DeviceGray uses one.
    EXPECT_NE(std::string::npos, text.find(": 0.5 0 0 0|", fill)) << text;
    EXPECT_NE(std::string::npos, text.find(": 0 0 0 0|", stroke)) << text;
    EXPECT_NE(std::string::npos, text.find("END", stroke)) << text;
}

TEST_F(PDEGraphicStateTest, UnknownOperatorCopiesItsNameOnly) {
    PDECountedPointer<_t_PDEUnknown> unknown = PDEMakeCounted<_t_PDEUnknown>(KEAtomFromString("xyz"));
    // The clip and the box are set only to show that the copy drops them. Flag 2, which makes a
    // path share its clip, has no such effect here.
    unknown->clip = PDEMakeCounted<_t_PDEClip>();
    unknown->bbox = {0, 1, 1, 0};
    EXPECT_TRUE(PDEObjectIsElement(unknown.get()));
    PDECountedPointer<_t_PDEElement> copy;
    unknown->Copy(&copy, 2);
    ASSERT_TRUE(copy);
    EXPECT_EQ(kPDEUnknown, copy->GetType());
    EXPECT_EQ(KEAtomFromString("xyz"), static_cast<_t_PDEUnknown*>(copy.get())->opName);
    EXPECT_EQ(nullptr, copy->clip.get());
    EXPECT_TRUE(PDEBoxIsUnset(copy->bbox));
    EXPECT_FALSE(unknown->HasGState(nullptr, 0));
}

}  // namespace
