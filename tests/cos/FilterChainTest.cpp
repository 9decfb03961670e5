// Filter chains built from stream dictionaries: names and abbreviations,
// parameters, the length hint, encoding chains, cleanup after a failure,
// and the registration of the PDF filters with the thread's registry.
#include <zlib.h>

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosFilterChain.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "filters/CosFilterAdaptors.h"
#include "include/VornInit.h"
#include "support/KEThreadContext.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/filters/FilterTestUtil.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace {

// This is also what the chain raises when an opener returns null, whatever the cause: OpenProbe
// told to fail, data that is not JPEG and an Effort zlib refuses all end in this code.
constexpr KEErrorCode kNoMemory = KE_ERR_NO_MEMORY;
constexpr KEErrorCode kBadParams = 0x4001001F;
constexpr KEErrorCode kTooManySamples = 0x4001001C;
constexpr KEErrorCode kOverflow = KE_ERR_NUMERIC_OVERFLOW;
// 2147483648, the first value above INT32_MAX. Its negative still fits in 32 bits, so the first
// value below the range is -kBeyond32Bits - 1.
constexpr int64_t kBeyond32Bits = int64_t(1) << 31;

// Oracles for the encoded forms.
std::string Deflate(const std::string& data) {
    // size goes in as the worst case zlib can need and comes back as the bytes really written.
    // Without the resize below, the string would keep a tail of zero bytes.
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                              reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 6));
    out.resize(size);
    return out;
}

// Calls zlib directly, so what an encoder wrote is judged by something other than the decoder
// under test. The loop leaves on any result but Z_OK: data cut short ends in Z_BUF_ERROR, which
// fails the check for Z_STREAM_END instead of looping for ever.
std::string Inflate(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(Z_OK, inflateInit(&z));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    std::string out;
    char buffer[4096];
    int result;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof(buffer);
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof(buffer) - z.avail_out);
    } while (result == Z_OK);
    EXPECT_EQ(Z_STREAM_END, result);
    inflateEnd(&z);
    return out;
}

std::string Hex(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned because a plain char from 0x80 up may be negative, and c >>
    // 4 would then index before the digits.
    for (const unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
        // The first 30 bytes make 60 digits and a newline follows them, so a decoder has to skip
        // white space inside the data. The closing ">" marks the end.
        if (out.size() % 60 == 0) out += '\n';
    }
    return out + ">";
}

std::string ASCII85(const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); i += 4) {
        const size_t n = std::min<size_t>(4, data.size() - i);
        uint32_t value = 0;
        // Packs four bytes with the first on top and fills a short last group with zeros. The lone
        // byte 0x01 becomes 0x01000000.
        for (size_t k = 0; k < 4; ++k) value = value << 8 | (k < n ? uint8_t(data[i + k]) : 0);
        // Only a full group of zeros may shrink to "z". A short one has to show its length through
        // the number of its characters.
        if (n == 4 && value == 0) {
            out += 'z';
            continue;
        }
        char group[5];
        // The digits come out lowest first, so the group is filled from the back.
        for (int k = 4; k >= 0; --k) {
            group[k] = char('!' + value % 85);
            value /= 85;
        }
        // n bytes need n + 1 characters. The lone byte 0x01 has the digits 0, 27, 27 and so on, of
        // which the first two are kept, giving "!<" before the end mark.
        out.append(group, n + 1);
    }
    return out + "~>";
}

// Rows of columns bytes (one colour, 8 bits) as PNG rows, the tags cycling
// through None, Sub and Up.
std::string PNGRows(const std::string& data, size_t columns) {
    std::string out;
    // The row above the first one counts as all zeros, as PNG has it.
    std::string previous(columns, '\0');
    for (size_t row = 0; row * columns < data.size(); ++row) {
        const std::string line = data.substr(row * columns, columns);
        // The row number modulo 3 is at once the tag PNG defines: 0 is None, 1 is Sub, 2 is Up.
        // One stream thus makes the decoder change method from row to row.
        const int tag = int(row % 3);
        out += char(tag);
        for (size_t i = 0; i < line.size(); ++i) {
            const uint8_t left = i ? uint8_t(line[i - 1]) : 0;
            const uint8_t up = uint8_t(previous[i]);
            const uint8_t predicted = tag == 1 ? left : tag == 2 ? up : 0;
            // Differences wrap modulo 256: 5 after a left neighbour of 10 is stored as 251, and
            // the decoder's addition wraps back to 5.
            out += char(uint8_t(uint8_t(line[i]) - predicted));
        }
        // Keeps the plain row, not the coded one, because Up predicts from decoded bytes.
        previous = line;
    }
    return out;
}

// Rows as the TIFF predictor stores them: each byte minus its left
// neighbour.
std::string TIFFRows(const std::string& data, size_t columns) {
    std::string out = data;
    // The differences are taken from data and not from out, whose left neighbour has already been
    // replaced. The first byte of each row stays as it is: with five columns, 10 12 15 becomes 10
    // 2 3.
    for (size_t i = 0; i < data.size(); ++i)
        if (i % columns) out[i] = char(uint8_t(uint8_t(data[i]) - uint8_t(data[i - 1])));
    return out;
}

