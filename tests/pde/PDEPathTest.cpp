// Paths beyond what the tables show: the dump (its lines, and truncated
// data refused before a line is written), the box kept across a change of
// fill rule, the segment buffer's growth and its used length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEGroup.h"
#include "pde/PDEPath.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using PDEPathTest = LibraryTest;

int32_t KeepLine(PDEObject, const char* line, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(line);
    return 1;
}

// The lines from the paint-operation line on.
std::vector<std::string> PathLines(_t_PDEPath& path) {
    std::vector<std::string> lines;
    path.Dump(0, KeepLine, &lines);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("Op: ", 0) == 0) return {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()};
    return {};
}

TEST_F(PDEPathTest, DumpLines) {
    PDECountedPointer<_t_PDEPath> path = PDEMakeCounted<_t_PDEPath>(nullptr, 320u);
    path->AddSegment(0, 3.9f, -4.5f, 0, 0, 0, 0);
    path->SetPaintOp(4);
    EXPECT_EQ((std::vector<std::string>{"Op: fill \tSize: 12 { ", "MoveTo: 3 -4 \t", "}"}), PathLines(*path));
    const struct {
        PDEPathPaintOp op;
        const char* line;
    } texts[] = {{0, "Op: invisible \tSize: 12 { "},
                 {1, "Op: stroke \tSize: 12 { "},
                 {3, "Op: stroke fill \tSize: 12 { "},
                 {5, "Op: stroke fill \tSize: 12 { "}};
    for (const auto& text : texts) {
        path->SetPaintOp(text.op);
        EXPECT_EQ(text.line, PathLines(*path).at(0));
    }
    // Every kind of segment; operands outside the int range are held to it.
    const float all[] = {0, 1, 2, 1, 3, 4, 2, 1, 2, 3, 4, 5, 6, 3, 1, 2, 3, 4, 4, 5, 6, 7, 8,
                         5, 1e20f, -1e20f, NAN, 0, 6};
    path->SetData(all, sizeof all);
    path->SetPaintOp(0);
    EXPECT_EQ((std::vector<std::string>{"Op: invisible \tSize: 116 { ", "MoveTo: 1 2 \t", "LineTo: 3 4 \t",
                                        "CurveTo: 1 2 3 4 5 6 \t", "CurveToV: 1 2 3 4 \t", "CurveToY: 5 6 7 8 \t",
                                        "Rect: 2147483647 -2147483648 0 0 \t", "ClosePath: \t", "}"}),
              PathLines(*path));
}

TEST_F(PDEPathTest, DumpOfTruncatedDataWritesNothing) {
    PDECountedPointer<_t_PDEPath> path = PDEMakeCounted<_t_PDEPath>(nullptr, 0u);
    const float cases[][6] = {{0, 0, 0, 2, 1, 2}, {9, 0, 0, 0, 0, 0}, {NAN, 0, 0, 0, 0, 0}};
    const uint32_t lengths[] = {24, 12, 12};
    for (size_t i = 0; i < 3; ++i) {
        path->SetData(cases[i], lengths[i]);
        std::vector<std::string> lines;
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { path->Dump(0, KeepLine, &lines); })) << i;
        EXPECT_TRUE(lines.empty()) << i;
        KEDoubleRect box;
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { path->GetBBox(&box); })) << i;
    }
    // Bytes added past whole floats (as a parser joining pieces may) are
    // never read as a value.
    const float move[] = {0, 1, 1};
    path->SetData(move, sizeof move);
    path->AppendData(nullptr, 2);
    std::vector<std::string> lines;
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { path->Dump(0, KeepLine, &lines); }));
    EXPECT_TRUE(lines.empty());
}

TEST_F(PDEPathTest, BoxKeptAcrossFillRule) {
    PDECountedPointer<_t_PDEPath> path = PDEMakeCounted<_t_PDEPath>(nullptr, 320u);
    path->AddSegment(0, 0, 0, 0, 0, 0, 0);
    path->AddSegment(1, 100, 50, 0, 0, 0, 0);
    path->SetPaintOp(2);
    KEDoubleRect box;
    path->GetBBox(&box);
    EXPECT_EQ(-0.25, box.left);
    path->SetPaintOp(4);
    EXPECT_FALSE(PDEBoxIsUnset(path->bbox));
    path->SetPaintOp(5);
    EXPECT_TRUE(PDEBoxIsUnset(path->bbox));
    path->GetBBox(&box);
    // A matrix equal to the current one keeps the box.
    const KEDoubleMatrix identity = {1, 0, 0, 1, 0, 0};
    path->SetMatrix(&identity);
    EXPECT_FALSE(PDEBoxIsUnset(path->bbox));
}

TEST_F(PDEPathTest, BufferGrowthAndUsedLength) {
    PDECountedPointer<_t_PDEPath> path = PDEMakeCounted<_t_PDEPath>(nullptr, 0u);
    EXPECT_EQ(0u, path->capacity);
    path->AppendFloat(1);
    EXPECT_EQ(320u, path->capacity);
    EXPECT_EQ(4u, path->used);
    path->AppendData(nullptr, 400);
    EXPECT_EQ(404u, path->capacity);
    EXPECT_EQ(404u, path->used);
    path->AppendData(nullptr, 1);
    EXPECT_EQ(484u, path->capacity);
    // SetData keeps whole floats only.
    const float data[] = {0, 1, 2, 3};
    path->SetData(data, 10);
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    EXPECT_EQ(8u, PDEPathGetData(path.get(), &begin, &end));
    EXPECT_EQ(8, end - begin);
    EXPECT_EQ(8u, path->capacity);
    EXPECT_EQ(8u, PDEPathGetData(path.get(), nullptr, nullptr));
    // A refused segment leaves the data as it was.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { path->AddSegment(7, 0, 0, 0, 0, 0, 0); }));
    EXPECT_EQ(8u, path->used);
    // The accessor checks its object.
    PDECountedPointer<_t_PDEGroup> group = PDEMakeCounted<_t_PDEGroup>();
    EXPECT_EQ(0x40100002, KECatchRaise([&] {
                  PDEPathGetData(reinterpret_cast<PDEPath>(group.get()), &begin, &end);
              }));
    // Copies own their data.
    PDECountedPointer<_t_PDEElement> copy;
    path->Copy(&copy, 0);
    auto* copied = static_cast<_t_PDEPath*>(copy.get());
    EXPECT_EQ(8u, copied->capacity);
    EXPECT_NE(path->data, copied->data);
    EXPECT_EQ(0, std::memcmp(path->data, copied->data, 8));
}

}  // namespace
