// Document properties that no table entry reaches: the signature and
// usage-rights state, the full-screen switch, viewer preferences, the open
// action, the creation-date repair at open, and dropping Info and Metadata.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "include/KEWarningHFT.h"
#include "pd/PDDoc.h"
#include "pd/PDDocOpen.h"
#include "pd/PDDocProps.h"
#include "pd/PDNames.h"
#include "support/KEExceptions.h"
#include "support/KEWarnings.h"
#include "tests/LibraryFixture.h"

namespace {

// A file of a catalog (its entries after /Pages given), a page tree of one
// page and an object 4, with a correct cross-reference table.
std::string BuildPdf(const std::string& catalogExtra, const std::string& object4 = "null",
                     const std::string& trailerExtra = "") {
    // Each offset is the text's length just before its object is appended, so the table agrees
    // with the bytes whatever the arguments contain. Object i + 1 comes from bodies[i]; the
    // catalog must stay object 1 because the trailer's /Root names it.
    std::string text = "%PDF-1.4\n";
    const std::string bodies[4] = {"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", object4};
    std::vector<size_t> offsets;
    for (int i = 0; i < 4; ++i) {
        offsets.push_back(text.size());
        text += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = text.size();
    text += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        // An entry is exactly 20 bytes and needs 21 with the terminator. Readers find entries by
        // multiplying, so the space before the newline must stay.
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        text += line;
    }
    text += "trailer\n<< /Size 5 /Root 1 0 R " + trailerExtra + " >>\nstartxref\n" + std::to_string(xref) +
            "\n%%EOF\n";
    return text;
}

// Keeps at most one document open at a time. Each Open closes the one before, so a pointer or
// CosObj taken from an earlier document must not be used after it; the files stay on disk until
// TearDown.
class PDDocPropsTest : public LibraryTest {
protected:
    // The document is closed before its file is removed and before the base class takes down what
    // it set up.
    void TearDown() override {
        if (doc_) PDDocClose(doc_);
        doc_ = nullptr;
        for (const std::string& path : paths_) std::remove(path.c_str());
        LibraryTest::TearDown();
    }

    // Opens the text as a document of its own (closing the previous one).
    _t_PDDoc* Open(const std::string& text) {
        if (doc_) PDDocClose(doc_);
        doc_ = nullptr;
        // The count of earlier paths numbers the file, so it has to be read before push_back; the
        // process id keeps parallel runs apart.
        const std::string path =
            "/tmp/sorvik-pdprops-unit-" + std::to_string(getpid()) + "-" + std::to_string(paths_.size()) + ".pdf";
        paths_.push_back(path);
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, f);
        if (!f) return nullptr;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        KEPathName name = nullptr;
        // A raise becomes an error code here, and doc_ then stays null, which callers meet with
        // ASSERT_NE. The path name is declared outside so that it is released on both outcomes.
        const KEErrorCode code = KECatchRaise([&] {
            name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
            doc_ = PDDocOpen(name, nullptr, nullptr, 0);
        });
        KEFileSysReleasePathName(nullptr, name);
        EXPECT_EQ(0, code) << std::hex << code;
        return doc_;
    }

    // Gives an empty string for a missing key, a wrong type or no dictionary, so EXPECT_STREQ
    // compares texts and not a null pointer.
    const char* NameAt(CosObj dict, KEAtom key) {
        if (CosObjGetType(dict) != kCosDict) return "";
        const CosObj value = CosDictGet(dict, key);
        const char* text = CosObjGetType(value) == kCosName ? CosNameTextOrNull(value) : nullptr;
        return text ? text : "";
    }

    _t_PDDoc* doc_ = nullptr;
    std::vector<std::string> paths_;
};

}  // namespace

TEST(PDDateRepairTest, OnlySeventeenCharactersBeginningD191) {
    struct Case {
        const char* date;
        int32_t changed;
        const char* result;
    };
    // The three digits after 19 count years from 1900: 19 and 123 make 2023, so D:191230315142233
    // loses one character and becomes D:20230315142233. Length decides too: the rows of 16 and 18
    // characters are left alone, as is the one with 192.
    const Case cases[] = {
        {"D:191230315142233", 1, "D:20230315142233"},
        {"D:191990101000000", 1, "D:20990101000000"},
        {"D:19123031514223", 0, "D:19123031514223"},
        {"D:191230315142233Z", 0, "D:191230315142233Z"},
        {"D:192230315142233", 0, "D:192230315142233"},
        {"D:201230315142233", 0, "D:201230315142233"},
        {"X:191230315142233", 0, "X:191230315142233"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.date);
        EXPECT_EQ(c.changed, PDDateRepairY2K(buffer)) << c.date;
        EXPECT_STREQ(c.result, buffer) << c.date;
    }
    EXPECT_EQ(0, PDDateRepairY2K(nullptr));
}