// Builds the dictionaries and arrays for the tables below as Cos objects in the test's document,
// and supplies the sources the chains read from. A typical test opens a chain over a Source,
// drains it with ReadAll, resets the result and then calls ExpectReleased.
class FilterChain : public CosTest {
protected:
    CosObj Name(const char* text) { return CosNewNameFromString(doc, 0, text); }
    CosObj Int(int64_t value) { return CosNewInteger64(doc, 0, value); }
    CosObj Null() { return CosNewNull(); }
    // The containers made here are direct objects. Put each one into a single parent and call the
    // helper again for another use.
    CosObj Array(std::initializer_list<CosObj> items) {
        CosObj array = CosNewArray(doc, 0, int32_t(items.size()));
        int32_t i = 0;
        for (const CosObj item : items) CosArrayPut(array, i++, item);
        return array;
    }
    CosObj Dict(std::initializer_list<std::pair<const char*, CosObj>> entries) {
        CosObj dict = CosNewDict(doc, 0, int32_t(entries.size()));
        for (const auto& [key, value] : entries) CosDictPutByString(dict, key, value);
        return dict;
    }
    // Fits the output of PNGRows with five columns. Predictor 12 does not tie the rows to one
    // method, since each row's own tag decides, so the mixed tags decode under it.
    CosObj PNG5() { return Dict({{"Predictor", Int(12)}, {"Columns", Int(5)}}); }

    // A memory reader over a copy of bytes that lives as long as the test.
    KEIOStmPtr Source(const std::string& bytes) {
        // The reader is given a bare pointer into kept, so the string must neither move nor change
        // while a chain may still read it.
        const std::string& kept = kept_.emplace_back(bytes);
        KEIOStmPtr source;
        KEIOStmNewMemoryReader(source, kept.data(), int32_t(kept.size()), nullptr, nullptr);
        return source;
    }

    // Everything the stream yields; failed tells whether it ended in error.
    static std::string ReadAll(const KEIOStmPtr& stream, bool* failed) {
        std::string out;
        char buffer[777];
        // The limit on rounds keeps a stream that never reports its end from hanging the test. The
        // error bits are looked at only after the loop, so a failure after some good bytes still
        // returns those bytes.
        for (int rounds = 0; rounds < 100000; ++rounds) {
            stream->Read(buffer, sizeof(buffer));
            const int32_t n = stream->GetLastCount();
            out.append(buffer, size_t(n));
            if (n <= 0) break;
        }
        *failed = (stream->state & (KEIOStmRec::kBad | KEIOStmRec::kFail)) != 0;
        return out;
    }

    // Checks that nothing of a chain holds on to its source any more.
    static void ExpectReleased(const KEIOStmPtr& source, const char* what) {
        // The one reference left is the test's own pointer. The chain's result has to be reset
        // first, because an open stage, or a result that is the source itself, holds another.
        EXPECT_EQ(1, source->refCount) << what;
        EXPECT_EQ(0, source->handlesOut) << what;
    }

    // A list and not a vector: adding to it never moves the strings already there, and short
    // strings keep their bytes inside the object, so a move would leave the readers' pointers
    // dangling.
    std::list<std::string> kept_;
};

// Sixty bytes: twelve rows of five.
const std::string kPlain = [] {
    std::string s = "Filter chains stack one stage on another, each over the last";
    // Scatters low control bytes, a zero first of all, so that code treating the data as text
    // would lose some. Index 7 gives 7 * 37 = 259, which wraps to 3; index 14 gives 6, and so on
    // up to 24 at index 56.
    for (size_t i = 0; i < s.size(); i += 7) s[i] = char(i * 37);
    return s;
}();

// An embedded JBIG2 page of 16 x 2 pixels, one generic region: rows
// "black 8, white 8" and "white 8, black 8"; handed out with 0 for black.
const std::string kJBIG2Page = [] {
    jbig2test::Image img(16, 2);
    // Sets the left half of row 0 and the right half of row 1. Two unlike halves and rows show up
    // a result that is mirrored, swapped or inverted.
    for (int32_t x = 0; x < 8; ++x) {
        img.Set(x, 0, 1);
        img.Set(x + 8, 1, 1);
    }
    const jbig2test::GenericParams gp = jbig2test::Nominal(0);
    jbig2test::FileWriter file;
    file.Page(16, 2);
    file.Generic(img, gp, 0, 0, jbig2test::EncodeGeneric(img, gp));
    const jbig2test::Bytes page = file.Embedded();
    return std::string(page.begin(), page.end());
}();
// The length must be given: the data starts with a zero byte, and a string made from the bare
// literal would be empty. A set pixel comes out as 0, so row 0 is 00 FF and row 1 is FF 00.
const std::string kJBIG2Rows("\x00\xFF\xFF\x00", 4);

