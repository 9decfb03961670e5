// The CMap parser: hand-written CMaps, CMaps generated in the test from
// iconv's GBK table (code by code against iconv, both directions), and a
// table of malformed and hostile CMaps that must end in 0x2003003C.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosCMap.h"
#include "files/KEIOStm.h"
#include "include/VornInit.h"
#include "support/KEExceptions.h"
#include "tests/cosfile/read/CMapTestUtil.h"

namespace {

struct Looked {
    uint32_t kind;
    uint32_t value;
    uint32_t bytes;  // destination bytes of a value
    uint32_t length;
};

class CMapParseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, VornInit(nullptr)); }
    void TearDown() override {
        for (KECMapConverter* converter : converters_) KECMapConverterRelease(converter);
        VornTerm();
    }

    // Parses text; *code is what the parser raised (0 when nothing).
    KECMapConverter* Parse(const std::string& text, KEErrorCode* code) {
        KECMapConverter* converter = nullptr;
        *code = KECatchRaise([&] {
            KEIOStmPtr stream;
            KEIOStmNewMemoryReader(stream, text.data(), int32_t(text.size()), nullptr, nullptr);
            converter = KECMapParse(stream);
        });
        if (converter) {
            converter->refCount = 1;
            converter->heapOwned = 1;
            converters_.push_back(converter);
        }
        return converter;
    }
    KECMapConverter* Parse(const std::string& text) {
        KEErrorCode code = 0;
        KECMapConverter* converter = Parse(text, &code);
        EXPECT_EQ(0, code) << text.substr(0, 200);
        return converter;
    }

    static Looked Next(KECMapConverter* converter, const std::vector<uint8_t>& bytes) {
        KECMapCodeInfo info{};
        const uint8_t* cursor = bytes.data();
        auto remaining = int32_t(bytes.size());
        converter->ops->next(converter, &cursor, &remaining, 0, &info);
        return Looked{info.kind, info.dest.number.value, info.dest.number.byteCount, info.length};
    }

    std::vector<KECMapConverter*> converters_;
};

std::string Hex(uint32_t value, int bytes) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "<%0*X>", 2 * bytes, value);
    return buffer;
}

// Lines as blocks of at most 100 entries.
std::string Blocks(const std::string& kind, const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); i += 100) {
        const size_t n = std::min<size_t>(100, lines.size() - i);
        text += std::to_string(n) + " begin" + kind + "\n";
        for (size_t k = 0; k < n; ++k) text += lines[i + k] + "\n";
        text += "end" + kind + "\n";
    }
    return text;
}

TEST_F(CMapParseTest, HandWrittenCMaps) {
    KECMapConverter* cids = Parse(
        "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CMapName /Test-H def\n"
        "2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
        "1 begincidrange <8140> <817E> 633 endcidrange\n"
        "2 begincidchar <41> 7 <42> 8 endcidchar\n"
        "1 beginnotdefrange <00> <1F> 1 endnotdefrange\n"
        "1 begincidrange <8240> <8242> [10 11 12] endcidrange\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n");
    ASSERT_NE(nullptr, cids);
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t kind, value, length;
    };
    const Case cases[] = {
        {{0x81, 0x41}, kKECMapCID, 634, 2}, {{0x41}, kKECMapCID, 7, 1},       {{0x43}, kKECMapNotdef, 0, 1},
        {{0x05}, kKECMapNotdef, 1, 1},      {{0x82, 0x42}, kKECMapCID, 12, 2}, {{0x82, 0x43}, kKECMapNotdef, 0, 2},
    };
    for (const Case& c : cases) {
        const Looked looked = Next(cids, c.bytes);
        EXPECT_EQ(c.kind, looked.kind) << std::hex << int(c.bytes[0]);
        EXPECT_EQ(c.value, looked.value) << std::hex << int(c.bytes[0]);
        EXPECT_EQ(c.length, looked.length) << std::hex << int(c.bytes[0]);
    }

    KECMapConverter* unicode = Parse(
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "3 beginbfchar <41> <00420043> <42> <004400450046> <43> <0047> endbfchar\n"
        "1 beginbfrange <60> <62> [<0061> <00620062> <0063>] endbfrange\n"
        "1 beginbfrange <70> <72> <D835DC00> endbfrange\n");
    ASSERT_NE(nullptr, unicode);
    Looked looked = Next(unicode, {0x41});
    EXPECT_EQ(kKECMapValue, looked.kind);
    EXPECT_EQ(0x00420043u, looked.value);
    EXPECT_EQ(4u, looked.bytes);
    EXPECT_EQ(kKECMapString, Next(unicode, {0x42}).kind);
    looked = Next(unicode, {0x61});
    EXPECT_EQ(0x00620062u, looked.value);
    looked = Next(unicode, {0x72});
    EXPECT_EQ(0xD835DC02u, looked.value);
}

