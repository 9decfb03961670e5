// Differential check of the object parser against qpdf: a few corpus files
// are rewritten with every object in the clear (qpdf --qdf), every object
// body is parsed at the offset qpdf reports for it, and the parse tree is
// compared with qpdf's JSON view of the same object: types, integers,
// reals (by value), names, string bytes, array lengths and elements,
// dictionary keys and values, references, and where stream data begins.
// Skipped when qpdf is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosParser.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using namespace qpdf_oracle;

// Parses every object of a rewritten PDF twice over, once with this library and once through
// qpdf's JSON, and walks both trees side by side. CheckFile prepares one file and finds the
// matching pair for each object, and Compare descends through the pair. Both write into one Stats
// that lives for the whole test, so differences are collected and the run goes on after them. The
// test turns the collected differences into failures at the end and also demands minimum counts,
// so that a run which compared next to nothing cannot pass.
struct Stats {
    int objects = 0, streams = 0, integers = 0, reals = 0, names = 0, strings = 0, arrays = 0, dicts = 0,
        references = 0, booleans = 0, nulls = 0, unchecked = 0;
    std::vector<std::string> mismatches;
    void Mismatch(const std::string& where, const std::string& what) {
        // Only the first 30 are kept, to bound the output. The first one is always stored, so the
        // test still fails when later ones are dropped.
        if (mismatches.size() < 30) mismatches.push_back(where + ": " + what);
    }
};

using minijson::Value;

// The type of our node picks the case, and each case first checks that qpdf's value has the
// matching JSON kind. The where text grows on the way down, by "/Key" or "[2]", so a message names
// the exact path to the difference.
void Compare(const Obj& ours, const Value& theirs, const std::string& where, Stats* st) {
    Object* node = ours.get();
    switch (node->Type()) {
        case kCosParseNull:
            ++st->nulls;
            if (theirs.kind != Value::kNull) st->Mismatch(where, "null vs other");
            return;
        case kCosParseBoolean:
            ++st->booleans;
            if (theirs.kind != Value::kBool || theirs.boolean != node->GetBoolean()) st->Mismatch(where, "boolean");
            return;
        case kCosParseInteger:
            ++st->integers;
            // The kind and the search for a point or exponent come first, because stoll stops at
            // the first character it cannot use and would take "1.5" for 1.
            if (theirs.kind != Value::kNumber || theirs.text.find_first_of(".eE") != std::string::npos ||
                std::stoll(theirs.text) != node->GetInt64())
                st->Mismatch(where, "integer " + std::to_string(node->GetInt64()) + " vs " + theirs.text);
            return;
        case kCosParseReal: {
            ++st->reals;
            const double ours_ = node->GetReal();
            // A value that is no number becomes NaN, and any comparison with NaN is false. The
            // negated test below then reports it as a mismatch without a separate branch.
            const double expected = theirs.kind == Value::kNumber ? std::strtod(theirs.text.c_str(), nullptr) : NAN;
            // The tolerance is absolute up to 1 and relative above: 1e-12 for 0.5, 1e-9 for 1000.
            if (!(std::fabs(ours_ - expected) <= 1e-12 * std::fmax(1.0, std::fabs(expected))))
                st->Mismatch(where, "real " + std::to_string(ours_) + " vs " + theirs.text);
            return;
        }
        case kCosParseName: {
            ++st->names;
            const std::string text = node->GetName().name;
            // A name that is not valid UTF-8 is counted as unchecked, not as a mismatch, since its
            // bytes are not compared with the JSON text.
            if (!IsUtf8(text)) {
                ++st->unchecked;
                return;
            }
            if (theirs.kind != Value::kString || theirs.text != "/" + text)
                st->Mismatch(where, "name /" + text + " vs " + theirs.text);
            return;
        }
        case kCosParseString: {
            ++st->strings;
            const KE_basic_string<char> raw = node->GetString();
            const std::string bytes(raw.data(), raw.size());
            // The length check guards the two-character prefix that selects the form: "b:" is
            // followed by hex digits and "u:" by text. An empty text, just "u:", still passes.
            if (theirs.kind != Value::kString || theirs.text.size() < 2) {
                st->Mismatch(where, "string vs other");
            } else if (theirs.text.compare(0, 2, "b:") == 0) {
                if (theirs.text.substr(2) != Hex(bytes)) st->Mismatch(where, "string bytes " + Hex(bytes));
            } else if (theirs.text.compare(0, 2, "u:") == 0) {
                std::string text;
                if (!StringAsText(bytes, &text)) {
                    ++st->unchecked;
                } else if (text != theirs.text.substr(2)) {
                    st->Mismatch(where, "string text " + text + " vs " + theirs.text);
                }
            } else {
                st->Mismatch(where, "string form " + theirs.text);
            }
            return;
        }
        case kCosParseReference: {
            ++st->references;
            // JSON has no reference type, so qpdf gives a string such as "5 0 R", the same kind as
            // names and strings. Only the exact text tells them apart.
            const std::string text = std::to_string(node->objNum) + " " + std::to_string(node->generation) + " R";
            if (theirs.kind != Value::kString || theirs.text != text)
                st->Mismatch(where, "reference " + text + " vs " + theirs.text);
            return;
        }
        case kCosParseArray: {
            ++st->arrays;
            if (theirs.kind != Value::kArray || theirs.items.size() != node->Count()) {
                st->Mismatch(where, "array of " + std::to_string(node->Count()));
                // Leaves before the loop, which indexes qpdf's items by our count and would run
                // past their end if the lengths differed.
                return;
            }
            for (uint32_t i = 0; i < node->Count(); ++i)
                Compare(node->ArrayGet(i), theirs.items[i], where + "[" + std::to_string(i) + "]", st);
            return;
        }
        case kCosParseDict: {
            ++st->dicts;
            if (theirs.kind != Value::kObject) {
                st->Mismatch(where, "dictionary vs other");
                return;
            }
            const auto& entries = static_cast<DictObject*>(node)->entries;
            size_t theirNonNull = 0;
            // Our parser drops entries whose value is null, so null members on qpdf's side are
            // left out of the count.
            for (const auto& [key, value] : theirs.members)
                if (value.kind != Value::kNull) ++theirNonNull;
            if (theirNonNull != entries.size())
                st->Mismatch(where, "dictionary of " + std::to_string(entries.size()) + " keys vs " +
                                        std::to_string(theirNonNull));
            // Only our keys are walked. A key that qpdf alone has is noticed through the count
            // above, not by name.
            for (const auto& [key, value] : entries) {
                const Value* other = theirs.Find("/" + std::string(key.text.c_str()));
                if (!other) {
                    if (IsUtf8(key.text.c_str())) st->Mismatch(where, "key /" + std::string(key.text.c_str()));
                    continue;
                }
                Compare(value, *other, where + "/" + key.text.c_str(), st);
            }
            return;
        }
        default:
            // Streams end up here too, because the caller passes a stream's dictionary to Compare
            // and not the stream node itself.
            st->Mismatch(where, "unexpected type");
    }
}

