// Path construction in written streams: relative framing around the first
// point, absolute coordinates for clips and paths that start elsewhere,
// number precision, and segment data that must be refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pde/PDEClip.h"
#include "pde/PDEPath.h"
#include "tests/pde/content/PDEEmitTestUtil.h"

namespace {

// Builds small paths from brace-written segments, lets the emitter write them and compares the
// bytes or the raised code. Well-formed paths are grown through AddSegment, while malformed ones
// are raw float arrays given to the path's constructor. Begin starts a new writer for each case,
// so Written holds that case's bytes alone. A segment is an operator code and six operands, and
// operands left out of the braces are zero.
struct Seg {
    PDEPathOp op;
    float v[6];
};

PDECountedPointer<_t_PDEPath> MakePath(std::initializer_list<Seg> segments) {
    PDECountedPointer<_t_PDEPath> path = PDEMakeCounted<_t_PDEPath>(nullptr, 0);
    for (const Seg& s : segments) path->AddSegment(s.op, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4], s.v[5]);
    return path;
}

using PDEEmitPathsTest = PDEEmitTest;

TEST_F(PDEEmitPathsTest, SegmentsAreWrittenRelativeToTheFirstPointOrAbsolute) {
    struct Case {
        const char* what;
        // Only a view of its segments. The arrays behind it live as long as cases because each
        // list is initialized in place; a list assigned later would dangle.
        std::initializer_list<Seg> segments;
        bool relative;
        PDEEmitFlags flags;
        // True when a q and a cm were written. The expected bytes then hold no Q, so closing that
        // level is left to the caller.
        bool opened;
        const char* written;
    };
    // The codes 0 to 6 stand for m, l, c, v, y, re and h. After the move to 10 10, the rectangle
    // 40 50 2 3 becomes 30 40 2 3, because only its corner is shifted and not its width and
    // height.
    const Case cases[] = {
        {"line from a moved origin", {{0, {100, 200}}, {1, {150, 200}}}, true, 0, true,
         "q 1 0 0 1 100 200 cm\n0 0 m\n50 0 l\n"},
        {"same path as a clip", {{0, {100, 200}}, {1, {150, 200}}}, false, 0, false, "100 200 m\n150 200 l\n"},
        {"rectangle first", {{5, {10, 20, 30, 40}}, {1, {5, 5}}}, true, 0, false, "10 20 30 40 re\n5 5 l\n"},
        {"first point at the origin", {{0, {0, 0}}, {1, {7, 8}}, {6, {}}}, true, 0, false, "0 0 m\n7 8 l\nh\n"},
        {"every operator, moved",
         {{0, {10, 10}}, {2, {11, 12, 13, 14, 15, 16}}, {3, {20, 21, 22, 23}}, {4, {30, 31, 32, 33}},
          {5, {40, 50, 2, 3}}, {6, {}}},
         true, 0, true,
         "q 1 0 0 1 10 10 cm\n0 0 m\n1 2 3 4 5 6 c\n10 11 12 13 v\n20 21 22 23 y\n30 40 2 3 re\nh\n"},
        {"four places at three decimals", {{0, {0.5f, 0}}, {1, {1.12345f, 2.25f}}}, false, 0, false,
         "0.5 0 m\n1.1235 2.25 l\n"},
        {"five decimals", {{0, {0, 0}}, {1, {1.23456f, 2}}}, false, 0x200, false, "0 0 m\n1.23456 2 l\n"},
        {"space separator", {{0, {1, 2}}, {1, {3, 2}}}, true, 0x400, true, "q 1 0 0 1 1 2 cm 0 0 m 2 0 l "},
        {"magnitudes past 32 bits", {{0, {3e9f, -3e9f}}}, false, 0, false, "3000000000 -3000000000 m\n"},
    };
    for (const Case& test : cases) {
        ASSERT_EQ(0, Begin(test.flags)) << test.what;
        PDECountedPointer<_t_PDEPath> path = MakePath(test.segments);
        // Starts as the opposite of the expected result, so a call that never assigns it fails the
        // check below.
        bool opened = !test.opened;
        ASSERT_EQ(0, KECatchRaise([&] { opened = emit_->EmitPathSegments(path.get(), test.relative); }))
            << test.what;
        EXPECT_EQ(test.opened, opened) << test.what;
        EXPECT_EQ(test.written, Written()) << test.what;
    }
}

TEST_F(PDEEmitPathsTest, PointsWithoutAFiniteDifferenceAreWrittenAbsolute) {
    ASSERT_EQ(0, Begin());
    // The difference of the two x values, -6e38, is beyond the largest float (about 3.4e38), so
    // the second point cannot be stored relative to the first.
    PDECountedPointer<_t_PDEPath> path = MakePath({{0, {3e38f, 0}}, {1, {-3e38f, 1}}});
    bool opened = true;
    ASSERT_EQ(0, KECatchRaise([&] { opened = emit_->EmitPathSegments(path.get(), true); }));
    EXPECT_FALSE(opened);
    const std::string written = Written();
    // Only leading digits are compared, since the float nearest to 3e38 is not exactly that
    // number. Finding them at position 0 also shows that no q or cm came first.
    EXPECT_EQ(0u, written.find("300000")) << written;
    EXPECT_NE(std::string::npos, written.find(" m\n-300000")) << written;
}

TEST_F(PDEEmitPathsTest, MalformedSegmentDataIsRefusedBeforeAnythingIsWritten) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<float> data;
    };
    // Each array is a code followed by its operands. Four of the cases put a valid m before the
    // bad part, so a writer that checked as it went would leave bytes behind.
    const Case cases[] = {
        {"code above 6", {0, 5, 5, 7}},
        {"negative code", {-1, 1, 1}},
        {"NaN code", {nan, 1, 1}},
        {"operands cut short", {0, 5, 5, 2, 1, 2, 3}},
        {"infinite point", {0, 0, 0, 1, inf, 1}},
        {"NaN point", {0, 0, 0, 1, 2, nan}},
    };
    for (const Case& test : cases) {
        ASSERT_EQ(0, Begin()) << test.what;
        PDECountedPointer<_t_PDEPath> path =
            PDEMakeCounted<_t_PDEPath>(test.data.data(), uint32_t(test.data.size() * sizeof(float)));
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { emit_->EmitPathSegments(path.get(), true); }))
            << test.what;
        // The whole path is checked before its first byte is written.
        EXPECT_EQ("", Written()) << test.what;
    }
}

TEST_F(PDEEmitPathsTest, APathWithoutSegmentsWritesNothing) {
    ASSERT_EQ(0, Begin());
    PDECountedPointer<_t_PDEPath> path = PDEMakeCounted<_t_PDEPath>(nullptr, 0);
    ASSERT_EQ(0, KECatchRaise([&] { emit_->EmitPath(path.get()); }));
    EXPECT_EQ("", Written());
}

}  // namespace