TEST_F(FilterChain, DecodesWhatTheDictionaryNames) {
    // A Filter array names first the filter that decodes first, so test data is wrapped in the
    // reverse order: for ASCII85 then Flate, the rows are deflated first and put into ASCII85
    // last.
    const std::string hex = Hex(kPlain);
    const std::string deflated = Deflate(kPlain);
    const std::string png = Deflate(PNGRows(kPlain, 5));
    // raised is the code expected from opening the chain, and 0 means that it opens. Only then do
    // expected and passthrough count.
    struct Case {
        const char* what;
        CosObj dict;
        std::string encoded;
        KEErrorCode raised;
        std::string expected;  // for a chain that opened
        bool abbreviations = false;
        bool passthrough = false;  // the source itself comes back
    };
    // Predictor 3 is refused with kBadParams, so rows that carry it in an entry to be ignored,
    // such as DP beside DecodeParms, prove by decoding that it was not read. In the Group 4 row,
    // 0xC7 is 11000111: two white pixels as ones, three black as zeros, three white. Length is
    // only a hint to Flate, which gets 0 when it does not fit, while JBIG2Decode refuses such a
    // value.
    const std::vector<Case> cases = {
        {"/Fl is FlateDecode", Dict({{"Filter", Name("Fl")}}), deflated, 0, kPlain},
        // Two Group 4 rows (white 2, black 3, white 3) and the end of block.
        {"CCITTFaxDecode after ASCII85",
         Dict({{"Filter", Array({Name("A85"), Name("CCF")})},
               {"DecodeParms", Array({Null(), Dict({{"Columns", Int(8)}, {"K", Int(-1)}})})}}),
         ASCII85(std::string("\x2F\x78\x00\x80\x08", 5)), 0, "\xC7\xC7"},
        {"/FlateDecode", Dict({{"Filter", Name("FlateDecode")}}), deflated, 0, kPlain},
        {"/AHx is ASCIIHexDecode", Dict({{"Filter", Name("AHx")}}), hex, 0, kPlain},
        {"/ASCIIHexDecode", Dict({{"Filter", Name("ASCIIHexDecode")}}), hex, 0, kPlain},
        {"abbreviations may repeat", Dict({{"Filter", Array({Name("AHx"), Name("AHx")})}}), Hex(hex), 0, kPlain},
        {"/JBIG2 abbreviates nothing", Dict({{"Filter", Name("JBIG2")}}), hex, kCosErrNoDecodeFilter, ""},
        {"ASCII85 then Flate with a PNG predictor",
         Dict({{"Filter", Array({Name("ASCII85Decode"), Name("FlateDecode")})},
               {"DecodeParms", Array({Null(), PNG5()})}}),
         ASCII85(png), 0, kPlain},
        {"Predictor 3", Dict({{"Filter", Name("FlateDecode")}, {"DecodeParms", Dict({{"Predictor", Int(3)}})}}),
         deflated, kBadParams, ""},
        {"Predictor 2",
         Dict({{"Filter", Name("FlateDecode")},
               {"DecodeParms", Dict({{"Predictor", Int(2)}, {"Columns", Int(5)}})}}),
         Deflate(TIFFRows(kPlain, 5)), 0, kPlain},
        {"Predictor 15",
         Dict({{"Filter", Name("FlateDecode")},
               {"DecodeParms", Dict({{"Predictor", Int(15)}, {"Columns", Int(5)}, {"Unknown", Int(1)}})}}),
         png, 0, kPlain},
        {"F with abbreviations", Dict({{"F", Name("AHx")}}), hex, 0, kPlain, true},
        {"F is a file without abbreviations", Dict({{"F", Name("AHx")}}), hex, 0, hex, false, true},
        {"DP when DecodeParms is absent", Dict({{"Filter", Name("Fl")}, {"DP", PNG5()}}), png, 0, kPlain},
        {"DecodeParms before DP",
         Dict({{"Filter", Name("Fl")}, {"DecodeParms", PNG5()}, {"DP", Dict({{"Predictor", Int(3)}})}}), png, 0,
         kPlain},
        {"empty Filter array", Dict({{"Filter", Array({})}}), hex, 0, hex, false, true},
        {"Filter neither name nor array", Dict({{"Filter", Int(5)}}), hex, 0, hex, false, true},
        {"parameters of an array not an array",
         Dict({{"Filter", Array({Name("AHx"), Name("Fl")})}, {"DecodeParms", PNG5()}}), Hex(png),
         COS_ERR_EXPECTED_ARRAY, ""},
        {"filter element not a name", Dict({{"Filter", Array({Name("AHx"), Int(5)})}}), hex,
         COS_ERR_EXPECTED_NAME, ""},
        {"array parameters of one filter leave the defaults",
         Dict({{"Filter", Name("Fl")}, {"DecodeParms", Array({Dict({{"Predictor", Int(3)}})})}}), deflated, 0,
         kPlain},
        {"Length beyond 32 bits: Flate gets hint 0",
         Dict({{"Filter", Name("Fl")}, {"Length", Int(kBeyond32Bits + 5)}}), deflated, 0, kPlain},
        {"Length beyond 32 bits: JBIG2Decode refuses",
         Dict({{"Filter", Array({Name("Fl"), Name("JBIG2Decode")})}, {"Length", Int(kBeyond32Bits + 5)}}),
         deflated, kCosErrLengthHintTooLarge, ""},
        {"Length below 32 bits: JBIG2Decode refuses",
         Dict({{"Filter", Name("JBIG2Decode")}, {"Length", Int(-kBeyond32Bits - 1)}}), deflated,
         kCosErrLengthHintTooLarge, ""},
        {"Length not a number", Dict({{"Filter", Name("Fl")}, {"Length", Name("x")}}), deflated,
         COS_ERR_EXPECTED_NUMBER, ""},
        // Failures after some stages opened.
        {"JBIG2Decode after two stages", Dict({{"Filter", Array({Name("AHx"), Name("Fl"), Name("JBIG2Decode")})}}),
         Hex(Deflate(kJBIG2Page)), 0, kJBIG2Rows},
        // DCTDecode reads the JPEG header when it opens: data that is not
        // JPEG opens no filter.
        {"DCTDecode of data that is not JPEG", Dict({{"Filter", Array({Name("AHx"), Name("DCTDecode")})}}), hex,
         kNoMemory, ""},
        {"CCITT Columns out of range after a stage",
         Dict({{"Filter", Array({Name("A85"), Name("CCF")})}, {"DecodeParms", Array({Null(), Dict({{"Columns", Int(0)}})})}}),
         ASCII85(kPlain), kBadParams, ""},
        {"unknown filter after two stages", Dict({{"Filter", Array({Name("AHx"), Name("Fl"), Name("Nope")})}}),
         Hex(deflated), kCosErrNoDecodeFilter, ""},
        {"bad Flate parameters after a stage",
         Dict({{"Filter", Array({Name("AHx"), Name("Fl")})},
               {"DecodeParms", Array({Null(), Dict({{"Columns", Int(0)}})})}}),
         Hex(deflated), kBadParams, ""},
        // The image filters still read their parameters.
        {"five DCT sampling factors",
         Dict({{"Filter", Name("DCT")},
               {"DecodeParms", Dict({{"HSamples", Array({Int(1), Int(1), Int(1), Int(1), Int(1)})}})}}),
         hex, kTooManySamples, ""},
        {"DCT ColorTransform beyond 16 bits",
         Dict({{"Filter", Name("DCTDecode")}, {"DecodeParms", Dict({{"ColorTransform", Int(70000)}})}}), hex,
         kOverflow, ""},
        {"CCITT K not a number",
         Dict({{"Filter", Name("CCITTFaxDecode")}, {"DecodeParms", Dict({{"K", Name("x")}})}}), hex,
         COS_ERR_EXPECTED_NUMBER, ""},
        {"CCITT BlackIs1 not a boolean",
         Dict({{"Filter", Name("CCITTFaxDecode")}, {"DecodeParms", Dict({{"BlackIs1", Int(1)}})}}), hex,
         COS_ERR_EXPECTED_BOOLEAN, ""},
    };
    for (const Case& c : cases) {
        KEIOStmPtr source = Source(c.encoded);
        KEIOStmPtr out;
        // The raise is caught here so that the loop can go on to check what the failure left
        // behind: an empty result and a source held by nobody else.
        EXPECT_EQ(c.raised, Raised([&] {
                      CosStreamOpenFilterChain(out, c.dict, CosNullObj(), true, source, c.abbreviations);
                  }))
            << c.what;
        if (!c.raised) {
            ASSERT_TRUE(out) << c.what;
            // Compares the stream objects and not their bytes: with no filter to apply, the caller
            // gets the source itself and no stage copies through it.
            EXPECT_EQ(c.passthrough, out.get() == source.get()) << c.what;
            // Starts as true, so the check below can pass only if ReadAll has cleared it.
            bool failed = true;
            EXPECT_EQ(c.expected, ReadAll(out, &failed)) << c.what;
            EXPECT_FALSE(failed) << c.what;
        } else {
            EXPECT_FALSE(out) << c.what;
        }
        // Closes the chain before the count. For a passthrough this drops the second reference to
        // the source.
        out.Reset();
        ExpectReleased(source, c.what);
    }
}

