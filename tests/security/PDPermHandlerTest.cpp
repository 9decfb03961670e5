// Permission handlers: the thread's registry, the handlers a document's
// /Perms names (bound at open, skipped with a warning when nothing is
// registered under the name), how their answers change permission
// requests, the "UR"/"UR3" rule, rewriting /Perms, procedures and fields
// beyond a record's size, and the permission notifications.
#include <cstring>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEWarningHFT.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "security/PDPermHandlers.h"
#include "security/PDSecurityInternal.h"
#include "support/KEAtom.h"
#include "support/KEWarnings.h"
#include "tests/security/SecurityTestUtil.h"

namespace {

using sectest::OnePage;

PDPermHandlerRec Record(uint64_t size = sizeof(PDPermHandlerRec)) {
    PDPermHandlerRec record;
    std::memset(&record, 0, sizeof record);
    record.size = size;
    return record;
}

KEErrorCode Register(PDPermHandlerRec* record, const char* name, void* clientData = nullptr) {
    return KECatchRaise([&] { PDRegisterPermHandler(record, name, clientData); });
}

KEAtom Atom(const char* name) { return KEAtomFromString(name); }

// What the test handler answers, and what it was last given.
struct Probe {
    PDPermAnswer answer = 0;
    int calls = 0;
    CosObj lastValue = CosObj{0, 0};
};

PDPermAnswer ProbeAnswer(PDDoc, PDPermReqObj, PDPermReqOpr, CosObj value, void* clientData) {
    Probe* probe = static_cast<Probe*>(clientData);
    ++probe->calls;
    probe->lastValue = value;
    return probe->answer;
}

class PDPermHandlerTest : public sectest::SecurityTest {
protected:
    // A handler answering through probe, registered under name.
    void RegisterProbe(const char* name, Probe* probe) {
        records_.push_back(Record());
        records_.back().PermRequest = ProbeAnswer;
        ASSERT_EQ(0, Register(&records_.back(), name, probe));
    }
    std::vector<std::string> Names(PDDoc doc) {
        std::vector<std::string> names;
        const PDDocSecurityState& state = PDDocSec(doc);
        for (int32_t i = 0; i < state.permHandlerCount; ++i)
            names.push_back(KEAtomGetString(state.permHandlers[i].name));
        return names;
    }
    // Records stay where they are while registered.
    std::vector<PDPermHandlerRec> records_ = [] {
        std::vector<PDPermHandlerRec> v;
        v.reserve(32);
        return v;
    }();
};

TEST_F(PDPermHandlerTest, Registry) {
    static PDPermHandlerRec r39 = Record(39), r40 = Record(40), rMax = Record(65535), rOver = Record(65536),
                            again = Record();
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Register(&r39, "Short"));
    EXPECT_EQ(nullptr, PDGetPermHandlerByName(Atom("Short")));
    EXPECT_EQ(0, Register(&r40, "Forty"));
    EXPECT_EQ(0, Register(&rMax, "Longest"));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Register(&rOver, "TooLong"));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Register(nullptr, "Null"));
    EXPECT_EQ(PD_ERR_PERM_HANDLER_REGISTERED, Register(&again, "Forty"));
    // "UP" is there from start-up, first in registration order.
    PDPermHandlerEntry* up = PDGetPermHandlerByName(Atom("UP"));
    ASSERT_NE(nullptr, up);
    EXPECT_EQ(up, PDPermHandlerNext(nullptr));
    EXPECT_EQ(80u, up->record->size);
    EXPECT_EQ(PD_ERR_PERM_HANDLER_REGISTERED, Register(&again, "UP"));
    EXPECT_EQ(&r40, PDGetPermHandlerByName(Atom("Forty"))->record);
    // The record by name.
    EXPECT_EQ(&rMax, PDGetPermHandlerRec(Atom("Longest")));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([] { PDGetPermHandlerRec(kKEAtomNone); }));
    EXPECT_EQ(PD_ERR_NO_PERM_HANDLER, KECatchRaise([] { PDGetPermHandlerRec(Atom("Nobody")); }));
    // Unregistering frees the entry; the name can be taken again.
    EXPECT_TRUE(PDUnregisterPermHandler("Forty"));
    EXPECT_FALSE(PDUnregisterPermHandler("Forty"));
    EXPECT_EQ(nullptr, PDGetPermHandlerByName(Atom("Forty")));
    EXPECT_EQ(0, Register(&again, "Forty"));
}

