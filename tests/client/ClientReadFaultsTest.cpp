// The read-fault fixtures as a client reads and saves them, and the saved
// files as qpdf and mutool read them: never worse than the fixture itself
// under qpdf --check, with the pages the library found.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "read_faults_checks.h"

namespace {

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a command; its standard output and exit status.
std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// qpdf --check's verdict as a rank: 0 clean, 1 warnings, 2 errors.
int QpdfRank(const std::string& path) {
    int status = 0;
    RunCommand("qpdf --check '" + path + "' >/dev/null 2>&1", &status);
    return status == 0 ? 0 : status == 3 ? 1 : 2;
}

std::string FixtureDir() { return std::string(SORVIK_REGRESS_DIR) + "/"; }

class ClientReadFaults : public ::testing::TestWithParam<int> {};

TEST_P(ClientReadFaults, OpensAndSavesAsOtherReadersReadIt) {
    const int i = GetParam();
    const std::string name = read_faults_fixture_name(i);
    SCOPED_TRACE(name);
    const std::string prefix = "/tmp/sorvik-read-faults-" + std::to_string(getpid()) + "-" + std::to_string(i);
    const std::string saved[2] = {prefix + "-classic.pdf", prefix + "-objstm.pdf"};
    char why[512] = "";
    EXPECT_EQ(0, read_faults_open_and_save(i, prefix.c_str(), why, sizeof why)) << why;
    if (Have("qpdf")) {
        const int source = QpdfRank(FixtureDir() + name);
        for (const std::string& path : saved) {
            if (access(path.c_str(), F_OK) != 0) continue;
            EXPECT_LE(QpdfRank(path), source) << path << " is worse under qpdf --check than its source";
            // The saved tree is sound: its count and its walk agree with
            // the pages found here.
            int status = 0;
            const std::string counted = RunCommand("qpdf --show-npages '" + path + "' 2>/dev/null", &status);
            const std::string walked = RunCommand("qpdf --show-pages '" + path + "' 2>/dev/null | grep -c '^page '", &status);
            EXPECT_EQ(read_faults_fixture_pages(i), std::atoi(counted.c_str())) << path;
            EXPECT_EQ(read_faults_fixture_pages(i), std::atoi(walked.c_str())) << path;
        }
    }
    if (Have("mutool")) {
        for (const std::string& path : saved) {
            if (access(path.c_str(), F_OK) != 0) continue;
            int status = 0;
            RunCommand("mutool info '" + path + "' >/dev/null 2>&1", &status);
            EXPECT_EQ(0, status) << "mutool cannot read " << path;
        }
    }
    if (!std::getenv("SORVIK_KEEP_SAVED")) for (const std::string& path : saved) std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ClientReadFaults, ::testing::Range(0, read_faults_fixture_count()));

TEST(ClientReadFaultsEncrypt, AnEncryptThatIsNoDictionaryIsRefused) {
    char why[512] = "";
    EXPECT_EQ(0, read_faults_bad_encrypt(why, sizeof why)) << why;
}

}  // namespace
