// Every allocation refused in turn, one test per operation so that they run
// in parallel. The client's memory procedures are installed by a VornInit
// while no thread of the process is initialised: each ctest case is a
// process of its own, and in a run of the whole program every other test
// has ended its initialisation by then. The fixtures are made at run time
// from a small corpus file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "alloc_failure_checks.h"

namespace {

// A small one-page corpus file with Info, a font and a compressed content
// stream, and the forms qpdf makes of it.
class ClientAllocFailure : public ::testing::Test {
protected:
    void SetUp() override {
        const char* corpus = std::getenv("SORVIK_CORPUS");
        if (!corpus) GTEST_SKIP() << "SORVIK_CORPUS is not set";
        const std::string source = std::string(corpus) + "/pdf/real/cups-filters/standard.pdf";
        if (access(source.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << source;
        char folder[] = "/tmp/sorvik-allocfail-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        dir_ = folder;
        // A copy, so that no save can reach the corpus.
        plain_ = dir_ + "/plain.pdf";
        {
            std::ifstream in(source, std::ios::binary);
            std::ofstream out(plain_, std::ios::binary);
            out << in.rdbuf();
            ASSERT_TRUE(in && out) << "cannot copy " << source;
        }
        objstm_ = dir_ + "/objstm.pdf";
        aes128_ = dir_ + "/aes128.pdf";
        aes256_ = dir_ + "/aes256.pdf";
        rc4_ = dir_ + "/rc4.pdf";
        const std::string in = " '" + plain_ + "' ";
        ASSERT_EQ(0, Qpdf("--object-streams=generate" + in + objstm_));
        ASSERT_EQ(0, Qpdf("--encrypt '' owner 128 --use-aes=y --" + in + aes128_));
        ASSERT_EQ(0, Qpdf("--encrypt '' owner 256 --" + in + aes256_));
        ASSERT_EQ(0, Qpdf("--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --" + in + rc4_));
    }
    void TearDown() override {
        if (dir_.empty()) return;
        for (const std::string& file : {plain_, objstm_, aes128_, aes256_, rc4_, dir_ + "/saved.pdf"}) std::remove(file.c_str());
        rmdir(dir_.c_str());
    }
    static int Qpdf(const std::string& arguments) {
        return std::system(("qpdf " + arguments + " >/dev/null 2>&1").c_str());
    }
    void Check(AllocFailureOp op) {
        const AllocFailureFiles files = {plain_.c_str(),  objstm_.c_str(), aes128_.c_str(),
                                         aes256_.c_str(), rc4_.c_str(),    dir_.c_str()};
        char why[512] = "";
        EXPECT_EQ(0, alloc_failure_check(op, &files, why, sizeof why)) << why;
    }

    std::string dir_, plain_, objstm_, aes128_, aes256_, rc4_;
};

TEST_F(ClientAllocFailure, Open) { Check(ALLOC_OP_OPEN); }
TEST_F(ClientAllocFailure, Load) { Check(ALLOC_OP_LOAD); }
TEST_F(ClientAllocFailure, FullSave) { Check(ALLOC_OP_FULL_SAVE); }
TEST_F(ClientAllocFailure, IncrementalSave) { Check(ALLOC_OP_INCREMENTAL); }
TEST_F(ClientAllocFailure, NewSecuritySave) { Check(ALLOC_OP_NEW_SECURITY); }
TEST_F(ClientAllocFailure, EncryptedFileSave) { Check(ALLOC_OP_ENCRYPTED); }
TEST_F(ClientAllocFailure, EncryptedUpdateFile) { Check(ALLOC_OP_UPDATE_FILE); }

}  // namespace