// How each kind of answer of a handler named in /Perms changes a request
// the document (unencrypted: its security handler grants all) would grant.
TEST_F(PDPermHandlerTest, AnswersChangeRequests) {
    static Probe probe;
    probe = Probe{};
    RegisterProbe("Probe", &probe);
    PDDoc doc = Open(OnePage("/Perms << /Probe << /Mark 7 >> >>"));
    ASSERT_NE(nullptr, doc);
    ASSERT_EQ(std::vector<std::string>{"Probe"}, Names(doc));
    struct Case {
        PDPermAnswer handler;
        PDPermAnswer request;
    };
    // 0 is no answer; 1 counts as granted; 3 is neutral; 2 and -1 refuse;
    // 4 refuses.
    const Case cases[] = {{0, 0}, {1, 0}, {3, 0}, {2, -1}, {-1, -1}, {4, -1}};
    for (const Case& c : cases) {
        PDDocResetPermCaches(doc, 1);
        probe.answer = c.handler;
        probe.calls = 0;
        EXPECT_EQ(c.request, PDDocPermRequestAnswer(doc, 2, 3, nullptr)) << c.handler;
        EXPECT_EQ(1, probe.calls);
        // The handler gets its /Perms value.
        ASSERT_EQ(kCosDict, CosObjGetType(probe.lastValue));
        EXPECT_EQ(7, CosIntegerValue(CosDictGetByString(probe.lastValue, "Mark")));
        // A refusal is remembered; a grant too.
        probe.calls = 0;
        EXPECT_EQ(c.request, PDDocPermRequestAnswer(doc, 2, 3, nullptr));
        EXPECT_EQ(c.handler == 4 ? 1 : 0, probe.calls) << c.handler;
    }
}

// Handlers are asked in list order and combined: a refusal stops the walk,
// a neutral answer leaves the other's.
TEST_F(PDPermHandlerTest, HandlersCombine) {
    static Probe probe;
    probe = Probe{};
    RegisterProbe("Probe", &probe);
    PDDoc doc = Open(OnePage("/Perms << /UP << /P 1 >> /Probe << >> >>"));
    ASSERT_NE(nullptr, doc);
    ASSERT_EQ(2, PDDocGetPermHandlerCount(doc));
    // "UP" grants open (1, 8) and refuses delete (2, 3) from table 1.
    probe.answer = 3;
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 1, 8, nullptr));
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 2, 3, nullptr));
    PDDocResetPermCaches(doc, 1);
    probe.answer = -1;
    EXPECT_EQ(-1, PDDocPermRequestAnswer(doc, 1, 8, nullptr));
    // Without "all", the usage-rights entries are not asked.
    static Probe rights;
    rights = Probe{-1};
    RegisterProbe("UR3", &rights);
    PDDoc withRights = Open(OnePage("/Perms << /UR3 << >> >>"));
    ASSERT_NE(nullptr, withRights);
    EXPECT_EQ(-1, PDDocPermHandlersRequest(withRights, 2, 3, 1));
    EXPECT_EQ(0, PDDocPermHandlersRequest(withRights, 2, 3, 0));
    EXPECT_EQ(0, PDDocPermHandlersRequest(Open(OnePage("")), 2, 3, 1));
}

