// The regression files of regress/: embedded JBIG2 page streams (the form a
// PDF holds), each made for a page that jbig2dec decodes without a warning
// and that this decoder once refused or drew otherwise; regress/README.md
// says what each one holds. Every file must still be taken by jbig2dec
// without a word, and must decode here to the very page jbig2dec makes of it
// (size and pixels).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/LibraryFixture.h"
#include "tests/jbig2/JBIG2TestPages.h"

namespace {

using namespace jbig2test;

class JBIG2RegressionFiles : public LibraryTest {};

Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// jbig2dec on an embedded page stream: the page, and what it printed (its
// warnings and errors; nothing for a page it takes as it is).
bool OutsideDecodeQuietly(const std::filesystem::path& file, Image* page, std::string* said) {
    char dir[] = "/tmp/jbig2regressXXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string out = std::string(dir) + "/o.pbm", messages = std::string(dir) + "/m.txt";
    const std::string cmd = "jbig2dec -e -t pbm -o " + out + " " + file.string() + " >" + messages + " 2>&1";
    const bool ok = std::system(cmd.c_str()) == 0 && ReadPbm(out, page);
    std::ifstream m(messages);
    std::stringstream text;
    text << m.rdbuf();
    *said = text.str();
    std::remove(out.c_str());
    std::remove(messages.c_str());
    rmdir(dir);
    return ok;
}

// regress/ beside this file. A relative __FILE__ is relative to where the
// test program was compiled, its own folder.
std::filesystem::path RegressFolder() {
    std::filesystem::path source(__FILE__);
    if (source.is_relative()) source = std::filesystem::read_symlink("/proc/self/exe").parent_path() / source;
    return source.parent_path() / "regress";
}

TEST_F(JBIG2RegressionFiles, EachDecodesAsJbig2decDecodesIt) {
    const auto folder = RegressFolder();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".jb2") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 18u) << folder;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        Image outside;
        std::string said;
        ASSERT_TRUE(OutsideDecodeQuietly(file, &outside, &said)) << name << ": jbig2dec refused it: " << said;
        EXPECT_EQ("", said) << name << ": jbig2dec warns";
        const PageResult ours = DecodePage(ReadBytes(file));
        ASSERT_EQ(0, ours.code) << name;
        ASSERT_EQ(0, ours.status) << name;
        EXPECT_EQ(outside.w, ours.image.w) << name;
        EXPECT_EQ(outside.h, ours.image.h) << name;
        EXPECT_TRUE(outside == ours.image) << name;
    }
}

}  // namespace
