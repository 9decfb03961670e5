// Corpus files damaged at run time in the ways files are found damaged:
// whenever both qpdf and mutool open a damaged file, the library opens it
// too (with repair allowed, as they always repair) and has the pages qpdf
// has: at least those of qpdf's page list whose objects qpdf reads as
// dictionaries (which is its root's /Count for every tree qpdf can read
// whole), and no more than qpdf lists (a page whose dictionary lost its
// end reads here, not in qpdf). Each shape is a function of the file's bytes; the bases cover
// classic tables, cross-reference streams with object streams,
// incremental updates and linearized files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/pd/PDClientCorpus.h"

namespace {

using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;

// The test's parameter is an index into this list, so a new entry gets its own test instance with
// no other change. The mix matters because a shape that finds nothing to damage in one base is
// skipped there: table shapes need a classic table, and "/Prev" needs a file that has one.
const char* const kBases[] = {
    "pdf/made/groff-ps-ps2pdf.pdf",                                  // classic table, 5 pages
    "pdf/real/texlive-xetex/awesomebox.pdf",                         // object streams, 8 pages
    "pdf/real/live-manual-pdf/live-manual.landscape.ca.letter.pdf",  // object streams, 2 pages
    "pdf/images/ccitt-g4-odd-1001x77.img2pdf.pdf",                   // linearized
    "pdf/real/qtpdf5-examples/test.pdf",                             // an incremental update
    "pdf/real/groff/mon_premier_doc.pdf",                            // outlines, links
    "pdf/made/htmldoc-pdf11.pdf",                                    // 11 pages, no compression
};

// ---- the shapes

using Bytes = std::string;

// Offsets of every match of pattern in data.
std::vector<size_t> FindAll(const Bytes& data, const std::string& pattern) {
    // The search resumes one byte after each match, so overlapping matches are listed too: "aa" in
    // "aaa" gives 0 and 1.
    std::vector<size_t> at;
    for (size_t p = data.find(pattern); p != std::string::npos; p = data.find(pattern, p + 1)) at.push_back(p);
    return at;
}

// Replaces the number after each occurrence of key (a word such as
// "startxref" or "/Prev") by what change makes of it.
Bytes ChangeNumbersAfter(Bytes data, const std::string& key, const std::function<long long(long long)>& change) {
    // Going on from p + 1 stays right after a replacement, because the key lies before the digits
    // that changed. A number may grow or shrink, 999 + 7 becoming 1006, and then all later bytes
    // move and recorded offsets no longer fit. With an indirect "/Length 12 0 R" it is the object
    // number that changes.
    for (size_t p = data.find(key); p != std::string::npos; p = data.find(key, p + 1)) {
        size_t q = p + key.size();
        while (q < data.size() && (data[q] == ' ' || data[q] == '\r' || data[q] == '\n')) ++q;
        // No blank is required before the digits, so the key "/Length" also matches in "/Length1",
        // where the 1 is taken as the number.
        size_t e = q;
        while (e < data.size() && std::isdigit(static_cast<unsigned char>(data[e]))) ++e;
        // A key followed by something other than a digit, such as a name or a minus sign, is left
        // as it is.
        if (e == q) continue;
        const std::string number = std::to_string(change(std::atoll(data.substr(q, e - q).c_str())));
        data.replace(q, e - q, number);
    }
    return data;
}

// Blanks every occurrence of word with spaces (so offsets stay).
Bytes Blank(Bytes data, const std::string& word, size_t limit = SIZE_MAX) {
    // The positions are collected before anything is overwritten and stay valid because each word
    // is replaced by as many spaces. A word is matched inside longer ones too: blanking "xref\n"
    // also hits the end of a "startxref" line.
    size_t done = 0;
    for (size_t p : FindAll(data, word)) {
        // The count is compared before it rises, so a limit of 3 blanks matches 0, 1 and 2 and
        // stops at the fourth. The default limit is never reached.
        if (done++ == limit) break;
        data.replace(p, word.size(), std::string(word.size(), ' '));
    }
    return data;
}

// Shifts the offsets of classic table lines by delta.
Bytes ShiftTableOffsets(Bytes data, long long delta) {
    // Matches entries in use, ten digits of offset and five of generation before an "n"; free
    // entries, marked "f", stay untouched. The regex is static so that it is compiled once.
    static const std::regex line("(\\d{10}) (\\d{5}) n");
    std::string out;
    auto begin = std::sregex_iterator(data.begin(), data.end(), line);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        // The result is built from the text between matches plus the rewritten entries, with last
        // marking how much of the input has been used up.
        out.append(data, last, size_t(m.position(0)) - last);
        long long offset = std::atoll(m[1].str().c_str()) + delta;
        // An offset below zero would print a minus sign where the entry needs a digit, so it stops
        // at 0: with a delta of -3, offset 2 becomes 0 and 15 becomes 12.
        if (offset < 0) offset = 0;
        char buffer[32];
        // Padding to ten digits keeps the entry as wide as before, so the rest of the file stays
        // in place and only the recorded offsets are wrong.
        std::snprintf(buffer, sizeof buffer, "%010lld %s n", offset, m[2].str().c_str());
        out += buffer;
        last = size_t(m.position(0) + m.length(0));
    }
    // Copies what follows the last entry; with no entries at all this is the whole input, and the
    // caller sees an unchanged file.
    out.append(data, last, std::string::npos);
    return out;
}

