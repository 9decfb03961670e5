// The per-thread filter registry, and filter chains built through it with
// the Cos layer's openers reading decode parameters from dictionaries.
#include <memory>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "filters/CosFilterAdaptors.h"
#include "filters/CosFilterRegistry.h"
#include "support/KEThreadContext.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/filters/FilterTestUtil.h"
#include "tests/filters/PredictorReference.h"

namespace {

using namespace filtertest;

// Checks the registry that maps a name's atom to a pair of open procedures, then builds encoder
// and decoder chains from its rows, and last calls the openers directly with good and bad
// parameters. The registry lives in the thread's globals, so a change made by one test would be
// seen by later code on the same thread; the fixture empties it after each test. Openers refuse in
// two ways, which the tests keep apart: some bad values raise an error code, others return a null
// stream.
constexpr KEAtom kAHx = 588, kASCII85Decode = 589, kA85 = 590, kLZWDecode = 591, kLZW = 592,
                 kRunLengthDecode = 597, kRL = 598, kFlateDecode = 599, kFl = 600;

class FilterRegistry : public CosTest {
protected:
    // Whatever a test left registered goes before the thread ends.
    void TearDown() override {
        CosFilterRegistryTerm();
        CosTest::TearDown();
    }

    // Takes integer values only; cases that need a value of another type put it into an empty
    // dictionary themselves.
    CosObj Dict(std::initializer_list<std::pair<const char*, int32_t>> entries) {
        CosObj dict = CosNewDict(doc, 0, 4);
        for (const auto& [key, value] : entries) CosDictPut(dict, KEAtomFromString(key), CosNewInteger(doc, 0, value));
        return dict;
    }
};

TEST_F(FilterRegistry, AddLookupAndRemove) {
    // The Cos layer filled the registry at start-up; start from nothing.
    CosFilterRegistryTerm();
    // Looking up or removing a name in an empty registry is no error: the answers are null and 0.
    EXPECT_EQ(nullptr, CosFilterRegistryLookup(kFlateDecode)) << "nothing registered yet";
    EXPECT_EQ(0, CosFilterRegistryRemove(kFlateDecode));

    const CosFilterHandlerRec flate{kFlateDecode, CosOpenFlateDecodeFilter, CosOpenFlateEncodeFilter};
    CosFilterRegistryAdd(&flate);
    const CosFilterHandlerRec* found = CosFilterRegistryLookup(kFlateDecode);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(CosOpenFlateDecodeFilter, found->openDecode);

    // Same name but different procedures, so the lookup after the refused add can tell that the
    // first row was kept and not replaced.
    const CosFilterHandlerRec other{kFlateDecode, CosOpenLZWDecodeFilter, CosOpenLZWEncodeFilter};
    EXPECT_EQ(kCosErrFilterNameTaken, Raised([&] { CosFilterRegistryAdd(&other); }));
    EXPECT_EQ(CosOpenFlateDecodeFilter, CosFilterRegistryLookup(kFlateDecode)->openDecode);
    EXPECT_EQ(kCosErrFilterRecordBad, Raised([&] { CosFilterRegistryAdd(nullptr); }));
    // The low 32 bits of this value are all zero, so after the cut to 32 bits no name is left and
    // the record is refused.
    const CosFilterHandlerRec noName{0x100000000ull, CosOpenLZWDecodeFilter, nullptr};
    EXPECT_EQ(kCosErrFilterRecordBad, Raised([&] { CosFilterRegistryAdd(&noName); })) << "only 32 bits count";

    const CosFilterHandlerRec rl{kRL, CosOpenRunLengthDecodeFilter, CosOpenRunLengthEncodeFilter};
    CosFilterRegistryAdd(&rl);
    // A look behind the calls at the thread's own slice, to see the row count and whether the
    // table itself exists.
    KEFilterSlice& slice = KEThreadGetGlobals()->filters;
    EXPECT_EQ(2, slice.registeredCount);
    EXPECT_EQ(1, CosFilterRegistryRemove(kFlateDecode));
    EXPECT_EQ(0, CosFilterRegistryRemove(kFlateDecode));
    EXPECT_NE(nullptr, slice.registry);
    EXPECT_EQ(1, CosFilterRegistryRemove(kRL));
    EXPECT_EQ(nullptr, slice.registry) << "the last removal destroys the table";

    // The table was destroyed by the last removal, so this add has to create it anew; Term then
    // drops it with a row still inside.
    CosFilterRegistryAdd(&flate);
    EXPECT_NE(nullptr, CosFilterRegistryLookup(kFlateDecode));
    CosFilterRegistryTerm();
    EXPECT_EQ(nullptr, CosFilterRegistryLookup(kFlateDecode));
}

// The chains use the rows the Cos layer registered at start-up.
TEST_F(FilterRegistry, ChainsBuiltByNameRoundTrip) {
    std::mt19937 rng(61);
    const predref::Image image{45, 3, 8};
    // 45 columns of three 8-bit samples make rows of 135 bytes, so the data is 60 whole rows, 8100
    // bytes. The predictors work row by row with these same numbers.
    const Bytes data = PatternedBytes(rng, size_t(image.RowBytes()) * 60);
    const CosObj flateParams = Dict({{"Predictor", 15}, {"Columns", 45}, {"Colors", 3}});
    // EarlyChange shifts the point at which LZW codes grow wider, so encoder and decoder must get
    // the same value; both loops below pass the same object.
    const CosObj lzwParams = Dict({{"Predictor", 2}, {"Columns", 45}, {"Colors", 3}, {"EarlyChange", 0}});

    // Each chain: the names applied in order when decoding, with their
    // parameters.
    const std::vector<std::vector<std::pair<KEAtom, CosObj>>> chains = {
        {{kA85, CosNewNull()}, {kFl, flateParams}},
        {{kAHx, CosNewNull()}, {kLZWDecode, lzwParams}},
        {{kASCII85Decode, CosNewNull()}, {kRL, CosNewNull()}, {kFlateDecode, CosNewNull()}},
        {{kLZW, CosNewNull()}, {kRunLengthDecode, CosNewInteger(doc, 0, 40)}},
    };
    for (const auto& chain : chains) {
        // Encoders stack in reverse order, each closing the next.
        Sink sink;
        // The chain takes over the stream and closes it; without Release the sink's destructor
        // would close it a second time.
        KEStm top = sink.Release();
        for (const auto& [name, params] : chain) {
            const CosFilterHandlerRec* row = CosFilterRegistryLookup(name);
            ASSERT_NE(nullptr, row);
            // Each encoder writes into the one opened before it. For A85 then Fl the data enters
            // Flate, whose output enters ASCII85 and then the sink, so ASCII85 is the outer layer
            // and the first to be decoded.
            top = row->openEncode(CosDocHandle(doc), top, 1, params, 0);
            ASSERT_NE(nullptr, top);
        }
        WriteAll(top, data, 7);
        // One close is enough: each filter was opened with options 1, ends its own data and then
        // closes the next one down.
        EXPECT_EQ(0, KEStmClose(top));
        const Bytes encoded = sink.data();  // the chain closed the sink's stream

        ChunkedSource source(encoded, Chunks(1, 100));
        KEStm bottom = source.Release();
        for (const auto& [name, params] : chain) {
            // Same order as when encoding, because the first name belongs to the outermost layer,
            // the one nearest the source.
            bottom = CosFilterRegistryLookup(name)->openDecode(CosDocHandle(doc), bottom, 1, params, 0);
            ASSERT_NE(nullptr, bottom);
        }
        const Decoded out = ReadAll(bottom, ReadMode::kRandom);
        EXPECT_EQ(data, out.bytes);
        EXPECT_FALSE(out.failed());
        EXPECT_EQ(0, KEStmClose(bottom));
    }
}

TEST_F(FilterRegistry, DecodeParametersAreCheckedByTheOpeners) {
    ChunkedSource source(ToBytes("x"), Whole());
    const struct {
        std::initializer_list<std::pair<const char*, int32_t>> entries;
        KEErrorCode raised;
    } flateCases[] = {
        {{{"Predictor", 3}}, kCosErrBadDecodeParams},
        {{{"Predictor", 16}}, kCosErrBadDecodeParams},
        {{{"Columns", 0}}, kCosErrBadDecodeParams},
        {{{"Colors", -1}}, kCosErrBadDecodeParams},
        {{{"BitsPerComponent", 3}}, kCosErrBadDecodeParams},
        {{{"Predictor", 12}, {"Colors", 4}, {"BitsPerComponent", 16}, {"Columns", 100}}, 0},
    };
    for (const auto& c : flateCases) {
        const CosObj params = Dict(c.entries);
        KEStm filter = nullptr;
        // Raised gives 0 when nothing was raised, as the last case expects for a 12 predictor with
        // four 16-bit colours.
        EXPECT_EQ(c.raised,
                  Raised([&] { filter = CosOpenFlateDecodeFilter(CosDocHandle(doc), source.stm(), 0, params, 0); }));
        // Opened with options 0, so the close leaves the source usable for the next case.
        if (filter) KEStmClose(filter);
    }
    // Parameters that are not a dictionary leave the defaults, whatever
    // they hold; values of the wrong type raise that type's error.
    CosObj wrapped = CosNewArray(doc, 0, 1);
    // Predictor 3 would raise if this dictionary were passed directly; that nothing is raised
    // shows that the array is not searched.
    CosArrayPut(wrapped, 0, Dict({{"Predictor", 3}}));
    const CosObj name = CosNewName(doc, 0, kFl);
    const CosObj flag = CosNewBoolean(doc, 0, 1);
    const struct {
        CosObj params;
        KEErrorCode raised;
    } kindCases[] = {
        {CosNewInteger(doc, 0, 3), 0},
        {name, 0},
        {wrapped, 0},
        {CosNewNull(), 0},
        {[&] {
             CosObj d = Dict({});
             CosDictPut(d, KEAtomFromString("Columns"), name);
             return d;
         }(),
         COS_ERR_EXPECTED_NUMBER},
        {[&] {
             CosObj d = Dict({});
             CosDictPut(d, KEAtomFromString("Predictor"), flag);
             return d;
         }(),
         COS_ERR_EXPECTED_NUMBER},
    };
    for (const auto& c : kindCases) {
        for (const CosFilterOpenProc open : {CosOpenFlateDecodeFilter, CosOpenLZWDecodeFilter}) {
            KEStm filter = nullptr;
            EXPECT_EQ(c.raised, Raised([&] { filter = open(CosDocHandle(doc), source.stm(), 0, c.params, 0); }));
            // A filter comes back exactly when no error was raised.
            EXPECT_EQ(c.raised == 0, filter != nullptr);
            if (filter) KEStmClose(filter);
        }
    }
    // An Effort zlib refuses opens nothing.
    Sink sink;
    EXPECT_EQ(nullptr, CosOpenFlateEncodeFilter(CosDocHandle(doc), sink.stm(), 0, Dict({{"Effort", 12}}), 0));
    // Parameters too large for the predictor's limits open nothing either.
    EXPECT_EQ(nullptr, CosOpenFlateDecodeFilter(CosDocHandle(doc), source.stm(), 0,
                                                Dict({{"Predictor", 12}, {"Columns", 100000000}}), 0));

    // LZW narrows its parameters to 16 bits.
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, Raised([&] {
                  // 40000 is above 32767, the largest signed 16-bit value, so the narrowing raises
                  // an error before any filter is opened.
                  CosOpenLZWDecodeFilter(CosDocHandle(doc), source.stm(), 0, Dict({{"Columns", 40000}}), 0);
              }));

