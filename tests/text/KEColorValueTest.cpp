// Colour cabinets: made from colour values and packed colours, read back as
// packed colours of any device space, refused when they hold no colour.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "pd/PDCabColor.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEStringUtils.h"
#include "tests/LibraryFixture.h"
#include "text/KECab.h"
#include "text/KEColorValue.h"
#include "text/KEText.h"

namespace {

// Checks the way between colours and cabinets in both directions. KEColorValue's ToCab and
// KECabFromPackedColor make cabinets that hold a space name followed by numbers, and
// KECabToPackedColor turns such a cabinet into one integer for a chosen device space. Spaces and
// kinds are 0 for gray, 1 for RGB and 2 for CMYK; for other numbers the makers give an empty
// cabinet, while the packing call raises a bad-parameter code. The tests run over tables of cases,
// with helpers that build a cabinet, list its entries in order and catch a raise as a code.
constexpr KEErrorCode kBadParam = KE_ERR_BAD_PARAMETER;

using ColorCabTest = LibraryTest;

// One entry of a cabinet as enumeration gives it.
struct Entry {
    std::string key;
    KECabValueType type;
    std::string atom;  // the atom's name for an atom entry
    double number;     // the double of a double entry
};

// KECabEnum takes a plain function, so the lambda captures nothing and gets the vector through its
// data pointer. Returning 1 keeps the enumeration going, and entries arrive in the order they were
// put in.
std::vector<Entry> Entries(KECab cab) {
    std::vector<Entry> entries;
    KECabEnum(
        cab,
        [](KECab c, const char* key, KECabValueType type, void* data) -> KEBool16 {
            // atom and number keep these neutral values for entries of other types, so callers
            // have to look at type first.
            Entry e{key, type, "", 0};
            if (type == kKECabAtom) e.atom = KEAtomGetString(KECabGetAtom(c, key, kKEAtomNone));
            if (type == kKECabDouble) e.number = KECabGetDouble(c, key, 0);
            static_cast<std::vector<Entry>*>(data)->push_back(e);
            return 1;
        },
        &entries);
    return entries;
}

// The space name, then the components, as a colour cabinet holds them.
void ExpectColorCab(KECab cab, const char* space, const std::vector<double>& components) {
    const std::vector<Entry> entries = Entries(cab);
    // The count is checked first and ends the helper when wrong, since the lines below index
    // entries without further checks.
    ASSERT_EQ(components.size() + 1, entries.size());
    EXPECT_EQ(kKECabAtom, entries[0].type);
    EXPECT_EQ(space, entries[0].atom);
    for (size_t i = 0; i < components.size(); ++i) {
        EXPECT_EQ(kKECabDouble, entries[i + 1].type) << i;
        // The comparison is exact, so a caller has to pass values that are already rounded to
        // single precision.
        EXPECT_EQ(components[i], entries[i + 1].number) << i;
    }
}

// Gives the double that is left after a trip through float: 0.1 becomes about 0.1000000015. Values
// such as 0.5 and 0.25 are exact in both and need no call.
double Single(double c) { return double(float(c)); }

// A colour cabinet: the first entry made by first, then the doubles.
KECab MakeCab(const std::function<void(KECab)>& first, const std::vector<double>& components) {
    // A null key lets each entry be added without a name, so position alone tells the space from
    // the components.
    KECab cab = KECabNew();
    first(cab);
    for (double c : components) KECabPutDouble(cab, nullptr, c);
    return cab;
}

std::function<void(KECab)> Atom(const char* name) {
    // Only the pointer is captured, so name has to outlive the returned function, as the string
    // literals used here do.
    return [name](KECab cab) { KECabPutAtom(cab, nullptr, KEAtomFromString(name)); };
}

// KECabToPackedColor's answer, or the code it raised in place of one.
struct Packed {
    KEErrorCode code;
    uint32_t value;
};
// The unusual default makes it visible if the call falls back to it instead of converting. After a
// raise value is still 0 and only code has meaning. The result is kept unsigned so that CMYK
// values with the top bit set compare as written.
Packed ToPacked(KECab cab, int32_t kind, int32_t defaultValue = 0x5A5A5A5A) {
    int32_t value = 0;
    const KEErrorCode code = KECatchRaise([&] { value = KECabToPackedColor(cab, kind, defaultValue); });
    return {code, uint32_t(value)};
}

TEST_F(ColorCabTest, ColorValueBecomesACabinetOfItsSpaceAndSingleComponents) {
    struct Case {
        PDColorValueRec value;
        const char* space;  // nullptr: an empty cabinet
        std::vector<double> components;
    };
    // The 9s stand in components the space does not have and must not show up. 1e300 is held at
    // FLT_MAX, while 1e-300 is too small for a float and becomes 0.
    const Case cases[] = {
        {{0, {0.1, 9, 9, 9}}, "G", {Single(0.1)}},
        {{1, {1, 0.5, 0.3, 9}}, "RGB", {1, 0.5, Single(0.3)}},
        {{2, {0, 0.25, 0.7, 1}}, "CMYK", {0, 0.25, Single(0.7), 1}},
        // Single precision has a range: nothing beyond it is cast.
        {{1, {1e300, -1e300, 1e-300, 0}}, "RGB", {FLT_MAX, -FLT_MAX, 0}},
        {{3, {1, 1, 1, 1}}, nullptr, {}},
        {{255, {1, 1, 1, 1}}, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space ? c.space : "none");
        KECab cab = nullptr;
        ASSERT_EQ(0, KECatchRaise([&] { cab = KEColorValue{c.value}.ToCab(); }));
        // An unknown space still yields a cabinet, just an empty one, so the caller has something
        // to destroy in each case.
        ASSERT_NE(nullptr, cab);
        if (c.space) {
            ExpectColorCab(cab, c.space, c.components);
        } else {
            EXPECT_EQ(0u, KECabNumKeys(cab));
        }
        KECabDestroy(cab);
    }
}

TEST_F(ColorCabTest, PackedColorBecomesACabinet) {
    struct Case {
        uint32_t packed;
        int32_t kind;
        const char* space;  // nullptr: an empty cabinet
        std::vector<double> components;
    };
    // Each byte is divided by 255, with the first component in the highest byte used: 0xFF7F00
    // gives 1, 127/255 and 0. For CMYK the top byte is cyan and the lowest is black.
    const Case cases[] = {
        {0x80, 0, "G", {Single(128 / 255.0)}},
        {0xFFFFFF00u, 0, "G", {0}},  // gray is the low byte alone
        {0xFF7F00u, 1, "RGB", {1, Single(127 / 255.0), 0}},
        {0xFF336600u, 2, "CMYK", {1, Single(0x33 / 255.0), Single(0x66 / 255.0), 0}},
        {0x01020304u, 3, nullptr, {}},
        {0x01020304u, -1, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        KECab cab = nullptr;
        ASSERT_EQ(0, KECatchRaise([&] { cab = KECabFromPackedColor(c.packed, c.kind); }));
        ASSERT_NE(nullptr, cab);
        if (c.space) {
            ExpectColorCab(cab, c.space, c.components);
        } else {
            EXPECT_EQ(0u, KECabNumKeys(cab));
        }
        KECabDestroy(cab);
    }
}

// Every byte of every channel comes back through a cabinet unchanged.
TEST_F(ColorCabTest, PackedColorsRoundTripThroughCabinets) {
    // Bit positions of the channels for each kind, first component first; -1 ends a row early and
    // stops the loops below.
    const int shifts[3][4] = {{0, -1, -1, -1}, {16, 8, 0, -1}, {24, 16, 8, 0}};
    for (int32_t kind = 0; kind < 3; ++kind) {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            for (int channel = 0; channel < 4 && shifts[kind][channel] >= 0; ++channel) {
                // The other channels hold bytes of their own.
                uint32_t packed = 0;
                // The channel under test holds byte, the others a value mixed from byte and their
                // index. For kind 1, channel 0 and byte 2, the others get 74 + 11 = 85 and 74 + 22
                // = 96, so packed is 0x025560. A swapped pair of channels would show.
                for (int other = 0; other < 4 && shifts[kind][other] >= 0; ++other)
                    packed |= (other == channel ? byte : (byte * 37 + 11 * uint32_t(other)) & 0xFF)
                              << shifts[kind][other];
                KECab cab = nullptr;
                ASSERT_EQ(0, KECatchRaise([&] { cab = KECabFromPackedColor(packed, kind); }));
                const Packed back = ToPacked(cab, kind);
                KECabDestroy(cab);
                ASSERT_EQ(0, back.code);
                // Packing cuts fractions off, as 0.5 giving 127 shows below. A byte over 255 held
                // as a float can land slightly under its true value, so a bare cut could lose one;
                // all 256 values are tried for that reason.
                ASSERT_EQ(packed, back.value) << "kind " << kind << " packed " << std::hex << packed;
            }
        }
    }
}

TEST_F(ColorCabTest, ColorCabinetsPackInTheirOwnAndInOtherDeviceSpaces) {
    struct Case {
        const char* name;
        std::function<void(KECab)> first;
        std::vector<double> components;
        int32_t kind;
        uint32_t packed;
    };
    // Components are taken into 0..1, with NAN as 0, then multiplied by 255 and cut: 0.5 gives
    // 127.5 and so 127. Red to gray is 0.3 * 255 = 76.5, so 76. RGB 0.5, 0.25, 0 has the
    // complements 0.5, 0.75, 1; the smallest, 0.5, becomes black and is taken off the others,
    // leaving 0, 0.25, 0.5 and 0.5, or 0x003F7F7F. CMYK 0.5, 0, 0, 0.6 to gray is 1 - (0.15 + 0.6)
    // = 0.25, so 63.
    const Case cases[] = {
        {"gray", Atom("G"), {0.5}, 0, 127},
        {"RGB", Atom("RGB"), {1, 0.5, 0}, 1, 0xFF7F00},
        {"CMYK", Atom("CMYK"), {0, 0, 0, 1}, 2, 0xFF},
        {"components out of range", Atom("RGB"), {2, -0.5, NAN}, 1, 0xFF0000},
        {"DeviceGray", Atom("DeviceGray"), {0.2}, 0, 51},
        {"DeviceRGB as a text",
         [](KECab cab) { KECabPutText(cab, nullptr, KETextFromSizedUnicode("DeviceRGB", kKEUTF8, 9)); },
         {0, 0, 1}, 1, 0xFF},
        {"DeviceCMYK as a string", [](KECab cab) { KECabPutString(cab, nullptr, KEstrdup("DeviceCMYK")); },
         {1, 0, 0, 0}, 2, 0xFF000000u},
        {"integer components",
         [](KECab cab) {
             // Three integer types in one colour: each counts as a number, and 1, 0, 1 packs to
             // 0xFF00FF.
             KECabPutAtom(cab, nullptr, KEAtomFromString("RGB"));
             KECabPutInt(cab, nullptr, 1);
             KECabPutUns(cab, nullptr, 0);
             KECabPutInt64(cab, nullptr, 1);
         },
         {}, 1, 0xFF00FF},
        // Entries after the components are numbers but not part of the colour.
        {"gray with more numbers", Atom("G"), {0.5, 0.9, 0.9, 0.9, 0.9}, 0, 127},
        {"CMYK with a fifth entry of any kind",
         [](KECab cab) {
             // Four components fill the four places that are checked, so the string after them is
             // never looked at.
             KECabPutAtom(cab, nullptr, KEAtomFromString("CMYK"));
             for (double c : {0.0, 0.0, 0.0, 1.0}) KECabPutDouble(cab, nullptr, c);
             KECabPutString(cab, nullptr, KEstrdup("x"));
         },
         {}, 2, 0xFF},
        // Between device spaces.
        {"gray to RGB", Atom("G"), {1}, 1, 0xFFFFFF},
        {"gray to CMYK", Atom("G"), {0.25}, 2, 0xBF},
        {"RGB to gray", Atom("RGB"), {1, 0, 0}, 0, 76},
        {"white RGB to gray", Atom("RGB"), {1, 1, 1}, 0, 255},
        {"RGB to CMYK", Atom("RGB"), {1, 0, 0}, 2, 0x00FFFF00},
        {"gray RGB to CMYK", Atom("RGB"), {0.5, 0.5, 0.5}, 2, 0x7F},
        {"RGB to CMYK, black taken out", Atom("RGB"), {0.5, 0.25, 0}, 2, 0x003F7F7F},
        {"CMYK to RGB", Atom("CMYK"), {1, 0, 0, 0}, 1, 0x00FFFF},
        {"CMYK to RGB with black", Atom("CMYK"), {0.5, 0, 0, 0.6}, 1, 0x006666},
        {"CMYK to gray", Atom("CMYK"), {0.5, 0, 0, 0.6}, 0, 63},
        {"white CMYK to gray", Atom("CMYK"), {0, 0, 0, 0}, 0, 255},
    };
    for (const Case& c : cases) {
        KECab cab = MakeCab(c.first, c.components);
        const Packed packed = ToPacked(cab, c.kind);
        EXPECT_EQ(0, packed.code) << c.name;
        EXPECT_EQ(c.packed, packed.value) << c.name << ": " << std::hex << packed.value;
        // The cabinet is left as it was.
        EXPECT_EQ(c.components.empty() ? KECabNumKeys(cab) : uint32_t(c.components.size() + 1), KECabNumKeys(cab));
        KECabDestroy(cab);
    }
}

TEST_F(ColorCabTest, CabinetsThatHoldNoColourAreRefused) {
    struct Case {
        const char* name;
        std::function<void(KECab)> first;
        std::vector<double> components;
        int32_t kind;
    };
    // The space name has to be a device space and come first, with enough numbers after it. -1 is
    // refused as a component, although -0.5 was merely raised to 0 in the test above.
    const Case cases[] = {
        {"empty", [](KECab) {}, {}, 1},
        {"no device space", Atom("Lab"), {0.5, 0.5, 0.5}, 1},
        {"a pattern", Atom("Pattern"), {0.5}, 0},
        {"a number first", [](KECab cab) { KECabPutDouble(cab, nullptr, 44); }, {1, 1, 1}, 1},
        {"an integer first", [](KECab cab) { KECabPutInt(cab, nullptr, 43); }, {1}, 0},
        {"components missing", Atom("RGB"), {1, 1}, 1},
        {"the space alone", Atom("CMYK"), {}, 2},
        {"-1 as a component", Atom("RGB"), {1, -1, 1}, 1},
        {"a string within the first four",
         [](KECab cab) {
             // Gray needs one component and has it, yet the string behind it spoils the colour:
             // the places up to the fourth must hold numbers if they are filled at all.
             KECabPutAtom(cab, nullptr, KEAtomFromString("G"));
             KECabPutDouble(cab, nullptr, 0.5);
             KECabPutString(cab, nullptr, KEstrdup("0.5"));
         },
         {}, 0},
        {"a sub-cabinet as a component",
         [](KECab cab) {
             KECabPutAtom(cab, nullptr, KEAtomFromString("G"));
             KECabPutCab(cab, nullptr, KECabNew());
         },
         {}, 0},
        {"a target kind beyond CMYK", Atom("RGB"), {1, 1, 1}, 3},
        {"a negative target kind", Atom("G"), {1}, -1},
    };
    for (const Case& c : cases) {
        KECab cab = MakeCab(c.first, c.components);
        EXPECT_EQ(kBadParam, ToPacked(cab, c.kind).code) << c.name;
        KECabDestroy(cab);
    }
    // Without a cabinet, the default, whatever the kind.
    for (int32_t kind : {0, 1, 2, 7}) {
        // Kind 7 would be refused with a cabinet, so the null cabinet has to be handled before the
        // kind is checked.
        const Packed packed = ToPacked(nullptr, kind, -7);
        EXPECT_EQ(0, packed.code);
        EXPECT_EQ(uint32_t(-7), packed.value);
    }
}

TEST_F(ColorCabTest, ColorValuesChangeSpaceWithinTheDeviceSpaces) {
    // A colour in its own space is itself, taken into 0..1.
    const KEColorValue rgb{{1, {0.2, 1.5, -0.5, 7}}};
    // Even without a change of space the components are limited: 1.5 becomes 1, -0.5 becomes 0,
    // and the stray 7 in the unused fourth place is cleared.
    const KEColorValue same = rgb.InSpace(1);
    EXPECT_EQ(1, same.space);
    EXPECT_EQ(0.2, same.value[0]);
    EXPECT_EQ(1.0, same.value[1]);
    EXPECT_EQ(0.0, same.value[2]);
    EXPECT_EQ(0.0, same.value[3]);  // no fourth component in RGB
    // Gray through CMYK and back.
    const KEColorValue cmyk = KEColorValue{{0, {0.4, 0, 0, 0}}}.InSpace(2);
    EXPECT_EQ(2, cmyk.space);
    // Gray 0.4 is carried by black alone, as 1 - 0.4 = 0.6, and the way back is 1 - 0.6. The
    // subtractions may round, so these checks allow a tiny difference where the ones above were
    // exact.
    EXPECT_DOUBLE_EQ(0.6, cmyk.value[3]);
    const KEColorValue gray = cmyk.InSpace(0);
    EXPECT_EQ(0, gray.space);
    EXPECT_DOUBLE_EQ(0.4, gray.value[0]);
    // An unknown space raises on either side: as the source here, as the target in the next line.
    EXPECT_EQ(kBadParam, KECatchRaise([] { (void)KEColorValue{{3, {0, 0, 0, 0}}}.InSpace(0); }));
    EXPECT_EQ(kBadParam, KECatchRaise([] { (void)KEColorValue{{0, {0, 0, 0, 0}}}.InSpace(3); }));
}

}  // namespace