// The header of the object found first after from, renumbered.
Bytes RenumberFirstObjectAfter(Bytes data, size_t from) {
    static const std::regex header("(\\d+) (\\d+) obj");
    std::smatch m;
    // from must not lie past the end of data, or substr throws. The match position counts from the
    // start of this tail, which is why from is added back below.
    const std::string tail = data.substr(from);
    if (!std::regex_search(tail, m, header)) return data;
    const size_t at = from + size_t(m.position(0));
    // "12 0 obj" becomes "1012 0 obj": besides the wrong number, the added digits push everything
    // after it further along.
    const std::string renamed = std::to_string(std::atoll(m[1].str().c_str()) + 1000) + " " + m[2].str() + " obj";
    data.replace(at, size_t(m.length(0)), renamed);
    return data;
}

// The first count occurrences of from replaced by to.
Bytes ReplaceFirst(Bytes data, const std::string& from, const std::string& to, size_t count) {
    size_t at = 0;
    for (size_t done = 0; done < count; ++done) {
        at = data.find(from, at);
        if (at == std::string::npos) break;
        data.replace(at, from.size(), to);
        // Steps over the replacement, not just past its start. Otherwise "\n" replaced by "\r\n"
        // would find its own new line end again and never finish.
        at += to.size();
    }
    return data;
}

// 16 zero bytes at three places a seeded generator picks.
Bytes ZeroBlocks(Bytes data, uint32_t seed) {
    // Unsigned arithmetic wraps, so the same seed and file size always give the same three places
    // and a failure can be repeated. data must not be empty, because its size is the divisor
    // below.
    uint32_t state = seed * 2654435761u + 1;
    for (int i = 0; i < 3; ++i) {
        state = state * 1664525u + 1013904223u;
        const size_t at = state % data.size();
        // A block that starts near the end is cut short there, and the size never changes.
        for (size_t k = at; k < std::min(data.size(), at + 16); ++k) data[k] = '\0';
    }
    return data;
}

// damage leaves its argument alone and returns a new string. Returning an equal string means that
// the shape doesn't apply to this base; name shows up in the failure trace.
struct Shape {
    const char* name;
    std::function<Bytes(const Bytes&)> damage;
};

