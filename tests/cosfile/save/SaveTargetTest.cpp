// Save targets: what each kind starts with, numbering objects (with and
// without reuse of free numbers), the free list, and where written objects
// are recorded.
#include <gtest/gtest.h>

#include "cos/CosCollectionAPI.h"
#include "cos/CosCopySupport.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/XrefTable.h"
#include "cosfile/save/ObjStmMaker.h"
#include "cosfile/save/XrefStreamWrite.h"
#include "tests/cosfile/save/SaveTestSupport.h"

namespace savetest {
namespace {

class SaveTarget : public SaveTest {};

TEST_F(SaveTarget, KindsStartAsTheirTableSays) {
    OpenObjects(3);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    EXPECT_TRUE(target_->isTarget);
    EXPECT_EQ(kCosTargetFull, target_->targetKind);
    EXPECT_EQ(3u, target_->HighestObjNum());
    EXPECT_EQ(0u, target_->declaredSize);
    for (uint32_t n = 1; n <= 3; ++n) {
        // Every object still to be written is marked, and the source keeps
        // its offsets.
        EXPECT_EQ(kCosEntryNumbered, StateIn(target_, n)) << n;
        EXPECT_EQ(kCosEntryInUse, StateIn(Source(), n)) << n;
        EXPECT_GT(Source()->GetEntry(n)->Offset(), 0);
        // The handles keep their numbers.
        EXPECT_EQ(n, target_->BindObject(ObjectOf(n)).Number());
    }
    EXPECT_EQ(0xFFFF, target_->GetEntry(0)->Generation());
    EndTarget();

    StartTarget(CosFileContextNewIncrTarget);
    EXPECT_EQ(kCosTargetIncremental, target_->targetKind);
    EXPECT_EQ(kCosEntryInUse, StateIn(target_, 2));
    EXPECT_EQ(Source()->GetEntry(2)->Offset(), target_->GetEntry(2)->Offset());
    EXPECT_EQ(4u, target_->declaredSize);
    EndTarget();

    StartTarget(CosFileContextNewAutoSaveTarget);
    EXPECT_EQ(kCosTargetAutoSave, target_->targetKind);
    EXPECT_EQ(kCosEntryInUse, StateIn(target_, 2));
    EXPECT_EQ(0, target_->GetEntry(2)->Offset());
    EndTarget();

    StartTarget(CosFileContextNewLinTarget);
    EXPECT_EQ(kCosTargetLinearized, target_->targetKind);
    EXPECT_EQ(0u, target_->HighestObjNum());
    // Numbers are given afresh, in the order objects are asked for.
    EXPECT_EQ(1u, target_->BindObject(ObjectOf(3)).Number());
    EXPECT_EQ(2u, target_->BindObject(ObjectOf(1)).Number());
}

TEST_F(SaveTarget, IncrementalTargetCountsFromTheHeader) {
    pdftest::PdfBuilder builder;
    builder.junk = std::string(20, 'J') + "\n";
    builder.bodies = {"<< /Type /Catalog >>"};
    Open(builder.Build());
    // The destination already holds the old file, junk included: new
    // sections are placed by offsets from the header, like the old ones.
    StartTarget(CosFileContextNewIncrTarget, false, text_);
    EXPECT_EQ(Source()->readStart, target_->readStart);
    EXPECT_EQ(int64_t(text_.size() - builder.junk.size()), target_->output->Tell());
    auto* table = XrefTable::XrefTableForWrite(doc_);
    table->WriteTable(nullptr, nullptr, nullptr);
    EXPECT_EQ(uint64_t(text_.size() - builder.junk.size()), table->actualOffset);
    EXPECT_EQ("xref\n0 1\n0000000000 65535 f\r\n", Written().substr(text_.size()));
    delete table;
}

TEST_F(SaveTarget, IncrementalTargetClonesTheChain) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog >>", "<< /A 1 >>"};
    int64_t firstXref = 0;
    std::string text = builder.Build(nullptr, &firstXref);
    // An update that changes object 2.
    const int64_t object = int64_t(text.size());
    text += "2 0 obj\n<< /A 2 >>\nendobj\n";
    const int64_t secondXref = int64_t(text.size());
    char line[32];
    std::snprintf(line, sizeof line, "%010lld 00000 n\r\n", static_cast<long long>(object));
    text += "xref\n2 1\n" + std::string(line) + "trailer\n<< /Size 3 /Root 1 0 R /Prev " +
            std::to_string(firstXref) + " >>\nstartxref\n" + std::to_string(secondXref) + "\n%%EOF\n";
    Open(text);
    StartTarget(CosFileContextNewIncrTarget, false, text);
    XrefSectionRec* newest = target_->newestSection;
    ASSERT_NE(nullptr, newest);
    EXPECT_NE(Source()->newestSection, newest);
    EXPECT_EQ(target_, newest->context);
    EXPECT_EQ(uint64_t(secondXref), newest->actualOffset);
    ASSERT_NE(nullptr, newest->older);
    EXPECT_EQ(uint64_t(firstXref), newest->older->actualOffset);
    EXPECT_EQ(newest->older, target_->oldestSection);
    EXPECT_EQ(newest, target_->sections.Find(uint64_t(secondXref)));
    EXPECT_EQ(2u, target_->eofRecords.records.size());
    for (const auto& [position, record] : target_->eofRecords.records) {
        EXPECT_TRUE(record->section == newest || record->section == newest->older);
        EXPECT_EQ(record, record->section->eofRecord);
    }
    // The target reads the old revisions through its clones.
    EXPECT_TRUE(newest->trailer.IsValid());
    // A new section goes in front of the clones.
    auto* table = XrefTable::XrefTableForWrite(doc_);
    table->WriteTable(nullptr, nullptr, nullptr);
    target_->AddSection(table);
    EXPECT_EQ(newest, table->older);
    EXPECT_EQ(table, target_->sections.Find(uint64_t(text.size())));
    // The source keeps its own chain.
    EXPECT_EQ(Source(), Source()->newestSection->context);
}

TEST_F(SaveTarget, NewObjectsTakeNumbersAboveTheHighest) {
    OpenObjects(3);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewIncrTarget);
    const CosObj fresh = CosNewDict(doc_, 1, 1);
    CosXrefEntry entry = target_->BindObject(fresh);
    EXPECT_EQ(4u, entry.Number());
    EXPECT_EQ(kCosEntryNumbered, entry->State());
    EXPECT_EQ(0, entry->Generation());
    EXPECT_TRUE(CosObjSame(fresh, entry->BoundObj()));
    // Asked again, the same entry; the source does not know the number.
    EXPECT_EQ(4u, target_->BindObject(fresh).Number());
    EXPECT_EQ(3u, Source()->HighestObjNum());
    // A direct object has no number.
    EXPECT_EQ(COS_ERR_NOT_INDIRECT, KECatchRaise([&] { target_->BindObject(CosNewDict(doc_, 0, 1)); }));
}