// A CMap stream gives a converter of its own; a name the cached one.
TEST_F(CMapParseTest, CosObjectsGiveConverters) {
    CosDoc doc = CosDocCreate(0);
    const std::string text = "1 begincodespacerange <00> <FF> endcodespacerange 1 begincidchar <41> 77 endcidchar";
    KEIOStmPtr source;
    KEIOStmNewMemoryReader(source, text.data(), int32_t(text.size()), nullptr, nullptr);
    const CosObj stream = CosNewStreamFromStm(CosDocCheck(doc), source, 0, false, CosNullObj(), CosNullObj(), -1, false);
    KECMapConverter* own = KECMapConverterForCosObj(stream);
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(1, own->heapOwned);
    EXPECT_EQ(1, own->refCount);
    EXPECT_EQ(77u, Next(own, {0x41}).value);
    KECMapConverterRelease(own);
    KECMapConverter* identity = KECMapConverterForCosObj(CosNewNameFromString(doc, 0, "Identity-H"));
    ASSERT_NE(nullptr, identity);
    EXPECT_EQ(0x4142u, Next(identity, {0x41, 0x42}).value);
    KECMapConverterRelease(identity);
    EXPECT_EQ(nullptr, KECMapConverterForCosObj(CosNewInteger(doc, 0, 5)));
    CosDocClose(doc);
}

// Malformed and hostile CMaps: each ends in 0x2003003C.
TEST_F(CMapParseTest, MalformedCMapsAreRefused) {
    const std::string hugeName(5000, 'x');
    const std::string longDestination = "<" + std::string(600, 'A') + ">";
    const char* const cases[] = {
        "1 begincidchar <41> 5 endcidrange",               // the wrong end word
        "1 begincidrange <0041> <41> 5 endcidrange",       // unequal code lengths
        "endcidchar",                                      // an end word outside its block
        "1 begincidchar <41> 5 /endcidchar",               // a name where the end word goes
        "1 begincidchar <0102030405> 5 endcidchar",        // a code of five bytes
        "1 begincidchar <> 5 endcidchar",                  // a code of no bytes
        "1 begincidchar <41> -1 endcidchar",               // a CID out of range
        "1 begincidchar 41 5 endcidchar",                  // an integer for a code
        "1 begincidrange <41> <42> [1 2 3] endcidrange",   // more CIDs than codes
        "1 beginbfchar <41> <> endbfchar",                 // an empty destination
        "1 beginbfrange <4150> <4240> <0041> endbfrange",  // a last byte that falls
        "1 begincidrange <00000000> <FFFFFFFF> 0 endcidrange",  // ranges without bound
        "256 usefont",
        "-1 usefont",
        "3 begincidchar <41> 1 <42> 2",                    // truncated in a block
        "2 begincidchar <41> 1 <42> (unterminated",        // truncated in a string
        "1 beginbfchar <41> <4",                           // truncated in hex
        "usecmap",                                         // usecmap of nothing
        "99999999999999999999999 begincidchar",            // an integer the lexer refuses
    };
    for (const char* text : cases) {
        KEErrorCode code = 0;
        EXPECT_EQ(nullptr, Parse(text, &code)) << text;
        EXPECT_EQ(kKECMapErrSyntax, code) << text;
    }
    KEErrorCode code = 0;
    EXPECT_EQ(nullptr, Parse("1 beginbfchar <41> " + longDestination + " endbfchar", &code));
    EXPECT_EQ(kKECMapErrSyntax, code);
    // A name of any length is passed over; a usecmap of it is not found.
    EXPECT_EQ(nullptr, Parse("/" + hugeName + " usecmap", &code));
    EXPECT_EQ(kKECMapErrNotFound, code);
    // A count far above the entries that follow ends at the end of data.
    EXPECT_EQ(nullptr, Parse("2147483647 begincodespacerange <00> <FF>", &code));
    EXPECT_EQ(kKECMapErrSyntax, code);
}