struct XrefEntry {
    uint32_t number;
    uint32_t generation;
    int64_t offset;
};

std::vector<XrefEntry> ParseXref(const std::string& text) {
    std::vector<XrefEntry> entries;
    // A line "5/0: uncompressed; offset = 1234" yields number 5, generation 0, offset 1234.
    // Entries of any other form do not match and are left out, which is why CheckFile disables
    // object streams in the rewrite.
    static const std::regex line(R"((\d+)/(\d+): uncompressed; offset = (\d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        entries.push_back({uint32_t(std::stoul((*it)[1])), uint32_t(std::stoul((*it)[2])), std::stoll((*it)[3])});
    return entries;
}

class QpdfDifferential : public LibraryTest {};

void CheckFile(const std::string& source, const std::string& work, Stats* st) {
    int status = 0;
    RunShell("qpdf --qdf --object-streams=disable " + Quote(source) + " " + Quote(work) + " 2>/dev/null", &status);
    // qpdf exits with 3 when it succeeded but had warnings, so the output is still usable.
    ASSERT_TRUE(status == 0 || status == 3) << "qpdf could not rewrite " << source;
    // Asks about the rewritten file, not the source, since these offsets are used to read the
    // rewritten file below.
    const std::vector<XrefEntry> xref = ParseXref(RunShell("qpdf --show-xref " + Quote(work) + " 2>/dev/null", &status));
    ASSERT_FALSE(xref.empty()) << source;
    const std::string json = RunShell("qpdf --json=2 --json-key=qpdf " + Quote(work) + " 2>/dev/null", &status);
    Value root;
    ASSERT_TRUE(minijson::Parser(json).Parse(&root)) << "qpdf's JSON for " << source;
    const Value* qpdf = root.Find("qpdf");
    // The array holds two items, and the second maps keys such as "obj:5 0 R" to the objects.
    ASSERT_TRUE(qpdf && qpdf->kind == Value::kArray && qpdf->items.size() == 2) << source;
    const Value& objects = qpdf->items[1];

    KEFile file = syntaxtest::OpenPath(work, KE_FILE_MODE_READ);
    ASSERT_NE(nullptr, file);
    std::map<uint32_t, int64_t> offsets;
    for (const XrefEntry& e : xref) offsets[e.number] = e.offset;
    // Catches what the inner catch does not, such as a raise while following /Length or reading
    // the data. The rest of this file is then given up, but the code is reported and the file
    // still closed. The stream is local to the lambda, so its handle is gone before the close.
    KEErrorCode code = KECatchRaise([&] {
        KEIOStmPtr stream;
        CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
        for (const XrefEntry& e : xref) {
            const std::string where = source.substr(source.rfind('/') + 1) + " obj " + std::to_string(e.number);
            const Value* expected = objects.Find("obj:" + std::to_string(e.number) + " " +
                                                 std::to_string(e.generation) + " R");
            if (!expected) {
                st->Mismatch(where, "not in qpdf's JSON");
                continue;
            }
            TokenQueue queue(stream, e.offset);
            Obj body;
            int64_t header = -1;
            int64_t end = -1;
            // A catch of its own for each object, so that one failed parse is recorded and the
            // loop moves on to the next.
            const KEErrorCode parsed =
                KECatchRaise([&] { CosParseIndirectObject(&body, queue, &header, &end); });
            if (parsed != 0) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08X", unsigned(parsed));
                st->Mismatch(where, std::string("raised ") + hex);
                continue;
            }
            ++st->objects;
            if (body->objNum != e.number || body->generation != e.generation) st->Mismatch(where, "number");
            if (header != e.offset) st->Mismatch(where, "header offset");
            if (body->Type() == kCosParseStream) {
                ++st->streams;
                const Value* streamValue = expected->Find("stream");
                const Value* dict = streamValue ? streamValue->Find("dict") : nullptr;
                if (!dict) {
                    st->Mismatch(where, "stream vs other");
                    continue;
                }
                Compare(body->StreamDict(), *dict, where, st);
                // The data ends where "endstream" follows: check where it
                // begins through the (indirect) /Length qpdf writes.
                Obj length = body->StreamDict().DictGetByName("Length");
                // Remains -1 when /Length is neither an integer nor a reference to a listed
                // object, and is then reported as no length.
                int64_t n = -1;
                if (length->Type() == kCosParseInteger) {
                    n = length.GetInt64();
                } else if (length->Type() == kCosParseReference && offsets.count(length->objNum)) {
                    // This queue moves the stream that the outer queue also uses. That does no
                    // harm, because the body is already parsed and the code below seeks before it
                    // reads.
                    TokenQueue lengthQueue(stream, offsets[length->objNum]);
                    Obj lengthObj;
                    CosParseIndirectObject(&lengthObj, lengthQueue, nullptr, nullptr);
                    n = lengthObj.GetInt64();
                }
                if (n < 0) {
                    st->Mismatch(where, "no length");
                    continue;
                }
                const int64_t dataStart = static_cast<StreamObject*>(body.get())->dataStart;
                stream->SeekTo(dataStart + n);
                char tail[12] = {};
                // Eleven bytes are enough for CR LF plus the nine letters of "endstream". The
                // twelfth stays zero and ends the string, also after a short read.
                stream->Read(tail, 11);
                const std::string after(tail);
                const size_t keyword = after.find_first_not_of("\r\n");
                if (keyword == std::string::npos || after.compare(keyword, 9, "endstream") != 0)
                    st->Mismatch(where, "data start " + std::to_string(dataStart));
            } else {
                const Value* value = expected->Find("value");
                if (!value) {
                    st->Mismatch(where, "value missing");
                    continue;
                }
                Compare(body, *value, where, st);
                // Checked only on this branch, since the parser gives no end offset for a stream.
                if (end <= header) st->Mismatch(where, "end offset");
            }
        }
    });
    EXPECT_EQ(0, code) << std::hex << code;
    KEFileClose(file);
}