TEST_F(SaveTarget, FreeNumbersAreReusedOnlyWhenTheSaverAllows) {
    OpenObjects(6);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewIncrTarget);
    // 3 freed at generation 3 with a bump: reusable with generation 4;
    // 5 freed never to be reused.
    target_->entries.At(3).generation = 3;
    target_->GetEntry(5).FreeForWrite(2);
    target_->GetEntry(3).FreeForWrite(1);
    EXPECT_EQ(3u, target_->entries.At(0).aux);
    EXPECT_EQ(4, target_->GetEntry(3)->Generation());

    // Without the option a new number.
    EXPECT_EQ(7u, target_->BindObject(CosNewDict(doc_, 1, 1)).Number());

    saver_->reuseFreeNumbers = true;
    // Object streams, cross-reference streams and collection members never
    // take a free number.
    const CosObj objStm = CosDocNewObjStm(doc_);
    EXPECT_EQ(8u, target_->BindObject(objStm).Number());
    const CosObj xref = CosNewEmptyStream(doc_);
    XrefStreamMarkType(xref);
    EXPECT_EQ(9u, target_->BindObject(xref).Number());
    const CosObj member = CosNewDict(doc_, 1, 1);
    const CosObj collection = CosDocNewObjCollection(CosDocHandle(doc_));
    ASSERT_TRUE(CosObjCollectionAddObj(collection, member));
    EXPECT_EQ(10u, target_->BindObject(member).Number());

    CosXrefEntry reused = target_->BindObject(CosNewDict(doc_, 1, 1));
    EXPECT_EQ(3u, reused.Number());
    EXPECT_EQ(4, reused->Generation());
    EXPECT_EQ(kCosEntryNumbered, reused->State());
    // 5 is never handed out: the list ends at it.
    EXPECT_EQ(11u, target_->BindObject(CosNewDict(doc_, 1, 1)).Number());
}

