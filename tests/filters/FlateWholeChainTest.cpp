// Filter chains opened for whole-stream reading: FlateDecode as the first
// stage decodes whole, anywhere else incrementally, and both kinds of chain
// give the same bytes and the same failure; a FlateDecode opener that a
// client registered in place of the library's is still the one used.
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosFilterChain.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "filters/CosFilterAdaptors.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/filters/FilterTestUtil.h"

namespace {

// Cases run through Read twice, once per value of whole, and the two Results are compared field by
// field. Read opens a chain over a memory reader, drains it and notes both a raised error and a
// failure the chain reports. The second test swaps the registry entry under kAtomFlateDecode for
// ProbeOpen, which counts its calls and forwards them. The registry outlives a test, so the entry
// must be removed before the probe is added, and the saved record put back afterwards.
constexpr KEAtom kAtomFlateDecode = 599;

std::string Deflate(const std::string& data) {
    return filtertest::ToString(filtertest::Deflated(filtertest::ToBytes(data)));
}

// The closing > is the end-of-data mark of ASCIIHexDecode, so "J" (0x4A) becomes "4a>" and an
// empty string becomes ">".
std::string Hex(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Taking c as unsigned char keeps c >> 4 within 0 to 15; a negative char would index before
    // digits.
    for (const unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

class FlateWholeChain : public CosTest {
protected:
    CosObj Name(const char* text) { return CosNewNameFromString(doc, 0, text); }
    CosObj Array(std::initializer_list<CosObj> items) {
        CosObj array = CosNewArray(doc, 0, int32_t(items.size()));
        int32_t i = 0;
        for (const CosObj item : items) CosArrayPut(array, i++, item);
        return array;
    }
    // Colors and BitsPerComponent are left to their PDF defaults of 1 and 8, so an encoded row is
    // one tag byte plus columns bytes: 6 bytes for Png(5).
    CosObj Png(int32_t columns) {
        CosObj dict = CosNewDict(doc, 0, 2);
        CosDictPutByString(dict, "Predictor", CosNewInteger64(doc, 0, 12));
        CosDictPutByString(dict, "Columns", CosNewInteger64(doc, 0, columns));
        return dict;
    }

    struct Result {
        std::string bytes;
        bool failed = false;
        KEErrorCode raised = 0;
    };

    Result Read(CosObj filters, CosObj params, const std::string& encoded, bool whole) {
        Result out;
        // out is filled by reference inside the guarded call, so bytes read before a raise are
        // kept and take part in the comparison, while failed then stays false.
        out.raised = Raised([&] {
            KEIOStmPtr source;
            KEIOStmNewMemoryReader(source, encoded.data(), int32_t(encoded.size()), nullptr, nullptr);
            KEIOStmPtr chain;
            CosFilterChainOpen(chain, doc, filters, params, true, source, int64_t(encoded.size()), whole);
            // 999 is not a multiple of the 5-byte rows that Png(5) decodes to, so reads also end
            // in the middle of a row.
            char buffer[999];
            for (;;) {
                chain->Read(buffer, sizeof buffer);
                const int32_t n = chain->GetLastCount();
                // A negative count ends the loop as zero does, which keeps it out of the size_t
                // conversion below.
                if (n <= 0) break;
                out.bytes.append(buffer, size_t(n));
            }
            out.failed = chain->DecodeFailed();
        });
        return out;
    }
};

KEStm ProbeOpen(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t hint);
int g_probeOpens = 0;

KEStm ProbeOpen(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t hint) {
    ++g_probeOpens;
    return CosOpenFlateDecodeFilter(doc, stream, options, params, hint);
}

TEST_F(FlateWholeChain, ChainsDecodeTheSameWholeAndIncrementally) {
    std::string plain;
    for (int i = 0; i < 3000; ++i) plain += "BT /F1 12 Tf " + std::to_string(i * 7 % 613) + " 0 Td (text) Tj ET\n";
    std::string rows;
    // Row r is the tag r % 5, a valid PNG filter type from 0 to 4, and 5 bytes of plain that were
    // never filtered. Undoing the filters therefore doesn't give plain back, and the case has
    // complete set to false.
    for (int r = 0; r < 400; ++r) rows += std::string(1, char(r % 5)) + plain.substr(size_t(r) * 5, 5);
    std::string cut = Deflate(plain);
    cut.resize(cut.size() / 2);
    std::string corrupt = Deflate(plain);
    // XOR with a nonzero value is certain to change the byte.
    corrupt[corrupt.size() / 2] = char(corrupt[corrupt.size() / 2] ^ 0x55);
    std::string badTag = rows;
    // Rows take 6 bytes, so offset 1200 is the tag of row 200; 9 lies outside the valid 0 to 4.
    badTag[6 * 200] = 9;
    const struct {
        const char* what;
        CosObj filters;
        CosObj params;
        std::string encoded;
        // Expected of both ways of reading; a cut or empty stream is not a failure, a corrupt one
        // is.
        bool failed;
        bool complete;  // the data decodes to plain
    } cases[] = {
        {"FlateDecode", Name("FlateDecode"), CosNullObj(), Deflate(plain), false, true},
        {"Fl with PNG rows", Name("Fl"), Png(5), Deflate(rows), false, false},
        {"bad PNG row tag", Name("Fl"), Png(5), Deflate(badTag), true, false},
        {"Flate, then hex", Array({Name("Fl"), Name("AHx")}), CosNullObj(), Deflate(Hex(plain)), false, true},
        {"hex, then Flate", Array({Name("AHx"), Name("Fl")}), CosNullObj(), Hex(Deflate(plain)), false, true},
        {"cut", Name("Fl"), CosNullObj(), cut, false, false},
        {"corrupt", Name("Fl"), CosNullObj(), corrupt, true, false},
        {"cut, then hex", Array({Name("Fl"), Name("AHx")}), CosNullObj(), Deflate(Hex(plain)).substr(0, 300), false,
         false},
        {"empty", Name("Fl"), CosNullObj(), "", false, false},
    };
    for (const auto& c : cases) {
        const Result incremental = Read(c.filters, c.params, c.encoded, false);
        const Result whole = Read(c.filters, c.params, c.encoded, true);
        // No particular code is expected here, only the same one from both ways.
        EXPECT_EQ(incremental.raised, whole.raised) << c.what;
        EXPECT_EQ(c.failed, incremental.failed) << c.what;
        EXPECT_EQ(incremental.failed, whole.failed) << c.what;
        EXPECT_TRUE(incremental.bytes == whole.bytes) << c.what;
        if (c.complete) EXPECT_TRUE(whole.bytes == plain) << c.what;
    }
}

TEST_F(FlateWholeChain, AClientsFlateDecodeOpenerIsKept) {
    const CosFilterHandlerRec* found = CosFilterRegistryLookup(kAtomFlateDecode);
    ASSERT_NE(nullptr, found);
    // Copied by value before the removal, so that it doesn't depend on what found points to
    // afterwards; it supplies the probe's encoder and is what the end of the test registers again.
    const CosFilterHandlerRec library = *found;
    ASSERT_EQ(1, CosFilterRegistryRemove(kAtomFlateDecode));
    const CosFilterHandlerRec probe{kAtomFlateDecode, ProbeOpen, library.openEncode};
    CosFilterRegistryAdd(&probe);
    g_probeOpens = 0;
    const std::string plain(50000, 'x');
    const Result whole = Read(Name("FlateDecode"), CosNullObj(), Deflate(plain), true);
    // The bytes alone can't tell the openers apart, since ProbeOpen forwards to the library's;
    // only the count shows that the whole-stream request went through it.
    EXPECT_EQ(1, g_probeOpens);
    EXPECT_TRUE(whole.bytes == plain);
    EXPECT_EQ(1, CosFilterRegistryRemove(kAtomFlateDecode));
    CosFilterRegistryAdd(&library);
}

}  // namespace
