// The security-handler registry and the permission requests a document's
// handler answers: record sizes, name conflicts, the integrity word, the
// rules for answers a handler leaves undecided, answers that are not
// remembered, handlers that cannot answer, and procedures beyond a
// record's size.
#include <map>
#include <utility>

#include "pd/PDDoc.h"
#include "security/PDCryptHandlerRegistry.h"
#include "security/PDPermCache.h"
#include "security/PDSecurityInternal.h"
#include "support/KEAtom.h"
#include "tests/security/SecurityTestUtil.h"

namespace {

using sectest::OnePage;
using sectest::ZeroRecord;

class PDSecurityHandlerTest : public sectest::SecurityTest {};

KEErrorCode Register(PDCryptHandlerRec* record, const char* name, const char* display,
                     _t_PDCryptHandlerEntry** entry = nullptr) {
    return KECatchRaise([&] {
        _t_PDCryptHandlerEntry* made = PDRegisterCryptHandlerEntry(record, name, display, nullptr);
        if (entry) *entry = made;
    });
}

int CountEntries() {
    int n = 0;
    for (_t_PDCryptHandlerEntry* e = PDCryptHandlerNext(nullptr); e; e = PDCryptHandlerNext(e)) ++n;
    return n;
}

TEST_F(PDSecurityHandlerTest, RecordSizes) {
    struct Case {
        uint64_t size;
        KEErrorCode expected;
    };
    const Case cases[] = {{79, 0x40000003}, {80, 0}, {65535, 0}, {65536, 0x40000003}, {0, 0x40000003}};
    static PDCryptHandlerRec records[5];
    int i = 0;
    for (const Case& c : cases) {
        records[i] = ZeroRecord(c.size);
        const std::string name = "SizeCase" + std::to_string(i);
        const int before = CountEntries();
        EXPECT_EQ(c.expected, Register(&records[i], name.c_str(), name.c_str())) << c.size;
        EXPECT_EQ(before + (c.expected == 0 ? 1 : 0), CountEntries()) << c.size;
        ++i;
    }
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Register(nullptr, "Null", "Null"));
}

TEST_F(PDSecurityHandlerTest, NamesAndDisplayNamesAreUnique) {
    static PDCryptHandlerRec a = ZeroRecord(), b = ZeroRecord(), c = ZeroRecord(), d = ZeroRecord();
    _t_PDCryptHandlerEntry* first = nullptr;
    ASSERT_EQ(0, Register(&a, "First", "First shown", &first));
    const int count = CountEntries();
    EXPECT_EQ(PD_ERR_HANDLER_REGISTERED, Register(&b, "First", "Another shown"));
    EXPECT_EQ(PD_ERR_HANDLER_REGISTERED, Register(&c, "Second", "First shown"));
    EXPECT_EQ(count, CountEntries());
    _t_PDCryptHandlerEntry* second = nullptr;
    ASSERT_EQ(0, Register(&d, "Second", "Second shown", &second));
    // Registration order; found by either name.
    EXPECT_EQ(second, PDCryptHandlerNext(first));
    EXPECT_EQ(first, PDGetCryptHandlerByName(KEAtomFromString("First")));
    EXPECT_EQ(second, PDGetCryptHandlerByDisplayName(KEAtomFromString("Second shown")));
    EXPECT_EQ(nullptr, PDGetCryptHandlerByName(KEAtomFromString("Second shown")));
}

TEST_F(PDSecurityHandlerTest, StandardIsFirstOnceBuilt) {
    _t_PDCryptHandlerEntry* standard = PDGetCryptHandlerByName(KEAtomFromString("Standard"));
    if (!standard) GTEST_SKIP() << "the Standard handler is not built into this tree yet";
    EXPECT_EQ(standard, PDCryptHandlerNext(nullptr));
    static PDCryptHandlerRec other = ZeroRecord();
    EXPECT_EQ(PD_ERR_HANDLER_REGISTERED, Register(&other, "Standard", "Mine"));
    EXPECT_EQ(PD_ERR_HANDLER_REGISTERED, Register(&other, "Mine", "Standard"));
}