TEST_F(PDPermHandlerTest, UsageRightsRule) {
    static Probe ur, ur3;
    ur = Probe{-1};
    ur3 = Probe{0};
    RegisterProbe("UR", &ur);
    RegisterProbe("UR3", &ur3);
    // "UR3" replaces "UR", whichever comes first.
    PDDoc doc = Open(OnePage("/Perms << /UR << >> /UR3 << >> >>"));
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(std::vector<std::string>{"UR3"}, Names(doc));
    EXPECT_EQ(0, PDDocPermRequestAnswer(doc, 2, 3, nullptr));
    PDDoc other = Open(OnePage("/Perms << /UR3 << >> /UR << >> >>"));
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(std::vector<std::string>{"UR3"}, Names(other));
    // Entries added one by one, without and with the keep-rights flag.
    PDDoc plain = Open(OnePage(""));
    ASSERT_NE(nullptr, plain);
    const CosObj value = CosNewDict(plain->cosDoc, 0, 1);
    PDDocAddPermHandlerEntry(plain, Atom("UR3"), value, 0);
    PDDocAddPermHandlerEntry(plain, Atom("UR"), value, 0);
    EXPECT_EQ(std::vector<std::string>{"UR3"}, Names(plain));
    PDDoc kept = Open(OnePage(""));
    ASSERT_NE(nullptr, kept);
    kept->keepRights = 1;
    PDDocAddPermHandlerEntry(kept, Atom("UR"), value, 0);
    PDDocAddPermHandlerEntry(kept, Atom("UR3"), value, 0);
    EXPECT_EQ((std::vector<std::string>{"UR", "UR3"}), Names(kept));
}

TEST_F(PDPermHandlerTest, BindingErrors) {
    PDDoc doc = Open(OnePage("/Perms << /UP << /P 2 >> >> /Other << /P 3 >>"));
    ASSERT_NE(nullptr, doc);
    const KEAtom up = Atom("UP");
    const CosObj bound = PDDocGetPermHandlerObj(doc, up);
    // The same value again changes nothing; another raises.
    EXPECT_EQ(0, KECatchRaise([&] { EXPECT_FALSE(PDDocRegisterPermHandler(doc, up, bound)); }));
    EXPECT_EQ(1, PDDocGetPermHandlerCount(doc));
    const CosObj other = CosDictGetByString(doc->catalog, "Other");
    EXPECT_EQ(PD_ERR_PERM_HANDLER_CONFLICT, KECatchRaise([&] { PDDocRegisterPermHandler(doc, up, other); }));
    EXPECT_EQ(PD_ERR_NO_PERM_HANDLER, KECatchRaise([&] { PDDocRegisterPermHandler(doc, Atom("Nobody"), other); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDDocRegisterPermHandler(doc, kKEAtomNone, other); }));
    // "UP" needs a value.
    PDDoc empty = Open(OnePage(""));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDDocRegisterPermHandler(empty, up, CosNullObj()); }));
    EXPECT_EQ(0, PDDocGetPermHandlerCount(empty));
    EXPECT_EQ(kCosNull, CosObjGetType(PDDocGetPermHandlerObj(empty, up)));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDDocGetPermHandlerObj(doc, Atom("Nobody")); }));
}

TEST_F(PDPermHandlerTest, TenHandlersAtMost) {
    static Probe probe;
    probe = Probe{};
    std::string ten;
    for (int i = 0; i < 11; ++i) {
        const std::string name = "H" + std::to_string(i);
        RegisterProbe(name.c_str(), &probe);
        if (i < 10) ten += "/" + name + " << >> ";
    }
    KEErrorCode code = -1;
    PDDoc doc = Open(OnePage("/Perms << " + ten + " >>"), &code);
    EXPECT_EQ(0, code);
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(10, PDDocGetPermHandlerCount(doc));
    EXPECT_EQ(nullptr, Open(OnePage("/Perms << " + ten + "/H10 << >> >>"), &code));
    EXPECT_EQ(PD_ERR_PERM_HANDLERS_FULL, code);
}

std::vector<std::string> g_warned;

void Listen(uint32_t, uint32_t code, void*, uint32_t, uint16_t, void* info, void*) {
    if (code == KE_WARNING_PERMS_NO_HANDLER) g_warned.push_back(info ? static_cast<const char*>(info) : "?");
}