TEST_F(FilterChain, ExplicitParametersWinOverTheDictionary) {
    // The dictionary's Predictor 3 would make the opening fail. That the rows decode shows that
    // PNG5, passed as the explicit parameters, was used in its place.
    const CosObj dict = Dict({{"Filter", Name("Fl")}, {"DecodeParms", Dict({{"Predictor", Int(3)}})}});
    KEIOStmPtr source = Source(Deflate(PNGRows(kPlain, 5)));
    KEIOStmPtr out;
    CosStreamOpenFilterChain(out, dict, PNG5(), true, source, false);
    bool failed = true;
    EXPECT_EQ(kPlain, ReadAll(out, &failed));
    EXPECT_FALSE(failed);
}

TEST_F(FilterChain, ExternalFileFilters) {
    const std::string png = Deflate(PNGRows(kPlain, 5));
    struct Case {
        const char* what;
        CosObj dict;
        std::string encoded;
        KEErrorCode raised;
        std::string expected;
        bool passthrough = false;
    };
    // Length must be a number once FFilter is present, but it does not limit the data: with Length
    // 3 all sixty bytes are still decoded. Without FFilter the source comes back even though
    // Filter names AHx and Length is absent. The Predictor 3 under DecodeParms is again a trap, as
    // only FDecodeParms belongs to FFilter.
    const std::vector<Case> cases = {
        {"FFilter with Length", Dict({{"FFilter", Name("AHx")}, {"Length", Int(3)}}), Hex(kPlain), 0, kPlain},
        {"FFilter without Length", Dict({{"FFilter", Name("AHx")}}), Hex(kPlain), COS_ERR_EXPECTED_NUMBER, ""},
        {"no FFilter", Dict({{"Filter", Name("AHx")}}), Hex(kPlain), 0, Hex(kPlain), true},
        {"FDecodeParms and a Length beyond 32 bits",
         Dict({{"FFilter", Array({Name("A85"), Name("Fl")})},
               {"FDecodeParms", Array({Null(), PNG5()})},
               {"DecodeParms", Dict({{"Predictor", Int(3)}})},
               {"Length", Int(kBeyond32Bits)}}),
         ASCII85(png), 0, kPlain},
        {"JBIG2Decode with a Length beyond 32 bits",
         Dict({{"FFilter", Name("JBIG2Decode")}, {"Length", Int(kBeyond32Bits)}}), png, kCosErrLengthHintTooLarge,
         ""},
    };
    for (const Case& c : cases) {
        KEIOStmPtr source = Source(c.encoded);
        KEIOStmPtr out;
        EXPECT_EQ(c.raised, Raised([&] { CosStreamOpenFFilterChain(out, doc, c.dict, source); })) << c.what;
        if (!c.raised) {
            EXPECT_EQ(c.passthrough, out.get() == source.get()) << c.what;
            bool failed = true;
            EXPECT_EQ(c.expected, ReadAll(out, &failed)) << c.what;
            EXPECT_FALSE(failed) << c.what;
        }
        out.Reset();
        ExpectReleased(source, c.what);
    }
}

