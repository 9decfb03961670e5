// The oracle's reading of qpdf's string forms: for strings qpdf shows as
// text ("u:"), StringAsText must give the same text, or the string must be
// a marked one that is not well formed (which the object checker then
// leaves uncompared). Byte strings random enough to start with a byte order
// mark occur in encryption dictionaries.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using namespace qpdf_oracle;

// Puts every case into one catalog as /S0, /S1 and so on, so a single qpdf run gives its form of
// each; the last loop then checks them one by one against Hex or StringAsText.
TEST(QpdfStringText, AgreesWithQpdfOnMarksControlsAndLatin1) {
    if (!HaveQpdf()) GTEST_SKIP() << "no qpdf";
    // Each case is a string's bytes in hex. FEFFD83DDE00, for one, is a big-endian mark and a
    // surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    const std::vector<std::string> cases = {
        "FEFF0041",     "FEFF00E9",     "FEFFD83DDE00", "FEFFD800",     "FEFFDC000041", "FEFF004100",
        "FFFE4100",     "FFFE3DD800DE", "EFBBBF41",     "EFBBBFC3A9",   "EFBBBFFF",     "4108",
        "410C",         "41090A0D",     "41E9",         "4180",         "7F",           "41FF",
        "FE",           "FEFF",         "",             "4142435C28",
    };
    std::string entries;
    for (size_t i = 0; i < cases.size(); ++i) entries += " /S" + std::to_string(i) + " <" + cases[i] + ">";
    const std::string body = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R" + entries +
                             " >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const std::string head = "%PDF-1.7\n";
    // The table needs byte offsets in the whole file: the header takes 9 bytes, so object 1 starts
    // at 9 and object 2 at 9 + second.
    const size_t second = body.find("2 0 obj");
    char xref[256];
    std::snprintf(xref, sizeof xref,
                  "xref\n0 3\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \ntrailer\n<< /Size 3 /Root 1 0 R "
                  ">>\nstartxref\n%zu\n%%%%EOF\n",
                  head.size(), head.size() + second, head.size() + body.size());
    const std::string path = syntaxtest::TempDir() + "/strings-" + std::to_string(getpid()) + ".pdf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // qpdf opens it.
    std::ofstream(path, std::ios::binary) << head << body << xref;
    int status = 0;
    const std::string json = RunShell("qpdf --json=2 --json-key=qpdf " + Quote(path) + " 2>/dev/null", &status);
    std::remove(path.c_str());
    // qpdf also exits nonzero on mere warnings, so the offsets above must be exact.
    ASSERT_EQ(0, status);
    minijson::Value root;
    ASSERT_TRUE(minijson::Parser(json).Parse(&root));
    const minijson::Value* objects = root.Find("qpdf");
    ASSERT_TRUE(objects && objects->items.size() == 2);
    const minijson::Value* catalog = objects->items[1].Find("obj:1 0 R");
    const minijson::Value* value = catalog ? catalog->Find("value") : nullptr;
    ASSERT_NE(nullptr, value);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i]);
        const minijson::Value* theirs = value->Find("/S" + std::to_string(i));
        ASSERT_NE(nullptr, theirs);
        std::string bytes;
        // Two hex digits make one byte, so 4108 gives 0x41 0x08; the empty case gives no bytes.
        for (size_t k = 0; k + 1 < cases[i].size(); k += 2) bytes += char(std::stoi(cases[i].substr(k, 2), nullptr, 16));
        if (theirs->text.compare(0, 2, "b:") == 0) {
            EXPECT_EQ(theirs->text.substr(2), Hex(bytes));
            continue;
        }
        ASSERT_EQ(0, theirs->text.compare(0, 2, "u:")) << theirs->text;
        std::string text;
        // FEFFD800 has no text here (a high surrogate with nothing after it) but passes by its
        // mark; an unmarked string without text fails.
        if (StringAsText(bytes, &text))
            EXPECT_EQ(theirs->text.substr(2), text);
        else
            EXPECT_TRUE(HasUnicodeMark(bytes)) << "qpdf shows text this side cannot: " << theirs->text;
    }
}

}  // namespace
