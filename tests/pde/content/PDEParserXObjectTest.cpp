// The reader's XObject, inline-image and shading operators: content made in
// memory is read with small resources, the elements it yields are checked,
// and malformed uses end the read with their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "pde/PDEColorSpace.h"
#include "pde/PDEForm.h"
#include "pde/PDEImage.h"
#include "pde/PDEShading.h"
#include "pde/PDEXObject.h"
#include "pde/content/PDEOperators.h"
#include "pde/content/PDEParseState.h"
#include "support/KEMem.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

using namespace std::string_literals;

constexpr KEErrorCode kNoEntry = 0x2001000E;
constexpr KEErrorCode kNotBoolean = 0x20010011;
constexpr KEErrorCode kNotName = 0x20010012;
constexpr KEErrorCode kOtherSubtype = 0x2007001D;
constexpr KEErrorCode kNoSpace = 0x20070037;
constexpr KEErrorCode kBadPair = 0x20020023;
constexpr KEErrorCode kTooFew = 0x40100004;
constexpr KEErrorCode kTooLarge = 0x4000000C;
constexpr KEErrorCode kBadData = 0x4010000C;
constexpr KEErrorCode kNoShading = 0x4010000D;

// Every request above kCeiling is refused; the largest one is noted.
namespace ceiling {
constexpr size_t kCeiling = 16u << 20;
inline size_t g_largest = 0;
inline KEAllocatorNode g_node;
inline bool Refuse(size_t size) {
    g_largest = std::max(g_largest, size);
    return size > kCeiling;
}
inline void* Malloc(size_t size) { return Refuse(size) ? nullptr : g_node.next->procs.malloc(size); }
inline void* Calloc(uint32_t count, size_t size) {
    return Refuse(size_t(count) * size) ? nullptr : g_node.next->procs.calloc(count, size);
}
inline void* Realloc(void* block, size_t size) {
    return Refuse(size) ? nullptr : g_node.next->procs.realloc(block, size);
}
inline void Free(void* block) { g_node.next->procs.free(block); }
inline size_t Available() { return g_node.next->procs.memAvailable(); }
inline const KEAllocatorProcs kProcs = {nullptr, nullptr, Malloc, Calloc, Realloc, Free, Available};
}  // namespace ceiling

class PDEParserXObjectTest : public PDECosTest {
protected:
    void SetUp() override {
        PDECosTest::SetUp();
        ASSERT_EQ(0, KECatchRaise([&] { BuildResources(); }));
    }

    CosObj Dict() { return CosNewDict(a_, 0, 4); }
    CosObj N(const char* name) { return Name(a_, name); }

    // XObjects Fm (a form), Im (an RGB image), Mk (an image mask), PSx (a
    // PostScript XObject), Odd (another subtype), NoType (Subtype 3),
    // BadMask (ImageMask 1), NotStream (a dictionary); shading Sh; colour
    // space CSp (DeviceCMYK under a resource name).
    void BuildResources() {
        resources_ = Dict();
        const CosObj xobjects = Dict();
        const CosObj form = Dict();
        Put(form, "Subtype", N("Form"));
        const CosObj bbox = CosNewArray(a_, 0, 4);
        for (int i = 0; i < 4; ++i) CosArrayPut(bbox, i, Int(i < 2 ? 0 : 10));
        Put(form, "BBox", bbox);
        Put(xobjects, "Fm", Stream(a_, "0 0 m 1 1 l S", form));
        // A form that shows text with the font of the place it is drawn.
        const CosObj textForm = Dict();
        Put(textForm, "Subtype", N("Form"));
        Put(xobjects, "TextFm", Stream(a_, "BT (inherited) Tj ET", textForm));
        Put(xobjects, "Im", Stream(a_, "abc", ImageDict("DeviceRGB", false)));
        Put(xobjects, "Mk", Stream(a_, "\x80", ImageDict(nullptr, true)));
        const CosObj ps = Dict();
        Put(ps, "Subtype", N("PS"));
        Put(xobjects, "PSx", Stream(a_, "% nothing", ps));
        const CosObj odd = Dict();
        Put(odd, "Subtype", N("Sound"));
        Put(xobjects, "Odd", Stream(a_, " ", odd));
        const CosObj noType = Dict();
        Put(noType, "Subtype", Int(3));
        Put(xobjects, "NoType", Stream(a_, " ", noType));
        const CosObj badMask = ImageDict("DeviceGray", false);
        Put(badMask, "ImageMask", Int(1));
        Put(xobjects, "BadMask", Stream(a_, "\x80", badMask));
        Put(xobjects, "NotStream", Dict());
        Put(resources_, "XObject", xobjects);

        const CosObj shadings = Dict();
        const CosObj sh = Dict();
        Put(sh, "ShadingType", Int(2));
        Put(sh, "ColorSpace", N("DeviceRGB"));
        Put(shadings, "Sh", sh);
        Put(resources_, "Shading", shadings);

        const CosObj spaces = Dict();
        Put(spaces, "CSp", N("DeviceCMYK"));
        Put(resources_, "ColorSpace", spaces);

        const CosObj fonts = Dict();
        const CosObj f1 = CosNewDict(a_, 1, 2);
        Put(f1, "Type", N("Font"));
        Put(f1, "Subtype", N("Type1"));
        Put(fonts, "F1", f1);
        Put(resources_, "Font", fonts);
    }

