// What the full savers write, on small documents: the trailer's keys and
// identifiers, numbers kept and unreachable numbers free, weak entries,
// cycles, the save hook, the trailer-only form, the header version,
// object streams of at most 200 objects and the hybrid layout.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cos/CosCollectionAPI.h"
#include "cos/CosDocHandle.h"
#include "cos/CosDocVersion.h"
#include "cosfile/save/CosSaveDriver.h"
#include "cosfile/save/FullSavers.h"
#include "support/KEProgressMonitor.h"
#include "tests/cosfile/save/SaveFileTestUtil.h"
#include "tests/cosfile/save/SaveTestSupport.h"

namespace savetest {
namespace {

// Steps on by one character after a match, so overlapping matches count too. The search is plain
// text: "2 0 obj" would also be found inside "12 0 obj", which is why the callers use small
// documents or longer patterns.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each test opens one built document through Open, changes it in memory and searches the bytes
// that Save returns. The source text is a member, so it outlives the document, which TearDown
// frees before the fixture's members are destroyed.
class FullSaver : public LibraryTest {
protected:
    void TearDown() override {
        if (doc_) CosDocFree(doc_);
        doc_ = nullptr;
        LibraryTest::TearDown();
    }
    void Open(const pdftest::PdfBuilder& builder) {
        text_ = builder.Build();
        ASSERT_EQ(0, KECatchRaise([&] { doc_ = CosDocOpenFromStream(syntaxtest::Reader(text_)); }));
    }
    CosObj Obj(uint32_t n) { return doc_->fileContext->GetEntry(n)->GetMaster(); }

    // The file a copy-save with the flags writes (saveFn null: no hook).
    std::string Save(CosSaveFlags flags, ObjSaveFunction* saveFn = nullptr) { return SaveCopyToRam(doc_, flags, saveFn); }

    std::string text_;
    _t_CosDoc* doc_ = nullptr;
};

TEST_F(FullSaver, TrailerKeysAndTheIdentifiersInTheirOrder) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", "<< /Title (T) >>"};
    builder.trailerExtra = " /Info 3 0 R";
    Open(builder);
    // CosDocSetID takes the instance identifier before the permanent one, the reverse of the order
    // in the written ID array. The two differ in both bytes, so a swap would show.
    const uint8_t permanent[] = {0x50, 0xAB}, instance[] = {0x49, 0x0F};
    CosDocSetID(doc_, instance, permanent, 2, 2);
    std::string text = Save(COS_SAVE_KEEP_XREF);
    // The permanent identifier stays element 0.
    EXPECT_NE(std::string::npos, text.find("trailer\n<</Size 4/Root 1 0 R/Info 3 0 R/ID[<50AB><490F>]>>\nstartxref\n"))
        << text;
    // rfind with position 0 can match only at the very start, so this and the similar checks below
    // mean "begins with".
    EXPECT_EQ(0u, text.rfind("%PDF-1.4\r%\xE2\xE3\xCF\xD3\r\n", 0));

    // Without Info and identifiers neither is written.
    doc_->info = CosNullObj();
    CosDocSetID(doc_, nullptr, nullptr, 0, 0);
    // The integer is made direct (second argument 0), so it takes no object number and Size stays
    // 4. Object 3 still counts towards Size although nothing refers to it once info is null.
    ASSERT_EQ(0, KECatchRaise([&] { CosDictPut(doc_->root, KEAtomFromString("X"), CosNewInteger(doc_, 0, 1)); }));
    text = Save(COS_SAVE_KEEP_XREF);
    EXPECT_NE(std::string::npos, text.find("trailer\n<</Size 4/Root 1 0 R>>\n")) << text;
    // A changed document of version 1.5 or less is written as 1.6.
    EXPECT_EQ(0u, text.rfind("%PDF-1.6\r", 0));
}

// Objects 2 to 40 all exist, but the catalog's array leaves out 17. The table must still have 41
// entries, 0 to 40, with nothing renumbered to close the gap.
TEST_F(FullSaver, NumbersAreKeptAndUnreachableOnesAreFree) {
    pdftest::PdfBuilder builder;
    std::string refs;
    for (int n = 2; n <= 40; ++n)
        if (n != 17) refs += " " + std::to_string(n) + " 0 R";
    builder.bodies.push_back("<< /Type /Catalog /All [" + refs + " ] >>");
    for (int n = 2; n <= 40; ++n) builder.bodies.push_back("<< /K " + std::to_string(n) + " >>");
    Open(builder);
    const std::string text = Save(COS_SAVE_KEEP_XREF);
    EXPECT_NE(std::string::npos, text.find("xref\n0 41\n")) << text;
    EXPECT_NE(std::string::npos, text.find("40 0 obj\n<</K 40>>"));
    EXPECT_EQ(std::string::npos, text.find("17 0 obj"));
    // The 10 skips "xref\n0 41\n" itself, so table is where entry 0 starts. Entries are 20 bytes
    // long, which puts entry 17 at table + 340.
    const size_t table = text.find("xref\n0 41\n") + 10;
    EXPECT_EQ("0000000000 00000 f\r\n", text.substr(table + 17 * 20, 20));
    // Ten offset digits, a space, five generation digits and a space make 17 characters, so the
    // in-use letter and the line end are the last three of entry 18.
    EXPECT_EQ("n\r\n", text.substr(table + 18 * 20 + 17, 3));
}

// Object 2 is reachable through the weak entry alone, so both the object and the key that names it
// must be missing. Objects 3 and 4 refer to each other; the walk has to stop at an object it has
// already met and write both once.
TEST_F(FullSaver, WeakOnlyObjectsAreNotWrittenAndCyclesEnd) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog /Weak 2 0 R /Loop 3 0 R >>", "<< /Kept 1 >>", "<< /Next 4 0 R >>",
                      "<< /Back 3 0 R >>"};
    Open(builder);
    ASSERT_EQ(0, KECatchRaise([&] { CosDictSetWeakByString(doc_->root, "Weak", 1); }));
    const std::string text = Save(COS_SAVE_KEEP_XREF);
    EXPECT_EQ(std::string::npos, text.find("2 0 obj"));
    EXPECT_EQ(std::string::npos, text.find("/Weak"));
    EXPECT_EQ(1u, Count(text, "3 0 obj\n<</Next 4 0 R>>"));
    EXPECT_EQ(1u, Count(text, "4 0 obj\n<</Back 3 0 R>>"));
}

