// Reading the crypt filters of an encryption dictionary with a client
// handler: which filters the handler is asked to authorise and for which it
// hands keys, filters kept for embedded files, the errors of malformed
// dictionaries, handlers without crypt-filter procedures, and the "Crypt"
// stream filter's parameters and handler-defined streams.
#include <algorithm>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "files/KEIOStm.h"
#include "files/KEStm.h"
#include "pd/PDDoc.h"
#include "security/PDCryptHandlerRegistry.h"
#include "security/PDCryptStreams.h"
#include "security/PDSecurityInternal.h"
#include "support/KEAtom.h"
#include "tests/security/SecurityTestUtil.h"

namespace {

using sectest::OnePage;
using sectest::ZeroRecord;

// Checks how crypt filters are set up and streamed by giving the library a fake client handler and
// recording what it is asked. Tests of the set-up put an encryption dictionary into a one-page
// document, install a handler record on that document, run one check under KECatchRaise, and
// compare the raised code, the result and the recorded calls. The stream tests open readers
// directly, and their handler procedures count fills and closes in globals. All this recording
// state is file-wide, so it has to be cleared before the run it is meant to describe.
struct FilterCalls {
    std::vector<std::string> authorized;
    std::vector<std::string> keyed;
    std::vector<int> keyForEncrypt;
};
FilterCalls g_calls;
uint8_t g_key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Records the name before deciding, so a refused filter still shows up in `authorized`. Only the
// name "Refused" is turned down.
KEBool16 AuthorizeFilter(CosDoc, KEAtom filter, CosObj, uint16_t, uint16_t) {
    const std::string name = KEAtomGetString(filter);
    g_calls.authorized.push_back(name);
    return name != "Refused";
}

// Lends out the static g_key and returns its length, 16 bytes. Each call appends to both `keyed`
// and `keyForEncrypt`, so the same index in the two lists describes the same call.
int32_t GetFilterKey(CosDoc, KEAtom filter, uint8_t** key, uint16_t forEncrypt, uint16_t) {
    g_calls.keyed.push_back(KEAtomGetString(filter));
    g_calls.keyForEncrypt.push_back(forEncrypt);
    *key = g_key;
    return 16;
}

PDCryptFilterProcsRec g_filterProcs = {sizeof(PDCryptFilterProcsRec), AuthorizeFilter, GetFilterKey, nullptr,
                                       nullptr, nullptr, nullptr};

// Lets call lists be compared without depending on the order in which filters are visited.
// Duplicates survive the sort, so a filter asked for twice still fails against a list naming it
// once.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class PDCryptFilterSetUpTest : public sectest::SecurityTest {
protected:
    // g_calls outlives a single test, so it is emptied here as well as inside the loops that run
    // several cases.
    void SetUp() override {
        sectest::SecurityTest::SetUp();
        g_calls = FilterCalls{};
    }

    // A document carrying `dict` as its catalog's /TestEncrypt, with the
    // record installed as its current (or new) handler.
    PDDoc DocWith(const std::string& dict, PDCryptHandlerRec* record, const std::string& name, bool current,
                  CosObj* encryptDict) {
        // The dictionary becomes object 4, which the catalog refers to. Under /TestEncrypt rather
        // than the trailer's /Encrypt it does not make the file an encrypted one, so opening
        // succeeds and the test runs the check itself.
        PDDoc doc = Open(OnePage("/TestEncrypt 4 0 R", {dict}));
        EXPECT_NE(nullptr, doc);
        // A fatal ASSERT is not possible in a function that returns a value, so failure is
        // recorded above and null returned; callers ASSERT on that.
        if (!doc) return nullptr;
        _t_PDCryptHandlerEntry* entry = nullptr;
        EXPECT_EQ(0, KECatchRaise([&] {
                      entry = PDRegisterCryptHandlerEntry(record, name.c_str(), name.c_str(), nullptr);
                  }));
        (current ? doc->security.currentHandler : doc->security.newHandler) = entry;
        *encryptDict = CosDictGetByString(doc->catalog, "TestEncrypt");
        return doc;
    }
};