// Entries naming no registered handler are left alone with a warning;
// everything else about /Perms still has to hold.
TEST_F(PDPermHandlerTest, UnregisteredNamesAreSkipped) {
    g_warned.clear();
    KEExternalWarningHandlerAdd(Listen, KE_WARNING_PERMS, nullptr);
    struct Case {
        const char* catalog;
        KEErrorCode code;
        int handlers;
    };
    const Case cases[] = {
        {"/Perms << /DocMDP 4 0 R /UR3 << /Reference [] >> >>", 0, 0},
        {"/Perms << /DocMDP << >> /UP << /P 1 >> >>", 0, 1},
        {"/Perms 7", 0x4001000E, 0},
        {"/Perms [ /UP << >> ]", 0x4001000E, 0},
        {"/Perms << /UP 9 0 R >>", 0, 0},  // an entry whose value is null is no entry
    };
    for (const Case& c : cases) {
        KEErrorCode code = -1;
        PDDoc doc = Open(OnePage(c.catalog, {"<< /Type /Sig >>"}), &code);
        EXPECT_EQ(c.code, code) << c.catalog;
        if (doc) EXPECT_EQ(c.handlers, PDDocGetPermHandlerCount(doc)) << c.catalog;
    }
    KEExternalWarningHandlerRemove(Listen, nullptr);
    EXPECT_EQ((std::vector<std::string>{"DocMDP", "UR3", "DocMDP"}), g_warned);
}

bool g_accepts = true;
int g_asked = 0;

KEBool16 Accepts(PDDoc, void*) {
    ++g_asked;
    return g_accepts ? 1 : 0;
}

// A handler that applies to every document joins the ones that accept,
// marked, with no value; a record too short for those fields does not.
TEST_F(PDPermHandlerTest, HandlersForEveryDocument) {
    static PDPermHandlerRec full = Record(), shortRec = Record(40), noProc = Record(72);
    full.appliesToAll = shortRec.appliesToAll = noProc.appliesToAll = 1;
    full.AcceptsDocument = shortRec.AcceptsDocument = noProc.AcceptsDocument = Accepts;
    ASSERT_EQ(0, Register(&shortRec, "Short"));
    ASSERT_EQ(0, Register(&noProc, "NoProc"));
    g_asked = 0;
    PDDoc before = Open(OnePage(""));
    ASSERT_NE(nullptr, before);
    EXPECT_EQ(0, g_asked);
    EXPECT_EQ(0, PDDocGetPermHandlerCount(before));
    ASSERT_EQ(0, Register(&full, "Everywhere"));
    g_accepts = false;
    PDDoc refused = Open(OnePage(""));
    ASSERT_NE(nullptr, refused);
    EXPECT_EQ(1, g_asked);
    EXPECT_EQ(0, PDDocGetPermHandlerCount(refused));
    g_accepts = true;
    PDDoc doc = Open(OnePage("/Perms << /UP << /P 1 >> >>"));
    ASSERT_NE(nullptr, doc);
    ASSERT_EQ((std::vector<std::string>{"UP", "Everywhere"}), Names(doc));
    const PDPermHandlerListEntry& entry = PDDocSec(doc).permHandlers[1];
    EXPECT_EQ(1, entry.mark);
    EXPECT_EQ(1, entry.appliesToAll);
    EXPECT_EQ(kCosNull, CosObjGetType(entry.value));
    EXPECT_EQ(0, PDDocSec(doc).permHandlers[0].mark);
    EXPECT_EQ(1, PDDocMarkPermHandler(doc, Atom("UP")));
    EXPECT_EQ(0, PDDocMarkPermHandler(doc, Atom("Nobody")));
}

KEBool16 g_allows = 1;
KEBool16 AllowsAll(PDDoc, uint16_t) { return g_allows; }

TEST_F(PDPermHandlerTest, AllowsAll) {
    static PDPermHandlerRec allowing = Record(40);
    allowing.AllowsAll = AllowsAll;
    ASSERT_EQ(0, Register(&allowing, "Allowing"));
    PDDoc doc = Open(OnePage("/Perms << /UP << /P 1 >> /Allowing << >> >>"));
    ASSERT_NE(nullptr, doc);
    g_allows = 1;
    EXPECT_TRUE(PDDocPermHandlersAllow(doc));
    g_allows = 0;
    EXPECT_FALSE(PDDocPermHandlersAllow(doc));
}