// A filter that records what the chain hands its opener and passes the
// bytes on unchanged.
struct ProbeLog {
    CosDoc doc = nullptr;
    // A mark for "the opener was not called". No row of the table passes this value as a hint, so
    // finding it afterwards means that the chain gave up before it reached the probe.
    uint32_t hint = 0xDEADBEEF;
    uint16_t options = 0;
    bool fail = false;
};
// Openers are plain function pointers and cannot capture anything, so the probe reports to the
// test, and takes its order to fail, through this global.
ProbeLog g_probe;

// Registered for both directions, so the same log serves decoding and encoding. It writes the log
// before it may fail, which lets a test tell a refusing opener from one never called.
KEStm OpenProbe(CosDoc doc, KEStm stream, uint16_t options, CosObj, uint32_t hint) {
    g_probe.doc = doc;
    g_probe.hint = hint;
    g_probe.options = options;
    return g_probe.fail ? nullptr : CosOpenIdentityDecodeFilter(stream, options);
}

TEST_F(FilterChain, LengthHintsAndOptionsReachTheOpeners) {
    const KEAtom probe = KEAtomFromString("ProbeDecode");
    const KEAtom crypt = KEAtomFromString("Crypt");
    // The probe stands in for document security's own "Crypt" filter.
    CosFilterRegistryRemove(crypt);
    for (const KEAtom name : {probe, crypt}) {
        const CosFilterHandlerRec record{name, OpenProbe, OpenProbe};
        CosFilterRegistryAdd(&record);
    }
    // seen is the hint as the opener gets it, 32 bits and unsigned: -5 arrives as 4294967291. Out
    // of range, ProbeDecode gets 0, while Crypt is refused before its opener runs, which leaves
    // the mark in place. Encoding passes 0 even for 1234. In the last row the opener runs, sees 1
    // and returns null, which the chain turns into kNoMemory.
    const struct {
        const char* name;
        bool decode;
        int64_t hint;
        bool fail;
        KEErrorCode raised;
        uint32_t seen;
    } cases[] = {
        {"ProbeDecode", true, 1234, false, 0, 1234},
        {"ProbeDecode", true, -5, false, 0, uint32_t(-5)},
        {"ProbeDecode", true, INT32_MAX, false, 0, uint32_t(INT32_MAX)},
        {"ProbeDecode", true, INT32_MIN, false, 0, uint32_t(INT32_MIN)},
        {"ProbeDecode", true, kBeyond32Bits, false, 0, 0},
        {"ProbeDecode", false, 1234, false, 0, 0},
        {"Crypt", true, 77, false, 0, 77},
        {"Crypt", true, kBeyond32Bits, false, kCosErrLengthHintTooLarge, 0xDEADBEEF},
        {"Crypt", true, -kBeyond32Bits - 1, false, kCosErrLengthHintTooLarge, 0xDEADBEEF},
        {"ProbeDecode", true, 1, true, kNoMemory, 1},
    };
    for (const auto& c : cases) {
        // The log must be cleared in each round. Otherwise a Crypt row that never reaches the
        // opener would show the hint of the row before it.
        g_probe = ProbeLog{};
        g_probe.fail = c.fail;
        KEIOStmPtr source = Source(kPlain);
        KEIOStmPtr out;
        EXPECT_EQ(c.raised, Raised([&] {
                      // AHx comes first in the array so that a refusal of the second filter also
                      // has to give back a stage already standing on the source.
                      CosFilterChainOpen(out, doc, Array({Name("AHx"), Name(c.name)}), CosNullObj(), c.decode,
                                         source, c.hint);
                  }))
            << c.name << " " << c.hint;
        EXPECT_EQ(c.seen, g_probe.hint) << c.name << " " << c.hint;
        // Where the opener was not called there are no options and no document to check.
        if (g_probe.hint != 0xDEADBEEF) {
            EXPECT_EQ(1, g_probe.options);
            // Openers are registry procedures: they get the document's handle.
            EXPECT_EQ(doc, CosDocFind(g_probe.doc));
        }
        out.Reset();
        ExpectReleased(source, c.name);
    }
    // The probes must not stay registered under these names. The result 1 confirms that each was
    // still there to remove.
    for (const KEAtom name : {probe, crypt}) EXPECT_EQ(1, CosFilterRegistryRemove(name));
}