TEST_F(PDCryptFilterSetUpTest, FiltersOfTheDictionary) {
    // `opening` picks both the handler slot and the direction: true checks the current handler as
    // on reading, false the new handler as on saving. `result` counts only when `code` is 0, while
    // the two call lists are compared in every case.
    struct Case {
        const char* name;
        std::string dict;
        bool opening;
        KEErrorCode code;
        bool result;
        std::vector<std::string> authorized;
        std::vector<std::string> keyed;
    };
    // Left unclosed on purpose: each row adds its entries and the final ">>". Version 4 matters,
    // since the rows with version 3 or no /V expect /CF to be ignored, even when it is the number
    // 5.
    const std::string head = "<< /Filter /ClientSec /V 4 ";
    // A refusal is a false result, not an error: "Refused" appears under `authorized`, nothing is
    // keyed and the code stays 0. Malformed dictionaries raise instead, and expect both lists to
    // be empty, so the error has to come before the handler is asked anything.
    const Case cases[] = {
        {"one AES filter for streams and strings",
         head + "/CF << /StdCF << /CFM /AESV2 >> >> /StmF /StdCF /StrF /StdCF >>", true, 0, true, {"StdCF"},
         {"StdCF"}},
        {"a filter of the handler's own needs no key", head + "/CF << /Own << /CFM /None >> >> /StmF /Own >>", true, 0,
         true, {"Own"}, {}},
        {"no /CFM is the handler's own", head + "/CF << /Own << >> >> /StmF /Own >>", true, 0, true, {"Own"}, {}},
        {"a filter for embedded files is kept for later",
         head + "/CF << /StdCF << /CFM /V2 >> /EF << /CFM /AESV2 /AuthEvent /EFOpen >> >> /StmF /StdCF "
                "/StrF /StdCF /EFF /EF >>",
         true, 0, true, {"StdCF"}, {"StdCF"}},
        {"an embedded-file filter that streams use is asked for",
         head + "/CF << /EF << /CFM /AESV2 /AuthEvent /EFOpen >> >> /StmF /EF >>", true, 0, true, {"EF"}, {"EF"}},
        {"a refused filter stops the set-up",
         head + "/CF << /Refused << /CFM /AESV2 >> >> /StmF /Refused >>", true, 0, false, {"Refused"}, {}},
        {"saving asks only for keys, to encrypt",
         head + "/CF << /StdCF << /CFM /AESV3 >> >> /StmF /StdCF >>", false, 0, true, {}, {"StdCF"}},
        {"version 3 has no crypt filters", "<< /Filter /ClientSec /V 3 >>", true, 0, true, {}, {}},
        {"no /V has no crypt filters", "<< /Filter /ClientSec /CF 5 >>", true, 0, true, {}, {}},
        {"an unknown method", head + "/CF << /X << /CFM /Rot13 >> >> >>", true, PD_ERR_CRYPT_METHOD, false, {}, {}},
        {"version 4 without /CF", head + ">>", true, PD_ERR_CRYPT_FILTERS, false, {}, {}},
        {"version 5 with /CF not a dictionary", "<< /Filter /ClientSec /V 5 /CF [] >>", true, PD_ERR_CRYPT_FILTERS,
         false, {}, {}},
        {"a filter named Identity", head + "/CF << /Identity << /CFM /V2 >> >> >>", true, PD_ERR_CRYPT_FILTERS, false,
         {}, {}},
        {"/Filter that is not a name", "<< /Filter (ClientSec) /V 4 /CF << /X << /CFM /V2 >> >> >>", true,
         PD_ERR_CRYPT_FILTERS, false, {}, {}},
        {"entries that are not dictionaries are skipped", head + "/CF << /X 1 /Y [] >> >>", true, 0, true, {}, {}},
    };
    // Static, so that the record outlives the registered entries made from it.
    static PDCryptHandlerRec record = ZeroRecord();
    record.CryptFilterProcs = &g_filterProcs;
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls = FilterCalls{};
        CosObj dict;
        // The counter gives every case a handler name of its own, "Filters0", "Filters1" and so
        // on, because each pass registers the record again.
        PDDoc doc = DocWith(c.dict, &record, "Filters" + std::to_string(i++), c.opening, &dict);
        ASSERT_NE(nullptr, doc);
        bool result = false;
        // A raise skips the assignment and leaves `result` at its initial false, which is why the
        // result is compared only for code 0.
        EXPECT_EQ(c.code, KECatchRaise([&] { result = PDDocCheckCryptFilters(doc, dict, c.opening, 0); }))
            << std::hex;
        if (c.code == 0) EXPECT_EQ(c.result, result);
        EXPECT_EQ(Sorted(c.authorized), Sorted(g_calls.authorized));
        EXPECT_EQ(Sorted(c.keyed), Sorted(g_calls.keyed));
        // Keys fetched on opening must be asked for with 0, those for saving with 1. A case that
        // fetched no key passes here trivially.
        for (int forEncrypt : g_calls.keyForEncrypt) EXPECT_EQ(c.opening ? 0 : 1, forEncrypt);
    }
}