    // A one-pixel image (8 pixels wide for a mask).
    CosObj ImageDict(const char* space, bool mask) {
        const CosObj dict = Dict();
        Put(dict, "Subtype", N("Image"));
        Put(dict, "Width", Int(mask ? 8 : 1));
        Put(dict, "Height", Int(1));
        if (mask) {
            Put(dict, "ImageMask", CosNewBoolean(a_, 0, 1));
        } else {
            Put(dict, "BitsPerComponent", Int(8));
            Put(dict, "ColorSpace", N(space));
        }
        return dict;
    }

    // Reads ops; check sees the top content afterwards. The read's code.
    KEErrorCode Read(const std::string& ops, CosObj resources,
                     const std::function<void(_t_PDEContent&)>& check = {}) {
        PDECountedPointer<_t_PDEContent> content;
        const KEErrorCode code = KECatchRaise([&] {
            const CosObj stream = Stream(a_, ops, Dict());
            content = PDEMakeCounted<_t_PDEContent>();
            _t_PDEState state(content.get(), stream, resources, nullptr);
            state.Parse();
        });
        if (code == 0 && check) check(*content);
        return code;
    }
    KEErrorCode Read(const std::string& ops, const std::function<void(_t_PDEContent&)>& check = {}) {
        return Read(ops, resources_, check);
    }

    static _t_PDEElement* Elem(_t_PDEContent& content, int32_t index) {
        PDECountedPointer<_t_PDEElement> elem;
        content.GetElem(&elem, index);
        return elem.get();  // the content keeps it
    }
    static _t_PDEElement* Last(_t_PDEContent& content) { return Elem(content, content.Count() - 1); }
    static KEAtom FamilyOf(const _t_PDEColorSpecPriv* spec) {
        return spec && spec->space ? PDEColorSpaceNormalizeFamily(spec->space->family) : kKEAtomNone;
    }
    static std::string Data(_t_PDEImage* image) {
        uint64_t length = 0;
        if (image->dataLength == 0) return std::string();
        const uint8_t* data = image->GetDataPointer(&length);
        return std::string(reinterpret_cast<const char*>(data), size_t(length));
    }

    CosObj resources_ = {};
};