TEST_F(PDSecurityHandlerTest, IntegrityWordAndRestart) {
    static PDCryptHandlerRec record = ZeroRecord();
    _t_PDCryptHandlerEntry* entry = nullptr;
    ASSERT_EQ(0, Register(&record, "Watched", "Watched", &entry));
    EXPECT_TRUE(PDCryptHandlerEntryIntact(entry));
    record.CanOpen = [](PDDoc, CosObj) -> KEBool16 { return 1; };
    EXPECT_FALSE(PDCryptHandlerEntryIntact(entry));
    record.CanOpen = nullptr;
    EXPECT_TRUE(PDCryptHandlerEntryIntact(entry));
    // A record's bytes beyond its size are not part of it.
    static PDCryptHandlerRec shortRecord = ZeroRecord(104);
    _t_PDCryptHandlerEntry* shortEntry = nullptr;
    ASSERT_EQ(0, Register(&shortRecord, "Short", "Short", &shortEntry));
    shortRecord.GetCryptKeyEx = [](PDDoc, uint8_t**, int32_t*, int32_t*) {};
    EXPECT_TRUE(PDCryptHandlerEntryIntact(shortEntry));

    // A new start-up on the thread forgets client handlers.
    VornTerm();
    ASSERT_EQ(0, VornInit(nullptr));
    EXPECT_EQ(nullptr, PDGetCryptHandlerByName(KEAtomFromString("Watched")));
    EXPECT_EQ(nullptr, PDGetCryptHandlerByName(KEAtomFromString("Short")));
}

// ---- requests answered by a client handler installed on a document

// The answers of the handler under test by (object type, operation); the
// default for others; the calls it received.
struct Answers {
    std::map<std::pair<uint32_t, uint32_t>, PDPermAnswer> table;
    PDPermAnswer otherwise = 0;
    int calls = 0;
    uint32_t authorizeResult = 0;
    int authorizeCalls = 0;
};
Answers g_answers;

PDPermAnswer TablePermRequest(PDDoc, PDPermReqObj t, PDPermReqOpr op, void*) {
    ++g_answers.calls;
    const auto found = g_answers.table.find({t, op});
    return found == g_answers.table.end() ? g_answers.otherwise : found->second;
}

uint32_t TableAuthorize(PDDoc, void*, uint32_t) {
    ++g_answers.authorizeCalls;
    return g_answers.authorizeResult;
}

class PDPermRequestTest : public sectest::SecurityTest {
protected:
    void SetUp() override {
        sectest::SecurityTest::SetUp();
        g_answers = Answers{};
    }

    // An unencrypted document with the record installed as its handler.
    PDDoc DocWith(PDCryptHandlerRec* record, const char* name) {
        PDDoc doc = Open(OnePage(""));
        EXPECT_NE(nullptr, doc);
        if (!doc) return nullptr;
        _t_PDCryptHandlerEntry* entry = nullptr;
        EXPECT_EQ(0, Register(record, name, name, &entry));
        doc->security.currentHandler = entry;
        doc->security.newHandler = entry;
        return doc;
    }
};

TEST_F(PDPermRequestTest, NullDocumentIsGranted) { EXPECT_EQ(0, PDDocPermRequestAnswer(nullptr, 2, 3, nullptr)); }

TEST_F(PDPermRequestTest, ValidityCodesAreAnsweredAndNotCached) {
    static PDCryptHandlerRec record = ZeroRecord();
    record.PermRequest = TablePermRequest;
    PDDoc doc = DocWith(&record, "Validity");
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(1, PDDocPermRequestAnswer(doc, 11, 8, nullptr));
    EXPECT_EQ(2, PDDocPermRequestAnswer(doc, 1, 23, nullptr));
    EXPECT_EQ(3, PDDocPermRequestAnswer(doc, 1, 2, nullptr));
    EXPECT_EQ(0, g_answers.calls);
}

TEST_F(PDPermRequestTest, AnswersOfTheHandler) {
    static PDCryptHandlerRec record = ZeroRecord();
    record.PermRequest = TablePermRequest;
    PDDoc doc = DocWith(&record, "Table");
    ASSERT_NE(nullptr, doc);
    g_answers.table = {{{2, 3}, 4}, {{2, 4}, -1}, {{2, 1}, -1}};
    // 4: refused, asked again next time.
    EXPECT_EQ(4, PDDocPermRequestAnswer(doc, 2, 3, nullptr));
    EXPECT_FALSE(PDPermCacheLookup(doc->security.cacheA, 2, 3).cached);
    const int calls = g_answers.calls;
    EXPECT_EQ(4, PDDocPermRequestAnswer(doc, 2, 3, nullptr));
    EXPECT_EQ(calls + 1, g_answers.calls);
    // -1 is remembered; operation 1 never is.
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 2, 4, nullptr));
    EXPECT_TRUE(PDPermCacheLookup(doc->security.cacheA, 2, 4).cached);
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 2, 1, nullptr));
    EXPECT_FALSE(PDPermCacheLookup(doc->security.cacheA, 2, 1).cached);
    // A grant is remembered and answered without the handler.
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 2, 13, nullptr));
    const int before = g_answers.calls;
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 2, 13, nullptr));
    EXPECT_EQ(before, g_answers.calls);
}