TEST_F(PDCryptFilterSetUpTest, HandlersWithoutFilterProcedures) {
    const std::string dict = "<< /Filter /ClientSec /V 4 /CF << /StdCF << /CFM /V2 >> >> /StmF /StdCF >>";
    // No record, a record too short to reach it, and a sub-record without
    // the procedures (which refuses).
    static PDCryptHandlerRec none = ZeroRecord();
    // The procedures are set, but the declared size of 160 ends before that field. The expected
    // code is the same as for a record with no procedures, so the size has to be tested before the
    // pointer is read.
    static PDCryptHandlerRec shortRecord = ZeroRecord(160);
    shortRecord.CryptFilterProcs = &g_filterProcs;
    static PDCryptFilterProcsRec empty = {56, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Both procedures are present, yet a size of 8 says the sub-record stops before them. They
    // must count as missing, giving the same refusal as the null ones.
    static PDCryptFilterProcsRec truncated = {8, AuthorizeFilter, GetFilterKey, nullptr, nullptr, nullptr, nullptr};
    static PDCryptHandlerRec emptyProcs = ZeroRecord();
    emptyProcs.CryptFilterProcs = &empty;
    static PDCryptHandlerRec truncatedProcs = ZeroRecord();
    truncatedProcs.CryptFilterProcs = &truncated;
    struct Case {
        PDCryptHandlerRec* record;
        KEErrorCode code;
    };
    const Case cases[] = {{&none, 0x20030069}, {&shortRecord, 0x20030069}, {&emptyProcs, 0}, {&truncatedProcs, 0}};
    int i = 0;
    for (const Case& c : cases) {
        CosObj encrypt;
        PDDoc doc = DocWith(dict, c.record, "NoProcs" + std::to_string(i), true, &encrypt);
        ASSERT_NE(nullptr, doc);
        // Starts as true so that the later EXPECT_FALSE can only pass if the call really returned
        // false.
        bool result = true;
        EXPECT_EQ(c.code, KECatchRaise([&] { result = PDDocCheckCryptFilters(doc, encrypt, true, 0); })) << i;
        if (c.code == 0) EXPECT_FALSE(result) << i;
        // Shows that AuthorizeFilter was not reached through the short records, which do hold
        // pointers to it. No clearing per case is needed, as nothing may be recorded at all.
        EXPECT_TRUE(g_calls.authorized.empty()) << i;
        ++i;
    }
}

TEST_F(PDCryptFilterSetUpTest, EmbeddedFileFilterMustBeDefined) {
    struct Case {
        const char* dict;
        bool newHandler;
        KEErrorCode code;
    };
    // The same undefined name raises for a new handler and passes for a current one. /Identity
    // needs no definition, and a string in place of a name is not treated as a filter name.
    const Case cases[] = {
        {"<< /Filter /ClientSec /V 4 /EFF /Missing >>", true, 0x20010028},
        {"<< /Filter /ClientSec /V 4 /EFF /Missing >>", false, 0},
        {"<< /Filter /ClientSec /V 4 /EFF /Identity >>", true, 0},
        {"<< /Filter /ClientSec /V 4 /EFF (Missing) >>", true, 0},
        {"<< /Filter /ClientSec /V 4 >>", true, 0},
    };
    static PDCryptHandlerRec record = ZeroRecord();
    record.CryptFilterProcs = &g_filterProcs;
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dict);
        CosObj dict;
        // DocWith takes a flag for the current handler, hence the negation.
        PDDoc doc = DocWith(c.dict, &record, "EFF" + std::to_string(i++), !c.newHandler, &dict);
        ASSERT_NE(nullptr, doc);
        EXPECT_EQ(c.code, KECatchRaise([&] { PDDocCheckEFFFilter(doc, dict); })) << std::hex;
    }
}

