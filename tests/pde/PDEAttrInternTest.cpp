// The per-thread set of interned image attribute records and filter lists:
// equal bytes share one blob counted by uses, shorter blobs sort first,
// the last release frees; and the padded record copy.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pde/PDEAttrIntern.h"
#include "tests/LibraryFixture.h"

namespace {

using PDEAttrInternTest = LibraryTest;

// Checks the interned set by listing it: PDEAttrsEnum calls Record for each blob, and Record
// appends a row to the vector that Listed passes as client data. The rows hold the blob's address
// and not a copy of its bytes, so the tests identify blobs by pointer. Both interning tests
// balance their acquires with releases and end by expecting an empty list. The padded copy test
// stands apart and uses neither the set nor the fixture.
struct Seen {
    const void* data;
    uint32_t uses;
    uint32_t length;
};

void Record(const void* data, uint32_t uses, uint32_t length, void* clientData) {
    static_cast<std::vector<Seen>*>(clientData)->push_back({data, uses, length});
}

std::vector<Seen> Listed() {
    std::vector<Seen> seen;
    PDEAttrsEnum(Record, &seen);
    return seen;
}

TEST_F(PDEAttrInternTest, EqualBytesShareOneCountedBlob) {
    EXPECT_TRUE(Listed().empty());
    PDEImageAttrs a{};
    a.width = 10;
    a.height = 3;
    PDEImageAttrs b = a;
    const void* first = PDEAttrAcquire(&a, sizeof a);
    const void* second = PDEAttrAcquire(&b, sizeof b);
    EXPECT_EQ(first, second);
    EXPECT_NE(static_cast<const void*>(&a), first);
    EXPECT_EQ(2u, PDEAttrUseCount(first));
    EXPECT_EQ(0, std::memcmp(first, &a, sizeof a));
    // Both acquires gave the same pointer, so releasing either one just lowers the shared count
    // from 2 to 1.
    PDEAttrRelease(second);
    std::vector<Seen> seen = Listed();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(first, seen[0].data);
    EXPECT_EQ(1u, seen[0].uses);
    // Pins the size of PDEImageAttrs, the length passed to the acquire, at 52 bytes.
    EXPECT_EQ(52u, seen[0].length);
    // Different bytes make another blob.
    b.height = 4;
    const void* other = PDEAttrAcquire(&b, sizeof b);
    EXPECT_NE(first, other);
    EXPECT_EQ(2u, Listed().size());
    PDEAttrRelease(first);
    PDEAttrRelease(other);
    EXPECT_TRUE(Listed().empty());
}

TEST_F(PDEAttrInternTest, ShorterBlobsSortFirstWhateverTheirBytes) {
    const uint8_t high[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t low[52] = {};
    const uint8_t mid[4] = {0x00, 0x00, 0x00, 0x01};
    // The longest blob goes in first and the expected first one last, so a list in order of
    // insertion would fail. Comparing bytes before lengths would also fail, as the 52 zeros would
    // then come ahead of 0xFF.
    const void* big = PDEAttrAcquire(low, sizeof low);
    const void* small = PDEAttrAcquire(high, sizeof high);
    const void* smaller = PDEAttrAcquire(mid, sizeof mid);
    const std::vector<Seen> seen = Listed();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(smaller, seen[0].data);
    EXPECT_EQ(small, seen[1].data);
    EXPECT_EQ(big, seen[2].data);
    // Null bytes stand for zeros: the zeroed 52-byte blob is found again.
    const void* zeros = PDEAttrAcquire(nullptr, 52);
    EXPECT_EQ(big, zeros);
    // big and zeros are the same pointer with two uses, so it is released twice.
    for (const void* p : {big, small, smaller, zeros}) PDEAttrRelease(p);
    EXPECT_TRUE(Listed().empty());
}

TEST(PDECopyPadded, CopiesTheShorterAndZeroFillsTheRest) {
    struct Case {
        size_t dest, src;
        bool nullSrc;
    } cases[] = {{40, 28, false}, {28, 40, false}, {28, 28, false}, {40, 28, true}, {0, 28, false}};
    for (const Case& c : cases) {
        uint8_t src[64], dest[64];
        std::memset(src, 0xAB, sizeof src);
        // 0xCD marks bytes the copy must leave alone, which shows a write past the destination
        // length.
        std::memset(dest, 0xCD, sizeof dest);
        PDECopyPadded(dest, c.dest, c.nullSrc ? nullptr : src, c.src);
        const size_t copied = c.dest < c.src ? c.dest : c.src;
        for (size_t i = 0; i < sizeof dest; ++i) {
            // For dest 40 and src 28, bytes 0 to 27 are 0xAB, 28 to 39 are 0 and 40 to 63 stay
            // 0xCD. With a null source, bytes 0 to 39 are all 0.
            const uint8_t want = i < copied ? (c.nullSrc ? 0 : 0xAB) : i < c.dest ? 0 : 0xCD;
            ASSERT_EQ(want, dest[i]) << "dest " << c.dest << " src " << c.src << " byte " << i;
        }
    }
    PDECopyPadded(nullptr, 40, nullptr, 28);  // nothing to write
}

}  // namespace
