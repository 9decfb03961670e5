// The saver writing one object through a target: framed at the output's
// position, recorded in the target, marked written, and reported when the
// object carries the report mark.
#include <gtest/gtest.h>

#include <vector>

#include "cos/ObjMaster.h"
#include "tests/cosfile/save/SaveTestSupport.h"

namespace savetest {
namespace {

struct Reports : ObjOffsetFunction {
    void Report(CosObj obj, int64_t start, int64_t length) override { seen.push_back({obj, start, length}); }
    struct Seen {
        CosObj obj;
        int64_t start;
        int64_t length;
    };
    std::vector<Seen> seen;
};

class SaverWrite : public SaveTest {};

TEST_F(SaverWrite, WritesRecordsAndReportsMarkedObjects) {
    OpenObjects(3);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    SaverRec saver(doc_, target_);
    target_->saver = &saver;
    Reports reports;
    saver.offsetReport = &reports;
    {
        ObjMasterHolder master;
        CosObjGetMaster(master, ObjectOf(3));
        master->reportMark = 1;
    }
    target_->output->Write("%PDF-1.4\n", 9);
    for (uint32_t n = 2; n <= 3; ++n) saver.WriteObject(target_->output, target_->GetEntry(n));
    const std::string text = Written();
    EXPECT_EQ("%PDF-1.4\n2 0 obj\n<</K 2>>\nendobj\n3 0 obj\n<</K 3>>\nendobj\n", text);
    CosXrefEntry second = target_->GetEntry(2);
    EXPECT_EQ(kCosEntryInUse, second->State());
    EXPECT_EQ(9, second->Offset());
    EXPECT_EQ(uint32_t(kDispWritten), saver.Disposition(ObjectOf(2)));
    CosXrefEntry third = target_->GetEntry(3);
    EXPECT_EQ(33, third->Offset());
    EXPECT_EQ(int64_t(text.size()), third->EndOffset());
    // Only the marked object is reported, with its extent.
    ASSERT_EQ(1u, reports.seen.size());
    EXPECT_TRUE(CosObjSame(ObjectOf(3), reports.seen[0].obj));
    EXPECT_EQ(third->Offset(), reports.seen[0].start);
    EXPECT_EQ(third->EndOffset() - third->Offset(), reports.seen[0].length);
    target_->saver = saver_;
}

}  // namespace
}  // namespace savetest
