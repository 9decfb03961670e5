// The thread's trust manager: made at start-up, registration limits, what
// teardown calls (only procedures a record's size covers, nothing when
// nothing was registered), and forgetting a closed document's cache entry
// only once the manager is loaded.
#include <vector>

#include <unistd.h>

#include <string>

#include "files/KEFileSysAPI.h"
#include "pd/PDDoc.h"
#include "security/PDTrustManager.h"
#include "support/KEMem.h"
#include "tests/security/SecurityTestUtil.h"
#include "text/KEText.h"

namespace {

using sectest::OnePage;

class PDTrustManagerTest : public sectest::SecurityTest {};

// Log of callbacks in call order. Terminate adds its handler's number, Loaded adds 100 plus that
// number, CleanUp adds -1 and Load adds -2, so one vector comparison checks who was called and
// when.
std::vector<int> g_calls;

void Terminate(void* data) { g_calls.push_back(int(intptr_t(data))); }
void Loaded(void* data) { g_calls.push_back(100 + int(intptr_t(data))); }

// CleanUp copies the cache fields here because the test looks at them only after the manager has
// been destroyed.
int g_slots = 0;
void* g_first = nullptr;
void** g_array = nullptr;
void* g_stored[1];

void CleanUp(TrustManagerCaches* caches, void*) {
    g_calls.push_back(-1);
    g_slots = caches->slotCount;
    g_first = caches->firstCache;
    g_array = caches->cacheArray;
}

// Gives out addresses of the test's own globals as the caches. They are never used as real caches,
// only compared in the Teardown test to show that CleanUp gets back what Load supplied.
void Load(void** first, void*** array, void*) {
    g_calls.push_back(-2);
    *first = &g_slots;
    *array = g_stored;
}

// Turns a raised error into a return value, 0 meaning none. The integer travels inside the client
// data pointer and is the number that Terminate and Loaded log.
KEErrorCode RegisterTrust(TrustHandlerRec* record, const char* name, intptr_t data = 0) {
    return KECatchRaise([&] { TrustManagerRegisterHandler(record, name, reinterpret_cast<void*>(data)); });
}

KEErrorCode RegisterEvent(TrustEventHandlerRec* record, const char* name, intptr_t data = 0) {
    return KECatchRaise([&] { TrustManagerRegisterEventHandler(record, name, reinterpret_cast<void*>(data)); });
}

TEST_F(PDTrustManagerTest, MadeEmptyAtStartUp) {
    TrustManager* manager = PDGlobalGetTrustManager();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(1, manager->slotCount);
    EXPECT_EQ(0, manager->trustHandlerCount);
    EXPECT_EQ(0, manager->eventHandlerCount);
    EXPECT_EQ(0, manager->loaded);
    EXPECT_TRUE(manager->docCache.empty());
    // Teardown with nothing registered calls no client procedure.
    g_calls.clear();
    TrustManagerDestroy();
    EXPECT_EQ(nullptr, PDGlobalGetTrustManager());
    EXPECT_TRUE(g_calls.empty());
    // A second destroy finds no manager and must do nothing.
    TrustManagerDestroy();
    // Size 32 is one that RegistrationLimits sees accepted, so the error here comes from the
    // missing manager and not from the record.
    static TrustEventHandlerRec late{32};
    EXPECT_EQ(KE_ERR_GENERAL, RegisterEvent(&late, "NoManager"));
    // Puts a manager back before the fixture's own teardown runs.
    TrustManagerCreate();
    EXPECT_NE(nullptr, PDGlobalGetTrustManager());
}

TEST_F(PDTrustManagerTest, RegistrationLimits) {
    // The number is the record's size. Trust records are accepted from 48 to 65535 and event
    // records from 32, so 47, 65536 and 31 fall just outside.
    static TrustHandlerRec t47{47}, t48{48}, tMax{65535}, tOver{65536}, tSame{80};
    static TrustEventHandlerRec e31{31}, e32{32}, eSame{40};
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RegisterTrust(&t47, "T47"));
    EXPECT_EQ(0, RegisterTrust(&t48, "T48"));
    EXPECT_EQ(0, RegisterTrust(&tMax, "TMax"));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RegisterTrust(&tOver, "TOver"));
    // A different record under a name already taken: duplicates are judged by name, not by record.
    EXPECT_EQ(0x40050003, RegisterTrust(&tSame, "T48"));
    EXPECT_EQ(0, RegisterTrust(nullptr, "T48"));  // a null record does nothing
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RegisterEvent(&e31, "E31"));
    EXPECT_EQ(0, RegisterEvent(&e32, "E32"));
    EXPECT_EQ(0x40050003, RegisterEvent(&eSame, "E32"));
    EXPECT_EQ(0, RegisterEvent(&eSame, "T48"));  // the lists are apart
    TrustManager* manager = PDGlobalGetTrustManager();
    // T48 and TMax in one list, E32 and T48 in the other; refused and null registrations add
    // nothing to the counts.
    EXPECT_EQ(2, manager->trustHandlerCount);
    EXPECT_EQ(2, manager->eventHandlerCount);
    EXPECT_TRUE(TrustManagerRemoveHandler("T48"));
    EXPECT_FALSE(TrustManagerRemoveHandler("T48"));
    EXPECT_FALSE(TrustManagerRemoveEventHandler("Unheard-of name"));
    EXPECT_EQ(1, manager->trustHandlerCount);
    // Removal frees the name, so the record refused above as a duplicate is now accepted.
    EXPECT_EQ(0, RegisterTrust(&tSame, "T48"));
}