TEST_F(FilterChain, SourcesAndFilterKinds) {
    // A single name takes the parameters as they are; an array's
    // parameters run parallel to it.
    KEIOStmPtr source = Source(Deflate(PNGRows(kPlain, 5)));
    KEIOStmPtr out;
    CosFilterChainOpen(out, doc, Name("Fl"), PNG5(), true, source, 0);
    bool failed = true;
    EXPECT_EQ(kPlain, ReadAll(out, &failed));
    out.Reset();
    ExpectReleased(source, "single name");

    // A null filter leaves the source; an empty source cannot be filtered.
    CosFilterChainOpen(out, doc, CosNullObj(), CosNullObj(), true, source, 0);
    // out now shares the source, so its reference has to go before the source is counted again
    // below.
    EXPECT_EQ(source.get(), out.get());
    const KEIOStmPtr empty;
    // An empty source is refused even when there is no filter to apply, so the passthrough does
    // not simply hand back an empty pointer.
    EXPECT_EQ(kNoMemory, Raised([&] { CosFilterChainOpen(out, doc, CosNullObj(), CosNullObj(), true, empty, 0); }));
    EXPECT_EQ(kNoMemory, Raised([&] { CosFilterChainOpen(out, doc, Name("Fl"), CosNullObj(), true, empty, 0); }));
    EXPECT_EQ(kCosErrNoEncodeFilter,
              Raised([&] { CosFilterChainOpen(out, doc, Name("JBIG2"), CosNullObj(), false, source, 0); }));
    out.Reset();
    ExpectReleased(source, "kinds");

    // The result may replace the source in the same pointer.
    KEIOStmPtr stream = Source(Hex(kPlain));
    // stream is both the source and the result. Once the result is stored, the old reader is
    // reachable only through the new stage, so the chain must have taken its own hold on it before
    // the assignment.
    CosFilterChainOpen(stream, doc, Name("AHx"), CosNullObj(), true, stream, 0);
    EXPECT_EQ(kPlain, ReadAll(stream, &failed));
    EXPECT_FALSE(failed);
}

TEST_F(FilterChain, EncodingChainsRoundTrip) {
    // A fixed seed gives the same bytes in every run, so a failing case can be repeated.
    std::mt19937 rng(5);
    const filtertest::Bytes random = filtertest::PatternedBytes(rng, 20000);
    const std::string data(random.begin(), random.end());  // 4000 rows of five
    struct Case {
        const char* what;
        CosObj filters;
        CosObj params;
        KEErrorCode raised;
        bool zlib = false;  // the output is plain zlib data
    };
    // The failing rows stop at different points. 300 and 256 do not fit in a byte, whose limit is
    // 255, and raise an overflow. Effort 12 lies beyond zlib's top level of 9, so the opener
    // yields no stream and the chain raises kNoMemory. A new row that codes images needs a size
    // that uses up all 20000 bytes, or the round trip cannot match.
    const std::vector<Case> cases = {
        {"FlateDecode", Name("FlateDecode"), Null(), 0, true},
        {"Fl with a PNG predictor", Name("Fl"), Dict({{"Predictor", Int(12)}, {"Columns", Int(5)}, {"Effort", Int(9)}}),
         0},
        {"ASCII85 and Flate", Array({Name("ASCII85Decode"), Name("FlateDecode")}), Array({Null(), PNG5()}), 0},
        {"hex, RunLength and LZW", Array({Name("AHx"), Name("RL"), Name("LZW")}), Null(), 0},
        {"LZW without early change", Name("LZWDecode"), Dict({{"EarlyChange", Int(0)}}), 0},
        {"RunLength in records", Array({Name("RunLengthDecode")}), Array({Int(3)}), 0},
        // The 20000 bytes as 4000 fax rows of 40 pixels.
        {"ASCII85 and CCITT Group 4", Array({Name("A85"), Name("CCF")}),
         Array({Null(), Dict({{"Columns", Int(40)}, {"K", Int(-1)}})}), 0},
        {"CCITT mixed, aligned end-of-lines",
         Name("CCITTFaxDecode"),
         Dict({{"Columns", Int(40)}, {"K", Int(3)}, {"EndOfLine", CosNewBoolean(doc, 0, 1)},
               {"EncodedByteAlign", CosNewBoolean(doc, 0, 1)}, {"BlackIs1", CosNewBoolean(doc, 0, 1)}}),
         0},
        // Failures, with stages opened before.
        {"JBIG2 quality beyond a byte", Array({Name("Fl"), Name("JBIG2Decode")}),
         Array({Null(), Dict({{"JB2Quality", Int(300)}})}), kOverflow},
        // The 20000 bytes as 1000 rows of 160 pixels, coded losslessly.
        {"ASCII85 and JBIG2", Array({Name("A85"), Name("JBIG2Decode")}),
         Array({Null(), Dict({{"Width", Int(160)}, {"Height", Int(1000)}})}), 0},
        {"RunLength refuses a dictionary", Array({Name("Fl"), Name("RL")}), Array({Null(), PNG5()}), kNoMemory},
        {"an Effort zlib refuses", Array({Name("AHx"), Name("Fl")}), Array({Null(), Dict({{"Effort", Int(12)}})}),
         kNoMemory},
        {"DCT Colors beyond a byte", Name("DCTDecode"), Dict({{"Colors", Int(256)}}), kOverflow},
        {"DCT encoding without an image size", Name("DCT"), Null(), kNoMemory},
    };
    for (const Case& c : cases) {
        filtertest::Sink sink(1, 700);
        KEIOStmPtr destination;
        KEIOStmFromKEStm(destination, sink.stm(), 1);
        KEIOStmPtr encoder;
        // Predictor 3 is the trap once more: it must have no effect even in the rows whose own
        // parameters are null.
        const CosObj dict = Dict({{"Filter", c.filters}, {"DecodeParms", Dict({{"Predictor", Int(3)}})}});
        // Encoding takes the parameters given, never the dictionary's.
        EXPECT_EQ(c.raised, Raised([&] {
                      CosStreamOpenFilterChain(encoder, dict, c.params, false, destination, false);
                  }))
            << c.what;
        if (c.raised) {
            EXPECT_FALSE(encoder) << c.what;
            ExpectReleased(destination, c.what);
            continue;
        }
        encoder->Write(data.data(), int32_t(data.size()));
        // Looks for write errors while the encoder is still there to ask. Encoders may hold back
        // data until they close, so the output is complete only after the reset that follows.
        EXPECT_EQ(0, encoder->state) << c.what;
        encoder.Reset();  // closing the top closes the chain down to the destination
        ExpectReleased(destination, c.what);
        // The last reference to the destination goes before the sink is finished, so nothing can
        // write to it once its bytes are taken.
        destination.Reset();
        const filtertest::Bytes written = sink.Finish();
        const std::string encoded(written.begin(), written.end());
        // A round trip alone would also pass if encoder and decoder shared a mistake. Plain zlib
        // output is therefore checked against zlib itself.
        if (c.zlib) EXPECT_EQ(data, Inflate(encoded)) << c.what;

        KEIOStmPtr source = Source(encoded);
        KEIOStmPtr decoder;
        // Reads back with the same filters and parameters as were used for writing. The hint is
        // the true encoded length, which fits in 32 bits and so is accepted by JBIG2Decode as
        // well.
        CosFilterChainOpen(decoder, doc, c.filters, c.params, true, source, int64_t(encoded.size()));
        bool failed = true;
        EXPECT_EQ(data, ReadAll(decoder, &failed)) << c.what;
        EXPECT_FALSE(failed) << c.what;
    }
}