TEST_F(PDDocPropsTest, CopyInfoStringNeverWritesPastTheSize) {
    _t_PDDoc* doc = Open(BuildPdf("", "<< /Title (Hello) /Count 3 >>", "/Info 4 0 R"));
    ASSERT_NE(nullptr, doc);
    const CosObj info = doc->cosDoc->info;
    char buffer[8];
    std::memset(buffer, '~', sizeof buffer);
    EXPECT_EQ(0, PDDocCopyInfoString(info, "Title", buffer, -1));
    EXPECT_EQ(0, PDDocCopyInfoString(info, "Title", buffer, 0));
    EXPECT_EQ('~', buffer[0]);
    // A null buffer asks for the length alone, 5 for Hello, while a real buffer with size 0 or -1
    // gives 0.
    EXPECT_EQ(5, PDDocCopyInfoString(info, "Title", nullptr, 0));
    // A null key, a value that is no string, a null object and a dictionary without the key all
    // answer 0 and leave the buffer as it was.
    EXPECT_EQ(0, PDDocCopyInfoString(info, nullptr, buffer, 8));
    EXPECT_EQ(0, PDDocCopyInfoString(info, "Count", buffer, 8));
    EXPECT_EQ(0, PDDocCopyInfoString(CosNullObj(), "Title", buffer, 8));
    EXPECT_EQ(0, PDDocCopyInfoString(doc->catalog, "Title", buffer, 8));
    EXPECT_EQ('~', buffer[0]);
}

TEST_F(PDDocPropsTest, AppendOnlyFollowsSigFlagsBit2) {
    struct Case {
        const char* catalog;
        const char* object4;
        bool appendOnly;
    };
    // Only the bit of value 2 counts: 3 is 2 + 1 and sets it, 1 does not. The flags must be an
    // integer inside an AcroForm dictionary, though either may be an indirect reference.
    const Case cases[] = {
        {"/AcroForm << /SigFlags 3 >>", "null", true},
        {"/AcroForm << /SigFlags 2 >>", "null", true},
        {"/AcroForm << /SigFlags 1 >>", "null", false},
        {"/AcroForm << /SigFlags 0 >>", "null", false},
        {"/AcroForm 4 0 R", "<< /SigFlags 3 /Fields [] >>", true},
        {"/AcroForm << /SigFlags 4 0 R >>", "3", true},
        {"/AcroForm << /SigFlags (3) >>", "null", false},
        {"/AcroForm << /SigFlags 3.0 >>", "null", false},
        {"/AcroForm [ /SigFlags 3 ]", "null", false},
        {"/SigFlags 3", "null", false},
        {"", "null", false},
    };
    for (const Case& c : cases) {
        _t_PDDoc* doc = Open(BuildPdf(c.catalog, c.object4));
        ASSERT_NE(nullptr, doc) << c.catalog;
        EXPECT_EQ(c.appendOnly, doc->IsAppendOnly()) << c.catalog;
        EXPECT_EQ(c.appendOnly, PDDocGetAppendOnly(doc)) << c.catalog;
    }
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { PDDocGetAppendOnly(nullptr); }));
}

TEST_F(PDDocPropsTest, AppendOnlyAnswersFalseWhenTheFormCannotBeRead) {
    // Object 4 is named but the table leads to a place holding no object.
    std::string text = BuildPdf("/AcroForm 4 0 R", "<< /SigFlags 3 >>");
    const size_t at = text.find("4 0 obj");
    // Both headers are seven characters long, so no offset moves and the cross-reference table
    // still leads here, where it now finds object 9 in place of 4.
    text.replace(at, 7, "9 9 obj");
    _t_PDDoc* doc = Open(text);
    ASSERT_NE(nullptr, doc);
    // No catch surrounds the call: the failed read must be absorbed inside, and the answer is then
    // false.
    EXPECT_FALSE(doc->IsAppendOnly());
}

