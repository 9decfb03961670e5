// The interface over a file-system record: the presence rule, the 64-bit
// adapters and their 32-bit fallbacks, and the size query's trust rule.
#include <gtest/gtest.h>

#include "files/KEFileAPI.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysInterface.h"
#include "support/KELifecycle.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/files/FakeFileSys.h"

namespace {

class FileSysInterfaceTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        fakefs::Reset();
    }
};

TEST_F(FileSysInterfaceTest, PresenceRuleFollowsTheRecordSize) {
    // Open, close and the name in a record of 160 bytes; a slot beyond the
    // size is not used although it is filled.
    _t_KEFileSysRec record = {};
    record.size = 160;
    record.procOpen = fakefs::OpenProc;
    record.procClose = fakefs::CloseProc;
    record.procFileSysName = fakefs::NameAtom;
    record.procSetPos64 = fakefs::SetPos64;
    record.procSetFlags = fakefs::SetFlagsProc;
    KEFileSysInterface* iface = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { iface = new KEFileSysInterface(&record); }));
    EXPECT_TRUE(iface->HasOpen());
    EXPECT_EQ(record.procOpen, iface->open);
    EXPECT_EQ(record.procClose, iface->close);
    EXPECT_NE(record.procSetPos64, iface->setPos64);
    EXPECT_FALSE(iface->HasSetFlags());
    EXPECT_STREQ("FakeFS", iface->Name());
    EXPECT_EQ(KE_ERR_MISSING_FS_PROC, KECatchRaise([&] { iface->copyPath(nullptr); }));
    EXPECT_EQ(0u, iface->statusFlags(nullptr));
    // Slots past the size are defaults: the position adapter raises.
    EXPECT_EQ(KE_ERR_MISSING_FS_PROC, KECatchRaise([&] { iface->SetPos(nullptr, 10); }));
    uint64_t max = 0;
    EXPECT_EQ(0, iface->maxPos(&max));
    EXPECT_EQ(0x7FFFFFFFu, max);
    KEErrorCode error = 0;
    EXPECT_EQ(nullptr, iface->reopen(nullptr, 1, &error));
    EXPECT_EQ(KE_ERR_MISSING_FS_PROC, error);
    delete iface;

    // Without a usable name the record cannot be wrapped.
    record.size = 16;
    EXPECT_EQ(KE_ERR_MISSING_FS_PROC, KECatchRaise([&] { iface = new KEFileSysInterface(&record); }));
}

TEST_F(FileSysInterfaceTest, OpenPrefersTheWideSlot) {
    _t_KEFileSysRec record = fakefs::Record(true);
    auto other = [](KEPathName, KEFileMode, KEFileSysFile*) -> KEErrorCode { return 0x40781111; };
    record.procOpen = nullptr;
    record.procOpen64 = other;
    {
        KEFileSysInterface iface(&record);
        EXPECT_TRUE(iface.HasOpen());
        EXPECT_EQ(record.procOpen64, iface.open);
    }
    record.procOpen = fakefs::OpenProc;
    record.procOpen64 = nullptr;
    {
        KEFileSysInterface iface(&record);
        EXPECT_EQ(record.procOpen, iface.open);
    }
    record.procOpen = nullptr;
    KEFileSysInterface none(&record);
    EXPECT_FALSE(none.HasOpen());
}

TEST_F(FileSysInterfaceTest, NarrowProceduresTakeWhatFitsAndRefuseTheRest) {
    _t_KEFileSysRec record = fakefs::Record(false);
    KEFileSysInterface iface(&record);
    fakefs::Open open{"x"};
    fakefs::S().files["x"].resize(300);
    // 3,000,000,000 fits an unsigned 32-bit value and is passed as it is.
    EXPECT_EQ(0, iface.SetPos(&open, 3000000000u));
    EXPECT_EQ(3000000000u, fakefs::S().lastPos32);
    // Beyond 32 bits: refused, the procedure is not called.
    const int calls = fakefs::S().setPos32;
    EXPECT_EQ(KE_ERR_FILE_GENERAL, KECatchRaise([&] { iface.SetPos(&open, 5ull << 30); }));
    EXPECT_EQ(calls, fakefs::S().setPos32);
    EXPECT_EQ(KE_ERR_FILE_GENERAL, KECatchRaise([&] { iface.SetEOF(&open, 5ull << 30); }));
    EXPECT_EQ(300u, fakefs::S().files["x"].size());
    uint64_t size = 0;
    EXPECT_EQ(0, iface.GetEOF(&open, &size));
    EXPECT_EQ(300u, size);
    EXPECT_EQ(1, fakefs::S().getEOF32);
    // Neither size procedure: raise.
    record.procGetEOF = nullptr;
    KEFileSysInterface bare(&record);
    EXPECT_EQ(KE_ERR_MISSING_FS_PROC, KECatchRaise([&] { bare.GetEOF(&open, &size); }));
}