TEST(PDCryptMethods, NamesAndKeyVersions) {
    struct Case {
        const char* name;
        int32_t method;
        int32_t keyVersion;
    };
    const Case cases[] = {{"None", 0, 4}, {"V2", 2, 2}, {"V3", 3, 3}, {"AESV1", 5, 4}, {"AESV2", 6, 4}, {"AESV3", 7, 5}};
    // There is no fixture here, so the test starts and stops the library itself, before the first
    // atom is made and after the last.
    ASSERT_EQ(0, VornInit(nullptr));
    for (const Case& c : cases) {
        // -1 is no expected method, so "None", which maps to 0, cannot be mistaken for a call that
        // assigned nothing.
        int32_t method = -1;
        EXPECT_EQ(0, KECatchRaise([&] { method = PDCryptMethodFromName(KEAtomFromString(c.name), 0x40000003); }));
        EXPECT_EQ(c.method, method) << c.name;
        EXPECT_EQ(c.keyVersion, PDCryptKeyVersionOfMethod(method)) << c.name;
    }
    // The second argument is the code to raise for an unknown name, so the caller's own value must
    // come back.
    EXPECT_EQ(0x40000003, KECatchRaise([] { PDCryptMethodFromName(KEAtomFromString("AESV4"), 0x40000003); }));
    VornTerm();
}

// ---- the "Crypt" stream filter

TEST_F(PDCryptFilterSetUpTest, CryptFilterParameters) {
    PDDoc doc = Open(OnePage("/P1 << >> /P2 << /Name /Identity >> /P3 [] /P4 << /Name 5 >>"));
    ASSERT_NE(nullptr, doc);
    const CosDoc cosDoc = PDDocGetCosDoc(doc);
    static const char kData[] = "plain bytes";
    struct Case {
        const char* key;  // null: no parameters
        KEErrorCode code;
    };
    // Absent parameters and /Name /Identity both pass the data through. The failing rows are a
    // dictionary without /Name, an array, and a /Name that is a number.
    const Case cases[] = {{nullptr, 0}, {"P2", 0}, {"P1", 0x40000003}, {"P3", 0x40000003}, {"P4", 0x40000003}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? c.key : "none");
        // sizeof counts the terminating zero, so 12 - 1 gives the 11 bytes of text.
        KEStm source = KEStmNewMemoryReader(kData, int32_t(sizeof kData - 1));
        ASSERT_NE(nullptr, source);
        const CosObj params = c.key ? CosDictGetByString(doc->catalog, c.key) : CosNullObj();
        KEStm stm = nullptr;
        EXPECT_EQ(c.code, KECatchRaise([&] { stm = PDCryptStreamOpenDecode(cosDoc, source, 0, params, 11); }));
        if (stm) {
            char out[32] = {};
            // Asks for 32 bytes and must get just the 11 there are. The rest of `out` stays zero,
            // which terminates the string for the comparison below.
            EXPECT_EQ(11, KEStmRead(out, 1, sizeof out, stm));
            EXPECT_STREQ(kData, out);
            KEStmClose(stm);
        } else {
            // When opening raised, no stream took over the source, so it is still the test's to
            // close.
            KEStmClose(source);
        }
    }
}

// A handler stream that hands out one fixed buffer.
uint8_t g_streamData[] = {'a', 'b', 'c'};
int g_fills = 0;
int g_closes = 0;
int32_t g_flagsSeen = 0;

// Follows the fill convention of returning the first byte and leaving the rest in the buffer: the
// first call returns 'a', with the cursor at 'b' and a count of 2. The next call marks the end and
// returns -1. It depends on g_fills being zeroed before each stream.
int32_t HandlerFill(PDCryptStreamRec* rec) {
    ++g_fills;
    g_flagsSeen = rec->flags;
    if (g_fills > 1) {
        rec->flags |= PD_CRYPT_STM_EOF;
        rec->count = 0;
        return -1;
    }
    rec->base = g_streamData;
    rec->cursor = g_streamData + 1;
    rec->count = int32_t(sizeof g_streamData) - 1;
    return g_streamData[0];
}