// A GBK to Unicode CMap made from iconv's table, as single codes and as
// ranges, and the Unicode to GBK CMap: every code agrees with iconv.
TEST_F(CMapParseTest, GeneratedFromIconvAgreesCodeByCode) {
    std::map<uint32_t, uint32_t> toUnicode;
    for (uint32_t lead = 0x81; lead <= 0xFE; ++lead)
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
            std::vector<uint8_t> out;
            if (trail == 0x7F || !cmaptest::IconvConvert("UTF-16BE", "GBK", {uint8_t(lead), uint8_t(trail)}, &out)) continue;
            if (out.size() == 2) toUnicode[lead << 8 | trail] = uint32_t(out[0]) << 8 | out[1];
        }
    ASSERT_GT(toUnicode.size(), 20000u);
    std::vector<std::string> chars;
    std::vector<std::string> ranges;
    for (const auto& [code, value] : toUnicode) chars.push_back(Hex(code, 2) + " " + Hex(value, 2));
    for (auto it = toUnicode.begin(); it != toUnicode.end();) {
        auto end = it;
        while (std::next(end) != toUnicode.end() && std::next(end)->first == end->first + 1 &&
               std::next(end)->second == end->second + 1 && (std::next(end)->first >> 8) == (it->first >> 8))
            ++end;
        ranges.push_back(Hex(it->first, 2) + " " + Hex(end->first, 2) + " " + Hex(it->second, 2));
        it = std::next(end);
    }
    const std::string space = "2 begincodespacerange <00> <80> <8140> <FEFE> endcodespacerange\n";
    KECMapConverter* byChar = Parse(space + Blocks("bfchar", chars) + "endcmap\n");
    KECMapConverter* byRange = Parse(space + Blocks("bfrange", ranges) + "endcmap\n");
    ASSERT_NE(nullptr, byChar);
    ASSERT_NE(nullptr, byRange);
    for (uint32_t lead = 0x81; lead <= 0xFE; ++lead)
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
            const uint32_t code = lead << 8 | trail;
            const auto found = toUnicode.find(code);
            for (KECMapConverter* converter : {byChar, byRange}) {
                const Looked looked = Next(converter, {uint8_t(lead), uint8_t(trail)});
                ASSERT_EQ(2u, looked.length) << std::hex << code;
                if (found == toUnicode.end()) {
                    ASSERT_EQ(kKECMapNotdef, looked.kind) << std::hex << code;
                } else {
                    ASSERT_EQ(kKECMapValue, looked.kind) << std::hex << code << (converter == byChar ? " chars" : " ranges");
                    ASSERT_EQ(found->second, looked.value) << std::hex << code << (converter == byChar ? " chars" : " ranges");
                }
            }
        }

    // The other direction: BMP values to GBK bytes (one or two).
    std::map<uint32_t, std::vector<uint8_t>> fromUnicode;
    std::vector<std::string> back;
    for (uint32_t u = 0x20; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        std::vector<uint8_t> out;
        if (!cmaptest::IconvConvert("GBK", "UTF-16BE", {uint8_t(u >> 8), uint8_t(u)}, &out)) continue;
        fromUnicode[u] = out;
        back.push_back(Hex(u, 2) + " " + Hex(out.size() == 1 ? out[0] : out[0] << 8 | out[1], int(out.size())));
    }
    KECMapConverter* reverse =
        Parse("1 begincodespacerange <0000> <FFFF> endcodespacerange\n" + Blocks("bfchar", back));
    ASSERT_NE(nullptr, reverse);
    for (uint32_t u = 0x20; u < 0x10000; ++u) {
        const Looked looked = Next(reverse, {uint8_t(u >> 8), uint8_t(u)});
        const auto found = fromUnicode.find(u);
        if (found == fromUnicode.end()) {
            ASSERT_EQ(kKECMapNotdef, looked.kind) << std::hex << u;
            continue;
        }
        const std::vector<uint8_t>& bytes = found->second;
        ASSERT_EQ(kKECMapValue, looked.kind) << std::hex << u;
        ASSERT_EQ(bytes.size(), looked.bytes) << std::hex << u;
        ASSERT_EQ(bytes.size() == 1 ? bytes[0] : uint32_t(bytes[0]) << 8 | bytes[1], looked.value) << std::hex << u;
    }
}

}  // namespace
