// Documents whose catalog /Perms names permission handlers, opened and
// edited through the PDModel table as a client does: "UP" answers from
// its table, edits it refuses raise in the client's frame, eleven handlers
// refuse the open, "UR3" replaces "UR", and names nothing is registered
// for (signature and usage-rights entries) do not stop the open.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "include/PDSecurity.h"
#include "security/PDPermHandlers.h"
#include "tests/pd/PDClientCorpus.h"
#include "tests/security/SecurityTestUtil.h"

namespace {

using sectest::OnePage;

class PDPermsClientTest : public pdclient::PDClientTest {
protected:
    void TearDown() override {
        for (PDDoc doc : docs_) pdclient::ClientTry(t_, [&] { PD(t_, PDDocClose)(doc); });
        for (const std::string& path : paths_) std::remove(path.c_str());
        PDClientTest::TearDown();
    }
    PDDoc OpenText(const std::string& text, int32_t* code) {
        const std::string path =
            "/tmp/sorvik-perms-client-" + std::to_string(getpid()) + "-" + std::to_string(paths_.size()) + ".pdf";
        paths_.push_back(path);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        PDDoc doc = Open(path, code);
        if (doc) docs_.push_back(doc);
        return doc;
    }
    int32_t Request(PDDoc doc, int32_t t, int32_t op) { return PD(t_, PDDocPermRequest)(doc, t, op, nullptr); }

    std::vector<PDDoc> docs_;
    std::vector<std::string> paths_;
};

TEST_F(PDPermsClientTest, UpTableGovernsRequestsAndEdits) {
    int32_t code = -1;
    PDDoc doc = OpenText(OnePage("/Perms << /UP << /P 1 >> >>"), &code);
    ASSERT_EQ(0, code);
    ASSERT_NE(nullptr, doc);
    struct Case {
        int32_t t, op, answer;
    };
    // From table 1: open and print granted, page delete and document
    // modify refused, an operation the document does not define left to the
    // handler's neutral answer (so granted), object type 10 granted.
    const Case cases[] = {{1, 8, 0}, {1, 10, 0}, {2, 3, -1}, {1, 4, -1}, {2, 13, -1}, {10, 4, 0}, {1, 2, 3}};
    for (const Case& c : cases) EXPECT_EQ(c.answer, Request(doc, c.t, c.op)) << c.t << " " << c.op;
    EXPECT_EQ(PD_ERR_PERMISSION, pdclient::ClientTry(t_, [&] { PD(t_, PDDocSetPageMode)(doc, PDUseBookmarks); }));
    EXPECT_EQ(PD_ERR_PERMISSION,
              pdclient::ClientTry(t_, [&] { PD(t_, PDDocDeletePages)(doc, 0, 0, nullptr, nullptr); }));
    EXPECT_EQ(1, PD(t_, PDDocGetNumPages)(doc));
    // The same document without "UP" lets both through.
    PDDoc free = OpenText(OnePage(""), &code);
    ASSERT_NE(nullptr, free);
    EXPECT_EQ(0, Request(free, 2, 3));
    EXPECT_EQ(0, pdclient::ClientTry(t_, [&] { PD(t_, PDDocSetPageMode)(free, PDUseBookmarks); }));
}

struct Answers {
    PDPermAnswer answer;
};

PDPermAnswer Answer(PDDoc, PDPermReqObj, PDPermReqOpr, CosObj, void* data) {
    return static_cast<Answers*>(data)->answer;
}

PDPermHandlerRec ClientRecord() {
    PDPermHandlerRec record;
    std::memset(&record, 0, sizeof record);
    record.size = 40;
    record.PermRequest = Answer;
    return record;
}

// A client handler named in /Perms, answering each kind of answer: alone,
// and beside "UP" with /P 3 (which grants (2, 5) and refuses page
// deletion).
TEST_F(PDPermsClientTest, ClientHandlerAnswers) {
    static PDPermHandlerRec record = ClientRecord();
    static Answers answers;
    PDRegisterPermHandler(&record, "Client", &answers);
    struct Case {
        PDPermAnswer handler;
        int32_t alone;   // what the handler alone makes of a request
        int32_t withUp;  // of (2, 5) beside "UP"
    };
    // 0 is no answer, 3 neutral, 1 granted; -1, 2 and 4 refuse.
    const Case cases[] = {{0, 0, 0}, {3, 0, 0}, {1, 0, 0}, {-1, -1, -1}, {2, -1, -1}, {4, -1, -1}};
    for (const Case& c : cases) {
        answers.answer = c.handler;
        int32_t code = -1;
        PDDoc doc = OpenText(OnePage("/Perms << /Client << >> >>"), &code);
        ASSERT_NE(nullptr, doc) << code;
        EXPECT_EQ(c.alone, Request(doc, 2, 13)) << c.handler;
        const int32_t rotateCode = pdclient::ClientTry(t_, [&] {
            PDPage page = PD(t_, PDDocAcquirePage)(doc, 0);
            PD(t_, PDPageSetRotate)(page, 90);
            PD(t_, PDPageRelease)(page);
        });
        EXPECT_EQ(c.alone == 0 ? 0 : PD_ERR_PERMISSION, rotateCode) << c.handler;
        PDDoc both = OpenText(OnePage("/Perms << /UP << /P 3 >> /Client << >> >>"), &code);
        ASSERT_NE(nullptr, both) << code;
        EXPECT_EQ(c.withUp, Request(both, 2, 5)) << c.handler;
        EXPECT_EQ(-1, Request(both, 2, 3)) << c.handler;
    }
}

TEST_F(PDPermsClientTest, OpenRules) {
    static PDPermHandlerRec records[11];
    static Answers grant{0}, refuse{-1};
    std::string eleven;
    for (int i = 0; i < 11; ++i) {
        records[i] = ClientRecord();
        const std::string name = "Handler" + std::to_string(i);
        PDRegisterPermHandler(&records[i], name.c_str(), &grant);
        eleven += "/" + name + " << >> ";
    }
    int32_t code = -1;
    EXPECT_EQ(nullptr, OpenText(OnePage("/Perms << " + eleven + " >>"), &code));
    EXPECT_EQ(PD_ERR_PERM_HANDLERS_FULL, code);
    // "UR3" replaces "UR": the refusing "UR" is not asked.
    static PDPermHandlerRec ur = ClientRecord(), ur3 = ClientRecord();
    PDRegisterPermHandler(&ur, "UR", &refuse);
    PDRegisterPermHandler(&ur3, "UR3", &grant);
    for (const char* perms : {"/Perms << /UR << >> /UR3 << >> >>", "/Perms << /UR3 << >> /UR << >> >>"}) {
        PDDoc doc = OpenText(OnePage(perms), &code);
        ASSERT_NE(nullptr, doc) << perms;
        EXPECT_EQ(0, Request(doc, 2, 3)) << perms;
    }
    PDDoc alone = OpenText(OnePage("/Perms << /UR << >> >>"), &code);
    ASSERT_NE(nullptr, alone);
    EXPECT_EQ(-1, Request(alone, 2, 3));
    // Names with no handler registered open as if absent.
    PDDoc certified = OpenText(OnePage("/Perms << /DocMDP 4 0 R /Unknown << >> >>", {"<< /Type /Sig >>"}), &code);
    EXPECT_EQ(0, code);
    ASSERT_NE(nullptr, certified);
    EXPECT_EQ(0, Request(certified, 2, 3));
}

}  // namespace