TEST_F(PDEParserXObjectTest, DoMakesTheElementOfTheSubtype) {
    // A form drawn under a matrix and a clip, before any font.
    EXPECT_EQ(0, Read("2 0 0 2 5 6 cm 0 0 4 4 re W n 3 Tr /Fm Do", [&](_t_PDEContent& c) {
        ASSERT_EQ(1, c.Count());
        ASSERT_EQ(kPDEForm, Last(c)->GetType());
        auto* form = static_cast<_t_PDEForm*>(Last(c));
        EXPECT_EQ(2.0, form->matrix.a);
        EXPECT_EQ(6.0, form->matrix.v);
        EXPECT_FALSE(form->font) << "no font was set before the form";
        EXPECT_EQ(3, form->textState.renderMode) << "the text state of the moment";
        EXPECT_TRUE(form->emitFlags & 0x800);
        EXPECT_TRUE(form->gstate);
        ASSERT_TRUE(form->clip);
        EXPECT_EQ(1, form->clip->Count());
        EXPECT_TRUE(form->clip->IsShared());
        EXPECT_TRUE(CosObjEqual(resources_, form->keptResources)) << "the form has no Resources of its own";
    }));
    // An image XObject takes its space from its dictionary; a mask takes
    // the fill colour of the moment; a PostScript element has no state.
    EXPECT_EQ(0, Read("0 0 1 1 re W n /Im Do 1 0 0 rg /Mk Do /PSx Do", [&](_t_PDEContent& c) {
        ASSERT_EQ(3, c.Count());
        auto* image = static_cast<_t_PDEImage*>(Elem(c, 0));
        ASSERT_EQ(kPDEImage, image->GetType());
        EXPECT_TRUE(image->IsXObject());
        EXPECT_EQ(Atom("DeviceRGB"), FamilyOf(image->colorSpec.get()));
        EXPECT_TRUE(image->gstate);
        auto* mask = static_cast<_t_PDEImage*>(Elem(c, 1));
        ASSERT_EQ(kPDEImage, mask->GetType());
        EXPECT_EQ(Atom("DeviceRGB"), FamilyOf(mask->colorSpec.get()));
        EXPECT_EQ(1.0f, mask->colorSpec->components[0]);
        EXPECT_EQ(0.0f, mask->colorSpec->components[1]);
        _t_PDEElement* ps = Elem(c, 2);
        ASSERT_EQ(kPDEPS, ps->GetType());
        // The default state, not the red fill of the moment.
        const PDEGraphicStateRC* psState = static_cast<_t_PDEGraphicElement*>(ps)->gstate.get();
        ASSERT_TRUE(psState);
        EXPECT_EQ(0.0f, psState->fill.components[0]);
        EXPECT_EQ(1.0f, mask->gstate->fill.components[0]);
        EXPECT_FALSE(ps->clip);
        EXPECT_TRUE(mask->clip);
    }));
}

// A form keeps the font in effect where it is drawn, and its content is
// read starting with that font: text there needs no Tf of its own.
TEST_F(PDEParserXObjectTest, FormsReadTheirContentWithTheFontWhereTheyAreDrawn) {
    const KEErrorCode withFont = Read("BT /F1 12 Tf ET /TextFm Do /Fm Do", [&](_t_PDEContent& c) {
        ASSERT_EQ(2, c.Count());
        for (int32_t i = 0; i < 2; ++i) {
            auto* form = static_cast<_t_PDEForm*>(Elem(c, i));
            ASSERT_EQ(kPDEForm, form->GetType());
            EXPECT_TRUE(form->font) << i;
        }
        auto* form = static_cast<_t_PDEForm*>(Elem(c, 0));
        PDECountedPointer<_t_PDEContent> inner;
        ASSERT_EQ(0, KECatchRaise([&] { form->GetContent(&inner); }));
        ASSERT_EQ(1, inner->Count());
        EXPECT_EQ(kPDEText, Elem(*inner, 0)->GetType());
        // A copy keeps the font.
        PDECountedPointer<_t_PDEElement> copy;
        ASSERT_EQ(0, KECatchRaise([&] { form->Copy(&copy, 0); }));
        EXPECT_EQ(form->font.get(), static_cast<_t_PDEForm*>(copy.get())->font.get());
    });
    EXPECT_EQ(0, withFont);
    // Drawn before any font, the same form's text has none.
    EXPECT_EQ(0, Read("/TextFm Do", [&](_t_PDEContent& c) {
        auto* form = static_cast<_t_PDEForm*>(Last(c));
        EXPECT_FALSE(form->font);
        PDECountedPointer<_t_PDEContent> inner;
        EXPECT_EQ(0x40100002, KECatchRaise([&] { form->GetContent(&inner); }));
    }));
}