// Only counts the call and leaves the source alone, which the ownership test relies on.
int32_t HandlerClose(PDCryptStreamRec*) {
    ++g_closes;
    return 0;
}

void OpenHandlerStream(CosDoc, KEAtom, PDCryptStreamRec* rec, uint16_t, CosObj, int32_t) {
    rec->procs->fill = HandlerFill;
    rec->procs->close = HandlerClose;
}

TEST_F(PDCryptFilterSetUpTest, HandlerDefinedReader) {
    static PDCryptFilterProcsRec procs = {56, nullptr, nullptr, OpenHandlerStream, nullptr, nullptr, nullptr};
    for (const int32_t lengthHint : {0, 3}) {
        SCOPED_TRACE(lengthHint);
        g_fills = g_closes = 0;
        g_flagsSeen = 0;
        KEStm stm = PDCryptStreamNewReader(&procs, KEAtomFromString("Own"), nullptr, nullptr, 0, CosNullObj(),
                                           lengthHint);
        ASSERT_NE(nullptr, stm);
        uint8_t out[8] = {};
        const int32_t n = KEStmRead(out, 1, sizeof out, stm);
        if (lengthHint == 0) {
            // No data: the handler is never asked.
            EXPECT_EQ(0, n);
            EXPECT_EQ(0, g_fills);
        } else {
            EXPECT_EQ(3, n);
            EXPECT_EQ(0, std::memcmp(out, "abc", 3));
            // One fill delivers the three bytes and a second reports the end, as the read asked
            // for 8.
            EXPECT_EQ(2, g_fills);
            EXPECT_TRUE(g_flagsSeen & PD_CRYPT_STM_READ);
        }
        EXPECT_TRUE(stm->flags & KE_STM_FLAG_EOF);
        EXPECT_EQ(-1, KEStmGetc(stm));
        KEStmClose(stm);
        EXPECT_EQ(lengthHint == 0 ? 1 : 1, g_closes);
    }
}

// A handler stream that leaves no procedure at all (the Standard handler's
// stream for a filter method it does not know).
void OpenEmptyHandlerStream(CosDoc, KEAtom, PDCryptStreamRec* rec, uint16_t, CosObj, int32_t) {
    rec->lengthHint = 0;
    rec->procs->fill = nullptr;
    rec->procs->close = nullptr;
}

// A stream opened to own its source (options not 0) closes it when the
// handler has no close procedure to do so: the source of a document's
// stream data holds the document's file, which stayed open after the
// document closed. Asked to leave the source, it leaves it; a handler
// with a close procedure looks after its source itself.
TEST_F(PDCryptFilterSetUpTest, AStreamWithoutACloseProcedureClosesTheSourceItOwns) {
    static PDCryptFilterProcsRec empty = {56, nullptr, nullptr, OpenEmptyHandlerStream, nullptr, nullptr, nullptr};
    static PDCryptFilterProcsRec own = {56, nullptr, nullptr, OpenHandlerStream, nullptr, nullptr, nullptr};
    // Two references exist before opening, one held by `data` and one by `source`.
    // `referencesLeft` is the count once the reader is closed: 1 if it closed the source, 2 if the
    // source is still open.
    const struct {
        PDCryptFilterProcsRec* procs;
        uint16_t options;
        int32_t referencesLeft;
    } cases[] = {{&empty, 1, 1}, {&empty, 0, 2}, {&own, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "options " << c.options << (c.procs == &own ? " own close" : ""));
        KEIOStmPtr data;
        KEIOStmNewMemoryReader(data, "abc", 3, nullptr, nullptr);
        KEStm source = KEIOStmGetKEStm(data);
        ASSERT_EQ(2, data->refCount);
        g_closes = 0;
        KEStm stm = PDCryptStreamNewReader(c.procs, KEAtomFromString("Own"), nullptr, source, c.options,
                                           CosNullObj(), 0);
        ASSERT_NE(nullptr, stm);
        KEStmClose(stm);
        EXPECT_EQ(c.referencesLeft, data->refCount);
        // Closes the source only where the reader left it open, as otherwise it would be closed
        // twice. Either way `data` ends up with the last reference.
        if (c.referencesLeft == 2) KEStmClose(source);
        EXPECT_EQ(1, data->refCount);
    }
}

}  // namespace