TEST_F(FilterChain, ChainsLongerThanAnyWriterMakesAreRefused) {
    // Each stage holds its buffers: a stream naming thousands of filters in
    // a few bytes each must not make thousands of stages.
    const auto repeated = [&](const char* name, int32_t count) {
        const CosObj array = CosNewArray(doc, 0, count);
        for (int32_t i = 0; i < count; ++i) CosArrayPut(array, i, Name(name));
        return array;
    };
    // RunLength literals grow the data by two bytes in 128, so 32 rounds
    // stay small.
    const auto runLength = [](const std::string& data) {
        std::string out;
        for (size_t i = 0; i < data.size(); i += 128) {
            const size_t n = std::min<size_t>(128, data.size() - i);
            // A length byte of n - 1, from 0 to 127, announces n literal bytes; 128 ends the data.
            // Five bytes thus become 4, the five bytes and 128, seven in all.
            out += char(n - 1);
            out.append(data, i, n);
        }
        return out + char(128);
    };
    std::string encoded = kPlain;
    // Each round adds one length byte and one end mark while the data fits in a single run of 128.
    // Sixty bytes therefore grow by 2 * 32 to only 124.
    for (int i = 0; i < 32; ++i) encoded = runLength(encoded);
    KEIOStmPtr source = Source(encoded);
    KEIOStmPtr out;
    CosStreamOpenFilterChain(out, Dict({{"Filter", repeated("RL", 32)}}), CosNullObj(), true, source, false);
    bool failed = true;
    EXPECT_EQ(kPlain, ReadAll(out, &failed));
    EXPECT_FALSE(failed);
    out.Reset();
    ExpectReleased(source, "32 stages");

    // 33 is the first count refused, next to the 32 that opened above, so together they fix the
    // limit exactly. Both filters and both directions must raise the same code, whatever the data
    // holds.
    for (const int32_t count : {33, 20000}) {
        for (const char* name : {"RL", "Fl"}) {
            SCOPED_TRACE(std::to_string(count) + " x " + name);
            // A direct array belongs to one dictionary: each use makes its own.
            KEIOStmPtr decoding = Source(encoded);
            EXPECT_EQ(0x4001000A, Raised([&] {
                          CosStreamOpenFilterChain(out, Dict({{"Filter", repeated(name, count)}}), CosNullObj(), true, decoding,
                                                   false);
                      }));
            // A refused chain must leave no partial result and no hold on its stream, however long
            // the array was.
            EXPECT_FALSE(out);
            ExpectReleased(decoding, "decoding");
            filtertest::Sink sink(1, 700);
            KEIOStmPtr destination;
            KEIOStmFromKEStm(destination, sink.stm(), 1);
            EXPECT_EQ(0x4001000A, Raised([&] {
                          CosStreamOpenFilterChain(out, Dict({{"Filter", repeated(name, count)}}), CosNullObj(), false,
                                                   destination, false);
                      }));
            EXPECT_FALSE(out);
            ExpectReleased(destination, "encoding");
        }
    }
}