TEST_F(PDEParserXObjectTest, ShPaintsANamedShading) {
    EXPECT_EQ(0, Read("0 0 1 1 re W n /Sh sh", [&](_t_PDEContent& c) {
        ASSERT_EQ(1, c.Count());
        ASSERT_EQ(kPDEShading, Last(c)->GetType());
        EXPECT_TRUE(static_cast<_t_PDEGraphicElement*>(Last(c))->gstate);
        EXPECT_TRUE(Last(c)->clip);
    }));
}

TEST_F(PDEParserXObjectTest, MalformedUsesRaiseTheirCodes) {
    struct Case {
        const char* ops;
        bool withResources;
        KEErrorCode code;
    };
    const Case cases[] = {
        {"Do", true, kTooFew},
        {"(Fm) Do", true, kNotName},
        {"/Missing Do", true, kNoEntry},
        {"/Fm Do", false, kNoEntry},
        {"/NotStream Do", true, kNoEntry},
        {"/NoType Do", true, kNotName},
        {"/Odd Do", true, kOtherSubtype},
        {"/BadMask Do", true, kNotBoolean},
        {"sh", true, kTooFew},
        {"5 sh", true, kNotName},
        {"/Missing sh", true, kNoShading},
        {"/Sh sh", false, kNoShading},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, Read(c.ops, c.withResources ? resources_ : CosNullObj())) << c.ops;
    EXPECT_EQ(kNoEntry, Read("/Fm Do", Dict())) << "resources without an XObject dictionary";
}

// Inline images: the dictionary, the colour, and the data read exactly,
// through the filters named in full or abbreviated.
TEST_F(PDEParserXObjectTest, InlineImagesReadTheirData) {
    const std::string flate("\x78\x9c\x63\x64\x62\x66\x61\x65\x03\x00\x00\x3e\x00\x16", 14);
    struct Case {
        std::string ops;
        const char* family;  // of the image's colour
        std::string data;
        const char* firstFilter;  // as the image's filter list names it
    };
    const Case cases[] = {
        {"BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 EI", "DeviceGray", "\x01\x02", nullptr},
        // Exactly one white-space byte ends "ID": a data byte that looks
        // like white space is data.
        {"BI /W 2 /H 1 /BPC 8 /CS /G ID \n\x20\nEI", "DeviceGray", "\n\x20", nullptr},
        // Data that spell "EI" are data.
        {"BI /W 2 /H 1 /BPC 8 /CS /G ID EI EI", "DeviceGray", "EI", nullptr},
        {"BI /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB ID abc\r\n  EI", "DeviceRGB", "abc",
         nullptr},
        {"BI /W 1 /H 1 /BPC 8 /CS /CSp ID wxyz EI", "DeviceCMYK", "wxyz", nullptr},
        {"1 0 0 rg BI /W 8 /H 2 /IM true ID \xf0\x0f EI", "DeviceRGB", "\xf0\x0f", nullptr},
        {"BI /W 2 /H 1 /BPC 8 /CS [/I /RGB 1 <ff000000ff00>] ID \x00\x01 EI"s, "Indexed", std::string("\x00\x01", 2),
         nullptr},
        {"BI /W 3 /H 1 /BPC 8 /CS /G /F /AHx ID 01 02 0\n3> EI", "DeviceGray", "\x01\x02\x03", "ASCIIHexDecode"},
        {"BI /W 6 /H 1 /BPC 8 /CS /G /F /A85 ID !<N?+\"U4~> EI", "DeviceGray", "\x01\x02\x03\x04\x05\x06",
         "ASCII85Decode"},
        {"BI /W 6 /H 1 /BPC 8 /CS /G /F /Fl ID " + flate + " EI", "DeviceGray", "\x01\x02\x03\x04\x05\x06",
         "FlateDecode"},
        {"BI /W 6 /H 1 /BPC 8 /CS /G /Filter [/AHx /Fl] ID 789c636462666165030000 3e0016> EI", "DeviceGray",
         "\x01\x02\x03\x04\x05\x06", "ASCIIHexDecode"},
        // One token may stand between the data and EI.
        {"BI /W 1 /H 1 /BPC 8 /CS /G ID q junk EI", "DeviceGray", "q", nullptr},
        {"BI /W 3 /H 1 /BPC 8 /CS /G /F [/RL] ID \x02" "abc\x80 EI", "DeviceGray", "abc", "RunLengthDecode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        EXPECT_EQ(0, Read(c.ops + " 0 0 m 1 1 l S", [&](_t_PDEContent& content) {
            ASSERT_EQ(2, content.Count()) << "the image and the path after it";
            auto* image = static_cast<_t_PDEImage*>(Elem(content, 0));
            ASSERT_EQ(kPDEImage, image->GetType());
            EXPECT_EQ(uint32_t(_t_PDEImage::kInline), image->imageFlags);
            EXPECT_EQ(Atom(c.family), FamilyOf(image->colorSpec.get()));
            EXPECT_EQ(c.data, Data(image));
            uint8_t room[sizeof(uint32_t) + 4 * sizeof(PDEFilterSpec)] = {};
            auto* filters = reinterpret_cast<PDEFilterArray*>(room);
            const uint32_t count = image->GetFilterArray(nullptr);
            ASSERT_LE(count, 4u);
            if (count) image->GetFilterArray(filters);
            if (c.firstFilter) {
                ASSERT_GE(count, 1u);
                EXPECT_EQ(Atom(c.firstFilter), filters->spec[0].name);
            } else {
                EXPECT_EQ(0u, count);
            }
        }));
    }
}

