// What a client hears while it saves a document with an object whose bytes
// do not read: its warning handler, registered through the
// KEExternalWarningHandler table, gets one warning per such object from a
// full save (KE_WARNING_XREF_OBJECT_UNREADABLE, the object's number, and
// the code reading it raised), and the saved file reads that object as
// null. A document opened with repair allowed (as here) reads what it can
// of a damaged dictionary: such an object reads, and its save hears no
// warning. An update, which leaves the object where it is, says nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "include/KEWarningHFT.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/RegressFixtures.h"
#include "tests/pd/PDClientCorpus.h"

namespace {

using pdclient::ClientTry;

struct Heard {
    uint32_t code;
    uint32_t number;
    KEErrorCode raised;
};

void Note(uint32_t, uint32_t code, void*, uint32_t number, uint16_t, void* info, void* data) {
    struct Info {
        uint32_t kind;
        void* data;
    };
    const auto* detail = static_cast<const Info*>(info);
    KEErrorCode raised = 0;
    if (code == KE_WARNING_XREF_OBJECT_UNREADABLE && detail && detail->data)
        raised = *static_cast<const KEErrorCode*>(detail->data);
    static_cast<std::vector<Heard>*>(data)->push_back({code, number, raised});
}

class PDSaveWarnings : public pdclient::PDClientTest {
protected:
    void SetUp() override {
        PDClientTest::SetUp();
        warnings_ = pdclient::FindTable(t_.core, "KEExternalWarningHandler", KEEXTERNALWARNINGHANDLER_HFT_VERSION);
        ASSERT_NE(nullptr, warnings_);
        char pattern[] = "/tmp/sorvik-savewarn-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        PDClientTest::TearDown();
    }
    // The unreadable-object warnings a save of a copy of the file at path
    // sends; a full save writes saved.pdf (the document moves there: a
    // copy of an unchanged file may be its bytes).
    std::vector<Heard> Save(const std::string& path, bool full, int32_t* code) {
        const std::string copy = dir_ + "/source.pdf";
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        std::vector<Heard> heard;
        PDDoc doc = Open(copy, code);
        if (*code != 0) return heard;
        auto add = reinterpret_cast<KEExternalWarningHandlerAddProc>(warnings_[KEExternalWarningHandlerSel_Add]);
        auto drop = reinterpret_cast<KEExternalWarningHandlerRemoveProc>(warnings_[KEExternalWarningHandlerSel_Remove]);
        add(&Note, KE_WARNING_XREF, &heard);
        KEPathName target = Path(dir_ + "/saved.pdf");
        *code = ClientTry(t_, [&] {
            if (full)
                PD(t_, PDDocSave)(doc, PD_SAVE_FULL, target, nullptr, nullptr, nullptr);
            else
                PD(t_, PDDocSave)(doc, PD_SAVE_INCREMENTAL, nullptr, nullptr, nullptr, nullptr);
        });
        ReleasePath(target);
        drop(&Note, &heard);
        EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(doc); }));
        std::vector<Heard> unreadable;
        for (const Heard& h : heard)
            if (h.code == KE_WARNING_XREF_OBJECT_UNREADABLE) unreadable.push_back(h);
        return unreadable;
    }

    KEHFT warnings_ = nullptr;
    std::string dir_;
};

TEST_F(PDSaveWarnings, AFullSaveWarnsOncePerObjectThatDoesNotRead) {
    const struct {
        const char* file;
        uint32_t object;
        KEErrorCode code;  // 0: repair reads what it can of the object
    } cases[] = {
        // Stray tokens in a dictionary: repair keeps its readable entries.
        {"unreadable-dict-entry.pdf", 5, 0},
        {"objstm-broken-member.pdf", 5, 0},
        // Every save reads the usage rights first: they do not stop it.
        {"unreadable-usage-rights.pdf", 5, 0},
        // Damage that repair cannot read past.
        {"unreadable-stream-keyword.pdf", 5, 0x20020021},
        {"unreadable-object-header.pdf", 5, 0x20020009},
        {"objstm-corrupt-data.pdf", 6, 0x2002001F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int32_t code = -1;
        const std::vector<Heard> heard = Save(savetest::RegressPdf(c.file), true, &code);
        ASSERT_EQ(0, code) << std::hex << code;
        if (c.code == 0) {
            EXPECT_TRUE(heard.empty());
            if (qpdf_oracle::HaveQpdf()) {
                int status = -1;
                const std::string report = qpdf_oracle::RunShell(
                    "qpdf --check " + qpdf_oracle::Quote(dir_ + "/saved.pdf") + " 2>&1", &status);
                EXPECT_EQ(0, status) << report;
            }
        } else {
            ASSERT_EQ(1u, heard.size());
            EXPECT_EQ(c.object, heard[0].number);
            EXPECT_EQ(c.code, heard[0].raised);
        }
        // The saved file holds the object as null: saving it again finds
        // nothing to warn about, and the page is there.
        const std::string saved = dir_ + "/first.pdf";
        std::filesystem::copy_file(dir_ + "/saved.pdf", saved, std::filesystem::copy_options::overwrite_existing);
        EXPECT_TRUE(Save(saved, true, &code).empty());
        EXPECT_EQ(0, code) << std::hex << code;
        PDDoc doc = Open(saved, &code);
        ASSERT_EQ(0, code);
        int32_t pages = -1;
        EXPECT_EQ(0, ClientTry(t_, [&] { pages = PD(t_, PDDocGetNumPages)(doc); }));
        EXPECT_EQ(1, pages);
        EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(doc); }));
        // An update leaves the object where it is, unread.
        EXPECT_TRUE(Save(savetest::RegressPdf(c.file), false, &code).empty());
        EXPECT_EQ(0, code) << std::hex << code;
    }
}

}  // namespace