// Writes the same object twice on purpose: the second Write must add nothing, and neither must the
// saver's own walk when it reaches the object through the trailer. The info member has to be set
// before the save starts.
struct InfoFirst : ObjSaveFunction {
    CosObj info;
    void Call(ObjWriteFunction* writer) override {
        writer->Write(info);
        writer->Write(info);
    }
};

TEST_F(FullSaver, TheHookWritesFirstAndTheTrailerOnlyFormHasNoTable) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog >>", "<< /Title (T) >>"};
    builder.trailerExtra = " /Info 2 0 R";
    Open(builder);
    InfoFirst hook;
    hook.info = doc_->info;
    std::string text = Save(COS_SAVE_KEEP_XREF, &hook);
    ASSERT_NE(std::string::npos, text.find("2 0 obj"));
    EXPECT_LT(text.find("2 0 obj"), text.find("1 0 obj"));
    EXPECT_EQ(1u, Count(text, "2 0 obj"));

    text = Save(COS_SAVE_NO_XREF);
    // Searching for the bare word rules out "startxref" as well as the table. The trailer has no
    // Size either.
    EXPECT_EQ(std::string::npos, text.find("xref"));
    const std::string tail = "trailer\n<</Root 1 0 R/Info 2 0 R>>\n%%EOF\n";
    // Without this check a shorter text would make the unsigned subtraction below wrap around.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
}

TEST_F(FullSaver, AnUnchangedOldVersionIsWrittenAsOnePointTwo) {
    pdftest::PdfBuilder builder;
    builder.header = "%PDF-1.1\n";
    builder.bodies = {"<< /Type /Catalog >>"};
    Open(builder);
    const std::string text = Save(COS_SAVE_KEEP_XREF);
    EXPECT_EQ(0u, text.rfind("%PDF-1.2\r", 0));
    // The raised version is not confined to the header: the document in memory reports it too
    // after the save.
    int16_t major = 0, minor = 0;
    CosDocGetVersion(doc_, &major, &minor);
    EXPECT_EQ(2, minor);
}

// One collection of 450 members has to be split as 200 + 200 + 50, which gives three object
// streams. The items are indirect, as collection members, and also sit in the array of object 2,
// so the save reaches them from the catalog.
TEST_F(FullSaver, CollectionsBecomeObjectStreamsOfAtMost200) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog /All 2 0 R >>", "[]"};
    Open(builder);
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj all = Obj(2);
        const CosObj collection = CosDocNewObjCollection(CosDocHandle(doc_));
        for (int i = 0; i < 450; ++i) {
            const CosObj item = CosNewDict(doc_, 1, 1);
            CosDictPut(item, KEAtomFromString("I"), CosNewInteger(doc_, 0, i));
            CosArrayInsert(all, i, item);
            ASSERT_TRUE(CosObjCollectionAddObj(collection, item));
        }
    }));
    const std::string text = Save(0);
    EXPECT_EQ(3u, Count(text, "/Type/ObjStm"));
    EXPECT_EQ(2u, Count(text, "/N 200"));
    EXPECT_EQ(1u, Count(text, "/N 50"));
    EXPECT_EQ(1u, Count(text, "/Type/XRef"));
    // The leading line break keeps "startxref" from matching; with flags 0 the cross-reference
    // stream takes the place of the classic table.
    EXPECT_EQ(std::string::npos, text.find("\nxref\n"));
}