    // RunLength's encoder takes an integer record length or nothing.
    EXPECT_EQ(nullptr, CosOpenRunLengthEncodeFilter(CosDocHandle(doc), sink.stm(), 0, CosNewName(doc, 0, kFl), 0));
    KEStm encoder = CosOpenRunLengthEncodeFilter(CosDocHandle(doc), sink.stm(), 0, CosNewInteger(doc, 0, 3), 0);
    ASSERT_NE(nullptr, encoder);
    ASSERT_EQ(6, KEStmWrite("zzzzzz", 1, 6, encoder));
    EXPECT_EQ(0, KEStmClose(encoder));
    // The record length 3 splits the six z into two runs, each written as 257 - 3 = 254 and the
    // byte, and 128 closes the data. Unsplit it would be a single run of six.
    EXPECT_EQ((Bytes{254, 'z', 254, 'z', 128}), sink.Finish());

    // The Identity crypt filter takes its options word as the value.
    std::unique_ptr<SpyStream> spy(SpyStream::Reader(ToBytes("abc")));
    KEStm identity = CosOpenIdentityDecodeFilter(spy->stm(), 1);
    EXPECT_EQ("abc", ToString(ReadAll(identity, ReadMode::kBytes).bytes));
    EXPECT_EQ(0, KEStmClose(identity));
    EXPECT_EQ(1, spy->closes());
}

}  // namespace