TEST_F(PDDocPropsTest, FullScreenKeepsTheModeApartFromIt) {
    _t_PDDoc* doc = Open(BuildPdf("/PageMode /UseOutlines"));
    ASSERT_NE(nullptr, doc);
    EXPECT_FALSE(PDDocIsFullScreen(doc));
    // Switching on moves UseOutlines to NonFullScreenPageMode, and PDDocGetPageMode then answers
    // with that mode.
    PDDocSetFullScreen(doc, true);
    EXPECT_TRUE(PDDocIsFullScreen(doc));
    EXPECT_STREQ("UseOutlines", NameAt(PDDocGetViewerPrefs(doc), kPDAtomNonFullScreenPageMode));
    EXPECT_EQ(PDUseBookmarks, PDDocGetPageMode(doc));
    // A second switch must not store FullScreen over the kept mode, or the way back would be lost.
    PDDocSetFullScreen(doc, true);
    EXPECT_EQ(PDUseBookmarks, PDDocGetPageMode(doc));
    // Switching off puts the kept mode back in the catalog and deletes the spare entry.
    PDDocSetFullScreen(doc, false);
    EXPECT_FALSE(PDDocIsFullScreen(doc));
    EXPECT_STREQ("UseOutlines", NameAt(doc->catalog, kPDAtomPageMode));
    EXPECT_FALSE(CosDictKnown(PDDocGetViewerPrefs(doc), kPDAtomNonFullScreenPageMode));

    // A file whose mode apart from full screen is full screen itself:
    // switching off leaves full screen off.
    doc = Open(BuildPdf("/PageMode /FullScreen /ViewerPreferences << /NonFullScreenPageMode /FullScreen >>"));
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(PDFullScreen, PDDocGetPageMode(doc));
    // Putting the kept mode back would turn full screen on again, so PageMode goes altogether and
    // the mode reads as PDDontCare.
    PDDocSetFullScreen(doc, false);
    EXPECT_FALSE(PDDocIsFullScreen(doc));
    EXPECT_FALSE(CosDictKnown(doc->catalog, kPDAtomPageMode));
    EXPECT_EQ(PDDontCare, PDDocGetPageMode(doc));
}

TEST_F(PDDocPropsTest, ViewerPrefsAreMadeWhenMissingOrNoDictionary) {
    _t_PDDoc* doc = Open(BuildPdf("/ViewerPreferences 7"));
    ASSERT_NE(nullptr, doc);
    // The number 7 gives way to a new direct dictionary stored in the catalog, so a second call
    // must find this one and make no other.
    const CosObj made = PDDocGetViewerPrefs(doc);
    EXPECT_EQ(kCosDict, CosObjGetType(made));
    EXPECT_FALSE(CosObjIsIndirect(made));
    EXPECT_TRUE(CosObjEqual(made, CosDictGet(doc->catalog, kPDAtomViewerPreferences)));
    EXPECT_TRUE(CosObjEqual(made, PDDocGetViewerPrefs(doc)));

    doc = Open(BuildPdf("/ViewerPreferences 4 0 R", "<< /HideToolbar true >>"));
    ASSERT_NE(nullptr, doc);
    const CosObj kept = PDDocGetViewerPrefs(doc);
    EXPECT_TRUE(CosObjIsIndirect(kept));
    EXPECT_EQ(4, CosObjGetObjNum(kept));
}

TEST_F(PDDocPropsTest, OpenActionIsSetAndRemoved) {
    _t_PDDoc* doc = Open(BuildPdf("/OpenAction [3 0 R /Fit]"));
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(kCosArray, CosObjGetType(PDDocGetOpenAction(doc)));
    const CosObj action = CosNewDict(doc->cosDoc, 0, 2);
    CosDictPut(action, kPDAtomType, CosNewNameFromString(doc->cosDoc, 0, "Action"));
    PDDocSetOpenAction(doc, action);
    EXPECT_TRUE(CosObjEqual(action, PDDocGetOpenAction(doc)));
    // A null object stands for no action, so the getter answers null afterwards.
    PDDocSetOpenAction(doc, CosNullObj());
    EXPECT_TRUE(CosObjIsNull(PDDocGetOpenAction(doc)));
    // Set once more so that the removal has an entry to delete; the second removal finds none and
    // must not raise.
    PDDocSetOpenAction(doc, action);
    PDDocRemoveOpenAction(doc);
    EXPECT_FALSE(CosDictKnown(doc->catalog, kPDAtomOpenAction));
    PDDocRemoveOpenAction(doc);
}