// The shapes built on Blank, ShiftTableOffsets or zeroes keep the file's length, so what they
// don't touch stays at its offset. Those that insert or drop bytes also make the offsets recorded
// for later objects wrong. A new shape should keep to bytes alone and give the same result on each
// run, as these do.
std::vector<Shape> Shapes() {
    return {
        {"tail cut by 10 bytes", [](const Bytes& d) { return d.substr(0, d.size() - 10); }},
        {"tail cut by 100 bytes", [](const Bytes& d) { return d.substr(0, d.size() - 100); }},
        {"tail cut by a tenth", [](const Bytes& d) { return d.substr(0, d.size() - d.size() / 10); }},
        {"cut in half", [](const Bytes& d) { return d.substr(0, d.size() / 2); }},
        {"no startxref", [](const Bytes& d) { return Blank(d, "startxref"); }},
        {"startxref 7 bytes late",
         [](const Bytes& d) { return ChangeNumbersAfter(d, "startxref", [](long long v) { return v + 7; }); }},
        {"startxref 0", [](const Bytes& d) { return ChangeNumbersAfter(d, "startxref", [](long long) { return 0; }); }},
        {"startxref past the end",
         [](const Bytes& d) { return ChangeNumbersAfter(d, "startxref", [](long long v) { return v * 1000 + 99; }); }},
        {"xref keyword garbled", [](const Bytes& d) { return Blank(d, "xref\n"); }},
        {"table offsets 3 bytes early", [](const Bytes& d) { return ShiftTableOffsets(d, -3); }},
        {"table offsets 17 bytes late", [](const Bytes& d) { return ShiftTableOffsets(d, 17); }},
        {"no trailer keyword", [](const Bytes& d) { return Blank(d, "trailer"); }},
        {"no endobj", [](const Bytes& d) { return Blank(d, "endobj"); }},
        {"no endstream in the first streams", [](const Bytes& d) { return Blank(d, "endstream", 3); }},
        {"/Size 1", [](const Bytes& d) { return ChangeNumbersAfter(d, "/Size", [](long long) { return 1; }); }},
        {"/Size far too large",
         [](const Bytes& d) { return ChangeNumbersAfter(d, "/Size", [](long long v) { return v * 1000; }); }},
        {"garbage before the header", [](const Bytes& d) { return std::string(700, 'x') + "\n" + d; }},
        {"carriage returns only",
         [](const Bytes& d) {
             // Works on every byte, so a 0x0A inside compressed stream data is changed as well as
             // the line ends.
             Bytes out = d;
             for (char& c : out)
                 if (c == '\n') c = '\r';
             return out;
         }},
        {"objects duplicated after the header",
         [](const Bytes& d) {
             const size_t first = d.find(" obj");
             const size_t end = d.find("endobj", first);
             if (first == std::string::npos || end == std::string::npos) return d;
             // Walks back from " obj" to the start of the header: past the generation to the space
             // before it, then to the line end before that. For "12 0 obj" this arrives at the 1
             // of 12.
             const size_t start = d.rfind('\n', d.rfind(' ', first - 1)) + 1;
             const size_t header = d.find('\n') + 1;
             // Puts a copy of the first object right after the first line. The 7 covers "endobj"
             // and the one byte after it. Everything behind the copy moves by its length plus one,
             // so the object exists twice and the table's offsets are off.
             return d.substr(0, header) + d.substr(start, end + 7 - start) + "\n" + d.substr(header);
         }},
        {"/Prev into garbage",
         [](const Bytes& d) { return ChangeNumbersAfter(d, "/Prev", [](long long v) { return v / 2 + 1; }); }},
        {"/Length past the end",
         [](const Bytes& d) { return ChangeNumbersAfter(d, "/Length", [](long long) { return 99999999; }); }},
        {"an object with the wrong number", [](const Bytes& d) { return RenumberFirstObjectAfter(d, d.size() / 3); }},
        {"garbage in the middle",
         [](const Bytes& d) { return d.substr(0, d.size() / 2) + "<<]]garbage ( 12 0 R\n" + d.substr(d.size() / 2); }},
        {"object keyword garbled in the first objects",
         [](const Bytes& d) { return ReplaceFirst(d, " obj", " ob", 3); }},
        {"the last table removed",
         [](const Bytes& d) {
             const size_t from = d.rfind("xref");
             const size_t to = from == std::string::npos ? from : d.find("trailer", from);
             if (to == std::string::npos) return d;
             return d.substr(0, from) + d.substr(to);
         }},
        {"no %%EOF", [](const Bytes& d) { return Blank(d, "%%EOF"); }},
        {"no endstream at all", [](const Bytes& d) { return Blank(d, "endstream"); }},
        {"CR LF line ends", [](const Bytes& d) { return ReplaceFirst(d, "\n", "\r\n", SIZE_MAX); }},
        {"/Length 0", [](const Bytes& d) { return ChangeNumbersAfter(d, "/Length", [](long long) { return 0; }); }},
        {"/Length 5 too long",
         [](const Bytes& d) { return ChangeNumbersAfter(d, "/Length", [](long long v) { return v + 5; }); }},
        {"/Length 5 too short",
         [](const Bytes& d) {
             // Lengths of 5 or less become 0, so that no negative number is written.
             return ChangeNumbersAfter(d, "/Length", [](long long v) { return v > 5 ? v - 5 : 0; });
         }},
        {"zeroes at three places", [](const Bytes& d) { return ZeroBlocks(d, 1); }},
        {"zeroes at three other places", [](const Bytes& d) { return ZeroBlocks(d, 2); }},
        {"cut after a third", [](const Bytes& d) { return d.substr(0, d.size() / 3); }},
        {"/Count 3 too many",
         [](const Bytes& d) { return ChangeNumbersAfter(d, "/Count", [](long long v) { return v + 3; }); }},
        {"zeroes over the middle",
         [](const Bytes& d) {
             Bytes out = d;
             const size_t from = d.size() / 2;
             for (size_t i = from; i < std::min(d.size(), from + 64); ++i) out[i] = '\0';
             return out;
         }},
    };
}