TEST_F(SaveTarget, GenerationsAndNumbersNeverWrap) {
    OpenObjects(4);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewIncrTarget);
    saver_->reuseFreeNumbers = true;
    // A bump to 65535 frees the number for good; at 65535 it stays.
    target_->entries.At(2).generation = 0xFFFE;
    target_->GetEntry(2).FreeForWrite(1);
    EXPECT_EQ(0xFFFF, target_->GetEntry(2)->Generation());
    EXPECT_FALSE(target_->PopFreeEntry());
    target_->ResetFreeList();
    target_->GetEntry(2).FreeForWrite(1);
    EXPECT_EQ(0xFFFF, target_->GetEntry(2)->Generation());
    EXPECT_EQ(0u, target_->entries.At(0).aux);
    // A free list pointing past the highest number gives nothing.
    target_->entries.At(0).aux = 1000;
    EXPECT_FALSE(target_->PopFreeEntry());
    target_->ResetFreeList();

    // The highest number is capped: binding past it raises.
    target_->NoteObjNum(kCosMaxObjNum, false);
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, KECatchRaise([&] { target_->BindObject(CosNewDict(doc_, 1, 1)); }));
    EXPECT_EQ(kCosMaxObjNum, target_->HighestObjNum());
}

TEST_F(SaveTarget, LocationsAreRecordedShiftedAndReset) {
    OpenObjects(3);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    target_->targetWriteStamp = 42;
    CosXrefEntry entry = target_->GetEntry(2);
    entry.SetLocation(100, 150, CosNullObj(), 0);
    EXPECT_EQ(kCosEntryInUse, entry->State());
    EXPECT_EQ(100, entry->Offset());
    EXPECT_EQ(150, entry->EndOffset());
    EXPECT_EQ(42u, target_->entries.FindSide(2)->writeStamp);
    entry.ShiftOffsets(1000, true);
    EXPECT_EQ(1100, entry->Offset());
    EXPECT_EQ(1150, entry->EndOffset());
    entry.ShiftOffsets(100, false);
    EXPECT_EQ(1000, entry->Offset());
    entry.ResetToUnwritten();
    EXPECT_EQ(kCosEntryNumbered, entry->State());
    EXPECT_EQ(0, entry->EndOffset());

    // A member of an object stream names the stream by its number.
    const CosObj objStm = CosDocNewObjStm(doc_);
    CosXrefEntry member = target_->GetEntry(3);
    member.SetLocation(0, 10, objStm, 5);
    EXPECT_TRUE(member->IsInObjStm());
    EXPECT_EQ(4u, member->GetObjStmNum());
    EXPECT_EQ(5u, member->GetIndexInObjStm());
}

TEST_F(SaveTarget, SectionsJoinTheChainNewestFirst) {
    OpenObjects(3);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    auto* first = XrefStream::XrefStreamForWrite(doc_);
    first->actualOffset = 500;
    first->highestObjNum = 9;
    target_->AddSection(first);
    EXPECT_EQ(first, target_->newestSection);
    EXPECT_EQ(first, target_->oldestSection);
    EXPECT_EQ(first, target_->sections.Find(500));
    EXPECT_EQ(9u, target_->HighestObjNum());
    EXPECT_EQ(10u, target_->declaredSize);
    auto* second = XrefStream::XrefStreamForWrite(doc_);
    second->actualOffset = 900;
    target_->AddSection(second);
    EXPECT_EQ(second, target_->newestSection);
    EXPECT_EQ(first, second->older);
    EXPECT_EQ(first, target_->oldestSection);
}

}  // namespace
}  // namespace savetest