TEST_F(PDDocPropsTest, UsageRightsVersionAndTransformParameters) {
    struct Case {
        const char* catalog;
        uint32_t version;
        bool hasParams;
        bool hasURDict;
    };
    // The version holds the major number in the upper 16 bits and the minor in the lower: 2.2
    // gives 0x20002, and 2.12 gives 0x2000C because the minor is a whole number and not a
    // fraction. Rights in ViewerPreferences alone count as 1.0. In the last row 99999 is held at
    // 0xFFFF; keeping just its low 16 bits would give 0x869F.
    const Case cases[] = {
        {"", 0, false, false},
        {"/ViewerPreferences << /Rights << >> >>", 0x10000, false, false},
        {"/Perms << /UR3 << /Reference [<< /TransformMethod /UR3 /TransformParams << /V /2.2 >> >>] >> >>",
         0x20002, true, false},
        {"/Perms << /UR << /Reference [<< /TransformMethod /UR /TransformParams << /V /1 >> >>] >> >>", 0x10000,
         true, true},
        // The first reference of the method in use counts.
        {"/Perms << /UR3 << /Reference [<< /TransformMethod /DocMDP /TransformParams << /V /1.2 >> >> "
         "<< /TransformMethod /UR3 /TransformParams << /V /2.12 >> >> "
         "<< /TransformMethod /UR3 /TransformParams << /V /3.0 >> >>] >> >>",
         0x2000C, true, false},
        // "UR3" present wins over "UR", even when it leads nowhere.
        {"/Perms << /UR3 7 /UR << /Reference [<< /TransformMethod /UR /TransformParams << /V /2.2 >> >>] >> >>", 0,
         false, true},
        {"/Perms << /UR3 << /Reference [<< /TransformMethod /UR3 /TransformParams 5 >> "
         "<< /TransformMethod /UR3 /TransformParams << /V /2.2 >> >>] >> >>",
         0, false, false},
        {"/Perms << /UR3 << /Reference [<< /TransformMethod /UR3 /TransformParams << /V (2.2) >> >>] >> >>", 0,
         true, false},
        {"/Perms << /UR3 << /Reference [<< /TransformMethod /UR3 /TransformParams << >> >>] >> >>", 0, true, false},
        {"/Perms << /UR3 << /Reference << /TransformMethod /UR3 >> >> >>", 0, false, false},
        {"/Perms << /UR3 << /Reference [<< /TransformMethod (UR3) /TransformParams << /V /2.2 >> >>] >> >>", 0,
         false, false},
        {"/Perms << /UR 1 >>", 0, false, false},
        // Parts of "V" beyond 16 bits are cut, not carried into the major.
        {"/Perms << /UR3 << /Reference [<< /TransformMethod /UR3 /TransformParams << /V /2.99999 >> >>] >> >>",
         0x2FFFF, true, false},
    };
    for (const Case& c : cases) {
        _t_PDDoc* doc = Open(BuildPdf(c.catalog));
        ASSERT_NE(nullptr, doc) << c.catalog;
        EXPECT_EQ(c.version, PDDocGetUsageRightsVersion(doc)) << c.catalog;
        // Without parameters the getter's result is no dictionary, so its type is enough to test.
        // The first reference of the method settles the answer: with TransformParams 5 the later,
        // well-formed one is not tried.
        EXPECT_EQ(c.hasParams, CosObjGetType(PDDocGetRightsTransformParams(doc)) == kCosDict) << c.catalog;
        EXPECT_EQ(c.hasURDict, PDDocHasURPermsDict(doc)) << c.catalog;
    }
}

TEST_F(PDDocPropsTest, TaggedNeedsAStructureTreeAndMarkedTrue) {
    struct Case {
        const char* catalog;
        bool tagged;
    };
    // Both halves are needed, a structure tree that is a dictionary and Marked as the boolean
    // true; the number 1 does not pass.
    const Case cases[] = {
        {"/StructTreeRoot << >> /MarkInfo << /Marked true >>", true},
        {"/StructTreeRoot << >> /MarkInfo << /Marked false >>", false},
        {"/StructTreeRoot << >> /MarkInfo << /Marked 1 >>", false},
        {"/StructTreeRoot << >>", false},
        {"/MarkInfo << /Marked true >>", false},
        {"/StructTreeRoot [] /MarkInfo << /Marked true >>", false},
    };
    for (const Case& c : cases) {
        _t_PDDoc* doc = Open(BuildPdf(c.catalog));
        ASSERT_NE(nullptr, doc) << c.catalog;
        EXPECT_EQ(c.tagged, PDDocIsTagged(doc)) << c.catalog;
    }
}