// ---- the peers

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// The pages of qpdf's page list, and those of them it reads as
// dictionaries; false when it does not open the file.
struct QpdfPageList {
    // readable can't exceed listed, since a page is counted as listed before its object is looked
    // at. The test uses the two as lower and upper bound for the library's page count.
    int listed = 0;
    int readable = 0;
};

// Adds to the counts in list, so the caller passes a fresh one for each file. A run stopped by the
// time limit exits with a status other than 0 or 3 and counts as not opened.
bool QpdfPages(const std::string& file, QpdfPageList* list) {
    int status = 0;
    const std::string out =
        RunShell("timeout 20 qpdf --json=2 --json-key=pages --json-key=qpdf " + Quote(file) + " 2>/dev/null", &status);
    if (status != 0 && status != 3) return false;
    minijson::Value root;
    if (!minijson::Parser(out).Parse(&root)) return false;
    const minijson::Value* pages = root.Find("pages");
    const minijson::Value* qpdf = root.Find("qpdf");
    if (!pages || !qpdf || qpdf->items.size() < 2) return false;
    for (const minijson::Value& page : pages->items) {
        ++list->listed;
        const minijson::Value* ref = page.Find("object");
        if (!ref) continue;
        // Each page entry only names its object by reference; the object itself is found in the
        // map of the "qpdf" section. A missing entry, or a value such as null in place of a
        // dictionary, leaves the page listed but not readable.
        const minijson::Value* object = qpdf->items[1].Find("obj:" + ref->text);
        const minijson::Value* value = object ? object->Find("value") : nullptr;
        if (value && value->kind == minijson::Value::kObject) ++list->readable;
    }
    return true;
}

// A zero exit status is not enough: the output must also hold a "Pages:" line, which shows that
// mutool got as far as the page count.
bool MutoolOpens(const std::string& file) {
    int status = 0;
    const std::string out = RunShell("timeout 20 mutool info " + Quote(file) + " 2>/dev/null", &status);
    return status == 0 && out.find("Pages:") != std::string::npos;
}

class PDDamagedShapes : public pdclient::PDClientTest, public ::testing::WithParamInterface<int> {};

TEST_P(PDDamagedShapes, OpenedWheneverBothPeersOpenThem) {
    if (!Have("qpdf") || !Have("mutool")) GTEST_SKIP() << "qpdf or mutool missing";
    const std::string base = qpdf_oracle::CorpusDir() + "/" + kBases[GetParam()];
    const Bytes original = qpdf_oracle::FileBytes(base);
    if (original.empty()) GTEST_SKIP() << "no corpus";
    // The process id and the base's index keep instances that run at the same time from
    // overwriting each other's file. Within one instance each shape reuses the path.
    const std::string path =
        "/tmp/sorvik-damaged-" + std::to_string(getpid()) + "-" + std::to_string(GetParam()) + ".pdf";
    int compared = 0;
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(std::string(kBases[GetParam()]) + ": " + shape.name);
        const Bytes damaged = shape.damage(original);
        // The shape found nothing to damage here, and the undamaged file would say nothing about
        // repair.
        if (damaged == original) continue;
        {
            // The inner block closes the stream, and so flushes it, before the other programs read
            // the file.
            std::ofstream out(path, std::ios::binary);
            out << damaged;
        }
        QpdfPageList qpdf;
        // A file that either peer turns down sets no expectation for the library, so it isn't
        // opened here at all.
        if (!QpdfPages(path, &qpdf) || !MutoolOpens(path)) continue;
        ++compared;
        int32_t code = -1;
        PDDoc doc = Open(path, &code);
        EXPECT_EQ(0, code) << "both peers open it";
        if (!doc) continue;
        // If the call raises, the count stays at -1 and fails the lower bound as well.
        int32_t pages = -1;
        EXPECT_EQ(0, pdclient::ClientTry(t_, [&] { pages = PD(t_, PDDocGetNumPages)(doc); }));
        // With 5 pages listed and 4 of them readable, both 4 and 5 pass. These are EXPECT checks,
        // so one failing shape doesn't keep the others from running.
        EXPECT_GE(pages, qpdf.readable);
        EXPECT_LE(pages, qpdf.listed);
        PD(t_, PDDocClose)(doc);
    }
    std::remove(path.c_str());
    // Guards against an instance that passes because each of its shapes was skipped.
    EXPECT_GT(compared, 0);
}

// The range's end is worked out from the array, so with the seven bases the indexes run from 0 to
// 6.
INSTANTIATE_TEST_SUITE_P(Bases, PDDamagedShapes, ::testing::Range(0, int(sizeof kBases / sizeof kBases[0])));

}  // namespace