TEST_F(PDEParserXObjectTest, MalformedInlineImagesRaise) {
    struct Case {
        const char* ops;
        KEErrorCode code;
    };
    const Case cases[] = {
        {"BI", kBadPair},
        {"BI /W 2 /H 1 EI", kBadPair},
        {"BI /W 2 /H 1 /BPC 8 /CS /Nowhere ID \x01\x02 EI", kNoSpace},
        // Short data: the image claims more than the content holds.
        {"BI /W 4 /H 1 /BPC 8 /CS /G ID \x01\x02 EI", kBadData},
        {"BI /W 4 /H 1 /BPC 8 /CS /G ID \x01\x02", kBadData},
        {"BI /W 4 /H 1 /BPC 8 /CS /G /F /AHx ID 0102> EI", kBadData},
        // No EI within two tokens.
        {"BI /W 1 /H 1 /BPC 8 /CS /G ID q one two EI", kBadData},
        {"BI /W 1 /H 1 /BPC 8 /CS /G ID q", kBadData},
        {"BI /W 1 /H 1 /BPC 8 /CS /G ID q (open", kBadData},
        // Beyond 32 bits, refused before any data are read.
        {"BI /W 100000 /H 100000 /BPC 8 /CS /RGB ID \x01 EI", kTooLarge},
        {"BI /W 1 /H 1 /BPC 8 /IM 3 ID \x01 EI", kNotBoolean},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, Read(c.ops)) << c.ops;
}

// A dictionary that claims a large image over a few bytes of data must not
// cost memory it cannot fill: allocations follow the data delivered.
TEST_F(PDEParserXObjectTest, HugeInlineImageIsRefusedBeforeAllocation) {
    ceiling::g_largest = 0;
    KEAllocatorChainPush(&ceiling::g_node, &ceiling::kProcs);
    // 30000 x 30000 grey pixels: 900 million bytes claimed.
    const KEErrorCode code = Read("BI /W 30000 /H 30000 /BPC 8 /CS /G ID \x01\x02\x03 EI");
    const KEErrorCode flate =
        Read(std::string("BI /W 30000 /H 30000 /BPC 8 /CS /G /F /Fl ID x\x9c\x03\x00\x00\x00\x00\x01 EI", 56));
    EXPECT_EQ(kBadData, code);
    EXPECT_EQ(kBadData, flate);
    EXPECT_LE(ceiling::g_largest, size_t(1) << 20) << "no allocation beyond what was read";
}

}  // namespace