TEST_F(PDDocPropsTest, AnUnencryptedDocumentMayBeEdited) {
    _t_PDDoc* doc = Open(BuildPdf(""));
    ASSERT_NE(nullptr, doc);
    EXPECT_TRUE(PDDocHasAnyEditPermission(doc));
}

TEST_F(PDDocPropsTest, DropInfoAndMetadata) {
    _t_PDDoc* doc = Open(BuildPdf("/Metadata 4 0 R /Lang (en)", "<< /Title (x) >>", "/Info 4 0 R"));
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(kCosDict, CosObjGetType(doc->cosDoc->info));
    // Object 4 serves as Info and Metadata at once, so both references must go: the info held by
    // the CosDoc and the catalog's entry.
    PDDocDropInfoAndMetadata(doc);
    EXPECT_TRUE(CosObjIsNull(doc->cosDoc->info));
    EXPECT_FALSE(CosDictKnown(doc->catalog, kPDAtomMetadata));
    EXPECT_EQ(0, PDDocGetInfo(doc, "Title", nullptr, 0));
    PDDocDropInfoAndMetadata(nullptr);
}

namespace {

// Filled by NoteWarning through the data pointer given at registration. It lives on the test's
// stack, so the handler has to be removed before it goes out of scope.
struct SeenWarning {
    int count = 0;
    uint32_t number = 0;
    void* object = nullptr;
};

void NoteWarning(uint32_t, uint32_t, void* object, uint32_t number, uint16_t, void*, void* data) {
    auto* seen = static_cast<SeenWarning*>(data);
    ++seen->count;
    seen->number = number;
    seen->object = object;
}

}  // namespace

TEST_F(PDDocPropsTest, CreationDateRepairKeepsTheDirtyStateAsItWas) {
    // A direct Info dictionary: the warning names no object number.
    SeenWarning seen;
    // Registered before Open, because the repair and its warning happen while the document is
    // being opened.
    KEExternalWarningHandlerAdd(NoteWarning, KE_WARNING_CREATION_DATE, &seen);
    _t_PDDoc* doc = Open(BuildPdf("", "null", "/Info << /CreationDate (D:191230315142233) >>"));
    ASSERT_NE(nullptr, doc);
    char date[32];
    // The 17 characters have become 16, and the document stays clean although its Info was
    // changed.
    EXPECT_EQ(16, PDDocCopyInfoString(doc->cosDoc->info, "CreationDate", date, sizeof date));
    EXPECT_STREQ("D:20230315142233", date);
    EXPECT_FALSE(CosDocIsDirty(doc->cosDoc));
    EXPECT_EQ(1, seen.count);
    EXPECT_EQ(0u, seen.number);
    KEExternalWarningHandlerRemove(NoteWarning, &seen);

    // A document that already needs saving still does after a repair.
    CosDictPutString(doc->cosDoc->info, "CreationDate", "D:191240101000000", 17);
    // Set after the edit so that the state before the repair is certain, whatever the edit did to
    // it.
    doc->cosDoc->SetDirty(true);
    doc->FixCreationDate();
    EXPECT_TRUE(CosDocIsDirty(doc->cosDoc));
    EXPECT_EQ(16, PDDocCopyInfoString(doc->cosDoc->info, "CreationDate", date, sizeof date));
    EXPECT_STREQ("D:20240101000000", date);

    // A repair while clean leaves it clean, and nothing to repair changes
    // nothing.
    CosDictPutString(doc->cosDoc->info, "CreationDate", "D:191250101000000", 17);
    doc->cosDoc->SetDirty(false);
    doc->FixCreationDate();
    EXPECT_FALSE(CosDocIsDirty(doc->cosDoc));
    EXPECT_EQ(16, PDDocCopyInfoString(doc->cosDoc->info, "CreationDate", date, sizeof date));
    doc->FixCreationDate();
    EXPECT_FALSE(CosDocIsDirty(doc->cosDoc));

    // Info that is no dictionary, or a date that is no string, is left.
    for (const char* info : {"/Info 4 0 R", "/Info << /CreationDate 17 >>"}) {
        // Object 4 is the number 17, which the first trailer names as Info; the second gives a
        // direct dictionary whose date is a number.
        doc = Open(BuildPdf("", "17", info));
        ASSERT_NE(nullptr, doc) << info;
        doc->FixCreationDate();
        EXPECT_FALSE(CosDocIsDirty(doc->cosDoc)) << info;
    }
}
