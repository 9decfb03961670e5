// A failure in an inner stage of a decoding chain shows at the top: the top
// stage takes the error flag once its source has failed (also when it takes
// the early end of its input for the end of its own data), its close
// returns -1 whether or not it owns the stage below, and a stream object
// over the chain says so through its handle's close.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "files/KEIOStm.h"
#include "filters/KEASCII85.h"
#include "filters/KEFlate.h"
#include "filters/KEIdentityFilter.h"
#include "tests/filters/FilterTestUtil.h"

namespace {

using filtertest::Bytes;
using filtertest::ChunkedSource;
using filtertest::ReadAll;
using filtertest::ReadMode;
using filtertest::ToBytes;
using filtertest::Deflated;
using filtertest::Whole;

class FailurePropagation : public LibraryTest {};

const std::string kText = "Inner failures must reach the top of the chain. Inner failures must reach the top.";

// Codes the data with the library's own encoder. The encoder is closed before the sink is
// finished, so the returned bytes include whatever it writes on close.
Bytes ASCII85(const Bytes& data) {
    filtertest::Sink sink;
    KEFilterEndMarkerParams params{0, 0};
    KEStm encoder = KEFilterOpenASCII85Encode(sink.stm(), &params);
    EXPECT_EQ(int32_t(data.size()), KEStmWrite(data.data(), 1, int32_t(data.size()), encoder));
    EXPECT_EQ(0, KEStmClose(encoder));
    return sink.Finish();
}

KEStm OpenASCII85(KEStm source, uint16_t options) { return KEFilterOpenASCII85DecodeSimple(source, options); }
KEStm OpenFlate(KEStm source, uint16_t options) { return KEFilterOpenFlateDecodeDefault(source, options); }
KEStm OpenIdentity(KEStm source, uint16_t options) {
    KEFilterParams params{options};
    return KEFilterOpenIdentityDecode(source, &params);
}

// One two-stage chain: inner decodes data from the source, outer decodes what inner delivers, and
// fails is the outcome expected at outer.
struct Chain {
    const char* name;
    KEStm (*inner)(KEStm, uint16_t);
    KEStm (*outer)(KEStm, uint16_t);
    Bytes data;
    bool fails;
};

std::vector<Chain> Chains() {
    const Bytes text = ToBytes(kText);
    Bytes badA85 = ASCII85(Deflated(text));
    // ASCII85 digits run from '!' to 'u', so 'v' can never be valid. Index 10 is near the start,
    // so the inner stage breaks while Flate still needs input.
    badA85[10] = 'v';
    Bytes badChecksum = Deflated(text);
    // The last byte belongs to the checksum that ends the zlib data. The compressed text before it
    // stays intact, so only the final check can fail, and XOR with a nonzero value always changes
    // the byte.
    badChecksum.back() ^= 0x55;
    return {
        {"ASCII85 then Flate", OpenASCII85, OpenFlate, ASCII85(Deflated(text)), false},
        {"bad ASCII85 under Flate", OpenASCII85, OpenFlate, badA85, true},
        {"Flate with a bad checksum under Identity", OpenFlate, OpenIdentity, badChecksum, true},
    };
}

TEST_F(FailurePropagation, TopOfAChainFailsAndSaysSoOnClose) {
    for (const Chain& chain : Chains()) {
        for (const uint16_t options : {uint16_t(1), uint16_t(0)}) {
            // With a single byte read, close must still return -1 for a failing chain, so the
            // result may not depend on the caller having read to the end.
            for (const bool readAll : {true, false}) {
                SCOPED_TRACE(std::string(chain.name) + (options ? ", owning" : ", not owning") +
                             (readAll ? ", read whole" : ", one byte read"));
                ChunkedSource source(chain.data, Whole());
                // When owning, the source gives up its handle and the chain closes it; otherwise
                // the source object keeps it.
                KEStm inner = chain.inner(options ? source.Release() : source.stm(), options);
                ASSERT_NE(nullptr, inner);
                KEStm outer = chain.outer(inner, options);
                ASSERT_NE(nullptr, outer);
                if (readAll) {
                    const filtertest::Decoded decoded = ReadAll(outer, ReadMode::kBulk);
                    EXPECT_EQ(chain.fails, decoded.failed());
                    // Bytes delivered before a failure are left unchecked; only a sound chain must
                    // give the exact text.
                    if (!chain.fails) EXPECT_EQ(kText, filtertest::ToString(decoded.bytes));
                } else {
                    KEStmGetc(outer);
                }
                EXPECT_EQ(chain.fails ? -1 : 0, KEStmClose(outer));
                // A stage that is not owned outlives outer's close and is closed here, after the
                // stage reading from it.
                if (!options) KEStmClose(inner);
            }
        }
    }
}

TEST_F(FailurePropagation, StreamObjectOverAChainReportsThroughItsHandle) {
    for (const Chain& chain : Chains()) {
        SCOPED_TRACE(chain.name);
        ChunkedSource source(chain.data, Whole());
        KEStm top = chain.outer(chain.inner(source.Release(), 1), 1);
        ASSERT_NE(nullptr, top);
        KEIOStmPtr object;
        KEIOStmFromKEStm(object, top, 0);
        KEStm handle = KEIOStmGetKEStm(object);
        // From here the handle alone keeps the stream object alive; the checks below still reach
        // the object through it.
        object.Reset();
        char buffer[256];
        // Reads on until nothing more comes, even though the 82-byte text fits one buffer, so that
        // the end of the data is reached before the flags are checked.
        while (KEStmRead(buffer, 1, int32_t(sizeof buffer), handle) > 0) {
        }
        // Both flags are checked before the close, which ends the handle's use.
        EXPECT_EQ(chain.fails, (handle->flags & KE_STM_FLAG_ERROR) != 0);
        EXPECT_EQ(chain.fails, KEIOStmRec::FromKEStm(handle)->DecodeFailed());
        EXPECT_EQ(chain.fails ? -1 : 0, KEStmClose(handle));
    }
}

}  // namespace