TEST_F(FileSysInterfaceTest, WideSizeProcedureIsPreferred) {
    _t_KEFileSysRec record = fakefs::Record(true);
    record.procGetEOF = nullptr;
    KEFileSysInterface iface(&record);
    fakefs::Open open{"y"};
    fakefs::S().files["y"].resize(77);
    uint64_t size = 0;
    EXPECT_EQ(0, iface.GetEOF(&open, &size));
    EXPECT_EQ(77u, size);
    EXPECT_EQ(1, fakefs::S().getEOF64);
    // The size is trusted only from the library's own file systems: a
    // client's is reported as unknown without calling the record.
    bool known = true;
    EXPECT_EQ(0u, iface.GetEOFKnown(&open, &known));
    EXPECT_FALSE(known);
    EXPECT_EQ(1, fakefs::S().getEOF64);
}

TEST_F(FileSysInterfaceTest, InterfacesAreMadeOncePerRecordAndSurviveUnregisteringWhileInUse) {
    _t_KEFileSysRec record = fakefs::Record(true);
    KEFileSysInterface* first = nullptr;
    KEFileSysInterface* second = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] {
                  first = KEFileSysGetInterface(&record);
                  second = KEFileSysGetInterface(&record);
              }));
    EXPECT_EQ(first, second);
    EXPECT_EQ(KEFileStaticsGet()->defaultInterface, KEFileSysGetInterface(nullptr));

    KEFile file = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] {
                  EXPECT_TRUE(KEFileSysRegister(0, &record));
                  ASSERT_EQ(0, KEFileSysOpenFile(&record, fakefs::Path("doc"), 7, &file));
                  EXPECT_EQ(4, KEFileWrite(file, "data", 4));
                  // The file keeps using the interface after the record leaves.
                  EXPECT_TRUE(KEFileSysUnregister(0, &record));
                  EXPECT_EQ(0, KEFileClose(file));
              }));
    EXPECT_EQ(0, fakefs::S().openNow);
}

}  // namespace

namespace {

struct IdleLog {
    KEIdleProc proc = nullptr;
    void* data = nullptr;
    uint32_t period = 0;
    int unscheduled = 0;
};
IdleLog g_idle;

TEST_F(FileSysInterfaceTest, TheRegistrysIdleProcedureIsScheduledWhenTheClientOffersScheduling) {
    g_idle = IdleLog();
    KEIdleProcSchedulerSet([](KEIdleProc proc, void* data, uint32_t period) {
        g_idle.proc = proc;
        g_idle.data = data;
        g_idle.period = period;
    });
    KEIdleProcUnschedulerSet([](KEIdleProc proc, void* data) {
        if (proc == g_idle.proc && data == g_idle.data) ++g_idle.unscheduled;
    });
    ASSERT_EQ(0, KECatchRaise([] { KEFileStaticsInit(); }));
    KEFileStatics* statics = KEFileStaticsFind();
    ASSERT_NE(nullptr, g_idle.proc);
    EXPECT_EQ(statics, g_idle.data);
    EXPECT_EQ(6u, g_idle.period);
    g_idle.proc(g_idle.data);  // no cache wants idle calls: nothing happens
    KEFileStaticsTerm();
    EXPECT_EQ(1, g_idle.unscheduled);
    EXPECT_EQ(nullptr, KEFileStaticsFind());
    KEIdleProcSchedulerSet(nullptr);
    KEIdleProcUnschedulerSet(nullptr);
}

}  // namespace