// Teardown: the load record's clean-up first, then each handler whose
// record reaches its Terminate procedure.
TEST_F(PDTrustManagerTest, Teardown) {
    // All three get both procedures, and the size decides which are reached: 48 covers neither, 72
    // covers Terminate but not Loaded, and the full size covers both. The event records work the
    // same way, with Terminate reached at 40 but not at 32.
    static TrustHandlerRec full{sizeof(TrustHandlerRec)}, shortRec{48}, upTo64{72};
    full.Terminate = shortRec.Terminate = upTo64.Terminate = Terminate;
    full.Loaded = shortRec.Loaded = upTo64.Loaded = Loaded;
    static TrustEventHandlerRec event{40}, shortEvent{32};
    event.Terminate = shortEvent.Terminate = Terminate;
    ASSERT_EQ(0, RegisterTrust(&full, "Full", 1));
    ASSERT_EQ(0, RegisterTrust(&shortRec, "Short", 2));
    ASSERT_EQ(0, RegisterTrust(&upTo64, "UpTo64", 3));
    ASSERT_EQ(0, RegisterEvent(&event, "Event", 4));
    ASSERT_EQ(0, RegisterEvent(&shortEvent, "ShortEvent", 5));
    const TrustManagerLoadRec load{CleanUp, Load};
    TrustManagerSetLoadRecord(&load);
    g_calls.clear();
    TrustManagerLoad();
    TrustManagerLoad();  // once per manager
    // Load runs first, then Loaded of handler 1 alone; 102 and 103 are absent because those
    // records are too short. A second load that did anything would add more entries.
    EXPECT_EQ((std::vector<int>{-2, 101}), g_calls);
    g_calls.clear();
    TrustManagerDestroy();
    // After the clean-up come the trust handlers in order of registration, then the event handler.
    // Numbers 2 and 5 are missing because their sizes stop short of Terminate.
    EXPECT_EQ((std::vector<int>{-1, 1, 3, 4}), g_calls);
    EXPECT_EQ(1, g_slots);
    EXPECT_EQ(static_cast<void*>(&g_slots), g_first);
    EXPECT_EQ(g_stored, g_array);
    TrustManagerCreate();
}

// The entry comes from new and its text holders from KEMem, so whoever removes it must release
// each part in its own way. Callers push the entry into docCache and don't delete it; it belongs
// to the manager from then on.
TrustManagerDocCacheEntry* EntryFor(PDDoc doc) {
    auto* entry = new TrustManagerDocCacheEntry;
    entry->doc = doc;
    for (const char* text : {"first", "second"}) {
        auto* holder = static_cast<KEText*>(KEMemCallocOrRaise(1, sizeof(KEText)));
        *holder = KETextFromPDText(text);
        entry->texts.push_back(holder);
    }
    return entry;
}

