// Saves of documents whose Info holds values of other types than the
// dates a save stamps: a "ModDate" that is a boolean or a number, other
// keys holding numbers, names and arrays, and an Info whose bytes do not
// read. Both kinds of save go through, as a client makes them; what the
// file holds under the other keys is kept as it is, and "ModDate" is only
// stamped where it is free or a string.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/cosfile/save/RegressFixtures.h"
#include "tests/pd/PDClientCorpus.h"

namespace {

using pdclient::ClientTry;

std::string Hex(int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(code));
    return text;
}

class PDSaveOddInfo : public pdclient::PDClientTest {
protected:
    void SetUp() override {
        PDClientTest::SetUp();
        char pattern[] = "/tmp/sorvik-oddinfo-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        PDClientTest::TearDown();
    }

    // Saves a copy of the fixture in full into full.pdf, and the fixture's
    // copy update.pdf as an update; both must go through.
    void SaveBothWays(const std::string& fixture) {
        const std::string update = dir_ + "/update.pdf";
        std::filesystem::copy_file(fixture, update, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(update, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        for (const bool full : {true, false}) {
            int32_t code = -1;
            PDDoc doc = Open(full ? fixture : update, &code);
            ASSERT_EQ(0, code) << "open: " << Hex(code);
            KEPathName path = Path(dir_ + "/full.pdf");
            code = ClientTry(t_, [&] {
                if (full)
                    PD(t_, PDDocSave)(doc, PD_SAVE_FULL | PD_SAVE_COPY, path, nullptr, nullptr, nullptr);
                else
                    PD(t_, PDDocSave)(doc, PD_SAVE_INCREMENTAL, nullptr, nullptr, nullptr, nullptr);
            });
            ReleasePath(path);
            EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(doc); }));
            EXPECT_EQ(0, code) << (full ? "full save: " : "update: ") << Hex(code);
        }
    }

    // Calls look(info) on the Info dictionary of the file at path.
    template <class Look>
    void WithInfo(const std::string& path, Look look) {
        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        ASSERT_NE(nullptr, file);
        _t_CosDoc* doc = nullptr;
        const KEErrorCode code = KECatchRaise([&] {
            CosDocOpenParams params{};
            params.size = sizeof params;
            params.file = file;
            doc = CosDocCheck(CosDocOpen(&params));
            ASSERT_EQ(kCosDict, CosObjGetType(doc->info));
            look(doc->info);
        });
        if (doc) KECatchRaise([&] { CosDocClose(CosDocHandle(doc)); });
        KEFileClose(file);
        EXPECT_EQ(0, code) << Hex(code);
    }
    static std::string Text(CosObj info, const char* key) {
        const CosObj value = CosDictGetByString(info, key);
        if (CosObjGetType(value) != kCosString) return "(no string)";
        int32_t length = 0;
        const char* bytes = CosStringValue(value, &length);
        return std::string(bytes, size_t(length));
    }

    std::string dir_;
};

TEST_F(PDSaveOddInfo, NonStringValuesAreKeptAndBothSavesGoThrough) {
    struct Case {
        const char* file;
        void (*check)(CosObj info);
    };
    const Case cases[] = {
        {"info-moddate-boolean.pdf",
         [](CosObj info) {
             EXPECT_EQ(kCosBoolean, CosObjGetType(CosDictGetByString(info, "ModDate")));
             EXPECT_TRUE(CosBooleanValue(CosDictGetByString(info, "ModDate")));
             EXPECT_EQ("D:20200102030405Z", Text(info, "CreationDate"));
             EXPECT_EQ("ModDate true", Text(info, "Title"));
         }},
        {"info-moddate-number.pdf",
         [](CosObj info) {
             EXPECT_EQ(kCosInteger, CosObjGetType(CosDictGetByString(info, "ModDate")));
             EXPECT_EQ(20200102, CosInteger64Value(CosDictGetByString(info, "ModDate")));
             EXPECT_EQ(kCosReal, CosObjGetType(CosDictGetByString(info, "CreationDate")));
             EXPECT_EQ(12, CosInteger64Value(CosDictGetByString(info, "Author")));
             EXPECT_STREQ("Somebody", CosNameTextOrNull(CosDictGetByString(info, "Keywords")));
             EXPECT_EQ(2, CosArrayLength(CosDictGetByString(info, "Subject")));
             EXPECT_EQ("ModDate a number", Text(info, "Title"));
         }},
        // An Info that does not read gives way to a new one with the dates.
        {"info-unreadable.pdf",
         [](CosObj info) {
             EXPECT_EQ(0u, Text(info, "ModDate").rfind("D:", 0));
             EXPECT_EQ(Text(info, "ModDate"), Text(info, "CreationDate"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SaveBothWays(savetest::RegressPdf(c.file));
        WithInfo(dir_ + "/full.pdf", c.check);
        WithInfo(dir_ + "/update.pdf", c.check);
    }
}

}  // namespace