TEST_F(FilterChain, EveryRowIsRegisteredUnderBothNames) {
    // The rows follow the order of kCosFilterEntries, and the loop runs to kCosFilterEntryCount. A
    // filter added to that table needs its row here at the same position. A null abbreviation
    // stands for atom 0 in the entry.
    const char* const names[][2] = {
        {"ASCIIHexDecode", "AHx"}, {"ASCII85Decode", "A85"}, {"LZWDecode", "LZW"}, {"RunLengthDecode", "RL"},
        {"CCITTFaxDecode", "CCF"}, {"DCTDecode", "DCT"},     {"FlateDecode", "Fl"}, {"JBIG2Decode", nullptr},
    };
    for (int32_t i = 0; i < kCosFilterEntryCount; ++i) {
        const CosFilterEntry& entry = kCosFilterEntries[i];
        EXPECT_EQ(KEAtomFromString(names[i][0]), entry.name);
        EXPECT_EQ(names[i][1] ? KEAtomFromString(names[i][1]) : 0, entry.abbreviation);
        for (const uint64_t atom : {entry.name, entry.abbreviation}) {
            if (!atom) continue;
            const CosFilterHandlerRec* found = CosFilterRegistryLookup(KEAtom(atom));
            ASSERT_NE(nullptr, found) << names[i][0];
            // Both names must lead to the same pair of openers, so an abbreviation can never
            // decode differently from the full name.
            EXPECT_EQ(entry.openDecode, found->openDecode);
            EXPECT_EQ(entry.openEncode, found->openEncode);
        }
    }
    EXPECT_EQ(nullptr, CosFilterRegistryLookup(KEAtomFromString("JBIG2")));

    // Removing them (and document security's "Crypt") empties the
    // registry, which then goes.
    CosFilterRegistryRemove(KEAtomFromString("Crypt"));
    CosFilterEntriesUnregister();
    for (const CosFilterEntry& entry : kCosFilterEntries)
        EXPECT_EQ(nullptr, CosFilterRegistryLookup(KEAtom(entry.name)));
    // The registry goes with its last record, so this holds only because "Crypt" was removed as
    // well as the Cos layer's own names.
    EXPECT_EQ(nullptr, KEThreadGetGlobals()->filters.registry);
    CosFilterEntriesRegister();
    // Eight full names and seven abbreviations, JBIG2Decode having none. Registering the entries
    // again does not bring back "Crypt", which would make sixteen.
    EXPECT_EQ(15, KEThreadGetGlobals()->filters.registeredCount);
}

TEST_F(FilterChain, OpenersOfAHandler) {
    const KEAtom name = KEAtomFromString("ProbeDecode");
    // These records are never registered. They are handed straight to the function that picks the
    // opener, so each can lack one direction.
    const CosFilterHandlerRec decodeOnly{name, OpenProbe, nullptr};
    const CosFilterHandlerRec encodeOnly{name, nullptr, OpenProbe};
    // A null handler, as for an unknown name, and a handler without an opener for the wanted
    // direction raise the same code. Which code it is depends only on the direction.
    EXPECT_EQ(kCosErrNoDecodeFilter, Raised([] { CosFilterHandlerGetOpener(nullptr, true); }));
    EXPECT_EQ(kCosErrNoEncodeFilter, Raised([] { CosFilterHandlerGetOpener(nullptr, false); }));
    EXPECT_EQ(kCosErrNoEncodeFilter, Raised([&] { CosFilterHandlerGetOpener(&decodeOnly, false); }));
    EXPECT_EQ(kCosErrNoDecodeFilter, Raised([&] { CosFilterHandlerGetOpener(&encodeOnly, true); }));
    EXPECT_EQ(OpenProbe, CosFilterHandlerGetOpener(&decodeOnly, true));
    EXPECT_EQ(OpenProbe, CosFilterHandlerGetOpener(&encodeOnly, false));
}

TEST_F(FilterChain, ASCII85DecoderWithAnOptionsWord) {
    const std::string encoded = ASCII85(kPlain);
    // The reader works on the bytes of encoded, so that string has to outlive the decoder.
    KEStm memory = KEStmNewMemoryReader(encoded.data(), int32_t(encoded.size()));
    KEStm decoder = CosFilterOpenASCII85DecodeStm(memory, 1);
    ASSERT_NE(nullptr, decoder);
    const filtertest::Decoded out = filtertest::ReadAll(decoder, filtertest::ReadMode::kRandom);
    EXPECT_EQ(kPlain, filtertest::ToString(out.bytes));
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(0, KEStmClose(decoder));  // closes the memory reader too
}

// The Cos layer's start-up registers the filters in the thread's registry
// and its tear-down removes them, so a thread can start again.
TEST(FilterChainLifecycle, RegistrationFollowsInitAndTerm) {
    // The second round is the real test of the tear-down: a registration left over from the first
    // would upset the count of sixteen or the new start.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, VornInit(nullptr));
        EXPECT_NE(nullptr, CosFilterRegistryLookup(599)) << round;
        EXPECT_NE(nullptr, CosFilterRegistryLookup(600)) << round;
        // The Cos layer's fifteen names and document security's "Crypt".
        EXPECT_NE(nullptr, CosFilterRegistryLookup(602)) << round;
        EXPECT_EQ(16, KEThreadGetGlobals()->filters.registeredCount) << round;
        VornTerm();
        // Asking for a filter after the tear-down must give null, so the lookup has to work when
        // the thread has no registry.
        EXPECT_EQ(nullptr, CosFilterRegistryLookup(599)) << round;
    }
}

}  // namespace
