// A full save of a file whose trailer declares a /Size far beyond its
// objects: the save target numbers only what the file holds, so the work,
// the memory and the file written follow the objects, not the declared
// size (a few hundred bytes used to make an index and a cross-reference
// part of millions of entries).
#include <gtest/gtest.h>

#include <string>

#include "cosfile/read/XrefIndex.h"
#include "cosfile/save/CosSaveTarget.h"
#include "tests/cosfile/save/SaveFileTestUtil.h"
#include "tests/cosfile/save/SaveTestSupport.h"

namespace savetest {
namespace {

class DeclaredSizeSave : public LibraryTest {
protected:
    void TearDown() override {
        if (doc_) CosDocFree(doc_);
        doc_ = nullptr;
        LibraryTest::TearDown();
    }
    // Three objects under a trailer that declares size objects.
    void Open(const std::string& size) {
        pdftest::PdfBuilder builder;
        builder.bodies = {"<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                          "[1 2 3]"};
        text_ = builder.Build();
        const std::string declared = "/Size 4 ";
        text_.replace(text_.find(declared), declared.size(), "/Size " + size + " ");
        ASSERT_EQ(0, KECatchRaise([&] { doc_ = CosDocOpenFromStream(syntaxtest::Reader(text_)); }));
    }

    std::string text_;
    _t_CosDoc* doc_ = nullptr;
};

TEST_F(DeclaredSizeSave, TheFileWrittenListsTheObjectsItHolds) {
    for (const char* size : {"4000000", "8388608", "99999999999"}) {
        SCOPED_TRACE(size);
        Open(size);
        for (const CosSaveFlags flags : {CosSaveFlags(COS_SAVE_KEEP_XREF), CosSaveFlags(COS_SAVE_HYBRID_XREF)}) {
            const std::string text = SaveCopyToRam(doc_, flags);
            EXPECT_NE(std::string::npos, text.find("/Size 4")) << text;
            EXPECT_LT(text.size(), 2000u);
        }
        CosDocFree(doc_);
        doc_ = nullptr;
    }
}

TEST_F(DeclaredSizeSave, TheTargetIndexesOnlyTheUsedNumbers) {
    Open("4000000");
    tams::ke::PathName path = tams::ke::TempPathName(KERamFileSysGet(), tams::ke::PathName());
    tams::ke::File file = tams::ke::File::FromPathName(
        path, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), true, true);
    CosFileContext* target = nullptr;
    // As a save does: the source's entries are decided first.
    ASSERT_EQ(0, KECatchRaise([&] {
        doc_->fileContext->FreeAllPending();
        target = CosFileContextNewFullTarget(doc_->fileContext, file.GetKEFile());
    }));
    EXPECT_EQ(3u, target->HighestObjNum());
    EXPECT_EQ(1u, target->entries.PageCount());
    CosFileContextDelete(target);
    // The document itself still knows the size its file declared.
    EXPECT_EQ(3999999u, doc_->fileContext->HighestObjNum());
}

}  // namespace
}  // namespace savetest