// A document's entry goes with the document, but only once the manager
// is loaded; entries still there go at teardown.
TEST_F(PDTrustManagerTest, ForgetDocument) {
    PDDoc doc = Open(OnePage(""));
    PDDoc other = Open(OnePage(""));
    ASSERT_NE(nullptr, doc);
    ASSERT_NE(nullptr, other);
    TrustManager* manager = PDGlobalGetTrustManager();
    // The order doc, other, doc lets the checks tell which of the two matching entries was
    // removed.
    manager->docCache.push_back(EntryFor(doc));
    manager->docCache.push_back(EntryFor(other));
    manager->docCache.push_back(EntryFor(doc));
    TrustManagerForgetDoc(doc);
    EXPECT_EQ(3u, manager->docCache.size());
    // A load record may leave out the clean-up procedure.
    const TrustManagerLoadRec load{nullptr, Load};
    TrustManagerSetLoadRecord(&load);
    TrustManagerLoad();
    ASSERT_EQ(1, manager->loaded);
    // One entry per call.
    TrustManagerForgetDoc(doc);
    ASSERT_EQ(2u, manager->docCache.size());
    // What remains is other, then doc, so the first match was the one taken.
    EXPECT_EQ(other, manager->docCache[0]->doc);
    EXPECT_EQ(doc, manager->docCache[1]->doc);
    // Closing the document forgets it.
    PDDocClose(doc);
    // docs_ keeps the order of opening, so its first element is doc. It is dropped here because
    // TearDown would otherwise close the document a second time.
    docs_.erase(docs_.begin());
    ASSERT_EQ(1u, manager->docCache.size());
    EXPECT_EQ(other, manager->docCache[0]->doc);
}

// A name ending in ".tmp", or a file in the temporary folder, looks
// temporary; another name elsewhere does not.
TEST_F(PDTrustManagerTest, TemporaryFiles) {
    // Only the folder is wanted: the library makes a temporary path and its parent is taken, so
    // the test uses the same folder as the library instead of assuming one.
    KEPathName temp = KEFileSysGetTempPathName(nullptr, nullptr);
    ASSERT_NE(nullptr, temp);
    KEPathName tempFolder = KEFileSysGetParentPath(nullptr, temp);
    ASSERT_NE(nullptr, tempFolder);
    char* folderText = KEFileSysGetDisplayString(nullptr, tempFolder);
    ASSERT_NE(nullptr, folderText);
    const std::string folder = folderText;
    KEMemFree(folderText);
    KEFileSysReleasePathName(nullptr, tempFolder);
    KEFileSysReleasePathName(nullptr, temp);
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // In the temporary folder the second and third cases would look temporary because of where
    // they are, and their expected false would be wrong.
    ASSERT_NE(folder, std::string(cwd)) << "the test needs a working folder other than the temporary one";
    // The process id keeps runs that share a folder from writing the same file.
    const std::string stem = "sorvik-trust-" + std::to_string(getpid());
    struct Case {
        std::string path;
        bool temporary;
    };
    // Name and place are tested apart: the third path shows that ".tmp" counts only at the very
    // end, the fourth that the folder alone is enough.
    const Case cases[] = {
        {std::string(cwd) + "/" + stem + ".tmp", true},
        {std::string(cwd) + "/" + stem + ".pdf", false},
        {std::string(cwd) + "/" + stem + ".tmp.pdf", false},
        {folder + "/" + stem + ".pdf", true},
    };
    for (const Case& c : cases) {
        // OpenAt is needed because Open picks its own path under /tmp. It also records the path,
        // so TearDown deletes the files written to the working folder.
        PDDoc doc = OpenAt(c.path, OnePage(""));
        ASSERT_NE(nullptr, doc) << c.path;
        EXPECT_EQ(c.temporary, TrustManagerIsTempFile(doc)) << c.path;
    }
    EXPECT_FALSE(TrustManagerIsTempFile(nullptr));
}

}  // namespace
