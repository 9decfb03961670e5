// The document model as a client reaches it, for the tests that run the
// corpus through the PDModel table: the tables found by name, a client
// handler frame around a call, path names, and the corpus's PDFs.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "include/CosObj.h"
#include "include/KEHFT.h"
#include "include/PDModel.h"
#include "include/TamsSupportHFT.h"
#include "include/VornInit.h"
#include "tests/cosfile/read/QpdfOracle.h"

namespace pdclient {

struct CorpusPdf {
    std::string path;  // in the corpus
    bool encrypted;
    int64_t bytes;
};

// The manifest's PDFs, in its order.
inline std::vector<CorpusPdf> CorpusPdfs() {
    std::vector<CorpusPdf> files;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(qpdf_oracle::CorpusDir())) {
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0) continue;
        files.push_back({cols[0], cols[4].find("encrypted") != std::string::npos || !cols[5].empty(),
                         std::atoll(cols[11].c_str())});
    }
    return files;
}

// The tables a client finds.
struct Tables {
    KEHFT core = nullptr;
    KEHFT tams = nullptr;
    KEHFT pd = nullptr;
};

inline KEHFT FindTable(KEHFT core, const char* name, uint32_t version) {
    const KEAtom atom = KE_HFT_CALL(core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name);
    return KE_HFT_CALL(core, CoreKEHFTFindByNameProc, CoreSel_KEHFTFindByName)(atom, version);
}

#define PD(tables, name) PDMODEL_CALL((tables).pd, name)

inline int64_t RestoreByJump(void* data) { longjmp(*static_cast<jmp_buf*>(data), 1); }

// Runs call in a client frame; the code it raised, 0 when none. Nothing
// call runs may own a destructor that the jump would skip.
template <class Call>
int32_t ClientTry(const Tables& t, Call&& call) {
    jmp_buf jump;
    if (setjmp(jump) == 0) {
        KE_HFT_CALL(t.core, CoreKEExceptionPushHandlerProc, CoreSel_KEExceptionPushHandler)(&jump, RestoreByJump);
        call();
        KE_HFT_CALL(t.core, CoreKEExceptionPopHandlerProc, CoreSel_KEExceptionPopHandler)();
        return 0;
    }
    KE_HFT_CALL(t.core, CoreKEExceptionPopHandlerProc, CoreSel_KEExceptionPopHandler)();
    return KE_HFT_CALL(t.core, CoreKEExceptionGetErrorCodeProc, CoreSel_KEExceptionGetErrorCode)();
}

// A thread initialised for each test, with the tables found.
class PDClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, VornInit(nullptr));
        t_.core = VornGetCoreHFT();
        ASSERT_NE(nullptr, t_.core);
        t_.tams = FindTable(t_.core, "TamsSupport", TAMSSUPPORT_HFT_VERSION);
        t_.pd = FindTable(t_.core, "PDModel", PDMODEL_HFT_VERSION);
        ASSERT_NE(nullptr, t_.tams);
        ASSERT_NE(nullptr, t_.pd);
    }
    void TearDown() override { VornTerm(); }

    // A path name of the default file system; release it with ReleasePath.
    KEPathName Path(const std::string& file) {
        const KEAtom cstring = KE_HFT_CALL(t_.core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)("Cstring");
        return KE_HFT_CALL(t_.tams, TamsSupportKEFileSysCreatePathNameProc, TamsSupportSel_KEFileSysCreatePathName)(
            nullptr, cstring, file.c_str(), nullptr);
    }
    void ReleasePath(KEPathName path) {
        KE_HFT_CALL(t_.tams, TamsSupportKEFileSysReleasePathNameProc, TamsSupportSel_KEFileSysReleasePathName)(
            nullptr, path);
    }

    // PDDocOpen with repair allowed; *code is what it raised.
    PDDoc Open(const std::string& file, int32_t* code) {
        KEPathName path = Path(file);
        PDDoc doc = nullptr;
        *code = ClientTry(t_, [&] { doc = PD(t_, PDDocOpen)(path, nullptr, nullptr, 1); });
        ReleasePath(path);
        return doc;
    }

    Tables t_;
};

}  // namespace pdclient