TEST_F(PDPermRequestTest, UndecidedAnswersAreDerived) {
    static PDCryptHandlerRec record = ZeroRecord();
    record.PermRequest = TablePermRequest;
    PDDoc doc = DocWith(&record, "Undecided");
    ASSERT_NE(nullptr, doc);
    g_answers.otherwise = 3;
    g_answers.table = {{{6, 2}, 0}, {{6, 3}, 0}, {{6, 4}, 0}};
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 9, 2, nullptr));
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 7, 12, nullptr));
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 7, 26, nullptr));
    // Without the three, operation 2 of type 9 is refused, 17 falls back to
    // the annotation rule.
    g_answers.table = {{{6, 2}, 0}, {{6, 3}, -1}, {{7, 12}, 0}};
    PDDocResetPermCaches(doc, 1);
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 9, 2, nullptr));
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 9, 17, nullptr));
}

TEST_F(PDPermRequestTest, AHandlerThatCannotAnswerRefuses) {
    static PDCryptHandlerRec record = ZeroRecord(80);
    PDDoc doc = DocWith(&record, "Mute");
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 2, 3, nullptr));
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 1, 8, nullptr));
    EXPECT_EQ(0u, PDDocPermissionWord(doc));
}

TEST_F(PDPermRequestTest, ProceduresBeyondTheSizeAreNotCalled) {
    // PermRequest sits at 112: a record of that size has none, and its
    // Authorize answers: open and print.
    static PDCryptHandlerRec record = ZeroRecord(112);
    record.PermRequest = TablePermRequest;
    record.Authorize = TableAuthorize;
    g_answers.authorizeResult = PD_PERM_OPEN | PD_PERM_PRINT;
    PDDoc doc = DocWith(&record, "Sized");
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 1, 8, nullptr));
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 1, 10, nullptr));
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 2, 3, nullptr));
    EXPECT_EQ(0, g_answers.calls);
    EXPECT_GT(g_answers.authorizeCalls, 0);
    // Open refused by Authorize.
    PDDocResetPermCaches(doc, 1);
    g_answers.authorizeResult = PD_PERM_PRINT;
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 1, 8, nullptr));
}

TEST_F(PDPermRequestTest, PermissionWord) {
    static PDCryptHandlerRec record = ZeroRecord();
    record.PermRequest = TablePermRequest;
    PDDoc doc = DocWith(&record, "Word");
    ASSERT_NE(nullptr, doc);
    g_answers.table = {{{1, 10}, -1}};
    // Change security only once it was asked and granted.
    EXPECT_EQ(0x79u, PDDocPermissionWord(doc));
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 1, 9, nullptr));
    EXPECT_EQ(0x79u | PD_PERM_SECURE, PDDocPermissionWord(doc));
    // For a mask that is wholly granted the mask comes back, otherwise the
    // word.
    EXPECT_EQ(0x18u, PDDocPermissionsForAuth(doc, 0x18, nullptr));
    EXPECT_EQ(PDDocPermissionWord(doc), PDDocPermissionsForAuth(doc, 0x1C, nullptr));
}

TEST_F(PDPermRequestTest, MarkingGroupsNeedsChangeSecurityOnAnEncryptedDocument) {
    static PDCryptHandlerRec record = ZeroRecord();
    record.PermRequest = TablePermRequest;
    PDDoc doc = DocWith(&record, "Marked");
    ASSERT_NE(nullptr, doc);
    g_answers.table = {{{1, 10}, -1}, {{1, 9}, -1}};
    PDDocMarkPermGroups(doc, 0x14);
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 1, 10, nullptr));
    // With owner rights the mark is kept.
    g_answers.table = {{{1, 10}, -1}};
    PDDocResetPermCaches(doc, 1);
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 1, 9, nullptr));
    PDDocMarkPermGroups(doc, 0x14);
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 1, 10, nullptr));
    // Refusals are always recorded.
    PDDocMarkPermGroupsRefused(doc, 0x8);
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 2, 3, nullptr));
}

}  // namespace

namespace {

// Every document's catalog /Perms is checked at open: a dictionary keyed by
// names, whose entries need no registered handler.
TEST_F(PDSecurityHandlerTest, CatalogPermsAtOpen) {
    struct Case {
        const char* catalog;
        KEErrorCode code;
    };
    const Case cases[] = {
        {"", 0},
        {"/Perms << /UR3 << >> /DocMDP 9 0 R /UP << /P 3 >> >>", 0},
        {"/Perms [ /UR << >> ]", 0x4001000E},
        {"/Perms 5", 0x4001000E},
        {"/Perms null", 0},
    };
    for (const Case& c : cases) {
        KEErrorCode code = -1;
        PDDoc doc = Open(OnePage(c.catalog), &code);
        EXPECT_EQ(c.code, code) << c.catalog;
        EXPECT_EQ(c.code == 0, doc != nullptr) << c.catalog;
    }
}

}  // namespace
