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
#include <iterator>
#include <string>

#include "alloc_failure_checks.h"

namespace {

// A small one-page corpus file with Info, a font and a compressed content
// stream, the forms qpdf makes of it, and damaged forms that open only with
// repair.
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

        damaged_ = dir_ + "/damaged.pdf";
        noTrailer_ = dir_ + "/no-trailer.pdf";
        damagedObjstm_ = dir_ + "/damaged-objstm.pdf";
        std::string text = Read(plain_);
        const size_t trailer = text.rfind("trailer");
        ASSERT_NE(std::string::npos, trailer);
        // Without any trailer the catalog is the one the scan meets.
        Write(noTrailer_, text.substr(0, trailer) + "startxref\n1\n%%EOF\n");
        // Stray tokens among the trailer's entries and in the font's
        // dictionary, a page count the tree does not have, and a
        // "startxref" into the header.
        text.insert(text.find("/Root", trailer), ") ] 12 ");
        const size_t font = text.find("/Subtype/Type1");
        ASSERT_NE(std::string::npos, font);
        text.insert(font, ") ");
        const size_t count = text.find("/Count 1");
        ASSERT_NE(std::string::npos, count);
        text.replace(count, 8, "/Count 3");
        Write(damaged_, BreakStartXref(text));
        Write(damagedObjstm_, BreakStartXref(Read(objstm_)));
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
        ASSERT_TRUE(out) << "cannot write " << path;
    }
    // The file with its last "startxref" offset replaced by 1.
    static std::string BreakStartXref(std::string text) {
        const size_t at = text.rfind("startxref");
        const size_t eof = text.rfind("%%EOF");
        if (at == std::string::npos || eof == std::string::npos || eof < at) return text;
        return text.substr(0, at) + "startxref\n1\n" + text.substr(eof);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        for (const std::string& file : {plain_, objstm_, aes128_, aes256_, rc4_, damaged_, noTrailer_, damagedObjstm_,
                                        dir_ + "/saved.pdf"})
            std::remove(file.c_str());
        rmdir(dir_.c_str());
    }
    static int Qpdf(const std::string& arguments) {
        return std::system(("qpdf " + arguments + " >/dev/null 2>&1").c_str());
    }
    void Check(AllocFailureOp op) {
        const AllocFailureFiles files = {plain_.c_str(),   objstm_.c_str(),    aes128_.c_str(),
                                         aes256_.c_str(),  rc4_.c_str(),       dir_.c_str(),
                                         damaged_.c_str(), noTrailer_.c_str(), damagedObjstm_.c_str()};
        char why[512] = "";
        EXPECT_EQ(0, alloc_failure_check(op, &files, why, sizeof why)) << why;
    }

    std::string dir_, plain_, objstm_, aes128_, aes256_, rc4_, damaged_, noTrailer_, damagedObjstm_;
};

TEST_F(ClientAllocFailure, Open) { Check(ALLOC_OP_OPEN); }
TEST_F(ClientAllocFailure, Load) { Check(ALLOC_OP_LOAD); }
TEST_F(ClientAllocFailure, FullSave) { Check(ALLOC_OP_FULL_SAVE); }
TEST_F(ClientAllocFailure, IncrementalSave) { Check(ALLOC_OP_INCREMENTAL); }
TEST_F(ClientAllocFailure, NewSecuritySave) { Check(ALLOC_OP_NEW_SECURITY); }
TEST_F(ClientAllocFailure, EncryptedFileSave) { Check(ALLOC_OP_ENCRYPTED); }
TEST_F(ClientAllocFailure, Repair) { Check(ALLOC_OP_REPAIR); }
TEST_F(ClientAllocFailure, EncryptedUpdateFile) { Check(ALLOC_OP_UPDATE_FILE); }
TEST_F(ClientAllocFailure, PageContent) { Check(ALLOC_OP_PAGE_CONTENT); }
TEST_F(ClientAllocFailure, FlateStream) { Check(ALLOC_OP_FLATE_STREAM); }

}  // namespace