std::string PermsKeys(PDDoc doc) {
    const CosObj perms = CosDictGet(doc->catalog, kPDAtomPerms);
    if (CosObjGetType(perms) != kCosDict) return "none";
    std::string keys;
    for (const char* name : {"UP", "DocMDP", "Probe"})
        if (CosDictKnownByString(perms, name)) keys += std::string(keys.empty() ? "" : " ") + name;
    return keys;
}

// Removing and adding entries writes /Perms anew; entries no handler
// here knows stay.
TEST_F(PDPermHandlerTest, PermsRewritten) {
    static Probe probe;
    probe = Probe{};
    RegisterProbe("Probe", &probe);
    PDDoc doc = Open(OnePage("/Perms << /UP << /P 2 >> /DocMDP << /X 1 >> >>"));
    ASSERT_NE(nullptr, doc);
    const KEAtom up = Atom("UP");
    EXPECT_TRUE(PDDocRemovePermHandler(doc, up));
    EXPECT_FALSE(PDDocRemovePermHandler(doc, up));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDDocRemovePermHandler(doc, kKEAtomNone); }));
    EXPECT_EQ("DocMDP", PermsKeys(doc));
    const CosObj mdp = CosDictGetByString(CosDictGet(doc->catalog, kPDAtomPerms), "DocMDP");
    EXPECT_EQ(1, CosIntegerValue(CosDictGetByString(mdp, "X")));
    const CosObj value = CosNewDict(doc->cosDoc, 0, 1);
    CosDictPutByString(value, "P", CosNewInteger(doc->cosDoc, 0, 3));
    EXPECT_TRUE(PDDocRegisterPermHandlerAndSync(doc, Atom("Probe"), value));
    EXPECT_EQ("DocMDP Probe", PermsKeys(doc));
    EXPECT_TRUE(CosObjEqual(value, PDDocGetPermHandlerObj(doc, Atom("Probe"))));
    // The list follows /Perms when it changes under it.
    const CosObj perms = CosDictGet(doc->catalog, kPDAtomPerms);
    const CosObj replaced = CosNewDict(doc->cosDoc, 0, 1);
    CosDictPutByString(perms, "Probe", replaced);
    PDDocEnumPermsDict(doc);
    EXPECT_TRUE(CosObjEqual(replaced, PDDocGetPermHandlerObj(doc, Atom("Probe"))));
    // With no entry left and nothing else, /Perms goes.
    PDDoc lone = Open(OnePage("/Perms << /UP << /P 2 >> >>"));
    ASSERT_NE(nullptr, lone);
    EXPECT_TRUE(PDDocRemovePermHandler(lone, up));
    EXPECT_EQ("none", PermsKeys(lone));
}

std::vector<int32_t> g_notified;
void Notified(PDDoc, int32_t value, void* data) { g_notified.push_back(value * 100 + int32_t(intptr_t(data))); }

TEST_F(PDPermHandlerTest, Notifications) {
    PDDoc doc = Open(OnePage(""));
    ASSERT_NE(nullptr, doc);
    g_notified.clear();
    PDRegisterPermNotify(Notified, 1, reinterpret_cast<void*>(1));
    PDRegisterPermNotify(Notified, 1, reinterpret_cast<void*>(1));  // the same: once
    PDRegisterPermNotify(Notified, 2, reinterpret_cast<void*>(2));  // another kind
    PDRegisterPermNotify(Notified, 1, reinterpret_cast<void*>(3));
    PDDocResetPermCaches(doc, 0);
    EXPECT_EQ((std::vector<int32_t>{-99, -97}), g_notified);
    PDUnregisterPermNotify(Notified, 1, reinterpret_cast<void*>(1));
    g_notified.clear();
    // Adding an entry clears the caches.
    PDDocAddPermHandlerEntry(doc, Atom("UP"), CosNewDict(doc->cosDoc, 0, 1), 0);
    EXPECT_EQ((std::vector<int32_t>{-97}), g_notified);
}

}  // namespace