// The expected order is object stream, companion cross-reference stream, ordinary objects, full
// table, then a second table with just entry 0. A reader starts at the second table, whose trailer
// names the companion through XRefStm and the full table through Prev. Readers that do not know
// XRefStm still get the full table by following Prev.
TEST_F(FullSaver, HybridLayout) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog /M 2 0 R /S 3 0 R >>", "<< /Member 1 >>", "<< /Single 1 >>",
                      "<< /Title (T) >>"};
    builder.trailerExtra = " /Info 4 0 R";
    Open(builder);
    ASSERT_EQ(0, KECatchRaise([&] {
        ASSERT_TRUE(CosObjCollectionAddObj(CosDocNewObjCollection(CosDocHandle(doc_)), Obj(2)));
    }));
    const std::string text = Save(COS_SAVE_HYBRID_XREF);
    // These are byte offsets from the start of the file, so full and second can be compared
    // directly with the numbers written after Prev and startxref.
    const size_t objStm = text.find("/Type/ObjStm"), companion = text.find("/Type/XRef"),
                 single = text.find("3 0 obj"), full = text.find("xref\n0 "), second = text.find("xref\n0 1\n");
    ASSERT_NE(std::string::npos, objStm);
    EXPECT_LT(objStm, companion);
    EXPECT_LT(companion, single);
    EXPECT_LT(single, full);
    EXPECT_LT(full, second);
    // Has to stop the test here, since substr throws when it is given npos as its start.
    ASSERT_NE(std::string::npos, second);
    const std::string first = text.substr(full, second - full);
    EXPECT_EQ(std::string::npos, first.find("/Info"));
    EXPECT_EQ(std::string::npos, first.find("/Prev"));
    const std::string last = text.substr(second);
    EXPECT_NE(std::string::npos, last.find("/Info 4 0 R"));
    EXPECT_NE(std::string::npos, last.find("/Prev " + std::to_string(full)));
    EXPECT_NE(std::string::npos, last.find("/XRefStm "));
    EXPECT_NE(std::string::npos, last.find("startxref\n" + std::to_string(second) + "\n%%EOF\n"));
}

// 300 units give 100 steps of 3 units each. With 80 units, fewer than 100, a step is a single unit
// and the count stays 80.
TEST_F(FullSaver, ProgressUnitsGiveAboutAHundredSteps) {
    struct Probe : SaverRec {
        Probe() : SaverRec(nullptr, nullptr) {}
    } probe;
    EXPECT_EQ(100, probe.SetProgressUnits(2 * 150));
    EXPECT_EQ(3, probe.progressReload);
    EXPECT_EQ(80, probe.SetProgressUnits(2 * 40));
    EXPECT_EQ(1, probe.progressReload);
}

}  // namespace
}  // namespace savetest

namespace savetest {
namespace {

struct Seen {
    int calls = 0;
    uint64_t offset = 0;
};
// Has the 32-bit client signature; the offset is widened again on storing so the test can compare
// it with the full 32-bit range.
void Seen32(CosObj, uint32_t offset, uint32_t, void* data) {
    auto* seen = static_cast<Seen*>(data);
    ++seen->calls;
    seen->offset = offset;
}

TEST_F(FullSaver, CallbackAdaptersOverClientProcedures) {
    Seen seen;
    ObjOffsetFnFromProc narrow(&Seen32, &seen);
    // 0xFFFFFFFF is the largest offset the 32-bit procedure can take and must arrive unchanged.
    // One more, 2^32, has to raise before the client is called, so the call count stays at 1
    // instead of the client seeing a truncated 0.
    EXPECT_EQ(0, KECatchRaise([&] { narrow.Report(CosNullObj(), int64_t(0xFFFFFFFFu), 10); }));
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(0xFFFFFFFFu, seen.offset);
    EXPECT_EQ(kCosErrOffsetTooLarge, KECatchRaise([&] { narrow.Report(CosNullObj(), int64_t(1) << 32, 10); }));
    EXPECT_EQ(1, seen.calls);
    // With no procedure there is nothing to narrow for, so even an offset of 2^40 is ignored
    // without an error.
    ObjOffsetFnFromProc none;
    EXPECT_FALSE(none.IsSet());
    EXPECT_EQ(0, KECatchRaise([&] { none.Report(CosNullObj(), int64_t(1) << 40, 1); }));
    // A hook without a procedure does nothing.
    ObjSaveFnFromProc hook(nullptr, nullptr);
    ObjWriteFunction writer;
    EXPECT_EQ(0, KECatchRaise([&] { hook.Call(&writer); }));
}

}  // namespace
}  // namespace savetest