TEST_F(QpdfDifferential, ObjectBodiesMatchQpdf) {
    if (!HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    const char* files[] = {
        "pdf/real/groff/letter.pdf",
        "pdf/real/texlive-luatex/003-ga-svg-test.pdf",
        "pdf/made/reportlab-form.pdf",
        "pdf/real/texlive-xetex/awesomebox.pdf",
        "pdf/real/cups-filters/default.pdf",
        "pdf/real/php-tcpdf/example_012.pdf",
    };
    Stats st;
    int checked = 0;
    for (const char* name : files) {
        const std::string source = CorpusDir() + "/" + name;
        // A corpus file that is not there is passed over without a message. Only when none is
        // found does the test skip.
        if (!Exists(source)) continue;
        const std::string work = syntaxtest::TempDir() + "/sorvik-qdf-" + std::to_string(checked) + ".pdf";
        CheckFile(source, work, &st);
        std::remove(work.c_str());
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no corpus files under " << CorpusDir();
    for (const std::string& m : st.mismatches) ADD_FAILURE() << m;
    // The minimum counts are totals over all files that were checked, and they show that each of
    // these kinds of value really was compared.
    EXPECT_GT(st.objects, 50);
    EXPECT_GT(st.streams, 5);
    EXPECT_GT(st.integers, 100);
    EXPECT_GT(st.reals, 0);
    EXPECT_GT(st.names, 100);
    EXPECT_GT(st.strings, 5);
    EXPECT_GT(st.references, 50);
    RecordProperty("objects", st.objects);
    std::printf("compared %d objects (%d streams): %d integers, %d reals, %d names, %d strings, %d arrays, "
                "%d dictionaries, %d references; %d values not comparable\n",
                st.objects, st.streams, st.integers, st.reals, st.names, st.strings, st.arrays, st.dicts,
                st.references, st.unchecked);
}

}  // namespace
